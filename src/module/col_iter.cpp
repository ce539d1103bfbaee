/*
 * Builds the one iterator type that every container hands out. col_make_iter and
 * col_make_iter_from both go through make_iter_with: it enters the container, asks the
 * implementation for an AnyIter under col_call, then wrap_iter puts it in a ColIter holding a
 * strong reference to the container and the container's impl pointer. iter_next steps that AnyIter
 * through col_call again, so each step runs with the same container access as the creation. The
 * spec disallows instantiation, so ColIter objects come only from these two makers.
 */
#include "module/col_iter.hpp"

#include "module/col_call.hpp"
#include "module/col_entry.hpp"
#include "module/state.hpp"

namespace {

// Wraps a fresh AnyIter; destroys it when the object cannot be made.
PyObject* wrap_iter(PyTypeObject* iter_type, PyObject* self, AnyImpl* impl, AnyIter* it)
{
    auto* obj = reinterpret_cast<ColIterObject*>(iter_type->tp_alloc(iter_type, 0));
    if (obj == nullptr) {
        delete it;
        return nullptr;
    }
    obj->container = Py_NewRef(self);
    obj->any_iter = it;
    obj->impl = impl;
    return reinterpret_cast<PyObject*>(obj);
}

template <class Make>
PyObject* make_iter_with(PyObject* self, Make make)
{
    ColEntry e = col_enter(self);
    if (!e)
        return nullptr;
    PyTypeObject* iter_type = vyx_state_type(e.st->iter_type);
    if (iter_type == nullptr)
        return nullptr;
    AnyIter* it = nullptr;
    // make runs inside col_call, under the container's lock, and a null AnyIter is turned into -1
    // so the caller returns null without wrapping anything.
    int r = col_call(e.impl, [&](Bin&) {
        it = make(e.impl);
        return it != nullptr ? 0 : -1;
    });
    if (r < 0)
        return nullptr;
    return wrap_iter(iter_type, self, e.impl, it);
}

PyObject* iter_next(PyObject* op)
{
    auto* self = reinterpret_cast<ColIterObject*>(op);
    AnyIter* it = self->any_iter;
    // After tp_clear the iterator pointer is null: returning null with no error set reads to
    // Python as exhaustion.
    if (it == nullptr)
        return nullptr;
    PyObject* out = nullptr;
    // next gives 1 with out set, 0 when exhausted, -1 with an error; only a positive result hands
    // out back, and the error indicator alone tells the two null cases apart.
    int r = col_call(self->impl, col_quiet_always, [&](Bin&) { return it->next(&out); });
    return r > 0 ? out : nullptr;
}

int iter_traverse(PyObject* op, visitproc visit, void* arg)
{
    auto* self = reinterpret_cast<ColIterObject*>(op);
    Py_VISIT(Py_TYPE(op));
    Py_VISIT(self->container);
    return 0;
}

int iter_clear(PyObject* op)
{
    auto* self = reinterpret_cast<ColIterObject*>(op);
    AnyIter* it = self->any_iter;
    self->any_iter = nullptr;
    delete it;
    Py_CLEAR(self->container);
    return 0;
}

void iter_dealloc(PyObject* op)
{
    PyTypeObject* tp = Py_TYPE(op);
    PyObject_GC_UnTrack(op);
    (void)iter_clear(op);  // the AnyIter goes before the container it points into
    tp->tp_free(op);
    Py_DECREF(tp);
}

PyType_Slot iter_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(iter_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(iter_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(iter_clear)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(iter_next)},
    {0, nullptr},
};

}  // namespace

PyType_Spec iter_spec = {
    "quimbel.collections.vyx._vyx.ColIter",
    sizeof(ColIterObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    iter_slots,
};

PyObject* col_make_iter(PyObject* self, IterKind kind, bool reverse)
{
    return make_iter_with(self, [&](AnyImpl* impl) { return impl->make_iter(kind, reverse); });
}

PyObject* col_make_iter_from(PyObject* self, IterKind kind, bool reverse, PyObject* base)
{
    return make_iter_with(self, [&](AnyImpl* impl) { return impl->make_iter_from(kind, reverse, base); });
}
