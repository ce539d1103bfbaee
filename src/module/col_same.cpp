/*
 * Same-layout paths: col_same_layout finds a container of the family with self's layout, and the
 * merge and compare helpers run the store operation under both locks through col_call2.
 */
#include "module/col_same.hpp"

#include "module/col_call.hpp"

AnyImpl* col_same_layout(vyx_state* st, PyObject* self, PyObject* other, ColFamily family) noexcept
{
    if (!col_is_family(st, other, family))
        return nullptr;
    AnyImpl* theirs = col_load_impl(other);
    if (theirs == nullptr || !same_layout(col_load_impl(self), theirs))
        return nullptr;
    return theirs;
}

int col_merge_same(AnyImpl* self, AnyImpl* src) noexcept
{
    return col_call2(self, src, [&](Bin& bin) { return self->merge_same(src, bin); });
}

PyObject* col_equals_same(AnyImpl* self, AnyImpl* other, int op) noexcept
{
    int r = col_call2(self, other, [&](Bin&) { return self->equals_same(other); });
    if (r < 0)
        return nullptr;
    // A non-negative r is equals_same's answer for ==; for != it is inverted.
    return PyBool_FromLong(op == Py_EQ ? r : !r);
}
