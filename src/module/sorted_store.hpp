// The sorted family's store: a B+ tree of keys (and, for maps, values) that
// owns the references of what it holds.  Sorted sets (V = void) and sorted
// maps (V = the value traits) are thin classes over it.
//
// Positions are the tree's: first() is the smallest entry, end() one past
// the greatest; next() and prev() walk the leaf chain.
#pragma once
#include "bptree/bptree.hpp"
#include "module/pymem_allocator.hpp"
#include "module/store_refs.hpp"

template <class T, class V>
using SortedTree = bptree::tree<typename T::Key, stored_t<V>, typename T::Less,
    bptree::default_traits<typename T::Key, stored_t<V>>, PyMemAllocator<typename T::Key>>;

template <class Tree>
struct TreeOps {
    using Pos = typename Tree::position;
    static Pos first(const Tree& t) noexcept { return t.begin_pos(); }
    static Pos end(const Tree& t) noexcept { return t.end_pos(); }
    static Pos next(const Tree&, Pos p) noexcept { return Tree::next(p); }
    static const auto& key_at(const Tree&, Pos p) noexcept { return Tree::key_at(p); }
    static auto& value_at(const Tree&, Pos p) noexcept { return Tree::value_at(p); }
    template <class K>
    static Pos find(const Tree& t, const K& k)
    {
        return t.find(k);
    }
    // Positions stay where they are: the tree grows node by node.
    static void reserve_extra(Tree&, std::size_t) noexcept {}
};

template <class Store>
class SortedWalk;

template <class T, class V = void>
class SortedStore : public StoreRefs<T, V, SortedTree<T, V>, TreeOps<SortedTree<T, V>>> {
    using Base = StoreRefs<T, V, SortedTree<T, V>, TreeOps<SortedTree<T, V>>>;
    using Tree = SortedTree<T, V>;

public:
    using Key = typename Base::Key;
    using Pos = typename Base::Pos;
    // Whether a walk follows the key order (and may start from a bound).
    static constexpr bool ordered = true;
    using Walk = SortedWalk<SortedStore>;

    static Pos prev(Pos p) noexcept { return Tree::prev(p); }
    // Where a walk from bound k starts: ascending at the first key not below
    // k, descending (it steps back before it yields) after the last key not
    // above k.
    Pos bound(const Key& k, bool reverse) const
    {
        return reverse ? this->raw_.upper_bound(k) : this->raw_.lower_bound(k);
    }
    // The entry with the greatest key; the store is not empty.
    Pos last() const noexcept { return prev(this->end()); }

    // Fills an empty store from entries (members k and, for maps, v) sorted
    // by key, equal keys in the order given: the last of them is stored.
    // No comparator call, so for keys whose order cannot fail.  All or
    // nothing: on bad_alloc the store is empty again and holds no reference.
    template <class Entries>
    void fill_empty(const Entries& es)
    {
        try {
            for (std::size_t j = 0; j < es.size(); j++) {
                if (j + 1 < es.size() && T::same(es[j + 1].k, es[j].k))
                    continue;
                if constexpr (Base::is_map)
                    this->raw_.append(es[j].k, es[j].v);
                else
                    this->raw_.append(es[j].k);
            }
        } catch (...) {
            this->raw_.clear();
            throw;
        }
        // The references are taken once nothing can fail any more.
        for (Pos p = this->first(); p != this->end(); p = this->next(p)) {
            T::take(this->key_at(p));
            if constexpr (Base::is_map)
                Base::ValueTraits::take(this->value_at(p));
        }
    }

    // Removes the entry at p (no comparisons), its references to the bin.
    // One entry fits the Bin's inline slots, so this cannot fail for a Bin
    // that holds nothing yet.
    void erase(Pos p, Bin& bin)
    {
        this->release_at(p, bin);
        this->raw_.erase(p);
    }

    // Removes the entry with key k as erase does: 1, or 0 when k is absent.
    int erase_key(const Key& k, Bin& bin)
    {
        Pos p = this->find(k);
        if (p == this->end())
            return 0;
        erase(p, bin);
        return 1;
    }

    // Both walked in step: keys first, then values; 1 equal, 0 not.
    int equals(const SortedStore& o) const
    {
        if (o.size() != this->size())
            return 0;
        for (Pos a = this->first(), b = o.first(); a != this->end(); a = this->next(a), b = o.next(b)) {
            if (!T::same(this->key_at(a), o.key_at(b)))
                return 0;
            if constexpr (Base::is_map) {
                if (!V::same(this->value_at(a), o.value_at(b)))
                    return 0;
            }
        }
        return 1;
    }
};

// The walk of a sorted iterator: ascending yields then steps, descending
// steps back then yields; a failed yield leaves the position, so the next
// call tries the same entry again.
template <class Store>
class SortedWalk {
public:
    using Pos = typename Store::Pos;
    SortedWalk(const Store* store, Pos pos, bool reverse, IterKind kind, Dt key_dt, Dt value_dt) noexcept
        : store_(store), pos_(pos), reverse_(reverse), kind_(kind), key_dt_(key_dt), value_dt_(value_dt)
    {
    }

    int next(PyObject** out) noexcept
    {
        if (!reverse_) {
            if (pos_ == store_->end())
                return 0;
            PyObject* item = store_->box_at(pos_, kind_, key_dt_, value_dt_);
            if (item == nullptr)
                return -1;
            pos_ = store_->next(pos_);
            *out = item;
            return 1;
        }
        if (pos_ == store_->first())
            return 0;
        Pos p = Store::prev(pos_);
        PyObject* item = store_->box_at(p, kind_, key_dt_, value_dt_);
        if (item == nullptr)
            return -1;
        pos_ = p;
        *out = item;
        return 1;
    }

private:
    const Store* store_;
    Pos pos_;
    bool reverse_;
    IterKind kind_;
    Dt key_dt_;
    Dt value_dt_;
};
