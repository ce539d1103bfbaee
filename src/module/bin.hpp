// References an operation gave up, released only after the container lock is
// released, so that no destructor runs while the lock is held.
#pragma once
#include <Python.h>
#include <cstddef>
#include <stdexcept>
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

    // Room for n more pushes beyond those already held or promised by an
    // earlier reserve, so that reservations made part by part (keys, then
    // values) add up.  Bulk operations reserve before their first change,
    // so that no later push can fail.
    void reserve(std::size_t n)
    {
        std::size_t base = promised_ > held() ? promised_ : held();
        if (n > rest_.max_size() - base)
            throw std::length_error("Bin::reserve");
        std::size_t total = base + n;
        if (total > inline_slots && rest_.capacity() < total - inline_slots)
            rest_.reserve(total - inline_slots);
        promised_ = total;  // only once the room is there
    }

    // Releases in the order first, second, then the rest from the last
    // pushed back; the Bin is consistent before each release, because a
    // destructor may run there.
    void drain() noexcept
    {
        PyObject* a = first_;
        PyObject* b = second_;
        first_ = second_ = nullptr;
        promised_ = 0;
        Py_XDECREF(a);
        Py_XDECREF(b);
        while (!rest_.empty()) {
            PyObject* x = rest_.back();
            rest_.pop_back();
            Py_DECREF(x);
        }
    }

    // References held, not yet released.
    std::size_t held() const noexcept { return (first_ != nullptr) + (second_ != nullptr) + rest_.size(); }

private:
    static constexpr std::size_t inline_slots = 2;

    PyObject* first_ = nullptr;
    PyObject* second_ = nullptr;
    std::vector<PyObject*, PyMemAllocator<PyObject*>> rest_;
    std::size_t promised_ = 0;  // pushes the reservations made room for, held ones included
};
