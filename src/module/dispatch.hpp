// From a dtype to the traits class of its code width: the one switch over
// Dt that picks a class, through which every factory instantiates.
#pragma once
#include "module/traits.hpp"

template <class T>
struct TraitsTag {
    using type = T;
};

// f(TraitsTag<T>{}) for the traits of dt: the code width of a numeric kind,
// or ObjT for objects (ObjectTraits, or HashedObjectTraits for hashed keys).
template <class ObjT, class F>
inline decltype(auto) vyx_with_traits(Dt dt, F&& f)
{
    switch (dt) {
    case Dt::uint64:
    case Dt::int64:
    case Dt::float64:
        return f(TraitsTag<Canon64Traits>{});
    case Dt::int32:
    case Dt::float32:
        return f(TraitsTag<Canon32Traits>{});
    case Dt::int16:
        return f(TraitsTag<Canon16Traits>{});
    case Dt::object:
        return f(TraitsTag<ObjT>{});
    }
    vyx_unknown_kind();
}
