// The update protocol (construction items and update()) and equality.  A
// same-layout map is merged or compared under both locks; everything else
// goes through the other operand's Python protocols.
#include "maps/map_types.hpp"

#include "module/col_entry.hpp"
#include "module/col_iter.hpp"
#include "module/col_loop.hpp"
#include "module/col_same.hpp"
#include "module/col_types.hpp"

namespace {

// One assignment under dst's lock.
int map_assign_obj(PyObject* dst, PyObject* key, PyObject* value)
{
    return col_run<MapLikeImpl>(dst, [&](MapLikeImpl* impl, Bin& bin) { return impl->assign(key, value, bin); });
}

bool is_pair(PyObject* x) noexcept { return PyTuple_CheckExact(x) && PyTuple_GET_SIZE(x) == 2; }

// A batch under one lock: 0, or -1 (the pairs before the failing one stay).
int map_assign_batch(PyObject* dst, const MapBatch& batch)
{
    return col_run<MapLikeImpl>(dst, [&](MapLikeImpl* impl, Bin& bin) { return impl->assign_batch(batch, bin); });
}

// An exact list or tuple of exact 2-tuples under one lock: 0 done, 1 not
// applicable (nothing done, no error), -1 error (the pairs before the
// failing one stay).
int map_update_pairs_fast_seq(PyObject* dst, PyObject* src)
{
    return col_batch<MapLikeImpl>(
        dst, src, is_pair, [](MapLikeImpl* impl, PyObject* const* items, std::size_t n, Bin& bin) {
            return impl->assign_batch(MapBatch{items, nullptr, n}, bin);
        });
}

// The dict's own storage (overridden keys() or __getitem__ are not called),
// as one batch: its keys and values in two private lists, taken together,
// so that callbacks that change the dict while pairs convert do not affect
// the batch.
int map_update_dict(PyObject* dst, PyObject* src)
{
    PyObject* keys;
    PyObject* values = nullptr;
    Py_BEGIN_CRITICAL_SECTION(src);
    keys = PyDict_Keys(src);
    if (keys != nullptr)
        values = PyDict_Values(src);
    Py_END_CRITICAL_SECTION();
    if (values == nullptr) {
        Py_XDECREF(keys);
        return -1;
    }
    auto n = static_cast<std::size_t>(PyList_GET_SIZE(keys));
    int r = map_assign_batch(dst, MapBatch{PySequence_Fast_ITEMS(keys), PySequence_Fast_ITEMS(values), n});
    Py_DECREF(values);
    Py_DECREF(keys);
    return r;
}

// src is an iterable of key/value pairs.
int map_update_pairs(PyObject* dst, PyObject* src)
{
    int r = map_update_pairs_fast_seq(dst, src);
    if (r <= 0)
        return r;
    r = col_each_of(src, [&](PyObject* item) {
        PyObject* pair = PySequence_Tuple(item);
        if (pair == nullptr) {
            if (PyErr_ExceptionMatches(PyExc_TypeError)) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, "map update sequence element is not iterable");
            }
            return ColStep::error;
        }
        Py_ssize_t n = PyTuple_GET_SIZE(pair);
        if (n != 2) {
            PyErr_Format(PyExc_ValueError, "map update sequence element has length %zd; 2 is required", n);
            Py_DECREF(pair);
            return ColStep::error;
        }
        int a = map_assign_obj(dst, PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1));
        Py_DECREF(pair);
        return col_step_ok(a);
    });
    return r < 0 ? -1 : 0;
}

// A mapping read through keys() and subscripting, one lock per pair.
int map_update_keys(PyObject* dst, PyObject* src, PyObject* keys_meth)
{
    PyObject* keys = PyObject_CallNoArgs(keys_meth);
    if (keys == nullptr)
        return -1;
    int r = col_each_of(keys, [&](PyObject* key) {
        PyObject* value = PyObject_GetItem(src, key);
        int a = value == nullptr ? -1 : map_assign_obj(dst, key, value);
        Py_XDECREF(value);
        return col_step_ok(a);
    });
    Py_DECREF(keys);
    return r < 0 ? -1 : 0;
}

