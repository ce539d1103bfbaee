// The set factory: the one translation unit that instantiates the set
// template, once per store and traits class.
#include "module/dispatch.hpp"
#include "module/hash_store.hpp"
#include "module/sorted_store.hpp"
#include "sets/set_impl.hpp"

SetLikeImpl* new_set_impl(ColKind kind, Dt dt, Ovf ovf)
{
    if (kind == ColKind::set)
        return vyx_with_traits<ObjectTraits>(dt, [&](auto t) -> SetLikeImpl* {
            return new SetImpl<SortedStore<typename decltype(t)::type>>(kind, dt, ovf);
        });
    return vyx_with_traits<HashedObjectTraits>(
        dt, [&](auto t) -> SetLikeImpl* { return new SetImpl<HashStore<typename decltype(t)::type>>(kind, dt, ovf); });
}
