// The sorted set: a B+ tree of codes, or of object references ordered by "<".
#pragma once
#include "module/sorted_store.hpp"
#include "sets/set_impl.hpp"

template <class T>
using SortedSetIter = StampedIter<SortedWalk<SortedStore<T>>>;

template <class T>
class SortedSetImpl final : public SetImplBase<SortedSetImpl<T>, SortedStore<T>> {
    using Base = SetImplBase<SortedSetImpl<T>, SortedStore<T>>;

public:
    SortedSetImpl(Dt dt, Ovf ovf) noexcept : Base(ColKind::set, dt, ovf) {}
    SortedSetImpl(const SortedSetImpl&) = default;

    AnyIter* make_iter(IterKind, bool reverse) override
    {
        auto& s = this->store;
        return new SortedSetIter<T>(
            this, &s, reverse ? s.end() : s.first(), reverse, IterKind::keys, this->key_dt, this->key_dt);
    }

    AnyIter* make_iter_from(IterKind, bool reverse, PyObject* base) override
    {
        typename T::Key k;
        if (!T::unbox(base, this->key_dt, this->key_ovf, &k))
            return nullptr;
        auto& s = this->store;
        return new SortedSetIter<T>(this, &s, s.bound(k, reverse), reverse, IterKind::keys, this->key_dt, this->key_dt);
    }
};
