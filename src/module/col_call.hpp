// The boundary of every container operation: lock, shield, unlock, then
// drain the Bin.  Bodies passed here run under the container lock; they
// may throw py_err_set or std::bad_alloc and hand references they give up
// to the Bin, which is released only after the lock is.
//
// Every function or lambda that runs under a container's lock is named
// locked_* (locked_body, locked_step, ...) or documented as such in its
// interface ("called with the lock held").
//
// A call site may also say that its body is quiet: a test of the container
// (its traits' plain flags) and of its arguments, true when the body can
// neither run Python code, nor release a reference, nor wait.  A quiet
// body may skip the lock word (the fast path of col_call).
#pragma once
#include <Python.h>

#include "module/bin.hpp"
#include "module/impl.hpp"
#include "module/shield.hpp"

// An argument whose conversion to a code runs no Python code (no
// __index__, __float__, __hash__ or comparison of a subclass).
inline bool col_plain_arg(PyObject* x) noexcept
{
    return PyLong_CheckExact(x) || PyFloat_CheckExact(x) || PyBool_Check(x);
}

// Quiet tests of call sites.  Any operation that reads no argument and
// yields boxed codes or new references (len, an index, an iterator step).
inline bool col_quiet_always(const AnyImpl*) noexcept { return true; }

// A lookup by a key: the probe conversion, then a boxed code or a new
// reference to a stored value.
inline auto col_quiet_lookup(PyObject* key) noexcept
{
    return [key](const AnyImpl* impl) noexcept { return impl->plain_keys && col_plain_arg(key); };
}

// An insertion, replacement or removal: it converts every argument, and
// what it drops or replaces must be codes too.
template <class... X>
inline auto col_quiet_codes(X*... args) noexcept
{
    return [=](const AnyImpl* impl) noexcept {
        return impl->plain_keys && impl->plain_values && (col_plain_arg(args) && ...);
    };
}

// body(bin) under impl's lock; its result, or -1 with an error set.
template <class Body>
inline int col_call(AnyImpl* impl, Body&& locked_body) noexcept
{
    Bin bin;
    int r;
    {
        ColGuard guard(impl);
        if (!guard.ok())
            return -1;
        col_assert_locked(impl);
        r = py_shield_int([&] { return locked_body(bin); });
    }
    bin.drain();
    return r;
}

// col_call for a body whose call site gives the quiet test quiet(impl).
template <class Quiet, class Body>
inline int col_call(AnyImpl* impl, Quiet&& quiet, Body&& locked_body) noexcept
{
#ifndef Py_GIL_DISABLED
    // The fast path: a quiet body on a free lock word runs without writing
    // it.  A thread takes the word only with its thread state attached and
    // waits for it detached, so while this thread holds the interpreter
    // lock, which a quiet body never gives up, no other thread can take the
    // word; a free word means that nobody holds it; and a body that runs no
    // Python code cannot re-enter.  A held word (its owner waiting detached,
    // or this thread inside a callback) takes the normal path, with its wait
    // and its re-entry error.
    //
    // That rests on two properties of the interpreter (with the GIL), which
    // tests/test_lock_paths.py pins under the debug build's marks:
    // - allocation never detaches the thread state, so a quiet body that
    //   allocates (a boxed code, a tuple) keeps the interpreter lock;
    // - a collection runs only from the eval breaker, between bytecodes,
    //   never inside an allocation: allocating a tracked object (a tuple)
    //   only schedules one, so no finalizer or gc callback runs in the body.
    if (col_fast_path && impl->lock.is_free() && quiet(static_cast<const AnyImpl*>(impl))) {
        [[maybe_unused]] ColQuietMark mark(impl);
        Bin bin;
        return py_shield_int([&] { return locked_body(bin); });
    }
#endif
    return col_call(impl, locked_body);
}

// body(bin) under the locks of a and b (one lock when they are the same).
template <class Body>
inline int col_call2(AnyImpl* a, AnyImpl* b, Body&& locked_body) noexcept
{
    Bin bin;
    int r;
    {
        ColGuard2 guard(a, b);
        if (!guard.ok())
            return -1;
        col_assert_locked(a);
        col_assert_locked(b != nullptr ? b : a);
        r = py_shield_int([&] { return locked_body(bin); });
    }
    bin.drain();
    return r;
}

// The implementation of an initialised container as its family interface I,
// and body(impl, bin) under its lock; -1 with RuntimeError when self is not
// initialised.
template <class I, class Body>
inline int col_run(PyObject* self, Body&& locked_body) noexcept
{
    I* impl = static_cast<I*>(col_impl(self));
    if (impl == nullptr)
        return -1;
    return col_call(impl, [&](Bin& bin) { return locked_body(impl, bin); });
}

// col_run with the call site's quiet test.
template <class I, class Quiet, class Body>
inline int col_run(PyObject* self, Quiet&& quiet, Body&& locked_body) noexcept
{
    I* impl = static_cast<I*>(col_impl(self));
    if (impl == nullptr)
        return -1;
    return col_call(impl, quiet, [&](Bin& bin) { return locked_body(impl, bin); });
}
