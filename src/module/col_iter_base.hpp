// The base every container iterator is built on: the stamp test (for the
// families whose mutations invalidate iterators) comes before the end test,
// and what is yielded (key, value or pair) is chosen in one place.  A Walk
// supplies only its step: int next(PyObject** out), 1 / 0 exhausted / -1.
#pragma once
#include <Python.h>

#include "module/impl.hpp"

// The key, the value or a (key, value) pair; null with an error set.
template <class BoxKey, class BoxValue>
inline PyObject* col_yield(IterKind kind, BoxKey&& box_key, BoxValue&& box_value) noexcept
{
    if (kind == IterKind::values)
        return box_value();
    PyObject* k = box_key();
    if (k == nullptr || kind != IterKind::items)
        return k;
    PyObject* v = box_value();
    if (v == nullptr) {
        Py_DECREF(k);
        return nullptr;
    }
    PyObject* pair = PyTuple_New(2);
    if (pair == nullptr) {
        Py_DECREF(k);
        Py_DECREF(v);
        return nullptr;
    }
    PyTuple_SET_ITEM(pair, 0, k);
    PyTuple_SET_ITEM(pair, 1, v);
    return pair;
}

// Raises "container mutated during iteration" once the container's
// mod_count differs from the one the iterator was made at.
template <class Walk>
class StampedIter final : public AnyIter {
public:
    template <class... A>
    StampedIter(const AnyImpl* impl, A&&... walk_args) : impl_(impl), stamp_(impl->mod_count), walk_(walk_args...)
    {
    }

    int next(PyObject** out) override
    {
        if (impl_->mod_count != stamp_) {
            PyErr_SetString(PyExc_RuntimeError, "container mutated during iteration");
            return -1;
        }
        return walk_.next(out);
    }

private:
    const AnyImpl* impl_;
    std::uint64_t stamp_;
    Walk walk_;
};

// An iterator that never looks at mod_count (its walk checks its own bounds).
template <class Walk>
class PlainIter final : public AnyIter {
public:
    template <class... A>
    explicit PlainIter(A&&... walk_args) : walk_(walk_args...)
    {
    }

    int next(PyObject** out) override { return walk_.next(out); }

private:
    Walk walk_;
};
