// Sorted maps with object keys.
#include "maps/map_factory.hpp"
#include "maps/sorted_map_impl.hpp"

template MapLikeImpl* new_sorted_map_with_key<ObjectTraits>(Dt, Ovf, Dt, Ovf);
