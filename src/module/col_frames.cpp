/*
 * Shared pieces that every container type's slots call: the initialisation checks, the module's
 * types looked up in the state, the pickling tuple and repr, and the same-layout fast paths. The
 * merge and equality paths test col_same_layout first, then take both implementations' locks
 * through col_call2, so the body sees both stable and what it drops is released only after
 * unlocking.
 */
#include "module/col_frames.hpp"

#include "module/col_call.hpp"
#include "module/col_kinds.hpp"

int col_check_fresh(PyObject* self) noexcept
{
    if (col_load_impl(self) == nullptr)
        return 0;
    PyErr_SetString(PyExc_TypeError, "container is already initialized");
    return -1;
}

int col_parse_dtype_arg(PyObject* arg, DtypeSpec* out) noexcept
{
    if (arg == nullptr || arg == Py_None) {
        *out = DtypeSpec{Dt::object, Ovf::raise};
        return 0;
    }
    return parse_dtype(arg, out);
}

int col_publish(PyObject* self, AnyImpl* impl) noexcept
{
    if (col_publish_impl(self, impl))
        return 0;
    // impl is owned here from the call on, so the initialiser that lost frees its own
    // implementation before reporting the error.
    delete impl;
    PyErr_SetString(PyExc_TypeError, "container is already initialized");
    return -1;
}

PyTypeObject* col_base_type(vyx_state* st, ColKind kind) noexcept
{
    return vyx_state_type(st->*col_kind_row(kind).field);
}

bool col_is_kind(vyx_state* st, PyObject* ob, ColKind kind) noexcept
{
    if (st == nullptr)
        return false;
    PyObject* type = st->*col_kind_row(kind).field;
    return type != nullptr && PyObject_TypeCheck(ob, reinterpret_cast<PyTypeObject*>(type));
}

vyx_state* col_state_of_either(PyObject* a, PyObject* b) noexcept
{
    // The module's types are heap types; asking a static type (a list on
    // the left of a reflected operator) would make an error only to clear it.
    for (PyObject* ob : {a, b}) {
        if (!PyType_HasFeature(Py_TYPE(ob), Py_TPFLAGS_HEAPTYPE))
            continue;
        if (vyx_state* st = vyx_get_state(ob))
            return st;
        // A heap type of another module may not yield this state; its error is cleared so the
        // other operand can be tried and a null result carries no error.
        PyErr_Clear();
    }
    return nullptr;
}

PyObject* col_reduce_frame(PyObject* self, PyObject* args, PyObject* list_items, PyObject* dict_items)
{
    PyObject* state = nullptr;
    PyObject* result = nullptr;
    bool five = list_items != nullptr || dict_items != nullptr;
    // A null args means building it already failed; jumping to done still releases the iterators
    // taken over.
    if (args == nullptr || PyObject_GetOptionalAttrString(self, "__dict__", &state) < 0)
        goto done;
    // A missing or empty instance dict pickles as None, so a plain instance reduces to (type,
    // args, None).
    if (state == nullptr || (PyDict_Check(state) && PyDict_GET_SIZE(state) == 0)) {
        Py_XDECREF(state);
        state = Py_NewRef(Py_None);
    }
    if (five)
        result = PyTuple_Pack(5, reinterpret_cast<PyObject*>(Py_TYPE(self)), args, state,
            list_items != nullptr ? list_items : Py_None, dict_items != nullptr ? dict_items : Py_None);
    else
        result = PyTuple_Pack(3, reinterpret_cast<PyObject*>(Py_TYPE(self)), args, state);
done:
    Py_XDECREF(args);
    Py_XDECREF(state);
    Py_XDECREF(list_items);
    Py_XDECREF(dict_items);
    return result;
}

PyObject* col_repr_elements(PyObject* self)
{
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return nullptr;
    return col_repr_frame(self, [&](const char* name) -> PyObject* {
        // The elements come from self's own iteration, so an element that contains self reaches
        // the Py_ReprEnter guard and shows as "Name(...)".
        PyObject* items = PySequence_List(self);
        if (items == nullptr)
            return nullptr;
        PyObject* result = PyUnicode_FromFormat("%s('%s', %R)", name, dtype_name(impl->key_dt, impl->key_ovf), items);
        Py_DECREF(items);
        return result;
    });
}

AnyImpl* col_same_layout(vyx_state* st, PyObject* self, PyObject* other, ColKind a, ColKind b) noexcept
{
    if (!col_is_kind(st, other, a) && !col_is_kind(st, other, b))
        return nullptr;
    AnyImpl* theirs = col_load_impl(other);
    if (theirs == nullptr || !same_layout(col_load_impl(self), theirs))
        return nullptr;
    return theirs;
}

int col_merge_same(AnyImpl* self, AnyImpl* src) noexcept
{
    return col_call2(self, src, [&](Bin& bin) { return self->merge_same(src, bin); });
}

PyObject* col_equals_same(AnyImpl* self, AnyImpl* other, int op) noexcept
{
    // equals_same gives 1 for equal contents; for != the result is inverted, so two equal maps
    // give False.
    int r = col_call2(self, other, [&](Bin&) { return self->equals_same(other); });
    if (r < 0)
        return nullptr;
    return PyBool_FromLong(op == Py_EQ ? r : !r);
}
