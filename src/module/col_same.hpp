// The same-layout fast paths: a container of the same family, kind and
// dtypes is merged or compared store to store under both locks.
#pragma once
#include <Python.h>

#include "module/col_types.hpp"

// other's implementation when other is an initialised container of
// family whose implementation has self's layout (kind, key and value dt),
// else null.
AnyImpl* col_same_layout(vyx_state* st, PyObject* self, PyObject* other, ColFamily family) noexcept;

// merge_same of src into self under both locks; 0 or -1.
int col_merge_same(AnyImpl* self, AnyImpl* src) noexcept;

// equals_same under both locks: the bool for == (op Py_EQ) or != , or null.
PyObject* col_equals_same(AnyImpl* self, AnyImpl* other, int op) noexcept;
