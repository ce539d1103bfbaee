// Construction, methods, repr and type descriptions of the two set types.
#include "sets/set_types.hpp"

#include "module/col_call.hpp"
#include "module/col_entry.hpp"
#include "module/col_init.hpp"
#include "module/col_iter.hpp"
#include "module/col_pickle.hpp"
#include "module/col_repr.hpp"
#include "module/col_slots.hpp"

// ---- construction ----

namespace {

// A set carries one element dtype, so the factory reads only the first parsed spec;
// set_extend_from then fills the new set from the optional iterable.
int set_init_impl(PyObject* self, PyObject* args, PyObject* kwds, ColKind kind)
{
    return col_init_frame(
        self, args, kwds, false, [&](const DtypeSpec* s) { return new_set_impl(kind, s[0].dt, s[0].ovf); },
        set_extend_from);
}

// ColKind::set makes new_set_impl build the sorted store; unordered_set below builds the hashed
// one.
int set_init(PyObject* self, PyObject* args, PyObject* kwds) { return set_init_impl(self, args, kwds, ColKind::set); }

int unordered_set_init(PyObject* self, PyObject* args, PyObject* kwds)
{
    return set_init_impl(self, args, kwds, ColKind::unordered_set);
}

// ---- methods ----

PyObject* set_add(PyObject* self, PyObject* x)
{
    // Adding an element already present returns 0 and still gives None.
    if (set_add_obj(self, x) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* set_discard(PyObject* self, PyObject* x)
{
    if (set_discard_obj(self, x) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* set_remove(PyObject* self, PyObject* x)
{
    // 1 removed, 0 absent, -1 error; only the absent case differs from discard.
    int r = set_discard_obj(self, x);
    if (r < 0)
        return nullptr;
    if (r == 0) {
        col_key_error(x);
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* set_pop(PyObject* self, PyObject*)
{
    PyObject* out = nullptr;
    // The removed element's stored reference goes to the bin, while out receives a freshly boxed
    // element owned by the caller.
    int r = col_run<SetLikeImpl>(self, [&](SetLikeImpl* impl, Bin& bin) { return impl->pop_(&out, bin); });
    if (r < 0)
        return nullptr;
    if (r == 0) {
        // An empty set reports 0, which becomes a KeyError here.
        PyErr_SetString(PyExc_KeyError, "pop from an empty set");
        return nullptr;
    }
    return out;
}

// Each argument is added in turn; if one fails, elements from earlier arguments stay added.
PyObject* set_update(PyObject* self, PyObject* const* args, Py_ssize_t nargs)
{
    ColEntry e = col_enter(self);
    if (!e)
        return nullptr;
    for (Py_ssize_t i = 0; i < nargs; i++) {
        // A same-layout set merges directly, a list or tuple is added under one lock, and anything
        // else goes element by element, one lock each.
        if (set_extend_from(e.st, self, args[i]) < 0)
            return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* set_iter_from(PyObject* self, PyObject* base)
{
    // An ascending key iterator starting at base; the _desc variant passes true for descending.
    return col_make_iter_from(self, IterKind::keys, false, base);
}

PyObject* set_iter_from_desc(PyObject* self, PyObject* base)
{
    return col_make_iter_from(self, IterKind::keys, true, base);
}

PyObject* set_find(PyObject* self, PyObject* x)
{
    PyObject* out = nullptr;
    // Returns the stored element, which may be a different object from x though equal to it.
    int r = col_run<SetLikeImpl>(self, [&](SetLikeImpl* impl, Bin&) { return impl->find_elem(x, &out); });
    if (r < 0)
        return nullptr;
    // Absence gives None rather than an error.
    if (r == 0)
        Py_RETURN_NONE;
    return out;
}

// (type(self), (dtype, elements), state): the elements are listed before
// __getstate__ runs, as a set subclass's are.
PyObject* set_reduce(PyObject* self, PyObject*)
{
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return nullptr;
    // Iteration order decides the pickled order: ascending for Set, dense order for UnorderedSet.
    PyObject* items = PySequence_List(self);
    if (items == nullptr)
        return nullptr;
    // "N" hands the list to the tuple without an extra reference.
    PyObject* args = Py_BuildValue("(sN)", dtype_name(impl->key_dt, impl->key_ovf), items);
    return col_reduce_frame(self, args);
}

// ---- tables ----

// The rows both set types share, before and after the sorted set's own.
#define SET_COMMON_HEAD                                                                                                \
    {"add", set_add, METH_O, PyDoc_STR("Add an element.")},                                                            \
        {"discard", set_discard, METH_O, PyDoc_STR("Remove an element if present.")},                                  \
        {"remove", set_remove, METH_O, PyDoc_STR("Remove an element; raise KeyError if absent.")},                     \
        {"pop", set_pop, METH_NOARGS,                                                                                  \
            PyDoc_STR("Remove and return an element (the smallest for Set); raise KeyError if empty.")},               \
        {"clear", col_clear_meth, METH_NOARGS, PyDoc_STR("Remove all elements.")},                                     \
        {"copy", col_copy_meth, METH_NOARGS, PyDoc_STR("Return a shallow copy with the same dtype.")},                 \
        {"update", col_meth(set_update), METH_FASTCALL, PyDoc_STR("Add elements from each iterable argument.")},       \
        {"isdisjoint", set_isdisjoint, METH_O,                                                                         \
            PyDoc_STR("Return True if the iterable shares no elements with this set.")}

// COL_METHODS_END must stay the last row, as the table's sentinel.
#define SET_COMMON_TAIL                                                                                                \
    {"__reduce__", set_reduce, METH_NOARGS, PyDoc_STR("Pickle support: reconstruct from dtype and elements.")},        \
        COL_CLASS_GETITEM, COL_METHODS_END

// UnorderedSet gets only the shared rows: it has no ordered iteration.
PyMethodDef set_methods[] = {
    SET_COMMON_HEAD,
    SET_COMMON_TAIL,
};

// __reversed__ and iter_desc share one function; both give a descending iterator.
PyMethodDef sorted_set_methods[] = {
    SET_COMMON_HEAD,
    {"__reversed__", col_reversed_meth, METH_NOARGS, PyDoc_STR("Return a reverse (descending) iterator.")},
    {"iter", col_iter_meth, METH_NOARGS, PyDoc_STR("Return an ascending iterator (SortedIter interface).")},
    {"iter_desc", col_reversed_meth, METH_NOARGS, PyDoc_STR("Return a descending iterator (SortedIter interface).")},
    {"iter_from", set_iter_from, METH_O,
        PyDoc_STR("Return an ascending iterator over elements >= base (SortedIter interface).")},
    {"iter_from_desc", set_iter_from_desc, METH_O,
        PyDoc_STR("Return a descending iterator over elements <= base (SortedIter interface).")},
    {"find", set_find, METH_O,
        PyDoc_STR("Return the stored element equal to the argument, or None (SortedCollection interface).")},
    SET_COMMON_TAIL,
};

#undef SET_COMMON_HEAD
#undef SET_COMMON_TAIL

// dtype is read-only: it has no setter.
PyGetSetDef set_getset[] = {
    {"dtype", col_get_dtype, nullptr, PyDoc_STR("Canonical element dtype string."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Both set types share every slot but init and the method table.
template <initproc Init, PyMethodDef* Methods>
PyType_Slot set_type_slots[] = {
    COL_TYPE_SLOTS(Init, col_repr_elements, set_richcompare, Methods, set_getset),
    {Py_sq_length, reinterpret_cast<void*>(col_len)},
    {Py_sq_contains, reinterpret_cast<void*>(set_contains_obj)},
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

}  // namespace

// Set pairs the sorted-store init with the table that adds ordered iteration and find;
// UnorderedSet below pairs the hashed init with the shared table.
PyType_Spec set_spec = {"quimbel.collections.vyx._vyx.Set", sizeof(ColObject), 0, COL_TYPE_FLAGS,
    set_type_slots<set_init, sorted_set_methods>};
PyType_Spec unordered_set_spec = {"quimbel.collections.vyx._vyx.UnorderedSet", sizeof(ColObject), 0, COL_TYPE_FLAGS,
    set_type_slots<unordered_set_init, set_methods>};
