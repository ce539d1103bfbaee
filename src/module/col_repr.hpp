// repr of every container type.
#pragma once
#include <Python.h>

#include "module/col_types.hpp"

// "Name(...)" when self is already being represented further up the stack;
// otherwise body(name), a new reference or null.
template <class Body>
PyObject* col_repr_frame(PyObject* self, Body&& body)
{
    const char* name = col_type_name(self);
    int rec = Py_ReprEnter(self);
    if (rec != 0)
        return rec > 0 ? PyUnicode_FromFormat("%s(...)", name) : nullptr;
    PyObject* result = body(name);
    Py_ReprLeave(self);
    return result;
}

// repr of a one-dtype container: "Name('dtype', [elements])", recursion
// shown as "Name(...)".
PyObject* col_repr_elements(PyObject* self);
