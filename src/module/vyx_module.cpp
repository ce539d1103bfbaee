// Module definition, state and start-up.
#include <Python.h>

#include <iterator>

#include "module/col_call.hpp"
#include "module/col_iter.hpp"
#include "module/col_kinds.hpp"
#include "module/dtype.hpp"
#include "module/state.hpp"

namespace {

// Every reference of the state, in traversal and clearing order.
constexpr PyObject* vyx_state::* STATE_REFS[] = {
    &vyx_state::set_type,
    &vyx_state::unordered_set_type,
    &vyx_state::map_type,
    &vyx_state::unordered_map_type,
    &vyx_state::vector_type,
    &vyx_state::iter_type,
    &vyx_state::abc_set,
    &vyx_state::abc_mapping,
    &vyx_state::abc_keys_view,
    &vyx_state::abc_values_view,
    &vyx_state::abc_items_view,
};
// The build fails if a field is added to vyx_state without a row here, since the array then no
// longer covers the struct's size; this holds only while the state holds nothing but these object
// pointers.
static_assert(std::size(STATE_REFS) * sizeof(PyObject*) == sizeof(vyx_state), "every state field listed");

// Hands every state reference to the garbage collector so that cycles through the module's types
// can be found.
int vyx_traverse(PyObject* module, visitproc visit, void* arg)
{
    auto* st = static_cast<vyx_state*>(PyModule_GetState(module));
    // Without state there are no references to report.
    if (st == nullptr)
        return 0;
    // Py_VISIT skips null fields, so a state that exec filled only partly before failing is still
    // walked safely.
    for (auto field : STATE_REFS)
        Py_VISIT(st->*field);
    return 0;
}

int vyx_clear(PyObject* module)
{
    auto* st = static_cast<vyx_state*>(PyModule_GetState(module));
    if (st == nullptr)
        return 0;
    // Py_CLEAR nulls each field after dropping it, so a second clear, or the free that follows,
    // finds nothing to release.
    for (auto field : STATE_REFS)
        Py_CLEAR(st->*field);
    return 0;
}

// Releases the state's references when the module is freed, whether or not the collector cleared
// it first.
void vyx_free(void* module) { (void)vyx_clear(static_cast<PyObject*>(module)); }

// Creates a type bound to the module, keeps it in *field and, when add is
// set, publishes it as a module attribute.
int add_type(PyObject* module, PyType_Spec* type_spec, PyObject** field, bool add)
{
    *field = PyType_FromModuleAndSpec(module, type_spec, nullptr);
    // On failure the types already created stay in the state; vyx_clear releases them.
    if (*field == nullptr)
        return -1;
    // The module attribute takes the last dotted component of the type's name; the state keeps its
    // own reference as well.
    if (add && PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(*field)) < 0)
        return -1;
    return 0;
}

int call_register(PyObject* cls, PyObject* type)
{
    // Calls cls.register(type); the returned class is only needed to detect failure.
    PyObject* r = PyObject_CallMethod(cls, "register", "O", type);
    if (r == nullptr)
        return -1;
    Py_DECREF(r);
    return 0;
}

// A missing sorted-collection module is fine; one that exists but fails to
// import (even for want of one of its own dependencies) is not.
bool sorted_module_missing() noexcept
{
    // Errors other than ModuleNotFoundError, such as a syntax error inside the module, stay set
    // and fail start-up.
    if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError))
        return false;
    // Takes the pending exception, so no error is set until it is either dropped or restored
    // below.
    PyObject* exc = PyErr_GetRaisedException();
    PyObject* name = PyObject_GetAttrString(exc, "name");
    bool missing = false;
    // Without a readable name the case cannot be proved harmless, so the original exception is
    // restored.
    if (name == nullptr) {
        PyErr_Clear();
    } else {
        // The name is the module that could not be found: "quimbel.collections.sorted" or one of
        // its parent packages counts as missing, while some other name means a dependency of that
        // module is absent and the error is kept.
        missing = PyUnicode_Check(name)
            && (PyUnicode_CompareWithASCIIString(name, "quimbel.collections.sorted") == 0
                || PyUnicode_CompareWithASCIIString(name, "quimbel.collections") == 0
                || PyUnicode_CompareWithASCIIString(name, "quimbel") == 0);
        Py_DECREF(name);
    }
    if (missing)
        Py_DECREF(exc);
    else
        PyErr_SetRaisedException(exc);
    return missing;
}

// Registers each collection type with its sorted ABC, skipping kinds whose row names none; the
// types must already exist in the state.
int register_sorted(vyx_state* st)
{
    PyObject* sorted = PyImport_ImportModule("quimbel.collections.sorted");
    if (sorted == nullptr)
        return sorted_module_missing() ? 0 : -1;
    int r = 0;
    for (const ColKindRow& row : COL_KINDS) {
        if (row.sorted_abc == nullptr)
            continue;
        r = reg_abc(sorted, row.sorted_abc, reinterpret_cast<PyTypeObject*>(st->*row.field));
        if (r < 0)
            break;
    }
    // Released on both the success path and the early break.
    Py_DECREF(sorted);
    return r;
}

