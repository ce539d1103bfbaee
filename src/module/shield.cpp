/*
 * Turns the exception being handled into a Python error by rethrowing it and catching by type. The
 * std::exception branch follows the specific ones it would otherwise shadow, since py_err_set and
 * the standard errors all derive from it.
 */
#include "module/shield.hpp"

#include <new>
#include <stdexcept>

#include "dense/dense_error.hpp"

void py_shield_translate() noexcept
{
    try {
        throw;
    } catch (const py_err_set&) {
        // py_err_set promises an error is already set; without one, the caller's -1 or null would
        // carry no exception.
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "_vyx: error reported without an exception set");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        // A growable array past its maximum: as good as out of memory.
        PyErr_NoMemory();
    } catch (const dense::overflow_error&) {
        PyErr_SetString(PyExc_OverflowError, "hashed container cannot hold more than 2**32 elements");
    } catch (const std::overflow_error& e) {
        PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_SystemError, "_vyx: internal error: %s", e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "_vyx: internal error");
    }
}
