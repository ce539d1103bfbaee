// Comparisons, isdisjoint and the set operators.  Everything but same-layout
// equality goes through the Python protocols of the other operand and the
// element primitives, one lock per element.
#include "module/col_frames.hpp"
#include "module/col_slots.hpp"
#include "module/shield.hpp"
#include "sets/set_types.hpp"

namespace {

// 1 when every element of a is in b, 0 when not, -1 on error.
int set_issubset_of(PyObject* a, PyObject* b)
{
    PyObject* it = PyObject_GetIter(a);
    if (it == nullptr)
        return -1;
    PyObject* x;
    while ((x = PyIter_Next(it)) != nullptr) {
        int r = PySequence_Contains(b, x);
        Py_DECREF(x);
        if (r <= 0) {
            Py_DECREF(it);
            return r;
        }
    }
    Py_DECREF(it);
    return PyErr_Occurred() ? -1 : 1;
}

// Any module set, built-in set or frozenset, or collections.abc.Set: 1, 0, -1.
int set_comparable(vyx_state* st, PyObject* other)
{
    if (set_check(st, other) || PyAnySet_Check(other))
        return 1;
    PyObject* abc_set = vyx_state_field(st->abc_set);
    if (abc_set == nullptr)
        return -1;
    return PyObject_IsInstance(other, abc_set);
}

// Runs add/discard of target for each element of it; 0, or -1 on error.
template <class Step>
int for_each_item(PyObject* it, Step step)
{
    PyObject* x;
    while ((x = PyIter_Next(it)) != nullptr) {
        int r = step(x);
        Py_DECREF(x);
        if (r < 0)
            return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// For each element x of t: discard x from r, or add it when absent.
int symmetric_update(PyObject* r, PyObject* t)
{
    PyObject* it = PyObject_GetIter(t);
    if (it == nullptr)
        return -1;
    int res = for_each_item(it, [&](PyObject* x) {
        int d = set_discard_obj(r, x);
        if (d != 0)
            return d;
        return set_add_obj(r, x);
    });
    Py_DECREF(it);
    return res;
}

// Adds the elements of other to target: a same-layout set, a list or a
// tuple by the fast paths, anything else from it, the iterator of other
// already obtained (an iterable may be good for one pass only).
int set_extend_with(vyx_state* st, PyObject* target, PyObject* other, PyObject* it)
{
    int r = set_extend_fast(st, target, other);
    return r <= 0 ? r : set_add_each(target, it);
}

PyObject* set_binop(PyObject* a, PyObject* b, char op)
{
    vyx_state* st = col_state_of_either(a, b);
    if (st == nullptr)
        Py_RETURN_NOTIMPLEMENTED;
    bool self_left = set_check(st, a);
    if (!self_left && !set_check(st, b))
        Py_RETURN_NOTIMPLEMENTED;
    PyObject* self = self_left ? a : b;
    PyObject* other = self_left ? b : a;
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return nullptr;
    PyTypeObject* base = col_base_type(st, impl->col_kind);
    if (base == nullptr)
        return nullptr;
    PyObject* it = PyObject_GetIter(other);
    if (it == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError))
            return nullptr;
        PyErr_Clear();
        Py_RETURN_NOTIMPLEMENTED;
    }

    PyObject* r = nullptr;
    int res = 0;
    switch (op) {
    case '|':
        r = col_copy_as(base, self);
        res = r == nullptr ? -1 : set_extend_with(st, r, other, it);
        break;
    case '&':
        r = set_new_empty_like(st, impl);
        res = r == nullptr ? -1 : for_each_item(it, [&](PyObject* x) {
            int c = set_contains_obj(self, x);
            return c <= 0 ? c : set_add_obj(r, x);
        });
        break;
    case '-':
        if (self_left) {
            r = col_copy_as(base, self);
            res = r == nullptr ? -1 : for_each_item(it, [&](PyObject* x) { return set_discard_obj(r, x); });
        } else {
            r = set_new_empty_like(st, impl);
            res = r == nullptr ? -1 : for_each_item(it, [&](PyObject* x) {
                int c = set_contains_obj(self, x);
                return c != 0 ? (c < 0 ? -1 : 0) : set_add_obj(r, x);
            });
        }
        break;
    default: {  // '^'
        PyObject* t = set_new_empty_like(st, impl);
        res = t == nullptr ? -1 : set_extend_with(st, t, other, it);
        if (res == 0) {
            r = col_copy_as(base, self);
            res = r == nullptr ? -1 : symmetric_update(r, t);
        }
        Py_XDECREF(t);
        break;
    }
    }
    Py_DECREF(it);
    if (res < 0) {
        Py_XDECREF(r);
        return nullptr;
    }
    return r;
}

PyObject* set_inplace(PyObject* a, PyObject* b, char op)
{
    vyx_state* st = col_state_of_either(a, b);
    if (st == nullptr || !set_check(st, a))
        Py_RETURN_NOTIMPLEMENTED;
    AnyImpl* impl = col_impl(a);
    if (impl == nullptr)
        return nullptr;
    if (a == b) {
        if (op == '^' || op == '-') {
            PyObject* r = col_clear_meth(a, nullptr);
            if (r == nullptr)
                return nullptr;
            Py_DECREF(r);
        }
        return Py_NewRef(a);
    }
    if (op == '&') {
        // a - (a - b): b is iterated once, by the difference.
        PyObject* d = set_binop(a, b, '-');
        if (d == nullptr || d == Py_NotImplemented)
            return d;
        PyObject* it = PyObject_GetIter(d);
        int res = it == nullptr ? -1 : for_each_item(it, [&](PyObject* x) { return set_discard_obj(a, x); });
        Py_XDECREF(it);
        Py_DECREF(d);
        return res < 0 ? nullptr : Py_NewRef(a);
    }
    PyObject* it = PyObject_GetIter(b);
    if (it == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError))
            return nullptr;
        PyErr_Clear();
        Py_RETURN_NOTIMPLEMENTED;
    }
    int res;
    switch (op) {
    case '|':
        res = set_extend_with(st, a, b, it);
        break;
    case '-':
        res = for_each_item(it, [&](PyObject* x) { return set_discard_obj(a, x); });
        break;
    default: {  // '^'
        PyObject* t = set_new_empty_like(st, impl);
        res = t == nullptr ? -1 : set_extend_with(st, t, b, it);
        if (res == 0)
            res = symmetric_update(a, t);
        Py_XDECREF(t);
        break;
    }
    }
    Py_DECREF(it);
    if (res < 0)
        return nullptr;
    return Py_NewRef(a);
}

}  // namespace

