#include "module/col_pickle.hpp"

#include "module/col_iter.hpp"
#include "module/col_types.hpp"

namespace {

// self's state for pickle: a new reference, or null with an error set.
PyObject* col_reduce_state(PyObject* self)
{
    // The module's own types have no slots and no instance dictionary, so
    // their state is None; the default __getstate__ would learn that from
    // copyreg's slot names, which these types cannot cache, on every call.
    vyx_state* st = vyx_get_state(self);
    if (st == nullptr)
        return nullptr;
    if (col_is_exact_kind(st, self, col_load_impl(self)->col_kind))
        Py_RETURN_NONE;
    PyObject* name = PyUnicode_InternFromString("__getstate__");
    if (name == nullptr)
        return nullptr;
    PyObject* state = PyObject_CallMethodNoArgs(self, name);
    Py_DECREF(name);
    return state;
}

}  // namespace

PyObject* col_reduce_frame(PyObject* self, PyObject* args, ReduceItems items)
{
    PyObject* state = nullptr;
    PyObject* it = nullptr;
    PyObject* result = nullptr;
    if (args == nullptr)
        goto done;
    state = col_reduce_state(self);
    if (state == nullptr)
        goto done;
    if (items == ReduceItems::none) {
        result = PyTuple_Pack(3, reinterpret_cast<PyObject*>(Py_TYPE(self)), args, state);
        goto done;
    }
    it = col_make_iter(self, items == ReduceItems::list ? IterKind::keys : IterKind::items, false);
    if (it == nullptr)
        goto done;
    result = PyTuple_Pack(5, reinterpret_cast<PyObject*>(Py_TYPE(self)), args, state,
        items == ReduceItems::list ? it : Py_None, items == ReduceItems::dict ? it : Py_None);
done:
    Py_XDECREF(args);
    Py_XDECREF(state);
    Py_XDECREF(it);
    return result;
}
