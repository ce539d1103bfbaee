#include "module/col_pickle.hpp"

PyObject* col_reduce_frame(PyObject* self, PyObject* args, PyObject* list_items, PyObject* dict_items)
{
    PyObject* state = nullptr;
    PyObject* result = nullptr;
    bool five = list_items != nullptr || dict_items != nullptr;
    if (args == nullptr || PyObject_GetOptionalAttrString(self, "__dict__", &state) < 0)
        goto done;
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