PyObject* set_richcompare(PyObject* self, PyObject* other, int op)
{
    if (col_impl(self) == nullptr)
        return nullptr;
    vyx_state* st = vyx_get_state(self);
    if (st == nullptr)
        return nullptr;
    if (op == Py_EQ || op == Py_NE) {
        if (AnyImpl* b = col_same_layout(st, self, other, ColKind::set, ColKind::unordered_set))
            return col_equals_same(col_load_impl(self), b, op);
    }
    int ok = set_comparable(st, other);
    if (ok < 0)
        return nullptr;
    if (ok == 0)
        Py_RETURN_NOTIMPLEMENTED;
    Py_ssize_t m = PyObject_Size(self);
    if (m < 0)
        return nullptr;
    Py_ssize_t n = PyObject_Size(other);
    if (n < 0)
        return nullptr;
    int r;
    switch (op) {
    case Py_LT:
        r = m >= n ? 0 : set_issubset_of(self, other);
        break;
    case Py_LE:
        r = m > n ? 0 : set_issubset_of(self, other);
        break;
    case Py_EQ:
        r = m != n ? 0 : set_issubset_of(self, other);
        break;
    case Py_NE:
        r = m != n ? 0 : set_issubset_of(self, other);
        if (r >= 0)
            r = m != n || !r;
        break;
    case Py_GT:
        r = n >= m ? 0 : set_issubset_of(other, self);
        break;
    default:  // Py_GE
        r = n > m ? 0 : set_issubset_of(other, self);
        break;
    }
    if (r < 0)
        return nullptr;
    return PyBool_FromLong(r);
}

PyObject* set_isdisjoint(PyObject* self, PyObject* iterable)
{
    if (col_impl(self) == nullptr)
        return nullptr;
    PyObject* it = PyObject_GetIter(iterable);
    if (it == nullptr)
        return nullptr;
    PyObject* x;
    while ((x = PyIter_Next(it)) != nullptr) {
        int r = set_contains_obj(self, x);
        Py_DECREF(x);
        if (r != 0) {
            Py_DECREF(it);
            return r < 0 ? nullptr : Py_NewRef(Py_False);
        }
    }
    Py_DECREF(it);
    if (PyErr_Occurred())
        return nullptr;
    Py_RETURN_TRUE;
}

PyObject* set_nb_or(PyObject* a, PyObject* b) { return set_binop(a, b, '|'); }
PyObject* set_nb_and(PyObject* a, PyObject* b) { return set_binop(a, b, '&'); }
PyObject* set_nb_sub(PyObject* a, PyObject* b) { return set_binop(a, b, '-'); }
PyObject* set_nb_xor(PyObject* a, PyObject* b) { return set_binop(a, b, '^'); }
PyObject* set_nb_ior(PyObject* a, PyObject* b) { return set_inplace(a, b, '|'); }
PyObject* set_nb_iand(PyObject* a, PyObject* b) { return set_inplace(a, b, '&'); }
PyObject* set_nb_isub(PyObject* a, PyObject* b) { return set_inplace(a, b, '-'); }
PyObject* set_nb_ixor(PyObject* a, PyObject* b) { return set_inplace(a, b, '^'); }
