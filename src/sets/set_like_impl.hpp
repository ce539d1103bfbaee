// The interface through which the set types reach both set families.
#pragma once
#include "module/impl.hpp"

// Every operation returns 1 found or changed, 0 absent, present already or
// empty, -1 with a Python error set; there is no exception to that.
class SetLikeImpl : public AnyImpl {
public:
    using AnyImpl::AnyImpl;

    // 1 present, 0 absent.  Numeric elements convert by probe.
    virtual int contains_(PyObject* x) = 0;
    // 1 inserted, 0 already present (the stored element stays).  Strict
    // conversion.
    virtual int add_(PyObject* x) = 0;
    // 1 removed (its reference goes to bin), 0 absent.
    virtual int discard_(PyObject* x, Bin& bin) = 0;
    // 1 with the element in *out, 0 empty.  Sorted: the smallest; hashed:
    // the first of the dense order.
    virtual int pop_(PyObject** out, Bin& bin) = 0;
    // 1 with the stored element equal to x in *out, 0 absent.
    virtual int find_elem(PyObject* x, PyObject** out) = 0;
};

// The only place that names the concrete set classes.  Throws std::bad_alloc.
SetLikeImpl* new_set_impl(ColKind kind, Dt dt, Ovf ovf);
