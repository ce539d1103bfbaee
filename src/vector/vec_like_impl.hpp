// The interface through which the Vector type reaches its implementations.
#pragma once
#include "module/impl.hpp"

// Every operation returns 1 done (an element produced, stored or removed),
// 0 nothing to do, -1 with a Python error set.  The exceptions say so in
// their names or types: count_ returns the count (or -1), reverse_ cannot
// fail, slice_ returns the new implementation (it throws on failure).
// Operations that always act (get_at, set_at, insert_at, pop_at, append_,
// set_slice) never return 0.  Every operation runs with the container lock
// held, except on a private implementation nobody else can reach.  Indexes
// are checked by the caller.
class VecLikeImpl : public AnyImpl {
public:
    VecLikeImpl(Dt dt, Ovf ovf, bool plain) noexcept : AnyImpl(ColKind::vector, dt, ovf, dt, ovf, plain, plain) {}

    // 1 with a new reference to element i in *out, 0 when there is none
    // (i < 0 or i >= size): the bounds test of the one-call index read.
    virtual int get_at(Py_ssize_t i, PyObject** out) = 0;
    // 1 with element i replaced by x (converted strictly); the replaced
    // reference goes to bin.  0 <= i < size.
    virtual int set_at(Py_ssize_t i, PyObject* x, Bin& bin) = 0;
    // 1 with x inserted before position i.  0 <= i <= size.
    virtual int insert_at(Py_ssize_t i, PyObject* x) = 0;
    // 1 with element i removed (its reference to bin); when out is given,
    // the element is first handed out as a new reference.  0 <= i < size.
    virtual int pop_at(Py_ssize_t i, PyObject** out, Bin& bin) = 0;
    // 1 with x appended (converted strictly).
    virtual int append_(PyObject* x) = 0;
    // 1 with the first index in [start, stop) equal to x in *out, 0 none.
    // 0 <= start, stop <= size.
    virtual int find_(PyObject* x, Py_ssize_t start, Py_ssize_t stop, Py_ssize_t* out) = 0;
    // The number of elements equal to x, or -1 with an error set.
    virtual Py_ssize_t count_(PyObject* x) = 0;
    virtual void reverse_() noexcept = 0;
    // 1 sorted, 0 fewer than two elements; on failure the order is kept.
    virtual int sort_(bool reverse) = 0;
    // A new implementation of the same class with the slicelength elements
    // start, start + step, ...
    virtual VecLikeImpl* slice_(Py_ssize_t start, Py_ssize_t step, Py_ssize_t slicelength) const = 0;
    // Replaces the slice by src's elements (src: same class, never this; an
    // extended slice gets exactly slicelength of them).  1.
    virtual int set_slice(
        Py_ssize_t start, Py_ssize_t stop, Py_ssize_t step, Py_ssize_t slicelength, VecLikeImpl* src, Bin& bin)
        = 0;
    // 1 removed, 0 empty slice.
    virtual int del_slice(Py_ssize_t start, Py_ssize_t stop, Py_ssize_t step, Py_ssize_t slicelength, Bin& bin) = 0;
};

inline VecLikeImpl* vec_impl_of(AnyImpl* impl) noexcept { return static_cast<VecLikeImpl*>(impl); }

// The only place that names the concrete vector classes.  Never null;
// throws std::bad_alloc.
VecLikeImpl* new_vec_impl(Dt dt, Ovf ovf);
