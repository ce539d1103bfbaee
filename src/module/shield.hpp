// The error shield: inner code reports a Python error that is already set by
// throwing py_err_set, and allocation failure by std::bad_alloc.  Every
// boundary runs inner code inside a shield, which turns whatever was thrown
// into a Python exception, so nothing unwinds through C frames.
#pragma once
#include <Python.h>
#include <exception>

struct py_err_set : std::exception {};

// Sets the Python error for the exception being handled; call only inside a
// catch block.
void py_shield_translate() noexcept;

template <class F>
inline int py_shield_int(F&& f) noexcept
{
    try {
        return f();
    } catch (...) {
        py_shield_translate();
        return -1;
    }
}

template <class F>
inline auto py_shield_ptr(F&& f) noexcept -> decltype(f())
{
    try {
        return f();
    } catch (...) {
        py_shield_translate();
        return nullptr;
    }
}
