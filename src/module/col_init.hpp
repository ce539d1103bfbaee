// Initialisation of every container type: the init slot's frame.
#pragma once
#include <Python.h>

#include "module/dtype.hpp"
#include "module/impl.hpp"
#include "module/shield.hpp"
#include "module/state.hpp"

// 0, or -1 with TypeError "container is already initialized".
int col_check_fresh(PyObject* self) noexcept;

// A dtype argument; missing (null) or None means "object".  0 or -1.
int col_parse_dtype_arg(PyObject* arg, DtypeSpec* out) noexcept;

// Installs impl, which it takes over also on failure: 0, or -1 with the
// TypeError when another initialiser won.
int col_publish(PyObject* self, AnyImpl* impl) noexcept;

// The init slot of every type: refuses a second initialisation, parses
// (dtype, items), or (key_type, value_type, items) when two_dtypes is set,
// makes the implementation with make(specs), publishes it, and only then
// adds the items with add(st, self, items).  0 or -1.
template <class Make, class Add>
int col_init_frame(PyObject* self, PyObject* args, PyObject* kwds, bool two_dtypes, Make&& make, Add&& add)
{
    static const char* ONE[] = {"dtype", "items", nullptr};
    static const char* TWO[] = {"key_type", "value_type", "items", nullptr};
    if (col_check_fresh(self) < 0)
        return -1;
    PyObject* dtypes[2] = {nullptr, nullptr};
    PyObject* items = nullptr;
    int parsed = two_dtypes
        ? PyArg_ParseTupleAndKeywords(args, kwds, "|OOO", const_cast<char**>(TWO), &dtypes[0], &dtypes[1], &items)
        : PyArg_ParseTupleAndKeywords(args, kwds, "|OO", const_cast<char**>(ONE), &dtypes[0], &items);
    if (!parsed)
        return -1;
    DtypeSpec specs[2];
    for (int i = 0; i < (two_dtypes ? 2 : 1); i++) {
        if (col_parse_dtype_arg(dtypes[i], &specs[i]) < 0)
            return -1;
    }
    AnyImpl* impl = py_shield_ptr([&] { return make(specs); });
    if (impl == nullptr || col_publish(self, impl) < 0)
        return -1;
    if (items == nullptr || items == Py_None)
        return 0;
    vyx_state* st = vyx_get_state(self);
    if (st == nullptr)
        return -1;
    return add(st, self, items);
}
