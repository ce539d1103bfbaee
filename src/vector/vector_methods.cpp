// The element methods of Vector, membership and +=.  Arguments are checked
// and converted before the lock; element conversion and comparison run
// under it.
#include "module/col_call.hpp"
#include "module/col_entry.hpp"
#include "module/col_slots.hpp"
#include "module/col_types.hpp"
#include "vector/vector_types.hpp"

namespace {

// An index argument: false with TypeError or OverflowError set.
bool index_arg(PyObject* arg, Py_ssize_t* out) noexcept
{
    *out = PyNumber_AsSsize_t(arg, PyExc_OverflowError);
    // -1 is also a valid index, so only a pending error marks failure.
    return !(*out == -1 && PyErr_Occurred());
}

// A search bound of index(): negative counts from the end, then fitted to
// [0, n].
Py_ssize_t fit_bound(Py_ssize_t i, Py_ssize_t n) noexcept
{
    // With n = 5, -2 becomes 3, -9 becomes 0 and 9 becomes 5.
    if (i < 0) {
        i += n;
        if (i < 0)
            i = 0;
    }
    return i > n ? n : i;
}

}  // namespace

PyObject* vec_append(PyObject* self, PyObject* x)
{
    int r = col_run<VecLikeImpl>(self, col_quiet_codes(x), [&](VecLikeImpl* impl, Bin&) {  // under the lock
        return impl->append_(x);
    });
    if (r < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* vec_extend(PyObject* self, PyObject* items)
{
    // col_enter supplies the module state that vec_extend_from needs.
    ColEntry e = col_enter(self);
    if (!e || vec_extend_from(e.st, self, items) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* vec_insert(PyObject* self, PyObject* const* args, Py_ssize_t nargs)
{
    VecLikeImpl* impl = vec_impl(self);
    if (impl == nullptr)
        return nullptr;
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "insert expected 2 arguments, got %zd", nargs);
        return nullptr;
    }
    Py_ssize_t i;
    if (!index_arg(args[0], &i))
        return nullptr;
    int r = col_call(impl, col_quiet_codes(args[1]), [&](Bin&) {  // under the lock
        // Any index is accepted: before the start inserts at the front,
        // beyond the end appends.
        Py_ssize_t n = vec_size(impl);
        // With n = 3, -5 becomes 0, -1 becomes 2 and 10 becomes 3. The fitting happens under the
        // lock, against the current size.
        if (i < 0)
            i = i + n < 0 ? 0 : i + n;
        if (i > n)
            i = n;
        return impl->insert_at(i, args[1]);
    });
    if (r < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* vec_pop(PyObject* self, PyObject* const* args, Py_ssize_t nargs)
{
    VecLikeImpl* impl = vec_impl(self);
    if (impl == nullptr)
        return nullptr;
    if (nargs >= 2) {
        PyErr_Format(PyExc_TypeError, "pop expected at most 1 argument, got %zd", nargs);
        return nullptr;
    }
    // With no argument, -1 makes pop take the last element.
    Py_ssize_t i = -1;
    if (nargs == 1 && !index_arg(args[0], &i))
        return nullptr;
    PyObject* out = nullptr;
    // Records why the call returned 0, so the two IndexError messages can be told apart after the
    // lock.
    bool was_empty = false;
    int r = col_call(impl, col_quiet_codes(), [&](Bin& bin) {  // under the lock
        Py_ssize_t n = vec_size(impl);
        if (n == 0) {
            was_empty = true;
            return 0;
        }
        if (i < 0)
            i += n;
        // After the length is added, -4 on size 3 stays negative and gives "pop index out of
        // range".
        if (i < 0 || i >= n)
            return 0;
        return impl->pop_at(i, &out, bin);
    });
    if (r < 0)
        return nullptr;
    if (r == 0) {
        if (was_empty)
            PyErr_Format(PyExc_IndexError, "pop from empty %s", col_type_name(self));
        else
            PyErr_SetString(PyExc_IndexError, "pop index out of range");
        return nullptr;
    }
    return out;
}

PyObject* vec_remove(PyObject* self, PyObject* x)
{
    // Found and removed under one lock hold.
    int r = col_run<VecLikeImpl>(self, col_quiet_codes(x), [&](VecLikeImpl* impl, Bin& bin) {  // under the lock
        Py_ssize_t i;
        int found = impl->find_(x, 0, vec_size(impl), &i);
        // A find error (-1) or a miss (0) passes through unchanged, and a miss becomes ValueError
        // below.
        return found > 0 ? impl->pop_at(i, nullptr, bin) : found;
    });
    if (r < 0)
        return nullptr;
    if (r == 0) {
        const char* name = col_type_name(self);
        PyErr_Format(PyExc_ValueError, "%s.remove(x): x not in %s", name, name);
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* vec_index_meth(PyObject* self, PyObject* const* args, Py_ssize_t nargs)
{
    VecLikeImpl* impl = vec_impl(self);
    if (impl == nullptr)
        return nullptr;
    if (nargs < 1 || nargs > 3) {
        PyErr_Format(PyExc_TypeError, "index expected 1 to 3 arguments, got %zd", nargs);
        return nullptr;
    }
    Py_ssize_t start = 0;
    // The default stop is fitted down to the size under the lock.
    Py_ssize_t stop = PY_SSIZE_T_MAX;
    if ((nargs >= 2 && !index_arg(args[1], &start)) || (nargs == 3 && !index_arg(args[2], &stop)))
        return nullptr;
    Py_ssize_t at = 0;
    int r = col_call(impl, col_quiet_lookup(args[0]), [&](Bin&) {  // under the lock
        Py_ssize_t n = vec_size(impl);
        // Both bounds are fitted against the size read in the same hold that performs the search.
        return impl->find_(args[0], fit_bound(start, n), fit_bound(stop, n), &at);
    });
    if (r < 0)
        return nullptr;
    if (r == 0) {
        PyErr_Format(PyExc_ValueError, "%R is not in %s", args[0], col_type_name(self));
        return nullptr;
    }
    return PyLong_FromSsize_t(at);
}

PyObject* vec_count(PyObject* self, PyObject* x)
{
    Py_ssize_t n = 0;
    int r = col_run<VecLikeImpl>(self, col_quiet_lookup(x), [&](VecLikeImpl* impl, Bin&) {  // under the lock
        n = impl->count_(x);
        // A count of 0 still returns 1, so only an error reads as failure.
        return n < 0 ? -1 : 1;
    });
    if (r < 0)
        return nullptr;
    return PyLong_FromSsize_t(n);
}

PyObject* vec_reverse(PyObject* self, PyObject*)
{
    int r = col_run<VecLikeImpl>(self, [&](VecLikeImpl* impl, Bin&) {  // under the lock
        impl->reverse_();
        return 1;
    });
    if (r < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* vec_sort(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    VecLikeImpl* impl = vec_impl(self);
    if (impl == nullptr)
        return nullptr;
    if (nargs > 0) {
        PyErr_Format(PyExc_TypeError, "sort takes no positional arguments (%zd given)", nargs);
        return nullptr;
    }
    bool reverse = false;
    // In vectorcall the keyword values follow the positional ones, so the value for name k is
    // args[nargs + k].
    Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; k++) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, k);
        // reverse is the only keyword accepted.
        if (PyUnicode_CompareWithASCIIString(name, "reverse") != 0) {
            PyErr_Format(PyExc_TypeError, "sort got an unexpected keyword argument %R", name);
            return nullptr;
        }
        // Any object's truth value is accepted for reverse, not only a bool.
        int t = PyObject_IsTrue(args[nargs + k]);
        if (t < 0)
            return nullptr;
        reverse = t != 0;
    }
    int r = col_call(impl, [&](Bin&) {  // under the lock
        return impl->sort_(reverse);
    });
    if (r < 0)
        return nullptr;
    Py_RETURN_NONE;
}

int vec_sq_contains(PyObject* self, PyObject* x)
{
    // find_'s 1, 0 or -1 is already the answer sq_contains expects.
    return col_run<VecLikeImpl>(self, col_quiet_lookup(x), [&](VecLikeImpl* impl, Bin&) {  // under the lock
        Py_ssize_t i;
        return impl->find_(x, 0, vec_size(impl), &i);
    });
}

PyObject* vec_nb_iadd(PyObject* self, PyObject* other)
{
    vyx_state* st = col_state_of_either(self, other);
    // When self is not a vector-family object, NotImplemented lets the interpreter fall back to
    // another operation.
    if (st == nullptr || !col_is_family(st, self, ColFamily::vector))
        Py_RETURN_NOTIMPLEMENTED;
    if (vec_impl(self) == nullptr || vec_extend_from(st, self, other) < 0)
        return nullptr;
    // An in-place operator returns a new reference to its left operand.
    return Py_NewRef(self);
}
