// Construction, methods, repr and type descriptions of the two set types.
#include "sets/set_types.hpp"

#include "module/col_call.hpp"
#include "module/col_frames.hpp"
#include "module/col_iter.hpp"
#include "module/col_slots.hpp"
#include "module/shield.hpp"

// ---- helpers shared with the algebra ----

bool set_check(vyx_state* st, PyObject* ob) noexcept
{
    return col_is_kind(st, ob, ColKind::set) || col_is_kind(st, ob, ColKind::unordered_set);
}

PyObject* set_new_empty_like(vyx_state* st, AnyImpl* impl)
{
    PyTypeObject* type = col_base_type(st, impl->col_kind);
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
    return col_call(col_load_impl(self), col_quiet_codes(x),
                    [&](Bin&) { return set_impl_of(col_load_impl(self))->add_(x); });
}

int set_contains_obj(PyObject* self, PyObject* x)
{
    return col_call(col_load_impl(self), col_quiet_lookup(x),
                    [&](Bin&) { return set_impl_of(col_load_impl(self))->contains_(x); });
}

int set_discard_obj(PyObject* self, PyObject* x)
{
    return col_call(col_load_impl(self), col_quiet_codes(x),
                    [&](Bin& bin) { return set_impl_of(col_load_impl(self))->discard_(x, bin); });
}

// ---- bulk insertion ----

