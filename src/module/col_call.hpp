// The boundary of every container operation: lock, shield, unlock, then
// drain the Bin.  Bodies passed here run under the container lock; they
// may throw py_err_set or std::bad_alloc and hand references they give up
// to the Bin, which is released only after the lock is.
#pragma once
#include <Python.h>

#include "module/bin.hpp"
#include "module/impl.hpp"
#include "module/shield.hpp"

// body(bin) under impl's lock; its result, or -1 with an error set.
template <class Body>
inline int col_call(AnyImpl* impl, Body&& locked_body) noexcept
{
    Bin bin;
    int r;
    {
        ColGuard guard(impl);
        if (!guard.ok())
            return -1;
        r = py_shield_int([&] { return locked_body(bin); });
    }
    bin.drain();
    return r;
}

// body(bin) under the locks of a and b (one lock when they are the same).
template <class Body>
inline int col_call2(AnyImpl* a, AnyImpl* b, Body&& locked_body) noexcept
{
    Bin bin;
    int r;
    {
        ColGuard2 guard(a, b);
        if (!guard.ok())
            return -1;
        r = py_shield_int([&] { return locked_body(bin); });
    }
    bin.drain();
    return r;
}

// The implementation of an initialised container as its family interface I,
// and body(impl, bin) under its lock; -1 with RuntimeError when self is not
// initialised.
template <class I, class Body>
inline int col_run(PyObject* self, Body&& locked_body) noexcept
{
    I* impl = static_cast<I*>(col_impl(self));
    if (impl == nullptr)
        return -1;
    return col_call(impl, [&](Bin& bin) { return locked_body(impl, bin); });
}

// The batch path for an exact list or tuple: a snapshot (callbacks that
// change the list while elements convert do not affect the batch), one
// lock, one reservation, prepare(impl, bin) (room the steps' hand-overs
// need), then step(impl, item, bin) for every item under that lock,
// stopping at the first negative result.  What was done before a failure
// stays done.
template <class I, class Prepare, class Step>
inline int col_run_batch(PyObject* self, PyObject* seq, Prepare&& locked_prepare, Step&& locked_step) noexcept
{
    PyObject* snap = PyTuple_CheckExact(seq) ? Py_NewRef(seq) : PyList_AsTuple(seq);
    if (snap == nullptr)
        return -1;
    I* impl = static_cast<I*>(col_load_impl(self));
    int r = col_call(impl, [&](Bin& bin) {
        Py_ssize_t n = PyTuple_GET_SIZE(snap);
        impl->reserve_extra(static_cast<std::size_t>(n));
        locked_prepare(impl, bin);
        for (Py_ssize_t i = 0; i < n; i++) {
            if (locked_step(impl, PyTuple_GET_ITEM(snap, i), bin) < 0)
                return -1;
        }
        return 0;
    });
    Py_DECREF(snap);
    return r;
}

template <class I, class Step>
inline int col_run_batch(PyObject* self, PyObject* seq, Step&& locked_step) noexcept
{
    return col_run_batch<I>(self, seq, [](I*, Bin&) {}, locked_step);
}
