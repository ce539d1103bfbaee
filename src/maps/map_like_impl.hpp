// The interface through which the map types reach both map families.
#pragma once
#include "module/impl.hpp"

// n key/value pairs of a bulk update, borrowed: the items of exact 2-tuples
// (values null), or two arrays side by side.
struct MapBatch {
    PyObject* const* keys;
    PyObject* const* values;
    std::size_t n;

    PyObject* key(std::size_t i) const noexcept { return values ? keys[i] : PyTuple_GET_ITEM(keys[i], 0); }
    PyObject* value(std::size_t i) const noexcept { return values ? values[i] : PyTuple_GET_ITEM(keys[i], 1); }
};

// A search returns 1 found, 0 absent or empty, -1 with a Python error set.
// The exceptions are the operations that always store (assign,
// assign_batch, set_default): 0 done, -1 error, so that a slot can return
// the result as it is.
class MapLikeImpl : public AnyImpl {
public:
    using AnyImpl::AnyImpl;

    // 1 present, 0 absent, -1 error.  Numeric keys convert by probe.
    virtual int contains_(PyObject* key) = 0;
    // 1 with the value in *out, 0 absent, -1 error.  Probe conversion.
    virtual int lookup(PyObject* key, PyObject** out) = 0;
    // Always stores: 0 stored, -1 error (nothing changed).  Strict conversion of the key,
    // then of the value.  A present key keeps its stored key and takes the
    // value; the old value goes to bin.
    virtual int assign(PyObject* key, PyObject* value, Bin& bin) = 0;
    // Always stores: assign for every pair in order, after one reservation
    // for the batch (and room in bin for every value it may replace); 0, or
    // -1 at the first failing pair, the pairs before it assigned.
    virtual int assign_batch(const MapBatch& batch, Bin& bin) = 0;
    // 1 removed (the value in *out when out is given), 0 absent, -1 error.
    // The entry's references go to bin.
    virtual int remove_(PyObject* key, PyObject** out, Bin& bin) = 0;
    // 1 with the popped entry's key and value, 0 empty, -1 error.  Sorted:
    // the greatest key; hashed: dense position 0.
    virtual int pop_item(PyObject** key_out, PyObject** value_out, Bin& bin) = 0;
    // Always stores: 0 with the value stored for key after the call in
    // *out, -1 error.  An absent key is inserted with dflt (converted
    // strictly).
    virtual int set_default(PyObject* key, PyObject* dflt, PyObject** out) = 0;
};

inline MapLikeImpl* map_impl_of(AnyImpl* impl) noexcept { return static_cast<MapLikeImpl*>(impl); }

// The only place that names the concrete map classes.  Throws std::bad_alloc.
MapLikeImpl* new_map_impl(ColKind kind, Dt key_dt, Ovf key_ovf, Dt value_dt, Ovf value_ovf);
