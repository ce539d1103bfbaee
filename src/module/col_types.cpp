#include "module/col_types.hpp"

#include <cstring>

PyTypeObject* col_base_type(vyx_state* st, ColKind kind) noexcept
{
    return vyx_state_type(st->*col_kind_row(kind).field);
}

bool col_is_kind(vyx_state* st, PyObject* ob, ColKind kind) noexcept
{
    if (st == nullptr)
        return false;
    PyObject* type = st->*col_kind_row(kind).field;
    return type != nullptr && PyObject_TypeCheck(ob, reinterpret_cast<PyTypeObject*>(type));
}

bool col_is_family(vyx_state* st, PyObject* ob, ColFamily family) noexcept
{
    for (const ColKindRow& row : COL_KINDS) {
        if (row.family == family && col_is_kind(st, ob, row.kind))
            return true;
    }
    return false;
}

vyx_state* col_state_of_either(PyObject* a, PyObject* b) noexcept
{
    vyx_state* st = vyx_get_state(a);
    if (st == nullptr) {
        PyErr_Clear();
        st = vyx_get_state(b);
        if (st == nullptr)
            PyErr_Clear();
    }
    return st;
}

const char* col_type_name(PyObject* ob) noexcept
{
    const char* name = Py_TYPE(ob)->tp_name;
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr ? dot + 1 : name;
}
