// What the entry of a container method or slot repeats in every family:
// the initialisation test and the module state, KeyError, the method cast.
#pragma once
#include <Python.h>

#include "module/impl.hpp"
#include "module/state.hpp"

// An initialised container and its module state.
struct ColEntry {
    AnyImpl* impl;
    vyx_state* st;

    explicit operator bool() const noexcept { return st != nullptr; }
};

// The entry of an operation that needs the module state: RuntimeError when
// self is not initialised (tested first), then the state.  False with an
// error set when either is missing.
inline ColEntry col_enter(PyObject* self) noexcept
{
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return {nullptr, nullptr};
    return {impl, vyx_get_state(self)};
}

// KeyError with the key in a 1-tuple, so that a tuple key shows whole.
inline void col_key_error(PyObject* key) noexcept
{
    PyObject* args = PyTuple_Pack(1, key);
    if (args != nullptr) {
        PyErr_SetObject(PyExc_KeyError, args);
        Py_DECREF(args);
    }
}

// A method of any calling convention (METH_FASTCALL, METH_KEYWORDS) as the
// PyCFunction a method table holds.
template <class F>
inline PyCFunction col_meth(F f) noexcept
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}
