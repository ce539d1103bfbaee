// The set factory: the one translation unit that instantiates the set
// templates, once per traits class.
#include "sets/hash_set_impl.hpp"
#include "sets/sorted_set_impl.hpp"

SetLikeImpl* new_set_impl(ColKind kind, Dt dt, Ovf ovf)
{
    if (kind == ColKind::set) {
        switch (dt) {
        case Dt::int32:
        case Dt::float32:
            return new SortedSetImpl<Canon32Traits>(dt, ovf);
        case Dt::int16:
            return new SortedSetImpl<Canon16Traits>(dt, ovf);
        case Dt::object:
            return new SortedSetImpl<ObjectTraits>(dt, ovf);
        default:
            return new SortedSetImpl<Canon64Traits>(dt, ovf);
        }
    }
    switch (dt) {
    case Dt::int32:
    case Dt::float32:
        return new HashSetImpl<Canon32Traits>(dt, ovf);
    case Dt::int16:
        return new HashSetImpl<Canon16Traits>(dt, ovf);
    case Dt::object:
        return new HashSetImpl<HashedObjectTraits>(dt, ovf);
    default:
        return new HashSetImpl<Canon64Traits>(dt, ovf);
    }
}
