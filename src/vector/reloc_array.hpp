// The element array of the vector store: the subset of std::vector the store
// uses, over the PyMem heap, growing by reallocation in place.  Codes and
// stored references are trivially relocatable, so a growth need not copy
// what the allocator can move or remap.  Every operation that allocates does
// so before its first change and throws std::bad_alloc on failure, leaving
// the array as it was.
#pragma once
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template <class K>
class RelocArray {
    static_assert(std::is_trivially_copyable_v<K>, "elements are moved by realloc and memcpy");

public:
    using value_type = K;
    using iterator = K*;
    using const_iterator = const K*;

    RelocArray() noexcept = default;
    RelocArray(const RelocArray& o) : RelocArray() { assign(o.begin(), o.end()); }
    RelocArray& operator=(const RelocArray&) = delete;
    ~RelocArray() { PyMem_Free(data_); }

    std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - data_); }
    std::size_t capacity() const noexcept { return static_cast<std::size_t>(cap_ - data_); }
    bool empty() const noexcept { return end_ == data_; }
    K* data() noexcept { return data_; }
    const K* data() const noexcept { return data_; }
    K* begin() noexcept { return data_; }
    K* end() noexcept { return end_; }
    const K* begin() const noexcept { return data_; }
    const K* end() const noexcept { return end_; }
    K& operator[](std::size_t i) noexcept { return data_[i]; }
    const K& operator[](std::size_t i) const noexcept { return data_[i]; }

    void swap(RelocArray& o) noexcept
    {
        std::swap(data_, o.data_);
        std::swap(end_, o.end_);
        std::swap(cap_, o.cap_);
    }

    void clear() noexcept { end_ = data_; }

    // Room for n elements in all, exactly.
    void reserve(std::size_t n)
    {
        if (n > capacity())
            realloc_to(n);
    }

    // New elements are left as they come (callers write them).
    void resize(std::size_t n)
    {
        reserve(n);
        end_ = data_ + n;
    }

    void push_back(K k)
    {
        if (end_ == cap_)
            realloc_to(grown(size() + 1));
        *end_++ = k;
    }

    void assign(const K* first, const K* last)
    {
        auto n = static_cast<std::size_t>(last - first);
        reserve(n);
        if (n != 0)
            std::memmove(data_, first, n * sizeof(K));
        end_ = data_ + n;
    }

    // first..last must not lie in this array.
    K* insert(K* pos, const K* first, const K* last)
    {
        auto at = static_cast<std::size_t>(pos - data_);
        auto n = static_cast<std::size_t>(last - first);
        if (n == 0)
            return data_ + at;
        if (size() + n > capacity())
            realloc_to(grown(size() + n));
        std::memmove(data_ + at + n, data_ + at, (size() - at) * sizeof(K));
        std::memcpy(data_ + at, first, n * sizeof(K));
        end_ += n;
        return data_ + at;
    }

    K* insert(K* pos, K k) { return insert(pos, &k, &k + 1); }

    K* erase(K* first, K* last) noexcept
    {
        std::memmove(first, last, static_cast<std::size_t>(end_ - last) * sizeof(K));
        end_ -= last - first;
        return first;
    }

    K* erase(K* pos) noexcept { return erase(pos, pos + 1); }

private:
    // Half as much again, so that appends cost amortised constant time.
    std::size_t grown(std::size_t need) const noexcept
    {
        std::size_t more = capacity() + capacity() / 2;
        return more > need ? more : (need < 8 ? 8 : need);
    }

    void realloc_to(std::size_t n)
    {
        if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX) / sizeof(K))
            throw std::bad_alloc();
        std::size_t len = size();
        // On failure the old block stays valid and owned.
        void* p = PyMem_Realloc(data_, n * sizeof(K));
        if (p == nullptr)
            throw std::bad_alloc();
        data_ = static_cast<K*>(p);
        end_ = data_ + len;
        cap_ = data_ + n;
    }

    // Pointers rather than counts: a store of an element (often an
    // unsigned long itself) cannot alias them, so loops keep them in
    // registers.
    K* data_ = nullptr;
    K* end_ = nullptr;
    K* cap_ = nullptr;
};
