// Comparisons, isdisjoint, the set operators and the bulk insertion they
// share with update.  Everything but same-layout merges and equality goes
// through the Python protocols of the other operand and the element
// primitives (set_elements.cpp), one lock per element.
#include "module/col_entry.hpp"
#include "module/col_loop.hpp"
#include "module/col_same.hpp"
#include "module/col_slots.hpp"
#include "module/shield.hpp"
#include "sets/set_types.hpp"

namespace {

// 1 when every element of a is in b, 0 when not, -1 on error.
int set_issubset_of(PyObject* a, PyObject* b)
{
    int r = col_each_of(a, [&](PyObject* x) {
        int c = PySequence_Contains(b, x);
        return c < 0 ? ColStep::error : c == 0 ? ColStep::stop : ColStep::next;
    });
    return r < 0 ? -1 : r == 0;
}

// Any module set, built-in set or frozenset, or collections.abc.Set: 1, 0, -1.
int set_comparable(vyx_state* st, PyObject* other)
{
    if (col_is_family(st, other, ColFamily::set) || PyAnySet_Check(other))
        return 1;
    PyObject* abc_set = vyx_state_field(st->abc_set);
    if (abc_set == nullptr)
        return -1;
    return PyObject_IsInstance(other, abc_set);
}

// A new empty set of the base type with impl's kind and dtype.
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

// Adds every element an iterator yields, one lock each; 0 or -1.
int set_add_each(PyObject* self, PyObject* it)
{
    return col_each(it, [&](PyObject* x) { return col_step_ok(set_add_obj(self, x)); });
}

// The fast paths of set_extend_from (same-layout merge, list or tuple
// batch): 0 or -1 when taken, 1 when iterable needs the general path.
int set_extend_fast(vyx_state* st, PyObject* self, PyObject* iterable)
{
    if (AnyImpl* src = col_same_layout(st, self, iterable, ColFamily::set))
        return col_merge_same(col_load_impl(self), src);
    // Under one lock, after one reservation.
    return col_batch_each<SetLikeImpl>(
        self, iterable, [](SetLikeImpl* impl, PyObject* x, Bin&) { return impl->add_(x); });
}

// For each element x of t: discard x from r, or add it when absent.
int symmetric_update(PyObject* r, PyObject* t)
{
    return col_each_of(t, [&](PyObject* x) {
        int d = set_discard_obj(r, x);
        return col_step_ok(d != 0 ? d : set_add_obj(r, x));
    });
}

// Adds the elements of other to target: a same-layout set, a list or a
// tuple by the fast paths, anything else from it, the iterator of other
// already obtained (an iterable may be good for one pass only).
int set_extend_with(vyx_state* st, PyObject* target, PyObject* other, PyObject* it)
{
    int r = set_extend_fast(st, target, other);
    return r <= 0 ? r : set_add_each(target, it);
}

// The other operand's iterator in *it (null with an error set when making
// it failed); false, no error set, when other is not iterable: the
// operator is not implemented for it.
bool iter_operand(PyObject* other, PyObject** it)
{
    *it = PyObject_GetIter(other);
    if (*it != nullptr || !PyErr_ExceptionMatches(PyExc_TypeError))
        return true;
    PyErr_Clear();
    return false;
}

PyObject* set_binop(PyObject* a, PyObject* b, char op)
{
    vyx_state* st = col_state_of_either(a, b);
    if (st == nullptr)
        Py_RETURN_NOTIMPLEMENTED;
    bool self_left = col_is_family(st, a, ColFamily::set);
    if (!self_left && !col_is_family(st, b, ColFamily::set))
        Py_RETURN_NOTIMPLEMENTED;
    PyObject* self = self_left ? a : b;
    PyObject* other = self_left ? b : a;
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return nullptr;
    PyTypeObject* base = col_base_type(st, impl->col_kind);
    if (base == nullptr)
        return nullptr;
    PyObject* it;
    if (!iter_operand(other, &it))
        Py_RETURN_NOTIMPLEMENTED;
    if (it == nullptr)
        return nullptr;

    PyObject* r = nullptr;
    int res = 0;
    switch (op) {
    case '|':
        r = col_copy_as(base, self);
        res = r == nullptr ? -1 : set_extend_with(st, r, other, it);
        break;
    case '&':
        r = set_new_empty_like(st, impl);
        res = r == nullptr ? -1 : col_each(it, [&](PyObject* x) {
            int c = set_contains_obj(self, x);
            return col_step_ok(c <= 0 ? c : set_add_obj(r, x));
        });
        break;
    case '-':
        if (self_left) {
            r = col_copy_as(base, self);
            res = r == nullptr ? -1 : col_each(it, [&](PyObject* x) { return col_step_ok(set_discard_obj(r, x)); });
        } else {
            r = set_new_empty_like(st, impl);
            res = r == nullptr ? -1 : col_each(it, [&](PyObject* x) {
                int c = set_contains_obj(self, x);
                return col_step_ok(c != 0 ? c : set_add_obj(r, x));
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
    if (st == nullptr || !col_is_family(st, a, ColFamily::set))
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
        int res = col_each_of(d, [&](PyObject* x) { return col_step_ok(set_discard_obj(a, x)); });
        Py_DECREF(d);
        return res < 0 ? nullptr : Py_NewRef(a);
    }
    PyObject* it;
    if (!iter_operand(b, &it))
        Py_RETURN_NOTIMPLEMENTED;
    if (it == nullptr)
        return nullptr;
    int res;
    switch (op) {
    case '|':
        res = set_extend_with(st, a, b, it);
        break;
    case '-':
        res = col_each(it, [&](PyObject* x) { return col_step_ok(set_discard_obj(a, x)); });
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

PyObject* set_richcompare(PyObject* self, PyObject* other, int op)
{
    ColEntry e = col_enter(self);
    if (!e)
        return nullptr;
    if (op == Py_EQ || op == Py_NE) {
        if (AnyImpl* b = col_same_layout(e.st, self, other, ColFamily::set))
            return col_equals_same(e.impl, b, op);
    }
    int ok = set_comparable(e.st, other);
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
    int r = col_each_of(iterable, [&](PyObject* x) {
        int c = set_contains_obj(self, x);
        return c < 0 ? ColStep::error : c > 0 ? ColStep::stop : ColStep::next;
    });
    if (r < 0)
        return nullptr;
    return PyBool_FromLong(r == 0);
}

PyObject* set_nb_or(PyObject* a, PyObject* b) { return set_binop(a, b, '|'); }
PyObject* set_nb_and(PyObject* a, PyObject* b) { return set_binop(a, b, '&'); }
PyObject* set_nb_sub(PyObject* a, PyObject* b) { return set_binop(a, b, '-'); }
PyObject* set_nb_xor(PyObject* a, PyObject* b) { return set_binop(a, b, '^'); }
PyObject* set_nb_ior(PyObject* a, PyObject* b) { return set_inplace(a, b, '|'); }
PyObject* set_nb_iand(PyObject* a, PyObject* b) { return set_inplace(a, b, '&'); }
PyObject* set_nb_isub(PyObject* a, PyObject* b) { return set_inplace(a, b, '-'); }
PyObject* set_nb_ixor(PyObject* a, PyObject* b) { return set_inplace(a, b, '^'); }