int set_add_each(PyObject* self, PyObject* it)
{
    PyObject* item;
    while ((item = PyIter_Next(it)) != nullptr) {
        int r = set_add_obj(self, item);
        Py_DECREF(item);
        if (r < 0)
            return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

int set_extend_fast(vyx_state* st, PyObject* self, PyObject* iterable)
{
    if (AnyImpl* src = col_same_layout(st, self, iterable, ColKind::set, ColKind::unordered_set))
        return col_merge_same(col_load_impl(self), src);
    if (PyList_CheckExact(iterable) || PyTuple_CheckExact(iterable)) {
        // Under one lock, after one reservation.
        return col_run_batch<SetLikeImpl>(
            self, iterable, [](SetLikeImpl* impl, PyObject* x, Bin&) { return impl->add_(x); });
    }
    return 1;
}

int set_extend_from(vyx_state* st, PyObject* self, PyObject* iterable)
{
    int r = set_extend_fast(st, self, iterable);
    if (r <= 0)
        return r;
    PyObject* it = PyObject_GetIter(iterable);
    if (it == nullptr)
        return -1;
    r = set_add_each(self, it);
    Py_DECREF(it);
    return r;
}

// ---- construction ----

namespace {

int set_init_impl(PyObject* self, PyObject* args, PyObject* kwds, ColKind kind)
{
    return col_init_frame(
        self, args, kwds, false, [&](const DtypeSpec* s) { return new_set_impl(kind, s[0].dt, s[0].ovf); },
        set_extend_from);
}

int set_init(PyObject* self, PyObject* args, PyObject* kwds) { return set_init_impl(self, args, kwds, ColKind::set); }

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
    PyObject* out = nullptr;
    int r = col_run<SetLikeImpl>(self, [&](SetLikeImpl* impl, Bin& bin) { return impl->pop_(&out, bin); });
    if (r < 0)
        return nullptr;
    if (r == 0) {
        PyErr_SetString(PyExc_KeyError, "pop from an empty set");
        return nullptr;
    }
    return out;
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
    PyObject* out = nullptr;
    int r = col_run<SetLikeImpl>(self, [&](SetLikeImpl* impl, Bin&) { return impl->find_elem(x, &out); });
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
    PyObject* args = Py_BuildValue("(sN)", dtype_name(impl->key_dt, impl->key_ovf), items);
    return col_reduce_frame(self, args);
}

int set_sq_contains(PyObject* self, PyObject* x)
{
    if (col_impl(self) == nullptr)
        return -1;
    return set_contains_obj(self, x);
}

// ---- tables ----

PyMethodDef set_methods[] = {
    {"add", set_add, METH_O, PyDoc_STR("Add an element.")},
    {"discard", set_discard, METH_O, PyDoc_STR("Remove an element if present.")},
    {"remove", set_remove, METH_O, PyDoc_STR("Remove an element; raise KeyError if absent.")},
    {"pop", set_pop, METH_NOARGS,
        PyDoc_STR("Remove and return an element (the smallest for Set); raise KeyError if empty.")},
    {"clear", col_clear_meth, METH_NOARGS, PyDoc_STR("Remove all elements.")},
    {"copy", col_copy_meth, METH_NOARGS, PyDoc_STR("Return a shallow copy with the same dtype.")},
    {"update", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(set_update)), METH_FASTCALL,
        PyDoc_STR("Add elements from each iterable argument.")},
    {"isdisjoint", set_isdisjoint, METH_O, PyDoc_STR("Return True if the iterable shares no elements with this set.")},
    {"__reduce__", set_reduce, METH_NOARGS, PyDoc_STR("Pickle support: reconstruct from dtype and elements.")},
    {"__class_getitem__", Py_GenericAlias, METH_O | METH_CLASS,
        PyDoc_STR("See PEP 585: parameterized generic alias support (e.g. Set[int]).")},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef sorted_set_methods[] = {
    {"add", set_add, METH_O, PyDoc_STR("Add an element.")},
    {"discard", set_discard, METH_O, PyDoc_STR("Remove an element if present.")},
    {"remove", set_remove, METH_O, PyDoc_STR("Remove an element; raise KeyError if absent.")},
    {"pop", set_pop, METH_NOARGS,
        PyDoc_STR("Remove and return an element (the smallest for Set); raise KeyError if empty.")},
    {"clear", col_clear_meth, METH_NOARGS, PyDoc_STR("Remove all elements.")},
    {"copy", col_copy_meth, METH_NOARGS, PyDoc_STR("Return a shallow copy with the same dtype.")},
    {"update", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(set_update)), METH_FASTCALL,
        PyDoc_STR("Add elements from each iterable argument.")},
    {"isdisjoint", set_isdisjoint, METH_O, PyDoc_STR("Return True if the iterable shares no elements with this set.")},
    {"__reversed__", col_reversed_meth, METH_NOARGS, PyDoc_STR("Return a reverse (descending) iterator.")},
    {"iter", col_iter_meth, METH_NOARGS, PyDoc_STR("Return an ascending iterator (SortedIter interface).")},
    {"iter_desc", col_reversed_meth, METH_NOARGS, PyDoc_STR("Return a descending iterator (SortedIter interface).")},
    {"iter_from", set_iter_from, METH_O,
        PyDoc_STR("Return an ascending iterator over elements >= base (SortedIter interface).")},
    {"iter_from_desc", set_iter_from_desc, METH_O,
        PyDoc_STR("Return a descending iterator over elements <= base (SortedIter interface).")},
    {"find", set_find, METH_O,
        PyDoc_STR("Return the stored element equal to the argument, or None (SortedCollection interface).")},
    {"__reduce__", set_reduce, METH_NOARGS, PyDoc_STR("Pickle support: reconstruct from dtype and elements.")},
    {"__class_getitem__", Py_GenericAlias, METH_O | METH_CLASS,
        PyDoc_STR("See PEP 585: parameterized generic alias support (e.g. Set[int]).")},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef set_getset[] = {
    {"dtype", col_get_dtype, nullptr, PyDoc_STR("Canonical element dtype string."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Both set types share every slot but init and the method table.
template <initproc Init, PyMethodDef* Methods>
PyType_Slot set_type_slots[] = {
    {Py_tp_init, reinterpret_cast<void*>(Init)},
    {Py_tp_methods, Methods},
    {Py_tp_dealloc, reinterpret_cast<void*>(col_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(col_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(col_clear_slot)},
    {Py_tp_repr, reinterpret_cast<void*>(col_repr_elements)},
    {Py_tp_iter, reinterpret_cast<void*>(col_iter)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_tp_richcompare, reinterpret_cast<void*>(set_richcompare)},
    {Py_tp_getset, set_getset},
    {Py_sq_length, reinterpret_cast<void*>(col_len)},
    {Py_sq_contains, reinterpret_cast<void*>(set_sq_contains)},
    {Py_nb_or, reinterpret_cast<void*>(set_nb_or)},
    {Py_nb_and, reinterpret_cast<void*>(set_nb_and)},
    {Py_nb_subtract, reinterpret_cast<void*>(set_nb_sub)},
    {Py_nb_xor, reinterpret_cast<void*>(set_nb_xor)},
    {Py_nb_inplace_or, reinterpret_cast<void*>(set_nb_ior)},
    {Py_nb_inplace_and, reinterpret_cast<void*>(set_nb_iand)},
    {Py_nb_inplace_subtract, reinterpret_cast<void*>(set_nb_isub)},
    {Py_nb_inplace_xor, reinterpret_cast<void*>(set_nb_ixor)},
    {0, nullptr},
};

constexpr unsigned SET_FLAGS = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE;

}  // namespace

PyType_Spec set_spec = {
    "quimbel.collections.vyx._vyx.Set", sizeof(ColObject), 0, SET_FLAGS, set_type_slots<set_init, sorted_set_methods>};
PyType_Spec unordered_set_spec = {"quimbel.collections.vyx._vyx.UnorderedSet", sizeof(ColObject), 0, SET_FLAGS,
    set_type_slots<unordered_set_init, set_methods>};
