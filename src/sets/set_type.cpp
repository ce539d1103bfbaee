// Construction, methods, repr and type descriptions of the two set types.
#include "sets/set_types.hpp"

#include "module/col_iter.hpp"
#include "module/col_slots.hpp"
#include "module/shield.hpp"

// ---- helpers shared with the algebra ----

bool set_check(vyx_state* st, PyObject* ob) noexcept
{
    if (st == nullptr)
        return false;
    return (st->set_type != nullptr && PyObject_TypeCheck(ob, reinterpret_cast<PyTypeObject*>(st->set_type))) ||
           (st->unordered_set_type != nullptr &&
            PyObject_TypeCheck(ob, reinterpret_cast<PyTypeObject*>(st->unordered_set_type)));
}

PyTypeObject* set_base_type(vyx_state* st, ColKind kind) noexcept
{
    return vyx_state_type(kind == ColKind::set ? st->set_type : st->unordered_set_type);
}

PyObject* set_new_empty_like(vyx_state* st, AnyImpl* impl)
{
    PyTypeObject* type = set_base_type(st, impl->col_kind);
    if (type == nullptr)
        return nullptr;
    AnyImpl* fresh = py_shield_ptr([&] { return new_set_impl(impl->col_kind, impl->key_dt, impl->key_ovf); });
    if (fresh == nullptr)
        return nullptr;
    return col_wrap_impl(type, fresh);
}

// ---- element primitives (the caller has checked initialisation) ----

int set_add_obj(PyObject* self, PyObject* x)
{
    SetLikeImpl* impl = set_impl_of(col_load_impl(self));
    ColGuard guard(impl);
    if (!guard.ok())
        return -1;
    return py_shield_int([&] { return impl->add_(x); });
}

int set_contains_obj(PyObject* self, PyObject* x)
{
    SetLikeImpl* impl = set_impl_of(col_load_impl(self));
    ColGuard guard(impl);
    if (!guard.ok())
        return -1;
    return py_shield_int([&] { return impl->contains_(x); });
}

int set_discard_obj(PyObject* self, PyObject* x)
{
    SetLikeImpl* impl = set_impl_of(col_load_impl(self));
    Bin bin;
    ColGuard guard(impl);
    if (!guard.ok())
        return -1;
    int r = py_shield_int([&] { return impl->discard_(x, bin); });
    guard.release();
    return r;  // the Bin drains after the lock is released
}

// ---- bulk insertion ----

namespace {

int set_merge_same(PyObject* self, PyObject* src)
{
    AnyImpl* a = col_load_impl(self);
    AnyImpl* b = col_load_impl(src);
    Bin bin;
    ColGuard2 guard(a, b);
    if (!guard.ok())
        return -1;
    int r = py_shield_int([&] { return a->merge_same(b, bin); });
    guard.release();
    return r;
}

int set_extend_from_fast_seq(PyObject* self, PyObject* seq)
{
    // A snapshot: callbacks that change the list while elements convert do
    // not affect the batch.
    PyObject* snap = PyTuple_CheckExact(seq) ? Py_NewRef(seq) : PyList_AsTuple(seq);
    if (snap == nullptr)
        return -1;
    SetLikeImpl* impl = set_impl_of(col_load_impl(self));
    int r;
    {
        ColGuard guard(impl);
        if (!guard.ok()) {
            Py_DECREF(snap);
            return -1;
        }
        r = py_shield_int([&] {
            Py_ssize_t n = PyTuple_GET_SIZE(snap);
            impl->reserve_extra(static_cast<std::size_t>(n));
            for (Py_ssize_t i = 0; i < n; i++) {
                if (impl->add_(PyTuple_GET_ITEM(snap, i)) < 0)
                    return -1;
            }
            return 0;
        });
    }
    Py_DECREF(snap);
    return r;
}

}  // namespace

