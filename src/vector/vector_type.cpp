// The Vector type: construction, bulk append, comparison, repr, copy,
// pickling and its type description.
#include <memory>

#include "module/col_call.hpp"
#include "module/col_frames.hpp"
#include "module/col_iter.hpp"
#include "module/col_slots.hpp"
#include "vector/vector_types.hpp"

bool vec_check(vyx_state* st, PyObject* ob) noexcept { return col_is_kind(st, ob, ColKind::vector); }

// The implementation of src when it is an initialised vector of self's
// layout (its codes can be copied as stored), else null.
static AnyImpl* same_layout_source(vyx_state* st, PyObject* self, PyObject* src) noexcept
{
    return col_same_layout(st, self, src, ColKind::vector, ColKind::vector);
}

VecLikeImpl* vec_materialize(vyx_state* st, PyObject* self, PyObject* src)
{
    AnyImpl* impl = col_load_impl(self);
    std::unique_ptr<VecLikeImpl> tmp(py_shield_ptr([&] { return new_vec_impl(impl->key_dt, impl->key_ovf); }));
    if (!tmp)
        return nullptr;
    if (AnyImpl* other = same_layout_source(st, self, src)) {
        int r = col_call(other, [&](Bin& bin) {  // under the source's lock
            return tmp->merge_same(other, bin);
        });
        return r < 0 ? nullptr : tmp.release();
    }
    // A foreign iterable runs with no container lock held; tmp is private.
    PyObject* it = PyObject_GetIter(src);
    if (it == nullptr)
        return nullptr;
    PyObject* item;
    while ((item = PyIter_Next(it)) != nullptr) {
        int r = py_shield_int([&] { return tmp->append_(item); });
        Py_DECREF(item);
        if (r < 0) {
            Py_DECREF(it);
            return nullptr;
        }
    }
    Py_DECREF(it);
    if (PyErr_Occurred())
        return nullptr;
    return tmp.release();
}

int vec_extend_from(vyx_state* st, PyObject* self, PyObject* items)
{
    AnyImpl* impl = col_load_impl(self);
    if (AnyImpl* other = same_layout_source(st, self, items))
        return col_merge_same(impl, other);  // one lock when items is self
    std::unique_ptr<VecLikeImpl> tmp(vec_materialize(st, self, items));
    if (!tmp)
        return -1;
    return col_call(impl, [&](Bin& bin) {  // under the lock
        return impl->merge_same(tmp.get(), bin);
    });
}

namespace {

int vec_init(PyObject* self, PyObject* args, PyObject* kwds)
{
    // All or nothing: a failed extend leaves the vector initialised and empty.
    return col_init_frame(
        self, args, kwds, false, [](const DtypeSpec* s) { return new_vec_impl(s[0].dt, s[0].ovf); },
        vec_extend_from);
}

// Both sides as freshly decoded lists.
PyObject* compare_as_lists(PyObject* self, PyObject* other, int op)
{
    PyObject* a = PySequence_List(self);
    if (a == nullptr)
        return nullptr;
    PyObject* b = PySequence_List(other);
    if (b == nullptr) {
        Py_DECREF(a);
        return nullptr;
    }
    PyObject* result = PyObject_RichCompare(a, b, op);
    Py_DECREF(a);
    Py_DECREF(b);
    return result;
}

PyObject* vec_richcompare(PyObject* self, PyObject* other, int op)
{
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return nullptr;
    vyx_state* st = vyx_get_state(self);
    if (st == nullptr)
        return nullptr;
    bool other_vec = vec_check(st, other);
    if (!other_vec && !PyList_Check(other))
        Py_RETURN_NOTIMPLEMENTED;
    if (other_vec && (op == Py_EQ || op == Py_NE)) {
        if (AnyImpl* o = same_layout_source(st, self, other))
            return col_equals_same(impl, o, op);
    }
    return compare_as_lists(self, other, op);
}

// (type, (dtype,), state, iterator, None): pickle recreates the vector from
// its dtype, then extends it from the iterator.
PyObject* vec_reduce(PyObject* self, PyObject*)
{
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return nullptr;
    PyObject* args = Py_BuildValue("(s)", dtype_name(impl->key_dt, impl->key_ovf));
    if (args == nullptr)
        return nullptr;
    PyObject* it = col_make_iter(self, IterKind::keys, false);
    if (it == nullptr) {
        Py_DECREF(args);
        return nullptr;
    }
    return col_reduce_frame(self, args, it);
}

template <class F>
constexpr PyCFunction meth(F f) noexcept
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef vector_methods[] = {
    {"append", vec_append, METH_O, PyDoc_STR("Append an element.")},
    {"extend", vec_extend, METH_O, PyDoc_STR("Append all elements from an iterable.")},
    {"insert", meth(vec_insert), METH_FASTCALL, PyDoc_STR("Insert an element before the given index.")},
    {"pop", meth(vec_pop), METH_FASTCALL, PyDoc_STR("Remove and return the element at index (default last).")},
    {"remove", vec_remove, METH_O, PyDoc_STR("Remove the first occurrence of a value.")},
    {"index", meth(vec_index_meth), METH_FASTCALL, PyDoc_STR("Return the first index of a value.")},
    {"count", vec_count, METH_O, PyDoc_STR("Return the number of occurrences of a value.")},
    {"reverse", vec_reverse, METH_NOARGS, PyDoc_STR("Reverse in place.")},
    {"sort", meth(vec_sort), METH_FASTCALL | METH_KEYWORDS, PyDoc_STR("Sort in place (keyword-only reverse=False).")},
    {"clear", col_clear_meth, METH_NOARGS, PyDoc_STR("Remove all elements.")},
    {"copy", col_copy_meth, METH_NOARGS, PyDoc_STR("Return a shallow copy with the same dtype.")},
    {"__reversed__", col_reversed_meth, METH_NOARGS, PyDoc_STR("Return a reverse iterator.")},
    {"__reduce__", vec_reduce, METH_NOARGS,
     PyDoc_STR("Pickle support: reconstruct from dtype; elements are applied after creation.")},
    {"__class_getitem__", Py_GenericAlias, METH_O | METH_CLASS,
     PyDoc_STR("See PEP 585: parameterized generic alias support (e.g. Set[int]).")},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef vector_getset[] = {
    {"dtype", col_get_dtype, nullptr, PyDoc_STR("Canonical element dtype string."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot vector_slots[] = {
    {Py_tp_init, reinterpret_cast<void*>(vec_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(col_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(col_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(col_clear_slot)},
    {Py_tp_repr, reinterpret_cast<void*>(col_repr_elements)},
    {Py_tp_iter, reinterpret_cast<void*>(col_iter)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_tp_richcompare, reinterpret_cast<void*>(vec_richcompare)},
    {Py_tp_methods, vector_methods},
    {Py_tp_getset, vector_getset},
    {Py_sq_length, reinterpret_cast<void*>(col_len)},
    {Py_sq_item, reinterpret_cast<void*>(static_cast<ssizeargfunc>(vec_sq_item))},
    {Py_sq_contains, reinterpret_cast<void*>(vec_sq_contains)},
    {Py_mp_length, reinterpret_cast<void*>(col_len)},
    {Py_mp_subscript, reinterpret_cast<void*>(vec_subscript)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(vec_ass_subscript)},
    {Py_nb_inplace_add, reinterpret_cast<void*>(vec_nb_iadd)},
    {0, nullptr},
};

}  // namespace

PyType_Spec vector_spec = {
    "quimbel.collections.vyx._vyx.Vector",
    sizeof(ColObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE,
    vector_slots,
};
