#include "module/impl.hpp"

#include <pythread.h>

namespace {

std::uint64_t thread_ident() noexcept { return static_cast<std::uint64_t>(PyThread_get_thread_ident()); }

void raise_reentrant() noexcept
{
    PyErr_SetString(PyExc_RuntimeError, "reentrant operation on _vyx container");
}

// Locks impl for a thread whose identity is me (not the owner).
void lock_as(AnyImpl* impl, std::uint64_t me) noexcept
{
    if (!impl->lock.try_lock()) {
        for (;;) {
            PyThreadState* ts = PyEval_SaveThread();
            impl->lock.wait_free();
            PyEval_RestoreThread(ts);
            if (impl->lock.try_lock_contended())
                break;
        }
    }
    impl->owner.store(me, std::memory_order_relaxed);
}

}  // namespace

bool col_lock(AnyImpl* impl) noexcept
{
    std::uint64_t me = thread_ident();
    if (impl->owner.load(std::memory_order_relaxed) == me) {
        raise_reentrant();
        return false;
    }
    lock_as(impl, me);
    return true;
}

ColGuard2::ColGuard2(AnyImpl* a, AnyImpl* b) noexcept
{
    AnyImpl* first = a;
    AnyImpl* second = nullptr;
    if (b != nullptr && b != a) {
        bool a_low = reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
        first = a_low ? a : b;
        second = a_low ? b : a;
    }
    std::uint64_t me = thread_ident();
    if (first->owner.load(std::memory_order_relaxed) == me) {
        raise_reentrant();
        return;
    }
    lock_as(first, me);
    if (second != nullptr) {
        if (second->owner.load(std::memory_order_relaxed) == me) {
            raise_reentrant();
            col_unlock(first);
            return;
        }
        lock_as(second, me);
    }
    lo = first;
    hi = second;
}

AnyIter* AnyImpl::make_iter_from(IterKind, bool, PyObject*)
{
    PyErr_SetString(PyExc_TypeError, "container does not support ordered iteration");
    return nullptr;
}
