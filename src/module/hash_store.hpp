// The hashed family's store: a dense table of keys (and, for maps, values)
// that owns the references of what it holds.  Hashed sets (V = void) and
// hashed maps (V = the value traits) are thin classes over it.
//
// Positions are indexes into the dense array: first() is 0, end() the
// size.  Erasing moves the last entry into the hole; iterators compare
// their index with the current size, so growth never invalidates them.
#pragma once
#include <algorithm>

#include "dense/dense.hpp"
#include "module/pymem_allocator.hpp"
#include "module/store_refs.hpp"

template <class T, class V>
using DenseTable
    = dense::table<typename T::Key, stored_t<V>, typename T::Hash, typename T::Eq, PyMemAllocator<typename T::Key>>;

template <class Table>
struct TableOps {
    using Pos = std::size_t;
    static Pos first(const Table&) noexcept { return 0; }
    static Pos end(const Table& t) noexcept { return t.size(); }
    static Pos next(const Table&, Pos i) noexcept { return i + 1; }
    static const auto& key_at(const Table& t, Pos i) noexcept { return t.key_at(i); }
    static auto& value_at(Table& t, Pos i) noexcept { return t.value_at(i); }
    static const auto& value_at(const Table& t, Pos i) noexcept { return t.value_at(i); }
    static Pos find(const Table& t, const typename Table::key_type& k)
    {
        Pos i = t.find(k);
        return i == Table::npos ? t.size() : i;
    }
    // The table cuts the request at its entry limit.
    static void reserve_extra(Table& t, std::size_t n) { t.reserve(t.size() + std::min(n, Table::max_size())); }
};

template <class Store>
class HashWalk;

template <class T, class V = void>
class HashStore : public StoreRefs<T, V, DenseTable<T, V>, TableOps<DenseTable<T, V>>> {
    using Base = StoreRefs<T, V, DenseTable<T, V>, TableOps<DenseTable<T, V>>>;
    using Table = DenseTable<T, V>;

public:
    using Key = typename Base::Key;
    using Pos = typename Base::Pos;
    // Whether a walk follows the key order (and may start from a bound).
    static constexpr bool ordered = false;
    using Walk = HashWalk<HashStore>;

    // Removes entry i (the last entry moves into its place), its references
    // to the bin; cannot fail for a Bin that holds nothing yet.
    void erase(Pos i, Bin& bin)
    {
        this->release_at(i, bin);
        this->raw_.erase_at(i);
    }

    // Removes the entry with key k as erase does, found and erased in one
    // search of the table: 1, or 0 when k is absent.  Cannot fail for a Bin
    // that holds nothing yet; a throwing Eq leaves the store as it was.
    int erase_key(const Key& k, Bin& bin)
    {
        typename Table::value_type gone;
        if (!this->raw_.erase(k, &gone))
            return 0;
        if constexpr (Base::is_map) {
            T::release(gone.first, bin);
            V::release(gone.second, bin);
        } else {
            T::release(gone, bin);
        }
        return 1;
    }

    // Every entry of this store looked up in o; 1 equal, 0 not.
    int equals(const HashStore& o) const
    {
        if (o.size() != this->size())
            return 0;
        for (Pos i = 0; i < this->size(); i++) {
            Pos j = o.find(this->key_at(i));
            if (j == o.end())
                return 0;
            if constexpr (Base::is_map) {
                if (!V::same(this->value_at(i), o.value_at(j)))
                    return 0;
            }
        }
        return 1;
    }
};

// The walk of a hashed iterator: an index compared with the current size.
template <class Store>
class HashWalk {
public:
    HashWalk(const Store* store, IterKind kind, Dt key_dt, Dt value_dt) noexcept
        : store_(store), kind_(kind), key_dt_(key_dt), value_dt_(value_dt)
    {
    }

    int next(PyObject** out) noexcept
    {
        if (pos_ >= store_->size())
            return 0;
        PyObject* item = store_->box_at(pos_, kind_, key_dt_, value_dt_);
        if (item == nullptr)
            return -1;
        pos_++;
        *out = item;
        return 1;
    }

private:
    const Store* store_;
    std::size_t pos_ = 0;
    IterKind kind_;
    Dt key_dt_;
    Dt value_dt_;
};
