// The hashed maps: a dense table of entries (key code or object with its
// cached hash, value code or object), iterated in dense order.
#pragma once
#include "maps/map_impl.hpp"
#include "module/dispatch.hpp"
#include "module/hash_store.hpp"

// The hashed maps with key traits K, for every value dtype.
template <class K>
MapLikeImpl* new_hash_map_with_key(Dt key_dt, Ovf key_ovf, Dt value_dt, Ovf value_ovf)
{
    return vyx_with_traits<ObjectTraits>(value_dt, [&](auto v) -> MapLikeImpl* {
        return new MapImpl<HashStore<K, typename decltype(v)::type>>(
            ColKind::unordered_map, key_dt, key_ovf, value_dt, value_ovf);
    });
}
