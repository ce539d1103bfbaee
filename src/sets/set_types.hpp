// The Set and UnorderedSet types.
#pragma once
#include <Python.h>

#include "module/state.hpp"
#include "sets/set_like_impl.hpp"

extern PyType_Spec set_spec;
extern PyType_Spec unordered_set_spec;

// ---- element primitives (set_elements.cpp) ----

// One element operation under self's lock: the SetLikeImpl result, or -1
// (RuntimeError when self is not initialised).
int set_add_obj(PyObject* self, PyObject* x);
int set_contains_obj(PyObject* self, PyObject* x);
int set_discard_obj(PyObject* self, PyObject* x);

// ---- bulk insertion, comparisons and algebra (set_algebra.cpp) ----

// Adds every element of iterable to the initialised set self; 0 or -1.
int set_extend_from(vyx_state* st, PyObject* self, PyObject* iterable);

PyObject* set_richcompare(PyObject* self, PyObject* other, int op);
PyObject* set_isdisjoint(PyObject* self, PyObject* iterable);
PyObject* set_nb_or(PyObject* a, PyObject* b);
PyObject* set_nb_and(PyObject* a, PyObject* b);
PyObject* set_nb_sub(PyObject* a, PyObject* b);
PyObject* set_nb_xor(PyObject* a, PyObject* b);
PyObject* set_nb_ior(PyObject* a, PyObject* b);
PyObject* set_nb_iand(PyObject* a, PyObject* b);
PyObject* set_nb_isub(PyObject* a, PyObject* b);
PyObject* set_nb_ixor(PyObject* a, PyObject* b);
