// The sorted family's store: a B+ tree of keys (and, for maps, values) that
// owns the references of what it holds.  Sorted sets (V = void) and sorted
// maps (V = the value traits) are thin classes over it.
//
// Positions are the tree's: first() is the smallest entry, end() one past
// the greatest; next() and prev() walk the leaf chain.
#pragma once
#include <type_traits>
#include <utility>

#include "bptree/bptree.hpp"
#include "module/col_iter_frame.hpp"
#include "module/pymem_allocator.hpp"
#include "module/traits.hpp"

template <class T, class V = void>
class SortedStore {
public:
    using KeyTraits = T;
    using ValueTraits = V;
    using Key = typename T::Key;
    using Val = stored_t<V>;
    static constexpr bool is_map = !std::is_void_v<V>;
    // Stands in for Val in signatures a set never enables.
    using ValArg = std::conditional_t<is_map, Val, char>;
    static constexpr bool ordered = true;
    using Tree = bptree::tree<Key, Val, typename T::Less, bptree::default_traits<Key, Val>, PyMemAllocator<Key>>;
    using Pos = typename Tree::position;

    SortedStore() noexcept = default;
    // Copies the structure as a whole, then takes the references.
    SortedStore(const SortedStore& o) : tree_(o.tree_)
    {
        for (Pos p = first(); p != end(); p = next(p))
            take_at(p);
    }
    SortedStore& operator=(const SortedStore&) = delete;
    ~SortedStore()
    {
        for (Pos p = first(); p != end(); p = next(p)) {
            T::drop(key_at(p));
            if constexpr (is_map)
                V::drop(value_at(p));
        }
    }

    std::size_t size() const noexcept { return tree_.size(); }
    bool empty() const noexcept { return tree_.empty(); }
    Pos first() const noexcept { return tree_.begin_pos(); }
    Pos end() const noexcept { return tree_.end_pos(); }
    static Pos next(Pos p) noexcept { return Tree::next(p); }
    static Pos prev(Pos p) noexcept { return Tree::prev(p); }
    static const Key& key_at(Pos p) noexcept { return Tree::key_at(p); }
    static auto& value_at(Pos p) noexcept requires is_map { return Tree::value_at(p); }

    Pos find(const Key& k) const { return tree_.find(k); }
    Pos lower_bound(const Key& k) const { return tree_.lower_bound(k); }
    Pos upper_bound(const Key& k) const { return tree_.upper_bound(k); }
    // Where a walk from bound k starts: ascending at the first key not below
    // k, descending (it steps back before it yields) after the last key not
    // above k.
    Pos bound(const Key& k, bool reverse) const { return reverse ? upper_bound(k) : lower_bound(k); }
    // Positions stay where they are: the tree grows node by node.
    void reserve_extra(std::size_t) noexcept {}

    // Stores k when absent, taking its reference; the position of the entry
    // with key k and whether it is new.
    std::pair<Pos, bool> insert(const Key& k) requires(!is_map)
    {
        auto r = tree_.insert(k);
        if (r.second)
            T::take(k);
        return r;
    }
    // Stores (k, v) when k is absent, taking both references; a present key
    // keeps its stored key and value.
    std::pair<Pos, bool> insert(const Key& k, const ValArg& v) requires is_map
    {
        auto r = tree_.insert(k, v);
        if (r.second) {
            T::take(k);
            V::take(v);
        }
        return r;
    }
    // Gives the entry's value to the bin and stores v in its place.
    static void replace_value(Pos p, const ValArg& v, Bin& bin) requires is_map
    {
        V::release(value_at(p), bin);
        V::take(v);
        value_at(p) = v;
    }

    // Removes the entry at p (no comparisons), its references to the bin.
    // One entry fits the Bin's inline slots, so this cannot fail for a Bin
    // that holds nothing yet.
    void erase(Pos p, Bin& bin)
    {
        T::release(key_at(p), bin);
        if constexpr (is_map)
            V::release(value_at(p), bin);
        tree_.erase(p);
    }

    int traverse(visitproc visit, void* arg) const
    {
        for (Pos p = first(); p != end(); p = next(p)) {
            if (int r = T::visit(key_at(p), visit, arg))
                return r;
            if constexpr (is_map) {
                if (int r = V::visit(value_at(p), visit, arg))
                    return r;
            }
        }
        return 0;
    }

    // Empties the store into bin; the room is made before anything changes.
    void clear_collect(Bin& bin)
    {
        T::release_room(bin, size());
        if constexpr (is_map)
            V::release_room(bin, size());
        for (Pos p = first(); p != end(); p = next(p)) {
            T::release(key_at(p), bin);
            if constexpr (is_map)
                V::release(value_at(p), bin);
        }
        tree_.clear();
    }

    // Both walked in step: keys first, then values; 1 equal, 0 not.
    int equals(const SortedStore& o) const
    {
        if (o.size() != size())
            return 0;
        for (Pos a = first(), b = o.first(); a != end(); a = next(a), b = next(b)) {
            if (!T::same(key_at(a), key_at(b)))
                return 0;
            if constexpr (is_map) {
                if (!V::same(value_at(a), value_at(b)))
                    return 0;
            }
        }
        return 1;
    }

    // Inserts every entry of src (not this store) in ascending order; a
    // present key keeps its stored key and, for maps, takes src's value.
    // True when anything was inserted, also when it throws midway.
    void merge_from(const SortedStore& src, Bin& bin, bool& inserted)
    {
        if constexpr (is_map)
            V::release_room(bin, src.size());
        for (Pos p = src.first(); p != src.end(); p = next(p)) {
            if constexpr (is_map) {
                auto r = insert(key_at(p), value_at(p));
                if (r.second)
                    inserted = true;
                else
                    replace_value(r.first, value_at(p), bin);
            } else if (insert(key_at(p)).second) {
                inserted = true;
            }
        }
    }

    // The key, value or pair at p; null with an error set.
    PyObject* box_at(Pos p, IterKind kind, Dt key_dt, Dt value_dt) const noexcept
    {
        return col_yield(
            kind, [&] { return T::box(key_at(p), key_dt); },
            [&]() -> PyObject* {
                if constexpr (is_map)
                    return V::box(value_at(p), value_dt);
                else
                    return T::box(key_at(p), key_dt);
            });
    }

private:
    void take_at(Pos p) noexcept
    {
        T::take(key_at(p));
        if constexpr (is_map)
            V::take(value_at(p));
    }

    Tree tree_;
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
            pos_ = Store::next(pos_);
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
