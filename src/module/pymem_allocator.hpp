// The allocator of every store, iterator, implementation and Bin: the
// interpreter's PyMem heap, so that memory is accounted where Python users
// look for it.  Needs an attached thread state.
#pragma once
#include <Python.h>
#include <cstddef>
#include <cstdint>
#include <new>

template <class T>
struct PyMemAllocator {
    using value_type = T;

    PyMemAllocator() noexcept = default;
    template <class U>
    PyMemAllocator(const PyMemAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        void* p = PyMem_Malloc(n * sizeof(T));
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { PyMem_Free(p); }

    template <class U>
    bool operator==(const PyMemAllocator<U>&) const noexcept
    {
        return true;
    }
};

// Base of the classes the module allocates itself (implementations and
// iterators): they live in PyMem memory too.
struct PyMemObject {
    static void* operator new(std::size_t n)
    {
        void* p = PyMem_Malloc(n);
        if (p == nullptr)
            throw std::bad_alloc();
        return p;
    }
    static void operator delete(void* p) noexcept { PyMem_Free(p); }
};
