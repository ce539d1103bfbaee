// Pickling of every container type.
#pragma once
#include <Python.h>

// (type(self), args, state), or with list_items or dict_items (iterators
// for pickle to apply after creation) the 5-tuple form, None for the one
// not given.  state is what self.__getstate__() returns: object's default
// gives None without attributes, else the __dict__ or the pair of it (or
// None) and the slots' values; a subclass's own __getstate__ runs.  Takes
// args and the iterators over, also on failure.
PyObject* col_reduce_frame(
    PyObject* self, PyObject* args, PyObject* list_items = nullptr, PyObject* dict_items = nullptr);
