// The iterator object shared by all containers.
#pragma once
#include <Python.h>

#include "module/impl.hpp"

struct ColIterObject {
    PyObject_HEAD
    PyObject* container;  // strong; keeps the implementation alive
    AnyIter* any_iter;  // owned; cleared before the container
    AnyImpl* impl;  // the container's, fixed once it is initialised
};

extern PyType_Spec iter_spec;

PyObject* col_make_iter(PyObject* self, IterKind kind, bool reverse);
PyObject* col_make_iter_from(PyObject* self, IterKind kind, bool reverse, PyObject* base);
