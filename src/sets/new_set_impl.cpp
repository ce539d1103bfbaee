// The set factory: the one translation unit that instantiates the set
// templates, once per traits class.
#include "module/dispatch.hpp"
#include "sets/hash_set_impl.hpp"
#include "sets/sorted_set_impl.hpp"

SetLikeImpl* new_set_impl(ColKind kind, Dt dt, Ovf ovf)
{
    if (kind == ColKind::set)
        return vyx_with_traits<ObjectTraits>(
            dt, [&](auto t) -> SetLikeImpl* { return new SortedSetImpl<typename decltype(t)::type>(dt, ovf); });
    return vyx_with_traits<HashedObjectTraits>(
        dt, [&](auto t) -> SetLikeImpl* { return new HashSetImpl<typename decltype(t)::type>(dt, ovf); });
}
