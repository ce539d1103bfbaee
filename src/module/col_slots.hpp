// Slots and methods shared by every container type.
#pragma once
#include <Python.h>

#include "module/impl.hpp"

void col_dealloc(PyObject* self);
int col_traverse(PyObject* self, visitproc visit, void* arg);
int col_clear_slot(PyObject* self);
PyObject* col_iter(PyObject* self);
Py_ssize_t col_len(PyObject* self);
PyObject* col_clear_meth(PyObject* self, PyObject* ignored);
PyObject* col_reversed_meth(PyObject* self, PyObject* ignored);
PyObject* col_iter_meth(PyObject* self, PyObject* ignored);
PyObject* col_get_dtype(PyObject* self, void* closure);

// copy(): a shallow copy of the module's base type for self's kind (never
// a subclass), with the same dtypes.
PyObject* col_copy_meth(PyObject* self, PyObject* ignored);

// A new object of type holding a clone of self's implementation; the caller
// has checked that self is initialised.
PyObject* col_copy_as(PyTypeObject* type, PyObject* self);

// A new object of type owning impl (which it takes over, also on failure).
PyObject* col_wrap_impl(PyTypeObject* type, AnyImpl* impl);

// The type's name after its last dot.
const char* short_type_name(PyTypeObject* type) noexcept;
