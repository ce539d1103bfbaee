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

// The getter of a dtype attribute: the key's ("dtype", "key_type") for a
// null closure, the value's ("value_type") for COL_VALUE_DTYPE.
PyObject* col_get_dtype(PyObject* self, void* closure);
inline char col_value_side;
inline void* const COL_VALUE_DTYPE = &col_value_side;

// copy(): a shallow copy of the module's base type for self's kind (never
// a subclass), with the same dtypes.
PyObject* col_copy_meth(PyObject* self, PyObject* ignored);

// A new object of type holding a clone of self's implementation; the caller
// has checked that self is initialised.
PyObject* col_copy_as(PyTypeObject* type, PyObject* self);

// A new object of type owning impl (which it takes over, also on failure).
PyObject* col_wrap_impl(PyTypeObject* type, AnyImpl* impl);

// The __class_getitem__ row of every method table.
inline constexpr PyMethodDef COL_CLASS_GETITEM = {"__class_getitem__", Py_GenericAlias, METH_O | METH_CLASS,
    PyDoc_STR("See PEP 585: parameterized generic alias support (e.g. Set[int]).")};

inline constexpr PyMethodDef COL_METHODS_END = {nullptr, nullptr, 0, nullptr};

// The slots every container type has; each type adds the slots of its
// protocols (sequence, mapping, number) after them.
#define COL_TYPE_SLOTS(init, repr, richcompare, methods, getset)                                                       \
    {Py_tp_init, reinterpret_cast<void*>(init)}, {Py_tp_dealloc, reinterpret_cast<void*>(col_dealloc)},                \
        {Py_tp_traverse, reinterpret_cast<void*>(col_traverse)},                                                       \
        {Py_tp_clear, reinterpret_cast<void*>(col_clear_slot)}, {Py_tp_repr, reinterpret_cast<void*>(repr)},           \
        {Py_tp_iter, reinterpret_cast<void*>(col_iter)},                                                               \
        {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},                                            \
        {Py_tp_richcompare, reinterpret_cast<void*>(richcompare)}, {Py_tp_methods, methods}, {Py_tp_getset, getset}

// The flags of every container type.
inline constexpr unsigned COL_TYPE_FLAGS
    = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE;
