// Pickling of every container type.
#pragma once
#include <Python.h>

// (type(self), args, state), or with list_items or dict_items (iterators
// for pickle to apply after creation) the 5-tuple form, None for the one
// not given.  state is the instance __dict__, or None when it is missing or
// empty.  Takes args and the iterators over, also on failure.
PyObject* col_reduce_frame(
    PyObject* self, PyObject* args, PyObject* list_items = nullptr, PyObject* dict_items = nullptr);
