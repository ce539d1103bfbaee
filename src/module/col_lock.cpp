/*
 * Out-of-line parts of the container lock: the always-lock switch, the re-entry error, the
 * contended wait and the two-lock guard.
 */
#include "module/col_lock.hpp"

#include <cstdlib>

#ifndef Py_GIL_DISABLED
const bool col_fast_path = std::getenv("VYX_ALWAYS_LOCK") == nullptr;
#endif

void col_raise_reentrant() noexcept { PyErr_SetString(PyExc_RuntimeError, "reentrant operation on _vyx container"); }

void col_lock_contended(ColLockState* impl, std::uint64_t me) noexcept
{
    // Waits detached, retries attached; a lost race waits again.
    for (;;) {
        PyThreadState* ts = PyEval_SaveThread();
        impl->lock.wait_free();
        PyEval_RestoreThread(ts);
        if (impl->lock.try_lock_contended())
            break;
    }
    impl->owner.store(me, std::memory_order_relaxed);
}

ColGuard2::ColGuard2(ColLockState* a, ColLockState* b) noexcept
{
    ColLockState* first = a;
    ColLockState* second = nullptr;
    // Address order gives each pair one lock order, so two threads locking the same pair cannot
    // deadlock.
    if (b != nullptr && b != a) {
        bool a_low = reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
        first = a_low ? a : b;
        second = a_low ? b : a;
    }
    std::uint64_t me = col_thread_ident();
    if (col_reentered(first, me))
        return;
    col_lock_as(first, me);
    if (second != nullptr) {
        // Failing here leaves lo null, so neither lock is held.
        if (col_reentered(second, me)) {
            col_unlock(first);
            return;
        }
        col_lock_as(second, me);
    }
    lo = first;
    hi = second;
}
