// The sorted map: a B+ tree from key codes or objects ordered by "<" to
// value codes or objects.
#pragma once
#include "maps/map_impl.hpp"
#include "module/dispatch.hpp"
#include "module/sorted_store.hpp"

template <class K, class V>
using SortedMapIter = StampedIter<SortedWalk<SortedStore<K, V>>>;

template <class K, class V>
class SortedMapImpl final : public MapImplBase<SortedMapImpl<K, V>, SortedStore<K, V>> {
    using Base = MapImplBase<SortedMapImpl<K, V>, SortedStore<K, V>>;

public:
    SortedMapImpl(Dt key_dt, Ovf key_ovf, Dt value_dt, Ovf value_ovf) noexcept
        : Base(ColKind::map, key_dt, key_ovf, value_dt, value_ovf)
    {
    }
    SortedMapImpl(const SortedMapImpl&) = default;

    // popitem takes the greatest key.
    typename Base::Pos pop_pos() const noexcept { return this->store.prev(this->store.end()); }

    AnyIter* make_iter(IterKind kind, bool reverse) override
    {
        auto& s = this->store;
        return new SortedMapIter<K, V>(this, &s, reverse ? s.end() : s.first(), reverse, kind, this->key_dt,
                                       this->value_dt);
    }

    // The bound converts strictly, as a key being stored does.
    AnyIter* make_iter_from(IterKind kind, bool reverse, PyObject* base) override
    {
        typename K::Key k;
        if (!K::unbox(base, this->key_dt, this->key_ovf, &k))
            return nullptr;
        auto& s = this->store;
        return new SortedMapIter<K, V>(this, &s, s.bound(k, reverse), reverse, kind, this->key_dt, this->value_dt);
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
