// The frames that every container type fills in: initialisation, repr,
// pickling and the same-layout fast paths.
#pragma once
#include <Python.h>

#include "module/col_slots.hpp"
#include "module/dtype.hpp"
#include "module/impl.hpp"
#include "module/shield.hpp"
#include "module/state.hpp"

// ---- initialisation ----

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
int col_init_frame(PyObject* self, PyObject* args, PyObject* kwds, bool two_dtypes, Make&& make, Add&& add);

// ---- types ----

// The module's base type of a container kind, or null with an error.
PyTypeObject* col_base_type(vyx_state* st, ColKind kind) noexcept;

// True when ob is an instance (subclasses included) of the module's type
// of kind; st may be null after the module was cleared.
bool col_is_kind(vyx_state* st, PyObject* ob, ColKind kind) noexcept;

// The module state reachable from either operand of a binary slot, or null
// (no error set).
vyx_state* col_state_of_either(PyObject* a, PyObject* b) noexcept;

// ---- repr and pickling ----

// "Name(...)" when self is already being represented further up the stack;
// otherwise body(name), a new reference or null.
template <class Body>
PyObject* col_repr_frame(PyObject* self, Body&& body);

// (type(self), args, state), or with list_items or dict_items (iterators
// for pickle to apply after creation) the 5-tuple form, None for the one
// not given.  state is the instance __dict__, or None when it is missing or
// empty.  Takes args and the iterators over, also on failure.
PyObject* col_reduce_frame(
    PyObject* self, PyObject* args, PyObject* list_items = nullptr, PyObject* dict_items = nullptr);

// repr of a one-dtype container: "Name('dtype', [elements])", recursion
// shown as "Name(...)".
PyObject* col_repr_elements(PyObject* self);

// ---- same-layout fast paths ----

// other's implementation when other is an initialised container whose
// implementation has self's layout (kind, key and value dt), else null.
AnyImpl* col_same_layout(vyx_state* st, PyObject* self, PyObject* other, ColKind a, ColKind b) noexcept;

// merge_same of src into self under both locks; 0 or -1.
int col_merge_same(AnyImpl* self, AnyImpl* src) noexcept;

// equals_same under both locks: the bool for == (op Py_EQ) or != , or null.
PyObject* col_equals_same(AnyImpl* self, AnyImpl* other, int op) noexcept;

template <class Body>
PyObject* col_repr_frame(PyObject* self, Body&& body)
{
    const char* name = short_type_name(Py_TYPE(self));
    int rec = Py_ReprEnter(self);
    if (rec != 0)
        return rec > 0 ? PyUnicode_FromFormat("%s(...)", name) : nullptr;
    PyObject* result = body(name);
    Py_ReprLeave(self);
    return result;
}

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
