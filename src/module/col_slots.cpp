/*
 * Implements the slots and methods every container type shares. Each reaches the implementation
 * through col_load_impl, col_impl, col_enter or col_run, and the work itself is a call on AnyImpl,
 * with col_run supplying the lock and a Bin. Lifetime is split: dealloc deletes the implementation
 * it takes out of the object, while tp_clear only empties the store and keeps the implementation
 * in place. Copies clone the implementation under the lock and wrap the clone in a fresh object.
 */
#include "module/col_slots.hpp"

#include "module/col_call.hpp"
#include "module/col_entry.hpp"
#include "module/col_iter.hpp"
#include "module/col_types.hpp"
#include "module/shield.hpp"

void col_dealloc(PyObject* self)
{
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    delete col_take_impl(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

int col_traverse(PyObject* self, visitproc visit, void* arg)
{
    Py_VISIT(Py_TYPE(self));
    AnyImpl* impl = col_load_impl(self);
    if (impl != nullptr) {
        // Only an initialised object has references to report; a nonzero result from a visit stops
        // the traversal and is passed up.
        int r = impl->traverse(visit, arg);
        if (r != 0)
            return r;
    }
    return 0;
}

int col_clear_slot(PyObject* self)
{
    AnyImpl* impl = col_load_impl(self);
    if (impl == nullptr)
        return 0;
    // The collector hears of no failure: when the Bin cannot make room for
    // the references, the store is left as it was and no error stays set.
    try {
        Bin bin;
        impl->clear_collect(bin);
    } catch (...) {
        PyErr_Clear();
    }
    return 0;
}

PyObject* col_iter(PyObject* self) { return col_make_iter(self, IterKind::keys, false); }

Py_ssize_t col_len(PyObject* self)
{
    Py_ssize_t n = 0;
    // len runs the size read in the quiet mode; when col_run fails, -1 is returned instead of a
    // size.
    int r = col_run<AnyImpl>(self, col_quiet_always, [&](AnyImpl* impl, Bin&) {
        n = static_cast<Py_ssize_t>(impl->size());
        return 0;
    });
    if (r < 0)
        return -1;
    return n;
}

PyObject* col_clear_meth(PyObject* self, PyObject*)
{
    int r = col_run<AnyImpl>(self, [&](AnyImpl* impl, Bin& bin) {
        impl->clear_collect(bin);
        return 0;
    });
    if (r < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* col_reversed_meth(PyObject* self, PyObject*) { return col_make_iter(self, IterKind::keys, true); }

PyObject* col_iter_meth(PyObject* self, PyObject*) { return col_make_iter(self, IterKind::keys, false); }

PyObject* col_get_dtype(PyObject* self, void* closure)
{
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return nullptr;
    // The closure is compared by address: COL_VALUE_DTYPE points at col_value_side, so no other
    // closure value can match it.
    if (closure == COL_VALUE_DTYPE)
        return PyUnicode_FromString(dtype_name(impl->value_dt, impl->value_ovf));
    return PyUnicode_FromString(dtype_name(impl->key_dt, impl->key_ovf));
}

PyObject* col_wrap_impl(PyTypeObject* type, AnyImpl* impl)
{
    PyObject* obj = type->tp_alloc(type, 0);
    if (obj == nullptr) {
        delete impl;
        return nullptr;
    }
    // Nobody else sees the object yet.
    reinterpret_cast<ColObject*>(obj)->impl = impl;
    return obj;
}

PyObject* col_copy_as(PyTypeObject* type, PyObject* self)
{
    AnyImpl* copy = nullptr;
    int r = col_run<AnyImpl>(self, [&](AnyImpl* impl, Bin&) {
        copy = impl->clone();
        return 0;
    });
    if (r < 0)
        return nullptr;
    return col_wrap_impl(type, copy);
}

PyObject* col_copy_meth(PyObject* self, PyObject*)
{
    ColEntry e = col_enter(self);
    if (!e)
        return nullptr;
    // The copy's type is the module's base type for the kind, so copying a subclass instance
    // yields the base class.
    PyTypeObject* type = col_base_type(e.st, e.impl->col_kind);
    if (type == nullptr)
        return nullptr;
    return col_copy_as(type, self);
}
