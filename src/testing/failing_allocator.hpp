// What the store tests and benchmarks share: an allocator that counts what
// it hands out and can be told to fail the n-th allocation from now.
#pragma once
#include <cstddef>
#include <new>

namespace testing_heap {

struct heap {
    static inline long allocations = 0;
    static inline long live = 0;
    static inline long live_bytes = 0;
    // live_bytes with each block rounded up to 16, as a size-class
    // allocator would hand it out.
    static inline long live_rounded = 0;
    // The fail_in-th allocation from now throws std::bad_alloc; 0: none.
    static inline long fail_in = 0;
};

template <class T>
struct failing_allocator {
    using value_type = T;
    failing_allocator() noexcept = default;
    template <class U>
    failing_allocator(const failing_allocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        if (heap::fail_in > 0 && --heap::fail_in == 0)
            throw std::bad_alloc();
        ++heap::allocations;
        ++heap::live;
        heap::live_bytes += static_cast<long>(n * sizeof(T));
        heap::live_rounded += rounded(n);
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        --heap::live;
        heap::live_bytes -= static_cast<long>(n * sizeof(T));
        heap::live_rounded -= rounded(n);
        ::operator delete(p);
    }
    static long rounded(std::size_t n) noexcept { return static_cast<long>((n * sizeof(T) + 15) & ~std::size_t{15}); }
    template <class U>
    bool operator==(const failing_allocator<U>&) const noexcept
    {
        return true;
    }
};

}  // namespace testing_heap
