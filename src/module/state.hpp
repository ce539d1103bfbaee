// The module definition and its per-interpreter state.
#pragma once
#include <Python.h>

extern PyModuleDef vyx_module;

// Strong references, in traversal and clearing order.
struct vyx_state {
    PyObject* set_type;
    PyObject* unordered_set_type;
    PyObject* map_type;
    PyObject* unordered_map_type;
    PyObject* vector_type;
    PyObject* iter_type;
    PyObject* abc_set;
    PyObject* abc_mapping;
    PyObject* abc_keys_view;
    PyObject* abc_values_view;
    PyObject* abc_items_view;
};

// The state of the module that defined obj's type (subclasses included), or
// null with an error set.
vyx_state* vyx_get_state(PyObject* obj) noexcept;
vyx_state* vyx_get_state_of_type(PyTypeObject* type) noexcept;

// A state field, or null with RuntimeError once the module was cleared
// (code that runs at interpreter shutdown).
PyObject* vyx_state_field(PyObject* field) noexcept;

inline PyTypeObject* vyx_state_type(PyObject* field) noexcept
{
    return reinterpret_cast<PyTypeObject*>(vyx_state_field(field));
}

// Calls module.<name>.register(type); 0, or -1 with the error set.
int reg_abc(PyObject* module, const char* name, PyTypeObject* type);
