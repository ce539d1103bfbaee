// Hashed maps with 16-bit key codes.
#include "maps/hash_map_impl.hpp"
#include "maps/map_factory.hpp"

template MapLikeImpl* new_hash_map_with_key<Canon16Traits>(Dt, Ovf, Dt, Ovf);
