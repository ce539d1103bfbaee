// The sorted set: a B+ tree of codes, or of object references ordered by "<".
#pragma once
#include "module/sorted_store.hpp"
#include "sets/set_impl.hpp"

template <class T>
class SortedSetImpl final : public SetImplBase<SortedSetImpl<T>, SortedStore<T>> {
    using Base = SetImplBase<SortedSetImpl<T>, SortedStore<T>>;

public:
    SortedSetImpl(Dt dt, Ovf ovf) noexcept : Base(ColKind::set, dt, ovf) {}
    SortedSetImpl(const SortedSetImpl&) = default;
};
