// The module's container types: lookups by kind, the family check and the
// name a message shows.
#pragma once
#include <Python.h>

#include "module/col_kinds.hpp"
#include "module/impl.hpp"
#include "module/state.hpp"

// The module's base type of a container kind, or null with an error.
PyTypeObject* col_base_type(vyx_state* st, ColKind kind) noexcept;

// True when ob is an instance (subclasses included) of the module's type
// of kind; st may be null after the module was cleared.
bool col_is_kind(vyx_state* st, PyObject* ob, ColKind kind) noexcept;

// True when ob's type is the module's type of kind itself, not a subclass;
// st may be null.
bool col_is_exact_kind(vyx_state* st, PyObject* ob, ColKind kind) noexcept;

// True when ob is an instance of any kind of family; st may be null.
bool col_is_family(vyx_state* st, PyObject* ob, ColFamily family) noexcept;

// The module state reachable from either operand of a binary slot, or null
// (no error set).
vyx_state* col_state_of_either(PyObject* a, PyObject* b) noexcept;

// The name of ob's type after its last dot, as messages and reprs show it.
const char* col_type_name(PyObject* ob) noexcept;
