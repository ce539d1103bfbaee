// Hashed maps with object keys and their cached hashes.
#include "maps/hash_map_impl.hpp"
#include "maps/map_factory.hpp"

template MapLikeImpl* new_hash_map_with_key<HashedObjectTraits>(Dt, Ovf, Dt, Ovf);
