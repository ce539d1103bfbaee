// The sorted map: a B+ tree from key codes or objects ordered by "<" to
// value codes or objects.
#pragma once
#include <algorithm>
#include <type_traits>
#include <vector>

#include "maps/map_impl.hpp"
#include "module/dispatch.hpp"
#include "module/sorted_store.hpp"

template <class K, class V>
class SortedMapImpl final : public MapImplBase<SortedMapImpl<K, V>, SortedStore<K, V>> {
    using Base = MapImplBase<SortedMapImpl<K, V>, SortedStore<K, V>>;

public:
    SortedMapImpl(Dt key_dt, Ovf key_ovf, Dt value_dt, Ovf value_ovf) noexcept
        : Base(ColKind::map, key_dt, key_ovf, value_dt, value_ovf)
    {
    }
    SortedMapImpl(const SortedMapImpl&) = default;

    // Into an empty map with numeric keys, the batch is converted first, then
    // sorted and appended: no descent per key, full leaves.
    int assign_batch(const MapBatch& batch, Bin& bin) override
    {
        if constexpr (!std::is_same_v<K, ObjectTraits>) {
            if (this->store.empty() && batch.n >= bulk_min) {
                if (int r = assign_sorted(batch, bin); r != 0)
                    return r < 0 ? -1 : 0;
            }
        }
        return Base::assign_batch(batch, bin);
    }

    // popitem takes the greatest key.
    typename Base::Pos pop_pos() const noexcept { return this->store.prev(this->store.end()); }

private:
    using Key = typename Base::Key;
    using Val = typename Base::Val;
    // Below this the ordered path is as fast.
    static constexpr std::size_t bulk_min = 16;

    struct Entry {
        Key k;
        Val v;
        std::size_t i;  // place in the batch
    };

    // The sorted batch: 1 done, -1 error (the pairs before the failing one
    // assigned), 0 not taken (no room for the entries; nothing done).
    int assign_sorted(const MapBatch& batch, Bin& bin)
    {
        std::vector<Entry, PyMemAllocator<Entry>> es;
        try {
            es.reserve(batch.n);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        this->prepare_batch(batch.n, bin);
        // Strictly in order; the first failure ends the batch there and its
        // error waits until the pairs before it are stored.
        PyObject* err = nullptr;
        for (std::size_t i = 0; i < batch.n; i++) {
            Entry e{{}, {}, i};
            if (!this->convert(batch.key(i), batch.value(i), &e.k, &e.v)) {
                err = PyErr_GetRaisedException();
                break;
            }
            es.push_back(e);
        }
        // By key, equal keys in batch order, so that the last one wins.
        std::sort(es.begin(), es.end(),
                  [](const Entry& a, const Entry& b) { return a.k != b.k ? a.k < b.k : a.i < b.i; });
        try {
            this->store.fill_empty(es);
            this->mod_count += this->store.size();
        } catch (const std::bad_alloc&) {
            // The store is empty again: the pairs in batch order, as the
            // ordered path stores them, so that a failure keeps a prefix.
            std::sort(es.begin(), es.end(), [](const Entry& a, const Entry& b) { return a.i < b.i; });
            try {
                for (const Entry& e : es)
                    this->place(e.k, e.v, bin);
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

// The sorted maps with key traits K, for every value dtype.
template <class K>
MapLikeImpl* new_sorted_map_with_key(Dt key_dt, Ovf key_ovf, Dt value_dt, Ovf value_ovf)
{
    return vyx_with_traits<ObjectTraits>(value_dt, [&](auto v) -> MapLikeImpl* {
        return new SortedMapImpl<K, typename decltype(v)::type>(key_dt, key_ovf, value_dt, value_ovf);
    });
}
