// Both set families, written once over a store adapter: the sorted set
// over SortedStore (a B+ tree of codes, or of object references ordered by
// "<"), the hashed set over HashStore (a dense table of codes, or of
// objects with their cached hashes, iterated in the order of its dense
// array).  The store owns every difference between them.
#pragma once
#include "module/store_impl.hpp"
#include "sets/set_like_impl.hpp"

template <class Store>
class SetImpl final : public StoreImpl<SetImpl<Store>, Store, SetLikeImpl> {
    using Base = StoreImpl<SetImpl<Store>, Store, SetLikeImpl>;

public:
    using T = typename Store::KeyTraits;
    using Key = typename Store::Key;
    using Pos = typename Store::Pos;
    using Base::key_dt;
    using Base::key_ovf;
    using Base::mod_count;
    using Base::store;

    SetImpl(ColKind kind, Dt dt, Ovf ovf) noexcept : Base(kind, dt, ovf, dt, ovf) {}
    SetImpl(const SetImpl&) = default;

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

    int discard_(PyObject* x, Bin& bin) override { return this->discard_key(x, bin); }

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
};
