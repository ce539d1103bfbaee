// The container object and the abstract implementation behind it.
#pragma once
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "module/bin.hpp"
#include "module/col_lock.hpp"
#include "module/dtype.hpp"
#include "module/pymem_allocator.hpp"

enum class ColKind : std::uint8_t { set = 0, unordered_set = 1, map = 2, unordered_map = 3, vector = 4 };

// What an iterator yields.
enum class IterKind : std::uint8_t { keys = 0, values = 1, items = 2 };

class AnyIter : public PyMemObject {
public:
    virtual ~AnyIter() = default;
    // 1 with a new reference in *out, 0 when exhausted, -1 with an error set.
    // Called with the container's lock held.
    virtual int next(PyObject** out) = 0;
};

// Results of the virtual operations: negative means a Python error is set,
// 0 absent / empty / nothing done, positive found / changed.  The
// exceptions, visible in their types: size is a count; clone and make_iter*
// return a pointer, null with an error set; clear_collect and reserve_extra
// return nothing; traverse returns the visitor's result; merge_same returns
// 0 whatever it inserted (mod_count says whether it did).  Inner code may
// throw py_err_set or std::bad_alloc instead; callers run every operation
// inside a shield.  All but the destructor, traverse and the collector's
// clear_collect run with the lock held.
class AnyImpl : public PyMemObject, public ColLockState {
public:
    AnyImpl(ColKind kind, Dt key_dt, Ovf key_ovf, Dt value_dt, Ovf value_ovf, bool plain_keys = false,
        bool plain_values = false) noexcept
        : col_kind(kind),
          key_dt(key_dt),
          key_ovf(key_ovf),
          value_dt(value_dt),
          value_ovf(value_ovf),
          plain_keys(plain_keys),
          plain_values(plain_values)
    {
    }
    AnyImpl(const AnyImpl&) = delete;
    AnyImpl& operator=(const AnyImpl&) = delete;

    // Releases every held reference at once (no lock, no deferral).
    virtual ~AnyImpl() = default;
    virtual std::size_t size() const noexcept = 0;
    virtual int traverse(visitproc visit, void* arg) = 0;
    // Empties the store, handing its references to bin; always bumps mod_count.
    virtual void clear_collect(Bin& bin) = 0;
    virtual void reserve_extra(std::size_t) {}
    virtual AnyImpl* clone() const = 0;
    virtual AnyIter* make_iter(IterKind kind, bool reverse) = 0;
    virtual AnyIter* make_iter_from(IterKind kind, bool reverse, PyObject* base);
    // other/src has the same layout (and the same class).
    virtual int equals_same(AnyImpl* other) = 0;
    virtual int merge_same(AnyImpl* src, Bin& bin) = 0;

    std::uint64_t mod_count = 0;
    const ColKind col_kind;
    const Dt key_dt;
    const Ovf key_ovf;
    const Dt value_dt;
    const Ovf value_ovf;
    // The traits' plain flags of the keys and the values (a vector's elements
    // are both): what the fast path of the boundary helper relies on.
    const bool plain_keys;
    const bool plain_values;
};

// Raises mod_count once when a bulk insertion inserted anything, also when
// it fails midway: live iterators must see the change.
class ModCountBump {
public:
    explicit ModCountBump(AnyImpl* impl) noexcept : impl_(impl) {}
    ModCountBump(const ModCountBump&) = delete;
    ModCountBump& operator=(const ModCountBump&) = delete;
    ~ModCountBump()
    {
        if (inserted)
            impl_->mod_count++;
    }
    bool inserted = false;

private:
    AnyImpl* impl_;
};

inline bool same_layout(const AnyImpl* a, const AnyImpl* b) noexcept
{
    return a->col_kind == b->col_kind && a->key_dt == b->key_dt && a->value_dt == b->value_dt;
}

// The object of every container type.  impl is published once by the init
// slot (compare-and-swap) and read with acquire loads.
struct ColObject {
    PyObject_HEAD
    AnyImpl* impl;
};

inline AnyImpl* col_load_impl(PyObject* self) noexcept
{
    return std::atomic_ref<AnyImpl*>(reinterpret_cast<ColObject*>(self)->impl).load(std::memory_order_acquire);
}

// The implementation, or null with RuntimeError "container is not initialized".
inline AnyImpl* col_impl(PyObject* self) noexcept
{
    AnyImpl* impl = col_load_impl(self);
    if (impl == nullptr)
        PyErr_SetString(PyExc_RuntimeError, "container is not initialized");
    return impl;
}

// Publishes impl into a fresh object; false (impl not taken) when another
// initialiser won.
inline bool col_publish_impl(PyObject* self, AnyImpl* impl) noexcept
{
    AnyImpl* expected = nullptr;
    return std::atomic_ref<AnyImpl*>(reinterpret_cast<ColObject*>(self)->impl)
        .compare_exchange_strong(expected, impl, std::memory_order_seq_cst);
}

// Takes the implementation out of a dying object.
inline AnyImpl* col_take_impl(PyObject* self) noexcept
{
    return std::atomic_ref<AnyImpl*>(reinterpret_cast<ColObject*>(self)->impl)
        .exchange(nullptr, std::memory_order_acq_rel);
}
