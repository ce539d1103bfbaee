// The map factory: chooses the family and the key traits; the value traits
// are chosen in the translation unit of that family and key.
#include "maps/map_factory.hpp"
#include "module/dispatch.hpp"

MapLikeImpl* new_map_impl(ColKind kind, Dt key_dt, Ovf key_ovf, Dt value_dt, Ovf value_ovf)
{
    if (kind == ColKind::map)
        return vyx_with_traits<ObjectTraits>(key_dt, [&](auto k) {
            return new_sorted_map_with_key<typename decltype(k)::type>(key_dt, key_ovf, value_dt, value_ovf);
        });
    return vyx_with_traits<HashedObjectTraits>(key_dt, [&](auto k) {
        return new_hash_map_with_key<typename decltype(k)::type>(key_dt, key_ovf, value_dt, value_ovf);
    });
}