int set_extend_from(vyx_state* st, PyObject* self, PyObject* iterable)
{
    if (set_check(st, iterable)) {
        AnyImpl* other = col_load_impl(iterable);
        if (other != nullptr && same_layout(col_load_impl(self), other))
            return set_merge_same(self, iterable);
    }
    if (PyList_CheckExact(iterable) || PyTuple_CheckExact(iterable))
        return set_extend_from_fast_seq(self, iterable);
    PyObject* it = PyObject_GetIter(iterable);
    if (it == nullptr)
        return -1;
    PyObject* item;
    while ((item = PyIter_Next(it)) != nullptr) {
        int r = set_add_obj(self, item);
        Py_DECREF(item);
        if (r < 0) {
            Py_DECREF(it);
            return -1;
        }
    }
    Py_DECREF(it);
    return PyErr_Occurred() ? -1 : 0;
}

// ---- construction ----

namespace {

int set_init_impl(PyObject* self, PyObject* args, PyObject* kwds, ColKind kind)
{
    static const char* KWLIST[] = {"dtype", "items", nullptr};
    if (col_load_impl(self) != nullptr) {
        PyErr_SetString(PyExc_TypeError, "container is already initialized");
        return -1;
    }
    PyObject* dtype = nullptr;
    PyObject* items = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OO", const_cast<char**>(KWLIST), &dtype, &items))
        return -1;
    DtypeSpec elem{Dt::object, Ovf::raise};
    if (dtype != nullptr && dtype != Py_None && parse_dtype(dtype, &elem) < 0)
        return -1;
    AnyImpl* impl = py_shield_ptr([&] { return new_set_impl(kind, elem.dt, elem.ovf); });
    if (impl == nullptr)
        return -1;
    if (!col_publish_impl(self, impl)) {
        delete impl;
        PyErr_SetString(PyExc_TypeError, "container is already initialized");
        return -1;
    }
    if (items == nullptr || items == Py_None)
        return 0;
    vyx_state* st = vyx_get_state(self);
    if (st == nullptr)
        return -1;
    return set_extend_from(st, self, items);
}

int set_init(PyObject* self, PyObject* args, PyObject* kwds)
{
    return set_init_impl(self, args, kwds, ColKind::set);
}

int unordered_set_init(PyObject* self, PyObject* args, PyObject* kwds)
{
    return set_init_impl(self, args, kwds, ColKind::unordered_set);
}

// ---- methods ----

PyObject* set_add(PyObject* self, PyObject* x)
{
    if (col_impl(self) == nullptr || set_add_obj(self, x) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* set_discard(PyObject* self, PyObject* x)
{
    if (col_impl(self) == nullptr || set_discard_obj(self, x) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* set_remove(PyObject* self, PyObject* x)
{
    if (col_impl(self) == nullptr)
        return nullptr;
    int r = set_discard_obj(self, x);
    if (r < 0)
        return nullptr;
    if (r == 0) {
        PyObject* key = PyTuple_Pack(1, x);
        if (key != nullptr) {
            PyErr_SetObject(PyExc_KeyError, key);
            Py_DECREF(key);
        }
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* set_pop(PyObject* self, PyObject*)
{
    SetLikeImpl* impl = set_impl_of(col_impl(self));
    if (impl == nullptr)
        return nullptr;
    PyObject* out = nullptr;
    Bin bin;
    int r;
    {
        ColGuard guard(impl);
        if (!guard.ok())
            return nullptr;
        r = py_shield_int([&] { return impl->pop_(&out, bin); });
    }
    bin.drain();
    if (r < 0)
        return nullptr;
    if (r == 0) {
        PyErr_SetString(PyExc_KeyError, "pop from an empty set");
        return nullptr;
    }
    return out;
}

PyObject* set_copy(PyObject* self, PyObject*)
{
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return nullptr;
    vyx_state* st = vyx_get_state(self);
    if (st == nullptr)
        return nullptr;
    PyTypeObject* type = set_base_type(st, impl->col_kind);
    if (type == nullptr)
        return nullptr;
    return col_copy_as(type, self);
}

PyObject* set_update(PyObject* self, PyObject* const* args, Py_ssize_t nargs)
{
    if (col_impl(self) == nullptr)
        return nullptr;
    vyx_state* st = vyx_get_state(self);
    if (st == nullptr)
        return nullptr;
    for (Py_ssize_t i = 0; i < nargs; i++) {
        if (set_extend_from(st, self, args[i]) < 0)
            return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* set_iter_from(PyObject* self, PyObject* base)
{
    return col_make_iter_from(self, IterKind::keys, false, base);
}

PyObject* set_iter_from_desc(PyObject* self, PyObject* base)
{
    return col_make_iter_from(self, IterKind::keys, true, base);
}

PyObject* set_find(PyObject* self, PyObject* x)
{
    SetLikeImpl* impl = set_impl_of(col_impl(self));
    if (impl == nullptr)
        return nullptr;
    PyObject* out = nullptr;
    int r;
    {
        ColGuard guard(impl);
        if (!guard.ok())
            return nullptr;
        r = py_shield_int([&] { return impl->find_elem(x, &out); });
    }
    if (r < 0)
        return nullptr;
    if (r == 0)
        Py_RETURN_NONE;
    return out;
}

PyObject* set_reduce(PyObject* self, PyObject*)
{
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return nullptr;
    PyObject* items = PySequence_List(self);
    if (items == nullptr)
        return nullptr;
    PyObject* dtype = PyUnicode_FromString(dtype_name(impl->key_dt, impl->key_ovf));
    if (dtype == nullptr) {
        Py_DECREF(items);
        return nullptr;
    }
    PyObject* args = PyTuple_Pack(2, dtype, items);
    Py_DECREF(dtype);
    Py_DECREF(items);
    if (args == nullptr)
        return nullptr;
    PyObject* state;
    if (PyObject_GetOptionalAttrString(self, "__dict__", &state) < 0) {
        Py_DECREF(args);
        return nullptr;
    }
    if (state == nullptr || (PyDict_Check(state) && PyDict_GET_SIZE(state) == 0)) {
        Py_XDECREF(state);
        state = Py_NewRef(Py_None);
    }
    PyObject* result = PyTuple_Pack(3, reinterpret_cast<PyObject*>(Py_TYPE(self)), args, state);
    Py_DECREF(args);
    Py_DECREF(state);
    return result;
}

PyObject* set_repr(PyObject* self)
{
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return nullptr;
    const char* name = short_type_name(Py_TYPE(self));
    int rec = Py_ReprEnter(self);
    if (rec != 0)
        return rec > 0 ? PyUnicode_FromFormat("%s(...)", name) : nullptr;
    PyObject* items = PySequence_List(self);
    PyObject* result = nullptr;
    if (items != nullptr) {
        result = PyUnicode_FromFormat("%s('%s', %R)", name, dtype_name(impl->key_dt, impl->key_ovf), items);
        Py_DECREF(items);
    }
    Py_ReprLeave(self);
    return result;
}

int set_sq_contains(PyObject* self, PyObject* x)
{
    if (col_impl(self) == nullptr)
        return -1;
    return set_contains_obj(self, x);
}

// ---- tables ----

#define SET_COMMON_METHODS                                                                                      \
    {"add", set_add, METH_O, PyDoc_STR("Add an element.")},                                                     \
        {"discard", set_discard, METH_O, PyDoc_STR("Remove an element if present.")},                           \
        {"remove", set_remove, METH_O, PyDoc_STR("Remove an element; raise KeyError if absent.")},              \
        {"pop", set_pop, METH_NOARGS,                                                                           \
         PyDoc_STR("Remove and return an element (the smallest for Set); raise KeyError if empty.")},          \
        {"clear", col_clear_meth, METH_NOARGS, PyDoc_STR("Remove all elements.")},                              \
        {"copy", set_copy, METH_NOARGS, PyDoc_STR("Return a shallow copy with the same dtype.")},               \
        {"update", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(set_update)), METH_FASTCALL,      \
         PyDoc_STR("Add elements from each iterable argument.")},                                               \
        {"isdisjoint", set_isdisjoint, METH_O, PyDoc_STR("Return True if the iterable shares no elements with this set.")}

#define SET_TAIL_METHODS                                                                                        \
    {"__reduce__", set_reduce, METH_NOARGS, PyDoc_STR("Pickle support: reconstruct from dtype and elements.")}, \
        {"__class_getitem__", Py_GenericAlias, METH_O | METH_CLASS,                                             \
         PyDoc_STR("See PEP 585: parameterized generic alias support (e.g. Set[int]).")},                       \
        {nullptr, nullptr, 0, nullptr}

PyMethodDef set_methods[] = {
    SET_COMMON_METHODS,
    SET_TAIL_METHODS,
};

PyMethodDef sorted_set_methods[] = {
    SET_COMMON_METHODS,
    {"__reversed__", col_reversed_meth, METH_NOARGS, PyDoc_STR("Return a reverse (descending) iterator.")},
    {"iter", col_iter_meth, METH_NOARGS, PyDoc_STR("Return an ascending iterator (SortedIter interface).")},
    {"iter_desc", col_reversed_meth, METH_NOARGS, PyDoc_STR("Return a descending iterator (SortedIter interface).")},
    {"iter_from", set_iter_from, METH_O,
     PyDoc_STR("Return an ascending iterator over elements >= base (SortedIter interface).")},
    {"iter_from_desc", set_iter_from_desc, METH_O,
     PyDoc_STR("Return a descending iterator over elements <= base (SortedIter interface).")},
    {"find", set_find, METH_O,
     PyDoc_STR("Return the stored element equal to the argument, or None (SortedCollection interface).")},
    SET_TAIL_METHODS,
};

PyGetSetDef set_getset[] = {
    {"dtype", col_get_dtype, nullptr, PyDoc_STR("Canonical element dtype string."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#define SET_SLOTS(init, methods)                                                 \
    {Py_tp_init, reinterpret_cast<void*>(init)},                                 \
        {Py_tp_dealloc, reinterpret_cast<void*>(col_dealloc)},                   \
        {Py_tp_traverse, reinterpret_cast<void*>(col_traverse)},                 \
        {Py_tp_clear, reinterpret_cast<void*>(col_clear_slot)},                  \
        {Py_tp_repr, reinterpret_cast<void*>(set_repr)},                         \
        {Py_tp_iter, reinterpret_cast<void*>(col_iter)},                         \
        {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},      \
        {Py_tp_richcompare, reinterpret_cast<void*>(set_richcompare)},           \
        {Py_tp_methods, methods},                                                \
        {Py_tp_getset, set_getset},                                              \
        {Py_sq_length, reinterpret_cast<void*>(col_len)},                        \
        {Py_sq_contains, reinterpret_cast<void*>(set_sq_contains)},              \
        {Py_nb_or, reinterpret_cast<void*>(set_nb_or)},                          \
        {Py_nb_and, reinterpret_cast<void*>(set_nb_and)},                        \
        {Py_nb_subtract, reinterpret_cast<void*>(set_nb_sub)},                   \
        {Py_nb_xor, reinterpret_cast<void*>(set_nb_xor)},                        \
        {Py_nb_inplace_or, reinterpret_cast<void*>(set_nb_ior)},                 \
        {Py_nb_inplace_and, reinterpret_cast<void*>(set_nb_iand)},               \
        {Py_nb_inplace_subtract, reinterpret_cast<void*>(set_nb_isub)},          \
        {Py_nb_inplace_xor, reinterpret_cast<void*>(set_nb_ixor)},               \
    {                                                                            \
        0, nullptr                                                               \
    }

PyType_Slot set_slots[] = {SET_SLOTS(set_init, sorted_set_methods)};
PyType_Slot unordered_set_slots[] = {SET_SLOTS(unordered_set_init, set_methods)};

constexpr unsigned SET_FLAGS = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE;

}  // namespace

PyType_Spec set_spec = {"quimbel.collections.vyx._vyx.Set", sizeof(ColObject), 0, SET_FLAGS, set_slots};
PyType_Spec unordered_set_spec = {"quimbel.collections.vyx._vyx.UnorderedSet", sizeof(ColObject), 0, SET_FLAGS,
                                  unordered_set_slots};
