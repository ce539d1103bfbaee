// The map factories per family and key traits.  Each is instantiated in a
// translation unit of its own, so the 32 map classes build in parallel.
#pragma once
#include "maps/map_like_impl.hpp"
#include "module/traits.hpp"

template <class K>
MapLikeImpl* new_sorted_map_with_key(Dt key_dt, Ovf key_ovf, Dt value_dt, Ovf value_ovf);
template <class K>
MapLikeImpl* new_hash_map_with_key(Dt key_dt, Ovf key_ovf, Dt value_dt, Ovf value_ovf);

extern template MapLikeImpl* new_sorted_map_with_key<Canon64Traits>(Dt, Ovf, Dt, Ovf);
extern template MapLikeImpl* new_sorted_map_with_key<Canon32Traits>(Dt, Ovf, Dt, Ovf);
extern template MapLikeImpl* new_sorted_map_with_key<Canon16Traits>(Dt, Ovf, Dt, Ovf);
extern template MapLikeImpl* new_sorted_map_with_key<ObjectTraits>(Dt, Ovf, Dt, Ovf);
extern template MapLikeImpl* new_hash_map_with_key<Canon64Traits>(Dt, Ovf, Dt, Ovf);
extern template MapLikeImpl* new_hash_map_with_key<Canon32Traits>(Dt, Ovf, Dt, Ovf);
extern template MapLikeImpl* new_hash_map_with_key<Canon16Traits>(Dt, Ovf, Dt, Ovf);
extern template MapLikeImpl* new_hash_map_with_key<HashedObjectTraits>(Dt, Ovf, Dt, Ovf);
