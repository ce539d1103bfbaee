/*
 * Slow paths of the container lock: a contended acquire that lets the interpreter lock go while
 * waiting, and a guard that takes two containers' locks in address order, refusing reentry by the
 * owning thread.
 */
#include "module/impl.hpp"

#include <cstdlib>

#include "module/col_call.hpp"

#ifndef Py_GIL_DISABLED
// Read once at static initialisation, so setting VYX_ALWAYS_LOCK later has no effect.
const bool col_fast_path = std::getenv("VYX_ALWAYS_LOCK") == nullptr;
#endif

void col_raise_reentrant() noexcept { PyErr_SetString(PyExc_RuntimeError, "reentrant operation on _vyx container"); }

void col_lock_contended(AnyImpl* impl, std::uint64_t me) noexcept
{
    for (;;) {
        // The thread state is saved so other threads, the holder among them, can run and release
        // the lock meanwhile.
        PyThreadState* ts = PyEval_SaveThread();
        impl->lock.wait_free();
        PyEval_RestoreThread(ts);
        // Waking does not grant the lock; another waiter may take it first, so the wait repeats.
        if (impl->lock.try_lock_contended())
            break;
    }
    impl->owner.store(me, std::memory_order_relaxed);
}

ColGuard2::ColGuard2(AnyImpl* a, AnyImpl* b) noexcept
{
    AnyImpl* first = a;
    AnyImpl* second = nullptr;
    if (b != nullptr && b != a) {
        // Address order means any two threads locking the same pair take them in the same order,
        // so neither waits on the other.
        bool a_low = reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
        first = a_low ? a : b;
        second = a_low ? b : a;
    }
    std::uint64_t me = col_thread_ident();
    // The owner relocking would wait on itself forever; this returns with the error set and no
    // lock taken.
    if (first->owner.load(std::memory_order_relaxed) == me) {
        col_raise_reentrant();
        return;
    }
    col_lock_as(first, me);
    if (second != nullptr) {
        if (second->owner.load(std::memory_order_relaxed) == me) {
            col_raise_reentrant();
            // The lock already taken is released, so a failed guard holds nothing.
            col_unlock(first);
            return;
        }
        col_lock_as(second, me);
    }
    lo = first;
    hi = second;
}

AnyIter* AnyImpl::make_iter_from(IterKind, bool, PyObject*)
{
    PyErr_SetString(PyExc_TypeError, "container does not support ordered iteration");
    return nullptr;
}
