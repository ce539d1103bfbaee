// The vector factory: the one translation unit that instantiates the
// vector template, once per traits class.
#include "module/dispatch.hpp"
#include "vector/vector_slices.hpp"
#include "vector/vector_sort_impl.hpp"

VecLikeImpl* new_vec_impl(Dt dt, Ovf ovf)
{
    return vyx_with_traits<ObjectTraits>(
        dt, [&]<class Tag>(Tag) -> VecLikeImpl* { return new VectorImpl<typename Tag::type>(dt, ovf); });
}
