/*
 * Builds the repr of one-dtype containers from the key dtype's name and a list of the elements,
 * inside col_repr_frame's recursion guard.
 */
#include "module/col_repr.hpp"

#include "module/dtype.hpp"

PyObject* col_repr_elements(PyObject* self)
{
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return nullptr;
    return col_repr_frame(self, [&](const char* name) -> PyObject* {
        // The list is made by iterating self, so it follows self's iteration order.
        PyObject* items = PySequence_List(self);
        if (items == nullptr)
            return nullptr;
        PyObject* result = PyUnicode_FromFormat("%s('%s', %R)", name, dtype_name(impl->key_dt, impl->key_ovf), items);
        Py_DECREF(items);
        return result;
    });
}
