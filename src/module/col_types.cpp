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

bool col_is_exact_kind(vyx_state* st, PyObject* ob, ColKind kind) noexcept
{
    return st != nullptr && st->*col_kind_row(kind).field == reinterpret_cast<PyObject*>(Py_TYPE(ob));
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
    // The module's types are heap types; asking a static type (a list on
    // the left of a reflected operator) would make an error only to clear it.
    for (PyObject* ob : {a, b}) {
        if (!PyType_HasFeature(Py_TYPE(ob), Py_TPFLAGS_HEAPTYPE))
            continue;
        if (vyx_state* st = vyx_get_state(ob))
            return st;
        PyErr_Clear();
    }
    return nullptr;
}

const char* col_type_name(PyObject* ob) noexcept
{
    const char* name = Py_TYPE(ob)->tp_name;
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr ? dot + 1 : name;
}
