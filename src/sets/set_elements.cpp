// The element primitives of both set types: one element operation under
// the set's lock.  A unit of their own: the algebra calls them from many
// places, each call one lock, and inlining them there buys nothing.
#include "module/col_call.hpp"
#include "sets/set_types.hpp"

int set_add_obj(PyObject* self, PyObject* x)
{
    return col_run<SetLikeImpl>(self, col_quiet_codes(x), [&](SetLikeImpl* impl, Bin&) { return impl->add_(x); });
}

int set_contains_obj(PyObject* self, PyObject* x)
{
    return col_run<SetLikeImpl>(self, col_quiet_lookup(x), [&](SetLikeImpl* impl, Bin&) { return impl->contains_(x); });
}

int set_discard_obj(PyObject* self, PyObject* x)
{
    return col_run<SetLikeImpl>(
        self, col_quiet_codes(x), [&](SetLikeImpl* impl, Bin& bin) { return impl->discard_(x, bin); });
}
