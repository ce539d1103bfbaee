// The sorted maps: a B+ tree from key codes or objects ordered by "<" to
// value codes or objects.
#pragma once
#include "maps/map_impl.hpp"
#include "module/sorted_store.hpp"

// The sorted maps with key traits K, for every value dtype.
template <class K>
MapLikeImpl* new_sorted_map_with_key(Dt key_dt, Ovf key_ovf, Dt value_dt, Ovf value_ovf)
{
    return new_map_over<SortedStore, K>(ColKind::map, key_dt, key_ovf, value_dt, value_ovf);
}
