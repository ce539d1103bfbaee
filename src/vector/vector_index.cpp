// Indexing and slices of Vector: keys are converted and assigned values
// materialised before the lock is taken; bounds are fitted under it.
#include <memory>

#include "module/col_call.hpp"
#include "module/col_slots.hpp"
#include "module/col_types.hpp"
#include "module/convert.hpp"
#include "vector/vector_types.hpp"

namespace {

PyObject* vec_get_index(PyObject* self, VecLikeImpl* impl, Py_ssize_t i, bool wrap)
{
    PyObject* out = nullptr;
    // The length is added under the lock, so it matches the vector that get_at reads. With size 3,
    // -1 becomes 2. -4 becomes -1, and get_at returns 0.
    int r = col_call(impl, col_quiet_always, [&](Bin&) {  // under the lock
        if (wrap && i < 0)
            i += vec_size(impl);
        return impl->get_at(i, &out);
    });
    if (r < 0)
        return nullptr;
    // 0 from get_at means out of range. The IndexError is raised here, outside the lock.
    if (r == 0) {
        PyErr_Format(PyExc_IndexError, "%s index out of range", col_type_name(self));
        return nullptr;
    }
    return out;
}

int raise_bad_key(PyObject* self, PyObject* key)
{
    PyErr_Format(PyExc_TypeError, "%s indices must be integers or slices, not %.200s", col_type_name(self),
        Py_TYPE(key)->tp_name);
    return -1;
}

int vec_ass_index(PyObject* self, VecLikeImpl* impl, PyObject* key, PyObject* value)
{
    // An index too large for Py_ssize_t raises IndexError rather than OverflowError.
    Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (i == -1 && PyErr_Occurred())
        return -1;
    // A deletion (value null) converts nothing.
    auto quiet
        = [value](const AnyImpl* a) { return col_quiet_codes()(a) && (value == nullptr || col_plain_arg(value)); };
    int r = col_call(impl, quiet, [&](Bin& bin) {  // under the lock
        // The index is fitted against the size read under the same hold that performs the change.
        Py_ssize_t n = vec_size(impl);
        if (i < 0)
            i += n;
        if (i < 0 || i >= n)
            return 0;
        // A deletion reuses pop_at without asking for the element back.
        return value != nullptr ? impl->set_at(i, value, bin) : impl->pop_at(i, nullptr, bin);
    });
    if (r < 0)
        return -1;
    if (r == 0) {
        PyErr_Format(PyExc_IndexError, "%s assignment index out of range", col_type_name(self));
        return -1;
    }
    return 0;
}

int vec_ass_slice(
    PyObject* self, VecLikeImpl* impl, Py_ssize_t start, Py_ssize_t stop, Py_ssize_t step, PyObject* value)
{
    vyx_state* st = vyx_get_state(self);
    if (st == nullptr)
        return -1;
    // The value may be this vector or read it: it is copied first.
    std::unique_ptr<VecLikeImpl> src(vec_materialize(st, self, value));
    if (!src)
        return -1;
    // m, the source length, is fixed before the lock. It is what an extended slice must match.
    Py_ssize_t m = vec_size(src.get());
    Py_ssize_t extended_len = 0;
    int r = col_call(impl, [&](Bin& bin) {  // under the lock
        // With size 5, [4:1] at step 1 gives len 0 and stop 1, and stop is raised to 4: the values
        // are inserted before position 4. With [::2], len is 3, so m must also be 3.
        Py_ssize_t len = PySlice_AdjustIndices(vec_size(impl), &start, &stop, step);
        if (step == 1) {
            if (stop < start)
                stop = start;  // an empty slice is an insertion point
        } else if (len != m) {
            // The slice length is kept for the ValueError raised after the lock is released.
            extended_len = len;
            return 0;
        }
        return impl->set_slice(start, stop, step, len, src.get(), bin);
    });
    // src is destroyed after col_call has returned, so its elements are dropped with no container
    // lock held.
    src.reset();
    if (r < 0)
        return -1;
    if (r == 0) {
        PyErr_Format(
            PyExc_ValueError, "attempt to assign sequence of size %zd to extended slice of size %zd", m, extended_len);
        return -1;
    }
    return 0;
}

}  // namespace

// Used by the sequence protocol, so no wrapping is done here.
PyObject* vec_sq_item(PyObject* self, Py_ssize_t i)
{
    VecLikeImpl* impl = vec_impl(self);
    if (impl == nullptr)
        return nullptr;
    // The interpreter has added the length to a negative index already.
    return vec_get_index(self, impl, i, false);
}

PyObject* vec_subscript(PyObject* self, PyObject* key)
{
    VecLikeImpl* impl = vec_impl(self);
    if (impl == nullptr)
        return nullptr;
    Py_ssize_t at;
    // exact_index is tried before the general PyIndex_Check and PyNumber_AsSsize_t path.
    if (exact_index(key, &at))
        return vec_get_index(self, impl, at, true);
    if (PyIndex_Check(key)) {
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred())
            return nullptr;
        return vec_get_index(self, impl, i, true);
    }
    if (!PySlice_Check(key)) {
        raise_bad_key(self, key);
        return nullptr;
    }
    vyx_state* st = vyx_get_state(self);
    if (st == nullptr)
        return nullptr;
    // The slice result takes the base vector type, looked up before the lock.
    PyTypeObject* type = col_base_type(st, ColKind::vector);
    if (type == nullptr)
        return nullptr;
    Py_ssize_t start, stop, step;
    if (PySlice_Unpack(key, &start, &stop, &step) < 0)
        return nullptr;
    VecLikeImpl* part = nullptr;
    int r = col_call(impl, [&](Bin&) {  // under the lock
        // The slice bounds are fitted to the size read under the lock, so slice_ never reads past
        // the end.
        Py_ssize_t len = PySlice_AdjustIndices(vec_size(impl), &start, &stop, step);
        part = impl->slice_(start, step, len);
        return 1;
    });
    if (r < 0)
        return nullptr;
    return col_wrap_impl(type, part);  // always a plain Vector
}

int vec_ass_subscript(PyObject* self, PyObject* key, PyObject* value)
{
    VecLikeImpl* impl = vec_impl(self);
    if (impl == nullptr)
        return -1;
    // Any index-like key goes to single-element assignment or deletion; slices go to the other
    // path.
    if (PyIndex_Check(key))
        return vec_ass_index(self, impl, key, value);
    if (!PySlice_Check(key))
        return raise_bad_key(self, key);
    Py_ssize_t start, stop, step;
    if (PySlice_Unpack(key, &start, &stop, &step) < 0)
        return -1;
    if (value != nullptr)
        return vec_ass_slice(self, impl, start, stop, step, value);
    // Deleting a slice materialises nothing, so it runs entirely under one lock hold.
    int r = col_call(impl, [&](Bin& bin) {  // under the lock
        Py_ssize_t len = PySlice_AdjustIndices(vec_size(impl), &start, &stop, step);
        return impl->del_slice(start, stop, step, len, bin);
    });
    return r < 0 ? -1 : 0;
}
