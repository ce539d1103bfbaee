// The Vector type: construction, comparison, repr, copy, pickling and its
// type description.
#include "module/col_entry.hpp"
#include "module/col_init.hpp"
#include "module/col_pickle.hpp"
#include "module/col_repr.hpp"
#include "module/col_same.hpp"
#include "module/col_slots.hpp"
#include "vector/vector_types.hpp"

namespace {

// The factory builds the store from the first parsed dtype spec, and col_init_frame then fills it
// through vec_extend_from.
int vec_init(PyObject* self, PyObject* args, PyObject* kwds)
{
    // All or nothing: a failed extend leaves the vector initialised and empty.
    return col_init_frame(
        self, args, kwds, false, [](const DtypeSpec* s) { return new_vec_impl(s[0].dt, s[0].ovf); }, vec_extend_from);
}

// Both sides as freshly decoded lists.
PyObject* compare_as_lists(PyObject* self, PyObject* other, int op)
{
    // Each side is decoded into a new list, so ordering follows list comparison element by
    // element: a vector holding 1, 2 compares below the list [1, 3] because 2 < 3 at index 1.
    PyObject* a = PySequence_List(self);
    if (a == nullptr)
        return nullptr;
    PyObject* b = PySequence_List(other);
    // The first list is released here so that a failed second conversion leaks nothing.
    if (b == nullptr) {
        Py_DECREF(a);
        return nullptr;
    }
    // A null result from a failing element comparison is passed on only after both temporary lists
    // are released.
    PyObject* result = PyObject_RichCompare(a, b, op);
    Py_DECREF(a);
    Py_DECREF(b);
    return result;
}

PyObject* vec_richcompare(PyObject* self, PyObject* other, int op)
{
    ColEntry e = col_enter(self);
    if (!e)
        return nullptr;
    // Only a vector of the vector family or a list is comparable; any other operand gets
    // NotImplemented, so Python tries the reflected operation.
    bool other_vec = col_is_family(e.st, other, ColFamily::vector);
    if (!other_vec && !PyList_Check(other))
        Py_RETURN_NOTIMPLEMENTED;
    // Equality between two vectors of the same layout is decided on the stored codes by
    // col_equals_same without decoding; otherwise, and for every ordering operator, both sides go
    // through compare_as_lists.
    if (other_vec && (op == Py_EQ || op == Py_NE)) {
        if (AnyImpl* o = col_same_layout(e.st, self, other, ColFamily::vector))
            return col_equals_same(e.impl, o, op);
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
    // A one-element tuple holding the canonical dtype name, so unpickling calls the type with that
    // dtype alone.
    PyObject* args = Py_BuildValue("(s)", dtype_name(impl->key_dt, impl->key_ovf));
    return col_reduce_frame(self, args, ReduceItems::list);
}

PyMethodDef vector_methods[] = {
    {"append", vec_append, METH_O, PyDoc_STR("Append an element.")},
    {"extend", vec_extend, METH_O, PyDoc_STR("Append all elements from an iterable.")},
    {"insert", col_meth(vec_insert), METH_FASTCALL, PyDoc_STR("Insert an element before the given index.")},
    {"pop", col_meth(vec_pop), METH_FASTCALL, PyDoc_STR("Remove and return the element at index (default last).")},
    {"remove", vec_remove, METH_O, PyDoc_STR("Remove the first occurrence of a value.")},
    {"index", col_meth(vec_index_meth), METH_FASTCALL, PyDoc_STR("Return the first index of a value.")},
    {"count", vec_count, METH_O, PyDoc_STR("Return the number of occurrences of a value.")},
    {"reverse", vec_reverse, METH_NOARGS, PyDoc_STR("Reverse in place.")},
    {"sort", col_meth(vec_sort), METH_FASTCALL | METH_KEYWORDS,
        PyDoc_STR("Sort in place (keyword-only reverse=False).")},
    {"clear", col_clear_meth, METH_NOARGS, PyDoc_STR("Remove all elements.")},
    {"copy", col_copy_meth, METH_NOARGS, PyDoc_STR("Return a shallow copy with the same dtype.")},
    {"__reversed__", col_reversed_meth, METH_NOARGS, PyDoc_STR("Return a reverse iterator.")},
    {"__reduce__", vec_reduce, METH_NOARGS,
        PyDoc_STR("Pickle support: reconstruct from dtype; elements are applied after creation.")},
    COL_CLASS_GETITEM,
    COL_METHODS_END,
};

// dtype is read-only, since its setter is null.
PyGetSetDef vector_getset[] = {
    {"dtype", col_get_dtype, nullptr, PyDoc_STR("Canonical element dtype string."), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Length is served by col_len through both the sequence and the mapping protocol; the mapping
// slots take any key object for reading, assignment and deletion, while sq_item serves integer
// indexing.
PyType_Slot vector_slots[] = {
    COL_TYPE_SLOTS(vec_init, col_repr_elements, vec_richcompare, vector_methods, vector_getset),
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

// The sequence flag makes match statements take a vector for a sequence, as
// its collections.abc registration does for isinstance.
PyType_Spec vector_spec
    = {"quimbel.collections.vyx._vyx.Vector", sizeof(ColObject), 0, COL_TYPE_FLAGS | Py_TPFLAGS_SEQUENCE, vector_slots};