// collections.abc classes the state keeps.
struct AbcRow {
    const char* name;
    PyObject* vyx_state::* field;
};

const AbcRow ABC_KEPT[] = {
    {"Set", &vyx_state::abc_set},
    {"Mapping", &vyx_state::abc_mapping},
    {"KeysView", &vyx_state::abc_keys_view},
    {"ValuesView", &vyx_state::abc_values_view},
    {"ItemsView", &vyx_state::abc_items_view},
};

int import_abc(vyx_state* st)
{
    PyObject* abc = PyImport_ImportModule("collections.abc");
    if (abc == nullptr)
        return -1;
    int r = 0;
    for (const AbcRow& row : ABC_KEPT) {
        // Each class is a new reference owned by the state; if one lookup fails, those already
        // fetched stay and vyx_clear drops them.
        st->*row.field = PyObject_GetAttrString(abc, row.name);
        if (st->*row.field == nullptr) {
            r = -1;
            break;
        }
    }
    // Registration starts only after all five classes were fetched and stops at the first failure.
    for (const ColKindRow& row : COL_KINDS) {
        if (r < 0)
            break;
        r = reg_abc(abc, row.abc, reinterpret_cast<PyTypeObject*>(st->*row.field));
    }
    Py_DECREF(abc);
    return r;
}

// Order matters: types first, since both ABC registrations look them up in the state; any failure
// returns -1 with an error set and leaves the partial state to vyx_clear.
int vyx_exec(PyObject* module)
{
    auto* st = static_cast<vyx_state*>(PyModule_GetState(module));
    if (st == nullptr)
        return -1;
    // The iterator type first; it is not published.
    if (add_type(module, &iter_spec, &st->iter_type, false) < 0)
        return -1;
    for (const ColKindRow& row : COL_KINDS) {
        if (add_type(module, row.type_spec, &(st->*row.field), true) < 0)
            return -1;
    }
    // register_sorted runs only when import_abc succeeded.
    if (import_abc(st) < 0 || register_sorted(st) < 0)
        return -1;

    PyObject* dtypes = dtype_names_tuple();
    if (dtypes == nullptr)
        return -1;
    // PyModule_AddObjectRef does not steal, so the tuple is released whatever the outcome.
    int r = PyModule_AddObjectRef(module, "DTYPES", dtypes);
    Py_DECREF(dtypes);
    if (r < 0)
        return -1;
#ifdef Py_GIL_DISABLED
    // Free-threaded builds always report false.
    const bool fast_path = false;
#else
    const bool fast_path = col_fast_path;
#endif
    // Private, for the tests: whether quiet operations may skip the lock word.
    return PyModule_AddObjectRef(module, "_lock_fast_path", fast_path ? Py_True : Py_False);
}

PyModuleDef_Slot vyx_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(vyx_exec)},
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

}  // namespace

int reg_abc(PyObject* module, const char* name, PyTypeObject* type)
{
    PyObject* cls = PyObject_GetAttrString(module, name);
    if (cls == nullptr)
        return -1;
    int r = call_register(cls, reinterpret_cast<PyObject*>(type));
    Py_DECREF(cls);
    return r;
}

PyModuleDef vyx_module = {
    PyModuleDef_HEAD_INIT,
    "quimbel.collections.vyx._vyx",
    "Dtype-specialised sorted and hashed sets, maps and vectors with compact native storage.",
    sizeof(vyx_state),
    nullptr,
    vyx_slots,
    vyx_traverse,
    vyx_clear,
    vyx_free,
};

vyx_state* vyx_get_state_of_type(PyTypeObject* type) noexcept
{
    // Walks the type's MRO for a class made from this definition, so Python subclasses of the
    // module's types resolve too; fails with an error set otherwise.
    PyObject* module = PyType_GetModuleByDef(type, &vyx_module);
    if (module == nullptr)
        return nullptr;
    return static_cast<vyx_state*>(PyModule_GetState(module));
}

vyx_state* vyx_get_state(PyObject* obj) noexcept { return vyx_get_state_of_type(Py_TYPE(obj)); }

// State fields are null once vyx_clear has run, so callers pass a field through here to turn that
// into a RuntimeError rather than a null dereference.
PyObject* vyx_state_field(PyObject* field) noexcept
{
    if (field == nullptr)
        PyErr_SetString(PyExc_RuntimeError, "_vyx module state is no longer available");
    return field;
}

// Multi-phase initialisation: only the definition is returned here, and vyx_exec fills the module
// afterwards.
PyMODINIT_FUNC PyInit__vyx(void) { return PyModuleDef_Init(&vyx_module); }
