/*
 * Initialisation checks: refuses a second initialisation, turns a missing or None dtype into
 * object with overflow raising, and installs an implementation, freeing it when another
 * initialiser won.
 */
#include "module/col_init.hpp"

int col_check_fresh(PyObject* self) noexcept
{
    if (col_load_impl(self) == nullptr)
        return 0;
    PyErr_SetString(PyExc_TypeError, "container is already initialized");
    return -1;
}

int col_parse_dtype_arg(PyObject* arg, DtypeSpec* out) noexcept
{
    if (arg == nullptr || arg == Py_None) {
        *out = DtypeSpec{Dt::object, Ovf::raise};
        return 0;
    }
    return parse_dtype(arg, out);
}

int col_publish(PyObject* self, AnyImpl* impl) noexcept
{
    if (col_publish_impl(self, impl))
        return 0;
    delete impl;
    PyErr_SetString(PyExc_TypeError, "container is already initialized");
    return -1;
}
