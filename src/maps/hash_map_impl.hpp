// The hashed maps: a dense table of entries (key code or object with its
// cached hash, value code or object), iterated in dense order.
#pragma once
#include "maps/map_impl.hpp"
#include "module/hash_store.hpp"

// The hashed maps with key traits K, for every value dtype.
template <class K>
MapLikeImpl* new_hash_map_with_key(Dt key_dt, Ovf key_ovf, Dt value_dt, Ovf value_ovf)
{
    return new_map_over<HashStore, K>(ColKind::unordered_map, key_dt, key_ovf, value_dt, value_ovf);
}
