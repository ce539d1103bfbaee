// Single-key operations: subscripting, assignment and deletion, membership,
// get, pop, popitem and setdefault.
#include "maps/map_types.hpp"

#include "module/col_call.hpp"
#include "module/col_entry.hpp"

namespace {

// The argument count of get, pop and setdefault: 0, or -1 with TypeError.
int map_check_nargs(const char* name, Py_ssize_t nargs)
{
    // The get, pop and setdefault methods read args[0] as the key, so a call with zero arguments
    // has to fail before anything reads the array.
    if (nargs < 1) {
        PyErr_Format(PyExc_TypeError, "%s expected at least 1 argument, got %zd", name, nargs);
        return -1;
    }
    // A third argument is refused because args[1], the default, is the only optional argument any
    // caller reads.
    if (nargs > 2) {
        PyErr_Format(PyExc_TypeError, "%s expected at most 2 arguments, got %zd", name, nargs);
        return -1;
    }
    return 0;
}

// The initialisation test comes before the argument count.
int map_check_call(PyObject* self, const char* name, Py_ssize_t nargs)
{
    if (col_impl(self) == nullptr)
        return -1;
    return map_check_nargs(name, nargs);
}

}  // namespace

// Clearing *value first means a caller sees null whenever the result is 0 or -1. On 1, *value
// holds the reference boxed by lookup, which map_subscript and map_get return as it is.
int map_lookup_value(PyObject* self, PyObject* key, PyObject** value)
{
    *value = nullptr;
    return col_run<MapLikeImpl>(
        self, col_quiet_lookup(key), [&](MapLikeImpl* impl, Bin&) { return impl->lookup(key, value); });
}

PyObject* map_subscript(PyObject* self, PyObject* key)
{
    PyObject* value;
    int r = map_lookup_value(self, key, &value);
    if (r < 0)
        return nullptr;
    // For subscripting, an absent key is an error, while map_get turns the same 0 into its
    // default.
    if (r == 0) {
        col_key_error(key);
        return nullptr;
    }
    return value;
}

int map_ass_subscript(PyObject* self, PyObject* key, PyObject* value)
{
    // A non-null value means item assignment. assign returns 0 or -1, which is already the slot's
    // result.
    if (value != nullptr)
        return col_run<MapLikeImpl>(self, col_quiet_codes(key, value),
            [&](MapLikeImpl* impl, Bin& bin) { return impl->assign(key, value, bin); });
    // A null value means deletion. remove_ with a null out only discards the entry, and the 0 it
    // returns for an absent key must become KeyError.
    int r = col_run<MapLikeImpl>(
        self, col_quiet_codes(key), [&](MapLikeImpl* impl, Bin& bin) { return impl->remove_(key, nullptr, bin); });
    if (r < 0)
        return -1;
    if (r == 0) {
        col_key_error(key);
        return -1;
    }
    return 0;
}

int map_sq_contains(PyObject* self, PyObject* key)
{
    // contains_ already yields 1, 0 or -1, which is exactly what sq_contains expects.
    return col_run<MapLikeImpl>(
        self, col_quiet_lookup(key), [&](MapLikeImpl* impl, Bin&) { return impl->contains_(key); });
}

PyObject* map_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs)
{
    if (map_check_call(self, "get", nargs) < 0)
        return nullptr;
    PyObject* value;
    int r = map_lookup_value(self, args[0], &value);
    if (r < 0)
        return nullptr;
    // args and Py_None are borrowed, so a new reference is made for the method's result.
    if (r == 0)
        return Py_NewRef(nargs > 1 ? args[1] : Py_None);
    return value;
}

PyObject* map_pop(PyObject* self, PyObject* const* args, Py_ssize_t nargs)
{
    if (map_check_call(self, "pop", nargs) < 0)
        return nullptr;
    // value stays null unless remove_ returns 1, in which case it holds the boxed value taken
    // before the erase.
    PyObject* value = nullptr;
    int r = col_run<MapLikeImpl>(self, col_quiet_codes(args[0]),
        [&](MapLikeImpl* impl, Bin& bin) { return impl->remove_(args[0], &value, bin); });
    if (r < 0)
        return nullptr;
    if (r > 0)
        return value;
    // An absent key returns the given default; without a default it raises KeyError, as a dict
    // does.
    if (nargs > 1)
        return Py_NewRef(args[1]);
    col_key_error(args[0]);
    return nullptr;
}

PyObject* map_popitem(PyObject* self, PyObject*)
{
    if (col_impl(self) == nullptr)
        return nullptr;
    // Made before the entry is taken, so that the entry cannot be lost for
    // want of a tuple.
    PyObject* pair = PyTuple_New(2);
    if (pair == nullptr)
        return nullptr;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // No quiet-conversion step is passed to col_run, since popitem has no key to convert.
    int r = col_run<MapLikeImpl>(self, [&](MapLikeImpl* impl, Bin& bin) { return impl->pop_item(&key, &value, bin); });
    // Both empty and error drop the unused tuple. Only 0 sets KeyError, because -1 arrives with
    // its error already set.
    if (r <= 0) {
        Py_DECREF(pair);
        if (r == 0)
            PyErr_SetString(PyExc_KeyError, "popitem(): container is empty");
        return nullptr;
    }
    // PyTuple_SET_ITEM steals the key and value references handed out by pop_item, so the tuple
    // now owns them.
    PyTuple_SET_ITEM(pair, 0, key);
    PyTuple_SET_ITEM(pair, 1, value);
    return pair;
}

PyObject* map_setdefault(PyObject* self, PyObject* const* args, Py_ssize_t nargs)
{
    if (map_check_call(self, "setdefault", nargs) < 0)
        return nullptr;
    // When no default is given, None is both converted by col_quiet_codes and inserted as the
    // value.
    PyObject* dflt = nargs > 1 ? args[1] : Py_None;
    PyObject* value = nullptr;
    int r = col_run<MapLikeImpl>(self, col_quiet_codes(args[0], dflt),
        [&](MapLikeImpl* impl, Bin&) { return impl->set_default(args[0], dflt, &value); });
    // set_default signals success with 0, not the value, so the value it stored in *out is
    // returned instead.
    return r < 0 ? nullptr : value;
}
