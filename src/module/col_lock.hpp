// The lock of a container: its word, the owning thread, and the protocol
// that takes and releases them.  The word is acquired only with the thread
// state attached and waited for only with it detached, so a thread never
// owns a container while it re-attaches (at shutdown re-attaching can block
// forever).
#pragma once
#include <Python.h>
#include <pythread.h>

#include <atomic>
#include <cassert>
#include <cstdint>

class ColLock {
public:
    bool try_lock() noexcept
    {
        std::uint32_t expected = 0;
        return word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }

    // Takes the lock when free, marking that others may wait.
    bool try_lock_contended() noexcept
    {
        std::uint32_t expected = 0;
        return word_.compare_exchange_strong(expected, 2, std::memory_order_acquire, std::memory_order_relaxed);
    }

    // Blocks until the lock looks free, without taking it.
    void wait_free() noexcept
    {
        for (;;) {
            std::uint32_t w = word_.load(std::memory_order_relaxed);
            if (w == 0)
                return;
            if (w == 1 && !word_.compare_exchange_weak(w, 2, std::memory_order_relaxed))
                continue;
            word_.wait(2, std::memory_order_relaxed);
        }
    }

    // Nobody holds the lock (a relaxed look).
    bool is_free() const noexcept { return word_.load(std::memory_order_relaxed) == 0; }

    void unlock() noexcept
    {
        if (word_.exchange(0, std::memory_order_release) == 2)
            word_.notify_all();
    }

private:
    // 0 free, 1 held, 2 held and perhaps waited for.
    std::atomic<std::uint32_t> word_{0};
};

// The lock state every implementation starts with.  owner is read by any
// thread before it locks and written only by the holder, so relaxed atomic
// accesses suffice.
struct ColLockState {
    ColLock lock;
    std::atomic<std::uint64_t> owner{0};  // thread inside an operation, 0 when none
};

#ifndef Py_GIL_DISABLED
// False when VYX_ALWAYS_LOCK was set as the module loaded: every operation
// then takes the lock word (a testing switch, so both paths stay tested).
extern const bool col_fast_path;
#endif

// The identity of the running thread, without a call: the thread pointer
// is distinct for every live thread.
inline std::uint64_t col_thread_ident() noexcept
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
    return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
#else
    return static_cast<std::uint64_t>(PyThread_get_thread_ident());
#endif
}

void col_raise_reentrant() noexcept;
// Takes impl's lock held by another thread, waiting with the thread state
// detached.
void col_lock_contended(ColLockState* impl, std::uint64_t me) noexcept;

// The re-entry test: true, with the RuntimeError set, when the thread me
// already holds impl.  A free word with me as its owner can only be this
// thread's own quiet body (debug builds mark theirs) whose Python code
// reached back: a call site marked quiet wrongly, which stops a debug build
// rather than pass as re-entry.
inline bool col_reentered(const ColLockState* impl, std::uint64_t me) noexcept
{
    if (impl->owner.load(std::memory_order_relaxed) != me)
        return false;
    assert(!impl->lock.is_free() && "a quiet body ran Python code that reached back");
    col_raise_reentrant();
    return true;
}

// Locks impl for a thread whose identity is me (not the owner).
inline void col_lock_as(ColLockState* impl, std::uint64_t me) noexcept
{
    if (impl->lock.try_lock()) {
        // A free word has no owner, unless a quiet body (debug builds mark
        // theirs) runs beside this thread: a call site marked quiet wrongly.
        assert(impl->owner.load(std::memory_order_relaxed) == 0 && "a quiet body let another thread in");
        impl->owner.store(me, std::memory_order_relaxed);
    } else {
        col_lock_contended(impl, me);
    }
}

// The lock protocol of one container: re-entry from the thread that already
// holds it fails with RuntimeError; waiting happens with the thread state
// detached.  True when locked.
inline bool col_lock(ColLockState* impl) noexcept
{
    std::uint64_t me = col_thread_ident();
    if (col_reentered(impl, me))
        return false;
    col_lock_as(impl, me);
    return true;
}

inline void col_unlock(ColLockState* impl) noexcept
{
    impl->owner.store(0, std::memory_order_relaxed);
    impl->lock.unlock();
}

// Holds one container's lock for a scope.
class ColGuard {
public:
    explicit ColGuard(ColLockState* impl) noexcept : impl_(col_lock(impl) ? impl : nullptr) {}
    ColGuard(const ColGuard&) = delete;
    ColGuard& operator=(const ColGuard&) = delete;
    ~ColGuard() { release(); }
    bool ok() const noexcept { return impl_ != nullptr; }
    void release() noexcept
    {
        if (impl_ != nullptr) {
            col_unlock(impl_);
            impl_ = nullptr;
        }
    }

private:
    ColLockState* impl_;
};

// Locks one or two containers, the lower address first; one lock when both
// are the same.  On failure neither is held (lo is null).
class ColGuard2 {
public:
    ColGuard2(ColLockState* a, ColLockState* b) noexcept;
    ColGuard2(const ColGuard2&) = delete;
    ColGuard2& operator=(const ColGuard2&) = delete;
    ~ColGuard2() { release(); }
    bool ok() const noexcept { return lo != nullptr; }
    void release() noexcept
    {
        if (hi != nullptr)
            col_unlock(hi);
        if (lo != nullptr)
            col_unlock(lo);
        lo = hi = nullptr;
    }

    ColLockState* lo = nullptr;
    ColLockState* hi = nullptr;
};

// Debug builds: a body that runs under impl's lock, or as a marked quiet
// body (ColQuietMark), checks that the calling thread owns it.
inline void col_assert_locked(const ColLockState* impl) noexcept
{
    assert(impl->owner.load(std::memory_order_relaxed) == col_thread_ident()
        && "a locked body runs without its container's lock");
    (void)impl;
}

// A quiet body's stand-in for the lock (the fast path of col_call): release
// builds write nothing.  Debug builds record the calling thread as the owner
// while the body runs, with plain stores, so that a call site marked quiet
// wrongly stops them: another thread getting in trips col_assert_locked or
// the checks of col_lock_as and of the mark's end, and a callback reaching
// back trips the mark's own check or col_reentered's.
class ColQuietMark {
public:
#ifdef NDEBUG
    explicit ColQuietMark(ColLockState*) noexcept {}
#else
    explicit ColQuietMark(ColLockState* impl) noexcept : impl_(impl), me_(col_thread_ident())
    {
        std::uint64_t owner = impl->owner.load(std::memory_order_relaxed);
        assert(owner != me_ && "a quiet body ran Python code that reached back");
        assert(owner == 0 && impl->lock.is_free() && "a quiet body let another thread in");
        impl->owner.store(me_, std::memory_order_relaxed);
    }
    ~ColQuietMark()
    {
        assert(impl_->owner.load(std::memory_order_relaxed) == me_ && impl_->lock.is_free()
            && "a quiet body let another thread in");
        impl_->owner.store(0, std::memory_order_relaxed);
    }

private:
    ColLockState* impl_;
    std::uint64_t me_;
#endif
    ColQuietMark(const ColQuietMark&) = delete;
    ColQuietMark& operator=(const ColQuietMark&) = delete;
};
