// Sorted maps with 16-bit key codes.
#include "maps/map_factory.hpp"
#include "maps/sorted_map_impl.hpp"

template MapLikeImpl* new_sorted_map_with_key<Canon16Traits>(Dt, Ovf, Dt, Ovf);
