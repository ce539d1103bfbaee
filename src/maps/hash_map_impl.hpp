// The hashed map: a dense table of entries (key code or object with its
// cached hash, value code or object), iterated in dense order.
#pragma once
#include "maps/map_impl.hpp"
#include "module/dispatch.hpp"
#include "module/hash_store.hpp"

template <class K, class V>
class HashMapImpl final : public MapImplBase<HashMapImpl<K, V>, HashStore<K, V>> {
    using Base = MapImplBase<HashMapImpl<K, V>, HashStore<K, V>>;

public:
    HashMapImpl(Dt key_dt, Ovf key_ovf, Dt value_dt, Ovf value_ovf) noexcept
        : Base(ColKind::unordered_map, key_dt, key_ovf, value_dt, value_ovf)
    {
    }
    HashMapImpl(const HashMapImpl&) = default;

    // popitem takes dense position 0; the last entry moves there.
    typename Base::Pos pop_pos() const noexcept { return this->store.first(); }
};

// The hashed maps with key traits K, for every value dtype.
template <class K>
MapLikeImpl* new_hash_map_with_key(Dt key_dt, Ovf key_ovf, Dt value_dt, Ovf value_ovf)
{
    return vyx_with_traits<ObjectTraits>(value_dt, [&](auto v) -> MapLikeImpl* {
        return new HashMapImpl<K, typename decltype(v)::type>(key_dt, key_ovf, value_dt, value_ovf);
    });
}
