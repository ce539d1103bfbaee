// The Set and UnorderedSet types.
#pragma once
#include <Python.h>

#include "module/state.hpp"
#include "sets/set_like_impl.hpp"

extern PyType_Spec set_spec;
extern PyType_Spec unordered_set_spec;

inline SetLikeImpl* set_impl_of(AnyImpl* impl) noexcept { return static_cast<SetLikeImpl*>(impl); }

// True when ob is an instance of the module's Set or UnorderedSet (or of a
// subclass); st may be null after the module was cleared.
bool set_check(vyx_state* st, PyObject* ob) noexcept;

// A new empty set of the base type with impl's kind and dtype.
PyObject* set_new_empty_like(vyx_state* st, AnyImpl* impl);

// Adds every element of iterable; 0 or -1.
int set_extend_from(vyx_state* st, PyObject* self, PyObject* iterable);
// The fast paths of set_extend_from (same-layout merge, list or tuple
// batch): 0 or -1 when taken, 1 when iterable needs the general path.
int set_extend_fast(vyx_state* st, PyObject* self, PyObject* iterable);
// Adds every element an iterator yields, one lock each; 0 or -1.
int set_add_each(PyObject* self, PyObject* it);
int set_add_obj(PyObject* self, PyObject* x);
int set_contains_obj(PyObject* self, PyObject* x);
int set_discard_obj(PyObject* self, PyObject* x);

// Comparisons and algebra.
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
