// Both map families, written once over a store adapter with value traits:
// the sorted map over SortedStore (a B+ tree from key codes or objects
// ordered by "<" to value codes or objects), the hashed map over HashStore
// (a dense table of entries, iterated in dense order).  Where they differ
// (popitem's entry, the sorted batch) the store's ordered flag decides.
#pragma once
#include <algorithm>
#include <type_traits>
#include <vector>

#include "maps/map_like_impl.hpp"
#include "module/dispatch.hpp"
#include "module/store_impl.hpp"
#include "module/traits.hpp"

template <class Store>
class MapImpl final : public StoreImpl<MapImpl<Store>, Store, MapLikeImpl> {
    using Base = StoreImpl<MapImpl<Store>, Store, MapLikeImpl>;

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

    MapImpl(ColKind kind, Dt kdt, Ovf kovf, Dt vdt, Ovf vovf) noexcept : Base(kind, kdt, kovf, vdt, vovf) {}
    MapImpl(const MapImpl&) = default;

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

    // Into an empty sorted map with numeric keys, the batch is converted
    // first, then sorted and appended: no descent per key, full leaves.
    int assign_batch(const MapBatch& batch, Bin& bin) override
    {
        if constexpr (Store::ordered && !std::is_same_v<K, ObjectTraits>) {
            if (store.empty() && batch.n >= bulk_min) {
                if (int r = assign_sorted(batch, bin); r != 0)
                    return r < 0 ? -1 : 0;
            }
        }
        prepare_batch(batch.n, bin);
        for (std::size_t i = 0; i < batch.n; i++) {
            if (MapImpl::assign(batch.key(i), batch.value(i), bin) < 0)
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
        Pos p = pop_pos();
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

private:
    // popitem's entry: the greatest key (sorted), or dense position 0, into
    // which the last entry then moves (hashed).
    Pos pop_pos() const noexcept
    {
        if constexpr (Store::ordered)
            return store.last();
        else
            return store.first();
    }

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

    static int hand_out(PyObject* obj, PyObject** out) noexcept
    {
        if (obj == nullptr)
            return -1;
        *out = obj;
        return 1;
    }

    // Below this the ordered path is as fast.
    static constexpr std::size_t bulk_min = 16;

    struct Entry {
        Key k;
        Val v;
        std::size_t i;  // place in the batch
    };

    // The sorted batch (ordered stores with numeric keys): 1 done, -1 error
    // (the pairs before the failing one assigned), 0 not taken (no room for
    // the entries; nothing done).
    int assign_sorted(const MapBatch& batch, Bin& bin)
    {
        std::vector<Entry, PyMemAllocator<Entry>> es;
        try {
            es.reserve(batch.n);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        prepare_batch(batch.n, bin);
        // Strictly in order; the first failure ends the batch there and its
        // error waits until the pairs before it are stored.
        PyObject* err = nullptr;
        for (std::size_t i = 0; i < batch.n; i++) {
            Entry e{{}, {}, i};
            if (!convert(batch.key(i), batch.value(i), &e.k, &e.v)) {
                err = PyErr_GetRaisedException();
                break;
            }
            es.push_back(e);
        }
        // By key, equal keys in batch order, so that the last one wins.
        std::sort(
            es.begin(), es.end(), [](const Entry& a, const Entry& b) { return a.k != b.k ? a.k < b.k : a.i < b.i; });
        try {
            store.fill_empty(es);
            mod_count += store.size();
        } catch (const std::bad_alloc&) {
            // The store is empty again: the pairs in batch order, as the
            // ordered path stores them, so that a failure keeps a prefix.
            std::sort(es.begin(), es.end(), [](const Entry& a, const Entry& b) { return a.i < b.i; });
            try {
                for (const Entry& e : es)
                    place(e.k, e.v, bin);
            } catch (...) {
                // Released after the lock.  The bin has room: numeric values
                // push nothing, object values have room for every pair.
                bin.push(err);
                throw;
            }
        }
        if (err != nullptr) {
            PyErr_SetRaisedException(err);
            return -1;
        }
        return 1;
    }
};

// The maps of kind over Store with key traits K, for every value dtype.
template <template <class, class> class Store, class K>
MapLikeImpl* new_map_over(ColKind kind, Dt key_dt, Ovf key_ovf, Dt value_dt, Ovf value_ovf)
{
    return vyx_with_traits<ObjectTraits>(value_dt, [&](auto v) -> MapLikeImpl* {
        return new MapImpl<Store<K, typename decltype(v)::type>>(kind, key_dt, key_ovf, value_dt, value_ovf);
    });
}
