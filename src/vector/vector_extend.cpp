// The vector's bulk append, all or nothing: the items are materialised into
// a private implementation first (no container lock held while foreign
// code runs), then merged under the lock.  Also the source of slice
// assignment.
#include <memory>

#include "module/col_call.hpp"
#include "module/col_loop.hpp"
#include "module/col_same.hpp"
#include "vector/vector_types.hpp"

VecLikeImpl* vec_materialize(vyx_state* st, PyObject* self, PyObject* src)
{
    AnyImpl* impl = col_load_impl(self);
    std::unique_ptr<VecLikeImpl> tmp(py_shield_ptr([&] { return new_vec_impl(impl->key_dt, impl->key_ovf); }));
    if (!tmp)
        return nullptr;
    if (AnyImpl* other = col_same_layout(st, self, src, ColFamily::vector)) {
        int r = col_call(other, [&](Bin& bin) {  // under the source's lock
            return tmp->merge_same(other, bin);
        });
        return r < 0 ? nullptr : tmp.release();
    }
    // A foreign iterable runs with no container lock held; tmp is private.
    int r = col_each_of(
        src, [&](PyObject* item) { return col_step_ok(py_shield_int([&] { return tmp->append_(item); })); });
    return r < 0 ? nullptr : tmp.release();
}

int vec_extend_from(vyx_state* st, PyObject* self, PyObject* items)
{
    AnyImpl* impl = col_load_impl(self);
    if (AnyImpl* other = col_same_layout(st, self, items, ColFamily::vector))
        return col_merge_same(impl, other);  // one lock when items is self
    std::unique_ptr<VecLikeImpl> tmp(vec_materialize(st, self, items));
    if (!tmp)
        return -1;
    return col_call(impl, [&](Bin& bin) {  // under the lock
        return impl->merge_same(tmp.get(), bin);
    });
}
