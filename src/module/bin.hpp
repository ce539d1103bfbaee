// References an operation gave up, released only after the container lock is
// released, so that no destructor runs while the lock is held.
#pragma once
#include <Python.h>
#include <vector>

#include "module/pymem_allocator.hpp"

class Bin {
public:
    Bin() noexcept = default;
    Bin(const Bin&) = delete;
    Bin& operator=(const Bin&) = delete;
    ~Bin() { drain(); }

    // Single-element operations fit the two inline slots and allocate
    // nothing; the array can throw std::bad_alloc or std::length_error.
    void push(PyObject* x)
    {
        if (x == nullptr)
            return;
        if (first_ == nullptr)
            first_ = x;
        else if (second_ == nullptr)
            second_ = x;
        else
            rest_.push_back(x);
    }

    // Bulk operations reserve before their first change, so that no later
    // push can fail.
    void reserve(std::size_t n)
    {
        if (rest_.capacity() < rest_.size() + n)
            rest_.reserve(rest_.size() + n);
    }

    // Releases in the order first, second, then the rest from the last
    // pushed back; the Bin is consistent before each release, because a
    // destructor may run there.
    void drain() noexcept
    {
        PyObject* a = first_;
        PyObject* b = second_;
        first_ = second_ = nullptr;
        Py_XDECREF(a);
        Py_XDECREF(b);
        while (!rest_.empty()) {
            PyObject* x = rest_.back();
            rest_.pop_back();
            Py_DECREF(x);
        }
    }

private:
    PyObject* first_ = nullptr;
    PyObject* second_ = nullptr;
    std::vector<PyObject*, PyMemAllocator<PyObject*>> rest_;
};
