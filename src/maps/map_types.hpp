// The Map and UnorderedMap types and the functions their files share.
#pragma once
#include <Python.h>

#include "maps/map_like_impl.hpp"
#include "module/state.hpp"

extern PyType_Spec map_spec;
extern PyType_Spec unordered_map_spec;

// ---- item access ----
// self's value for key, by the probe conversion that subscripting and `in`
// use: 1 found (a new reference in *value), 0 absent (no error), -1 error.
int map_lookup_value(PyObject* self, PyObject* key, PyObject** value);
PyObject* map_subscript(PyObject* self, PyObject* key);
int map_ass_subscript(PyObject* self, PyObject* key, PyObject* value);
int map_sq_contains(PyObject* self, PyObject* key);
PyObject* map_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* map_pop(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* map_popitem(PyObject* self, PyObject* ignored);
PyObject* map_setdefault(PyObject* self, PyObject* const* args, Py_ssize_t nargs);

// ---- update and comparison ----
// Assigns every pair of src (a same-layout map, a dict, a mapping with
// keys(), or an iterable of pairs); dst is initialised.  0 or -1; what was
// assigned before a failure stays.
int map_update_from(vyx_state* st, PyObject* dst, PyObject* src);
PyObject* map_update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* map_richcompare(PyObject* self, PyObject* other, int op);

// ---- views ----
PyObject* map_keys(PyObject* self, PyObject* ignored);
PyObject* map_values(PyObject* self, PyObject* ignored);
PyObject* map_items(PyObject* self, PyObject* ignored);