// other's value for key into *value: 1 found (a new reference), 0 absent,
// -1 error.  A dict or dict subclass is read from its own storage, as dict's
// own == reads it, so no __getitem__ or __missing__ of a subclass runs.  A
// map of this module's own types (not a subclass, whose __contains__ or
// __getitem__ may be its own) answers both questions in one lookup, as its
// membership test and subscript would answer them.  Another mapping is
// subscripted only for a key its membership test finds, so a subscript that
// supplies a default (and may store it) is asked for an absent key only by
// a __contains__ that itself subscripts, as collections.abc.Mapping's does;
// one without a membership slot is subscripted, since `in` there would
// iterate it by index.
int map_other_value(vyx_state* st, PyObject* other, PyObject* key, PyObject** value)
{
    *value = nullptr;
    if (PyType_HasFeature(Py_TYPE(other), Py_TPFLAGS_DICT_SUBCLASS))
        return PyDict_GetItemRef(other, key, value);
    if (col_is_exact_kind(st, other, ColKind::map) || col_is_exact_kind(st, other, ColKind::unordered_map))
        return map_lookup_value(other, key, value);
    PySequenceMethods* sq = Py_TYPE(other)->tp_as_sequence;
    if (sq != nullptr && sq->sq_contains != nullptr) {
        int has = PySequence_Contains(other, key);
        if (has <= 0)
            return has;
    }
    *value = PyObject_GetItem(other, key);
    if (*value != nullptr)
        return 1;
    if (!PyErr_ExceptionMatches(PyExc_KeyError))
        return -1;
    PyErr_Clear();
    return 0;
}

// The general equality: every item of self looked up in other, values
// compared with self's on the left.  1 equal, 0 not, -1 error.
int map_equals_general(vyx_state* st, PyObject* self, PyObject* other)
{
    Py_ssize_t m = PyObject_Size(self);
    if (m < 0)
        return -1;
    Py_ssize_t n = PyObject_Size(other);
    if (n < 0)
        return -1;
    if (m != n)
        return 0;
    PyObject* it = col_make_iter(self, IterKind::items, false);
    if (it == nullptr)
        return -1;
    // Stops at the first item that differs.
    int r = col_each(it, [&](PyObject* item) {
        PyObject* w;
        int found = map_other_value(st, other, PyTuple_GET_ITEM(item, 0), &w);
        if (found <= 0)
            return found < 0 ? ColStep::error : ColStep::stop;
        int eq = PyObject_RichCompareBool(PyTuple_GET_ITEM(item, 1), w, Py_EQ);
        Py_DECREF(w);
        return eq < 0 ? ColStep::error : eq == 0 ? ColStep::stop : ColStep::next;
    });
    Py_DECREF(it);
    return r < 0 ? -1 : r == 0;
}

}  // namespace

int map_update_from(vyx_state* st, PyObject* dst, PyObject* src)
{
    if (AnyImpl* theirs = col_same_layout(st, dst, src, ColFamily::map))
        return col_merge_same(col_load_impl(dst), theirs);
    if (PyType_HasFeature(Py_TYPE(src), Py_TPFLAGS_DICT_SUBCLASS))
        return map_update_dict(dst, src);
    // Looked up without raising: an AttributeError made and cleared for
    // every iterable of pairs would also hide a MemoryError made in its place.
    PyObject* keys_meth = nullptr;
    int has_keys = PyObject_GetOptionalAttrString(src, "keys", &keys_meth);
    if (has_keys < 0)
        return -1;
    if (has_keys == 0)
        return map_update_pairs(dst, src);
    int r = map_update_keys(dst, src, keys_meth);
    Py_DECREF(keys_meth);
    return r;
}

PyObject* map_update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    ColEntry e = col_enter(self);
    if (!e)
        return nullptr;
    if (nargs > 1) {
        PyErr_Format(PyExc_TypeError, "update expected at most 1 argument, got %zd", nargs);
        return nullptr;
    }
    if (nargs == 1 && map_update_from(e.st, self, args[0]) < 0)
        return nullptr;
    Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < nkw; i++) {
        if (map_assign_obj(self, PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0)
            return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* map_richcompare(PyObject* self, PyObject* other, int op)
{
    if (op != Py_EQ && op != Py_NE)
        Py_RETURN_NOTIMPLEMENTED;
    ColEntry e = col_enter(self);
    if (!e)
        return nullptr;
    if (AnyImpl* theirs = col_same_layout(e.st, self, other, ColFamily::map))
        return col_equals_same(e.impl, theirs, op);
    if (!col_is_family(e.st, other, ColFamily::map) && !PyType_HasFeature(Py_TYPE(other), Py_TPFLAGS_DICT_SUBCLASS)) {
        PyObject* abc_mapping = vyx_state_field(e.st->abc_mapping);
        if (abc_mapping == nullptr)
            return nullptr;
        int ok = PyObject_IsInstance(other, abc_mapping);
        if (ok < 0)
            return nullptr;
        if (ok == 0)
            Py_RETURN_NOTIMPLEMENTED;
    }
    int r = map_equals_general(e.st, self, other);
    if (r < 0)
        return nullptr;
    return PyBool_FromLong(op == Py_EQ ? r : !r);
}
