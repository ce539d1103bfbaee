// What both set families share, written once over a store adapter
// (SortedStore or HashStore): the element operations, the whole-store
// operations and the iterators.  Derived is the concrete class.
#pragma once
#include "module/col_iter_frame.hpp"
#include "sets/set_like_impl.hpp"

template <class Derived, class Store>
class SetImplBase : public SetLikeImpl {
public:
    using T = typename Store::KeyTraits;
    using Key = typename Store::Key;
    using Pos = typename Store::Pos;

    SetImplBase(ColKind kind, Dt dt, Ovf ovf) noexcept : SetLikeImpl(kind, dt, ovf, dt, ovf) {}

    std::size_t size() const noexcept override { return store.size(); }
    int traverse(visitproc visit, void* arg) override { return store.traverse(visit, arg); }

    void clear_collect(Bin& bin) override
    {
        store.clear_collect(bin);
        mod_count++;
    }

    void reserve_extra(std::size_t n) override { store.reserve_extra(n); }

    AnyImpl* clone() const override
    {
        // The copy owns its references only once the store is copied whole.
        return new Derived(static_cast<const Derived&>(*this));
    }

    int equals_same(AnyImpl* other) override { return store.equals(static_cast<Derived*>(other)->store); }

    int merge_same(AnyImpl* src_impl, Bin& bin) override
    {
        auto* src = static_cast<Derived*>(src_impl);
        // Merging into itself changes nothing; walking a store while
        // inserting into it is unsafe when "<" is inconsistent.
        if (src == this)
            return 0;
        ModCountBump bump(this);
        store.merge_from(src->store, bin, bump.inserted);
        return 0;
    }

    int contains_(PyObject* x) override
    {
        Pos p;
        return store.locate(x, key_dt, key_ovf, &p);
    }

    int add_(PyObject* x) override
    {
        Key k;
        if (!T::unbox(x, key_dt, key_ovf, &k))
            return -1;
        if (!store.insert(k).second)
            return 0;
        mod_count++;
        return 1;
    }

    int discard_(PyObject* x, Bin& bin) override
    {
        Pos p;
        int r = store.locate(x, key_dt, key_ovf, &p);
        if (r <= 0)
            return r;
        store.erase(p, bin);
        mod_count++;
        return 1;
    }

    // The first entry: the smallest (sorted) or dense position 0 (hashed).
    int pop_(PyObject** out, Bin& bin) override
    {
        if (store.empty())
            return 0;
        Pos p = store.first();
        PyObject* item = T::box(store.key_at(p), key_dt);
        if (item == nullptr)
            return -1;
        store.erase(p, bin);
        mod_count++;
        *out = item;
        return 1;
    }

    int find_elem(PyObject* x, PyObject** out) override
    {
        Pos p;
        int r = store.locate(x, key_dt, key_ovf, &p);
        if (r <= 0)
            return r;
        PyObject* item = T::box(store.key_at(p), key_dt);
        if (item == nullptr)
            return -1;
        *out = item;
        return 1;
    }

    Store store;

protected:
    SetImplBase(const SetImplBase& o)
        : SetLikeImpl(o.col_kind, o.key_dt, o.key_ovf, o.value_dt, o.value_ovf), store(o.store)
    {
    }
};
