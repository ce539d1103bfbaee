// The loops every family writes over Python iterables: one item at a time
// with a step that may stop early, and the batch of an exact list or tuple
// under one lock.
#pragma once
#include <Python.h>
#include <cstddef>

#include "module/col_call.hpp"

// What a step makes of one item.
enum class ColStep { error = -1, next = 0, stop = 1 };

// The verdict of a step that can only fail: next unless r is negative.
inline ColStep col_step_ok(int r) noexcept { return r < 0 ? ColStep::error : ColStep::next; }

// step(x) for each item of the iterator it (the loop owns x and releases
// it after the step).  1 stopped by a step, 0 exhausted, -1 with an error
// set (by a step or by the iterator).
template <class Step>
int col_each(PyObject* it, Step&& step)
{
    PyObject* x;
    while ((x = PyIter_Next(it)) != nullptr) {
        ColStep s = step(x);
        Py_DECREF(x);
        if (s != ColStep::next)
            return static_cast<int>(s);
    }
    return PyErr_Occurred() ? -1 : 0;
}

// col_each over iterable's own iterator.
template <class Step>
int col_each_of(PyObject* iterable, Step&& step)
{
    PyObject* it = PyObject_GetIter(iterable);
    if (it == nullptr)
        return -1;
    int r = col_each(it, step);
    Py_DECREF(it);
    return r;
}

// The batch path of an exact list or tuple: a snapshot (callbacks that
// change the list while elements convert do not affect the batch), every
// item of it validated by accept(item) before the lock, then
// body(impl, items, n, bin) under self's lock, self initialised and of
// family interface I.  1 not taken (seq is no exact list or tuple, or an
// item was not accepted; nothing done, no error), 0 done, -1 with an error
// set (what the body did before failing stays done).
template <class I, class Accept, class Body>
int col_batch(PyObject* self, PyObject* seq, Accept&& accept, Body&& locked_body) noexcept
{
    PyObject* snap;
    if (PyTuple_CheckExact(seq))
        snap = Py_NewRef(seq);
    else if (PyList_CheckExact(seq))
        snap = PyList_AsTuple(seq);
    else
        return 1;
    if (snap == nullptr)
        return -1;
    PyObject* const* items = PySequence_Fast_ITEMS(snap);
    auto n = static_cast<std::size_t>(PyTuple_GET_SIZE(snap));
    for (std::size_t i = 0; i < n; i++) {
        if (!accept(items[i])) {
            Py_DECREF(snap);
            return 1;
        }
    }
    I* impl = static_cast<I*>(col_load_impl(self));
    int r = col_call(impl, [&](Bin& bin) { return locked_body(impl, items, n, bin); });
    Py_DECREF(snap);
    return r < 0 ? -1 : 0;
}

// The batch of single steps: one reservation for every item, then
// step(impl, item, bin) for each under the one lock, stopping at the first
// negative result.  As col_batch.
template <class I, class Step>
int col_batch_each(PyObject* self, PyObject* seq, Step&& locked_step) noexcept
{
    return col_batch<I>(
        self, seq, [](PyObject*) { return true; },
        [&](I* impl, PyObject* const* items, std::size_t n, Bin& bin) {
            impl->reserve_extra(n);
            for (std::size_t i = 0; i < n; i++) {
                if (locked_step(impl, items[i], bin) < 0)
                    return -1;
            }
            return 0;
        });
}
