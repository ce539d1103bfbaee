// The Vector type: what its slot files share.
#pragma once
#include <Python.h>

#include "module/state.hpp"
#include "vector/vec_like_impl.hpp"

extern PyType_Spec vector_spec;

// ---- bulk append (vector_extend.cpp) ----

// Appends every element of items to the initialised vector self, all or
// nothing: 0, or -1 with an error set and self unchanged.
int vec_extend_from(vyx_state* st, PyObject* self, PyObject* items);

// A private implementation of self's dtype holding src's elements
// (converted strictly, or copied as codes from a vector of the same
// layout), or null with an error set.  Runs no Python code under self's
// lock.
VecLikeImpl* vec_materialize(vyx_state* st, PyObject* self, PyObject* src);

// The implementation of an initialised vector, or null with RuntimeError.
inline VecLikeImpl* vec_impl(PyObject* self) noexcept { return vec_impl_of(col_impl(self)); }

inline Py_ssize_t vec_size(const VecLikeImpl* impl) noexcept { return static_cast<Py_ssize_t>(impl->size()); }

PyObject* vec_sq_item(PyObject* self, Py_ssize_t i);
PyObject* vec_subscript(PyObject* self, PyObject* key);
int vec_ass_subscript(PyObject* self, PyObject* key, PyObject* value);

PyObject* vec_append(PyObject* self, PyObject* x);
PyObject* vec_extend(PyObject* self, PyObject* items);
PyObject* vec_insert(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* vec_pop(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* vec_remove(PyObject* self, PyObject* x);
PyObject* vec_index_meth(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* vec_count(PyObject* self, PyObject* x);
PyObject* vec_reverse(PyObject* self, PyObject* ignored);
PyObject* vec_sort(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
int vec_sq_contains(PyObject* self, PyObject* x);
PyObject* vec_nb_iadd(PyObject* self, PyObject* other);
