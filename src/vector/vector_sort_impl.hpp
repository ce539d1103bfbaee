// The vector store's sort_: the array sorted in place by VecSort, which
// leaves it as it was when a comparison fails.
#pragma once
#include "vector/vector_impl.hpp"
#include "vector/vector_sort.hpp"

template <class T>
int VectorImpl<T>::sort_(bool reverse)
{
    if (elems.size() < 2)
        return 0;
    if (VecSort<T>::sort(elems.data(), elems.size(), reverse) < 0)
        return -1;
    mod_count++;
    return 1;
}
