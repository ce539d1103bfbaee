// Construction, repr, copy, pickling, dtype attributes, ordered item
// iteration and the type descriptions of the two map types.
#include "maps/map_types.hpp"

#include "module/col_entry.hpp"
#include "module/col_init.hpp"
#include "module/col_iter.hpp"
#include "module/col_pickle.hpp"
#include "module/col_repr.hpp"
#include "module/col_slots.hpp"

namespace {

// ---- construction ----

int map_init_impl(PyObject* self, PyObject* args, PyObject* kwds, ColKind kind)
{
    // The factory receives two DtypeSpec entries, key then value, and builds the impl for the
    // given kind. map_update_from is handed over to fill the new map from the constructor's
    // arguments.
    return col_init_frame(
        self, args, kwds, true,
        [&](const DtypeSpec* s) { return new_map_impl(kind, s[0].dt, s[0].ovf, s[1].dt, s[1].ovf); }, map_update_from);
}

// Map and UnorderedMap differ here only in the ColKind passed on to new_map_impl.
int map_init(PyObject* self, PyObject* args, PyObject* kwds) { return map_init_impl(self, args, kwds, ColKind::map); }

int unordered_map_init(PyObject* self, PyObject* args, PyObject* kwds)
{
    return map_init_impl(self, args, kwds, ColKind::unordered_map);
}

// ---- whole-map methods ----

PyObject* map_repr(PyObject* self)
{
    // The impl is checked before entering col_repr_frame, because the callback reads its dtypes.
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return nullptr;
    // The repr takes the form name('key dtype', 'value dtype', [(k, v), ...]), with the pairs
    // listed in iteration order.
    return col_repr_frame(self, [&](const char* name) -> PyObject* {
        // The ascending items iterator is drained into a list so that %R prints the pairs as a
        // plain list.
        PyObject* it = col_make_iter(self, IterKind::items, false);
        if (it == nullptr)
            return nullptr;
        // The iterator's reference is dropped whether or not the list was built.
        PyObject* items = PySequence_List(it);
        Py_DECREF(it);
        if (items == nullptr)
            return nullptr;
        PyObject* result = PyUnicode_FromFormat("%s('%s', '%s', %R)", name, dtype_name(impl->key_dt, impl->key_ovf),
            dtype_name(impl->value_dt, impl->value_ovf), items);
        Py_DECREF(items);
        return result;
    });
}

// (type(self), (key_type, value_type), state, None, items iterator):
// unpickling assigns every pair through item assignment.  The items are
// those __getstate__ leaves, as a dict subclass's.
PyObject* map_reduce(PyObject* self, PyObject*)
{
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return nullptr;
    // The two canonical dtype names become the constructor arguments that type(self) receives when
    // unpickling.
    PyObject* args
        = Py_BuildValue("(ss)", dtype_name(impl->key_dt, impl->key_ovf), dtype_name(impl->value_dt, impl->value_ovf));
    // ReduceItems::dict selects the dict-style items iterator described above the function,
    // applied pair by pair through item assignment.
    return col_reduce_frame(self, args, ReduceItems::dict);
}

// ---- ordered item iteration (Map only) ----

PyObject* map_iteritems(PyObject* self, PyObject*) { return col_make_iter(self, IterKind::items, false); }

// The true flag requests descending order. The items_from variants below also take a starting key.
PyObject* map_items_desc(PyObject* self, PyObject*) { return col_make_iter(self, IterKind::items, true); }

// Ascending from the first key that is greater than or equal to key, as the table's docstring
// states.
PyObject* map_items_from(PyObject* self, PyObject* key)
{
    return col_make_iter_from(self, IterKind::items, false, key);
}

// Descending from the last key that is less than or equal to key.
PyObject* map_items_from_desc(PyObject* self, PyObject* key)
{
    return col_make_iter_from(self, IterKind::items, true, key);
}

// ---- tables ----

#define MAP_COMMON_HEAD                                                                                                \
    {"get", col_meth(map_get), METH_FASTCALL, PyDoc_STR("Return the value for key, or default (None) if absent.")},    \
        {"pop", col_meth(map_pop), METH_FASTCALL,                                                                      \
            PyDoc_STR("Remove key and return its value; return default if given, else raise KeyError.")},              \
        {"popitem", map_popitem, METH_NOARGS,                                                                          \
            PyDoc_STR("Remove and return a (key, value) pair (the greatest key for Map); raise KeyError if empty.")},  \
        {"setdefault", col_meth(map_setdefault), METH_FASTCALL,                                                        \
            PyDoc_STR("Return the value for key, inserting default (None) first if absent.")},                         \
        {"update", col_meth(map_update), METH_FASTCALL | METH_KEYWORDS,                                                \
            PyDoc_STR("Update from a mapping or iterable of key/value pairs, and from keyword arguments.")},           \
        {"keys", map_keys, METH_NOARGS, PyDoc_STR("Return a collections.abc.KeysView of the map.")},                   \
        {"values", map_values, METH_NOARGS, PyDoc_STR("Return a collections.abc.ValuesView of the map.")},             \
        {"items", map_items, METH_NOARGS, PyDoc_STR("Return a collections.abc.ItemsView of the map.")},                \
        {"clear", col_clear_meth, METH_NOARGS, PyDoc_STR("Remove all items.")},                                        \
        {"copy", col_copy_meth, METH_NOARGS, PyDoc_STR("Return a shallow copy with the same dtypes.")}

// The tail ends each table with COL_METHODS_END, so it must be the last entry in both arrays.
#define MAP_COMMON_TAIL                                                                                                \
    {"__reduce__", map_reduce, METH_NOARGS,                                                                            \
        PyDoc_STR("Pickle support: reconstruct from dtypes; items are applied after creation.")},                      \
        COL_CLASS_GETITEM, COL_METHODS_END

// UnorderedMap's table carries only the common methods, without reversed and the ordered item
// iterators, because its order is dense rather than by key.
PyMethodDef map_methods[] = {
    MAP_COMMON_HEAD,
    MAP_COMMON_TAIL,
};

// Map's table adds reverse iteration and the SortedItems iterators between the head and tail.
PyMethodDef sorted_map_methods[] = {
    MAP_COMMON_HEAD,
    {"__reversed__", col_reversed_meth, METH_NOARGS, PyDoc_STR("Return a reverse (descending) key iterator.")},
    {"iteritems", map_iteritems, METH_NOARGS,
        PyDoc_STR("Return an ascending (key, value) iterator (SortedItems interface).")},
    {"items_desc", map_items_desc, METH_NOARGS,
        PyDoc_STR("Return a descending (key, value) iterator (SortedItems interface).")},
    {"items_from", map_items_from, METH_O,
        PyDoc_STR("Return an ascending (key, value) iterator over keys >= key (SortedItems interface).")},
    {"items_from_desc", map_items_from_desc, METH_O,
        PyDoc_STR("Return a descending (key, value) iterator over keys <= key (SortedItems interface).")},
    MAP_COMMON_TAIL,
};

#undef MAP_COMMON_HEAD
#undef MAP_COMMON_TAIL

// Both getters share col_get_dtype. The closure COL_VALUE_DTYPE marks the value getter, while null
// marks the key getter.
PyGetSetDef map_getset[] = {
    {"key_type", col_get_dtype, nullptr, PyDoc_STR("Canonical key dtype string."), nullptr},
    {"value_type", col_get_dtype, nullptr, PyDoc_STR("Canonical value dtype string."), COL_VALUE_DTYPE},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Both map types share every slot but init and the method table.
template <initproc Init, PyMethodDef* Methods>
PyType_Slot map_type_slots[] = {
    COL_TYPE_SLOTS(Init, map_repr, map_richcompare, Methods, map_getset),
    {Py_mp_length, reinterpret_cast<void*>(col_len)},
    {Py_mp_subscript, reinterpret_cast<void*>(map_subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(map_ass_subscript)},
    {Py_sq_contains, reinterpret_cast<void*>(map_sq_contains)},
    {0, nullptr},
};

}  // namespace

// The mapping flag makes match statements take the maps for mappings, as
// their collections.abc registration does for isinstance.
PyType_Spec map_spec = {"quimbel.collections.vyx._vyx.Map", sizeof(ColObject), 0, COL_TYPE_FLAGS | Py_TPFLAGS_MAPPING,
    map_type_slots<map_init, sorted_map_methods>};
// Same object size and flags as Map; only the init function and the method table differ, each pair
// instantiating its own slot array.
PyType_Spec unordered_map_spec = {"quimbel.collections.vyx._vyx.UnorderedMap", sizeof(ColObject), 0,
    COL_TYPE_FLAGS | Py_TPFLAGS_MAPPING, map_type_slots<unordered_map_init, map_methods>};
