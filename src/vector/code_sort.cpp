// The in-place code sort: Highway's vectorised quicksort when the build
// found it, else std::sort.  Both allocate nothing.
#include "vector/vector_sort.hpp"

#if VYX_HAVE_HWY
#include <hwy/contrib/sort/vqsort.h>
#else
#include <algorithm>
#include <functional>
#endif

namespace {

template <class K>
void sort_codes(K* keys, std::size_t n, bool reverse) noexcept
{
#if VYX_HAVE_HWY
    if (reverse)
        hwy::VQSort(keys, n, hwy::SortDescending());
    else
        hwy::VQSort(keys, n, hwy::SortAscending());
#else
    if (reverse)
        std::sort(keys, keys + n, std::greater<K>());
    else
        std::sort(keys, keys + n);
#endif
}

}  // namespace

void vec_sort_codes(std::uint64_t* keys, std::size_t n, bool reverse) noexcept { sort_codes(keys, n, reverse); }
void vec_sort_codes(std::uint32_t* keys, std::size_t n, bool reverse) noexcept { sort_codes(keys, n, reverse); }
void vec_sort_codes(std::uint16_t* keys, std::size_t n, bool reverse) noexcept { sort_codes(keys, n, reverse); }
