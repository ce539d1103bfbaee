#include "module/col_pickle.hpp"

PyObject* col_reduce_frame(PyObject* self, PyObject* args, PyObject* list_items, PyObject* dict_items)
{
    PyObject* name = nullptr;
    PyObject* state = nullptr;
    PyObject* result = nullptr;
    bool five = list_items != nullptr || dict_items != nullptr;
    if (args == nullptr)
        goto done;
    // The state a subclass gives, its own __getstate__ included; object's
    // default gives None without attributes, so a plain container's is None.
    name = PyUnicode_InternFromString("__getstate__");
    if (name == nullptr)
        goto done;
    state = PyObject_CallMethodNoArgs(self, name);
    if (state == nullptr)
        goto done;
    if (five)
        result = PyTuple_Pack(5, reinterpret_cast<PyObject*>(Py_TYPE(self)), args, state,
            list_items != nullptr ? list_items : Py_None, dict_items != nullptr ? dict_items : Py_None);
    else
        result = PyTuple_Pack(3, reinterpret_cast<PyObject*>(Py_TYPE(self)), args, state);
done:
    Py_XDECREF(name);
    Py_XDECREF(args);
    Py_XDECREF(state);
    Py_XDECREF(list_items);
    Py_XDECREF(dict_items);
    return result;
}
