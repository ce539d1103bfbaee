// What both map families share, written once over a store adapter
// (SortedStore or HashStore with value traits): the keyed operations.
// Derived is the concrete class; it supplies pop_pos(), the entry that
// popitem takes.
#pragma once
#include "maps/map_like_impl.hpp"
#include "module/store_impl.hpp"

template <class Derived, class Store>
class MapImplBase : public StoreImpl<Derived, Store, MapLikeImpl> {
    using Base = StoreImpl<Derived, Store, MapLikeImpl>;

public:
    using K = typename Store::KeyTraits;
    using V = typename Store::ValueTraits;
    using Key = typename Store::Key;
    using Val = typename Store::Val;
    using Pos = typename Store::Pos;
    using Base::key_dt;
    using Base::key_ovf;
    using Base::mod_count;
    using Base::store;
    using Base::value_dt;
    using Base::value_ovf;

    MapImplBase(ColKind kind, Dt kdt, Ovf kovf, Dt vdt, Ovf vovf) noexcept : Base(kind, kdt, kovf, vdt, vovf) {}

    int contains_(PyObject* key) override
    {
        Pos p;
        return store.locate(key, key_dt, key_ovf, &p);
    }

    int lookup(PyObject* key, PyObject** out) override
    {
        Pos p;
        int r = store.locate(key, key_dt, key_ovf, &p);
        if (r <= 0)
            return r;
        return hand_out(V::box(store.value_at(p), value_dt), out);
    }

    int assign(PyObject* key, PyObject* value, Bin& bin) override
    {
        Key k;
        Val v;
        if (!convert(key, value, &k, &v))
            return -1;
        place(k, v, bin);
        return 0;
    }

    int assign_batch(const MapBatch& batch, Bin& bin) override
    {
        prepare_batch(batch.n, bin);
        for (std::size_t i = 0; i < batch.n; i++) {
            if (MapImplBase::assign(batch.key(i), batch.value(i), bin) < 0)
                return -1;
        }
        return 0;
    }

    int remove_(PyObject* key, PyObject** out, Bin& bin) override
    {
        if (out == nullptr)
            return this->discard_key(key, bin);
        Pos p;
        int r = store.locate(key, key_dt, key_ovf, &p);
        if (r <= 0)
            return r;
        // The caller's value is made before anything is removed.
        PyObject* value = V::box(store.value_at(p), value_dt);
        if (value == nullptr)
            return -1;
        store.erase(p, bin);
        mod_count++;
        *out = value;
        return 1;
    }

    int pop_item(PyObject** key_out, PyObject** value_out, Bin& bin) override
    {
        if (store.empty())
            return 0;
        Pos p = static_cast<const Derived*>(this)->pop_pos();
        PyObject* k = K::box(store.key_at(p), key_dt);
        if (k == nullptr)
            return -1;
        PyObject* v = V::box(store.value_at(p), value_dt);
        if (v == nullptr) {
            Py_DECREF(k);
            return -1;
        }
        store.erase(p, bin);
        mod_count++;
        *key_out = k;
        *value_out = v;
        return 1;
    }

    int set_default(PyObject* key, PyObject* dflt, PyObject** out) override
    {
        Key k;
        if (!K::unbox(key, key_dt, key_ovf, &k))
            return -1;
        Pos p = store.find(k);
        if (p == store.end()) {
            // The default is converted only for an absent key.
            Val v;
            if (!V::unbox(dflt, value_dt, value_ovf, &v))
                return -1;
            auto [q, inserted] = store.insert(k, v);
            if (inserted)
                mod_count++;
            p = q;
        }
        // An entry inserted above stays when making the value fails.
        if (hand_out(V::box(store.value_at(p), value_dt), out) < 0)
            return -1;
        return 0;
    }

protected:
    MapImplBase(const MapImplBase&) = default;

    // Both conversions come before the store is touched, the key's first.
    bool convert(PyObject* key, PyObject* value, Key* k, Val* v) const noexcept
    {
        return K::unbox(key, key_dt, key_ovf, k) && V::unbox(value, value_dt, value_ovf, v);
    }

    // The store's part of assign, for converted codes.
    void place(const Key& k, const Val& v, Bin& bin)
    {
        auto [p, inserted] = store.insert(k, v);
        if (inserted)
            mod_count++;
        else
            store.replace_value(p, v, bin);
    }

    // One reservation for n pairs, and room for the values they replace.
    void prepare_batch(std::size_t n, Bin& bin)
    {
        store.reserve_extra(n);
        V::release_room(bin, n);
    }

private:
    static int hand_out(PyObject* obj, PyObject** out) noexcept
    {
        if (obj == nullptr)
            return -1;
        *out = obj;
        return 1;
    }
};
