// Sorting a vector's array in place: codes by their unsigned order, objects
// by "<" through a private list, so that a failing comparison leaves the
// array as it was.
#pragma once
#include <Python.h>
#include <cstddef>
#include <cstdint>

#include "module/traits.hpp"

// Ascending, or descending when reverse; allocates nothing.
void vec_sort_codes(std::uint64_t* keys, std::size_t n, bool reverse) noexcept;
void vec_sort_codes(std::uint32_t* keys, std::size_t n, bool reverse) noexcept;
void vec_sort_codes(std::uint16_t* keys, std::size_t n, bool reverse) noexcept;

// 0 sorted, -1 with an error set and the array unchanged.
template <class T>
struct VecSort {
    static int sort(typename T::Key* keys, std::size_t n, bool reverse) noexcept
    {
        vec_sort_codes(keys, n, reverse);
        return 0;
    }
};

// The stable sort of list.sort over new references; the array takes the
// permuted pointers back only when every comparison succeeded.
template <>
struct VecSort<ObjectTraits> {
    static int sort(PyObject** items, std::size_t n, bool reverse) noexcept;
};
