#include "module/col_slots.hpp"

#include <cstring>

#include "module/col_call.hpp"
#include "module/col_frames.hpp"
#include "module/col_iter.hpp"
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
    // The collector gives no way to report a failure: a clear that could not
    // reserve leaves the container as it was.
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
    if (col_run<AnyImpl>(self, col_quiet_always, [&](AnyImpl* impl, Bin&) {
            n = static_cast<Py_ssize_t>(impl->size());
            return 0;
        }) < 0)
        return -1;
    return n;
}

PyObject* col_clear_meth(PyObject* self, PyObject*)
{
    if (col_run<AnyImpl>(self, [&](AnyImpl* impl, Bin& bin) {
            impl->clear_collect(bin);
            return 0;
        }) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* col_reversed_meth(PyObject* self, PyObject*) { return col_make_iter(self, IterKind::keys, true); }

PyObject* col_iter_meth(PyObject* self, PyObject*) { return col_make_iter(self, IterKind::keys, false); }

PyObject* col_get_dtype(PyObject* self, void*)
{
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return nullptr;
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
    if (col_call(col_load_impl(self), [&](Bin&) {
            copy = col_load_impl(self)->clone();
            return 0;
        }) < 0)
        return nullptr;
    return col_wrap_impl(type, copy);
}

PyObject* col_copy_meth(PyObject* self, PyObject*)
{
    AnyImpl* impl = col_impl(self);
    if (impl == nullptr)
        return nullptr;
    vyx_state* st = vyx_get_state(self);
    if (st == nullptr)
        return nullptr;
    PyTypeObject* type = col_base_type(st, impl->col_kind);
    if (type == nullptr)
        return nullptr;
    return col_copy_as(type, self);
}

const char* short_type_name(PyTypeObject* type) noexcept
{
    const char* name = type->tp_name;
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr ? dot + 1 : name;
}
