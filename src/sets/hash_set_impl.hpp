// The hashed set: a dense table of codes, or of objects with their cached
// hashes, iterated in the order of its dense array.
#pragma once
#include "module/hash_store.hpp"
#include "sets/set_impl.hpp"

template <class T>
class HashSetImpl final : public SetImplBase<HashSetImpl<T>, HashStore<T>> {
    using Base = SetImplBase<HashSetImpl<T>, HashStore<T>>;

public:
    HashSetImpl(Dt dt, Ovf ovf) noexcept : Base(ColKind::unordered_set, dt, ovf) {}
    HashSetImpl(const HashSetImpl&) = default;
};
