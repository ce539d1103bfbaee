// The hashed family's store: a dense table of keys (and, for maps, values)
// that owns the references of what it holds.  Hashed sets (V = void) and
// hashed maps (V = the value traits) are thin classes over it.
//
// Positions are indexes into the dense array: first() is 0, end() the
// size.  Erasing moves the last entry into the hole; iterators compare
// their index with the current size, so growth never invalidates them.
#pragma once
#include <algorithm>
#include <type_traits>
#include <utility>

#include "dense/dense.hpp"
#include "module/col_iter_frame.hpp"
#include "module/pymem_allocator.hpp"
#include "module/traits.hpp"

template <class T, class V = void>
class HashStore {
public:
    using KeyTraits = T;
    using ValueTraits = V;
    using Key = typename T::Key;
    using Val = stored_t<V>;
    static constexpr bool is_map = !std::is_void_v<V>;
    // Stands in for Val in signatures a set never enables.
    using ValArg = std::conditional_t<is_map, Val, char>;
    static constexpr bool ordered = false;
    using Table = dense::table<Key, Val, typename T::Hash, typename T::Eq, PyMemAllocator<Key>>;
    using Pos = std::size_t;
    static constexpr Pos npos = Table::npos;

    HashStore() noexcept = default;
    // Copies the table in the same order, then takes the references.
    HashStore(const HashStore& o) : table_(o.table_)
    {
        for (Pos i = 0; i < size(); i++) {
            T::take(key_at(i));
            if constexpr (is_map)
                V::take(value_at(i));
        }
    }
    HashStore& operator=(const HashStore&) = delete;
    ~HashStore()
    {
        for (Pos i = 0; i < size(); i++) {
            T::drop(key_at(i));
            if constexpr (is_map)
                V::drop(value_at(i));
        }
    }

    std::size_t size() const noexcept { return table_.size(); }
    bool empty() const noexcept { return table_.empty(); }
    Pos first() const noexcept { return 0; }
    Pos end() const noexcept { return size(); }
    const Key& key_at(Pos i) const noexcept { return table_.key_at(i); }
    auto& value_at(Pos i) noexcept requires is_map { return table_.value_at(i); }
    const auto& value_at(Pos i) const noexcept requires is_map { return table_.value_at(i); }

    // The entry with key k, or end().
    Pos find(const Key& k) const
    {
        Pos i = table_.find(k);
        return i == npos ? end() : i;
    }
    // The table cuts the request at its entry limit.
    void reserve_extra(std::size_t n) { table_.reserve(size() + std::min(n, Table::max_size())); }

    std::pair<Pos, bool> insert(const Key& k) requires(!is_map)
    {
        auto r = table_.insert(k);
        if (r.second)
            T::take(k);
        return r;
    }
    std::pair<Pos, bool> insert(const Key& k, const ValArg& v) requires is_map
    {
        auto r = table_.insert(k, v);
        if (r.second) {
            T::take(k);
            V::take(v);
        }
        return r;
    }
    void replace_value(Pos i, const ValArg& v, Bin& bin) requires is_map
    {
        V::release(value_at(i), bin);
        V::take(v);
        value_at(i) = v;
    }

    // Removes entry i (the last entry moves into its place), its references
    // to the bin; cannot fail for a Bin that holds nothing yet.
    void erase(Pos i, Bin& bin)
    {
        T::release(key_at(i), bin);
        if constexpr (is_map)
            V::release(value_at(i), bin);
        table_.erase_at(i);
    }

    int traverse(visitproc visit, void* arg) const
    {
        for (Pos i = 0; i < size(); i++) {
            if (int r = T::visit(key_at(i), visit, arg))
                return r;
            if constexpr (is_map) {
                if (int r = V::visit(value_at(i), visit, arg))
                    return r;
            }
        }
        return 0;
    }

    void clear_collect(Bin& bin)
    {
        T::release_room(bin, size());
        if constexpr (is_map)
            V::release_room(bin, size());
        for (Pos i = 0; i < size(); i++) {
            T::release(key_at(i), bin);
            if constexpr (is_map)
                V::release(value_at(i), bin);
        }
        table_.clear();
    }

    // Every entry of this store looked up in o; 1 equal, 0 not.
    int equals(const HashStore& o) const
    {
        if (o.size() != size())
            return 0;
        for (Pos i = 0; i < size(); i++) {
            Pos j = o.table_.find(key_at(i));
            if (j == npos)
                return 0;
            if constexpr (is_map) {
                if (!V::same(value_at(i), o.value_at(j)))
                    return 0;
            }
        }
        return 1;
    }

    // Inserts every entry of src (not this store) in src's dense order, after
    // making all the room first; a present key keeps its stored key and
    // position and, for maps, takes src's value.
    void merge_from(const HashStore& src, Bin& bin, bool& inserted)
    {
        if constexpr (is_map)
            V::release_room(bin, src.size());
        reserve_extra(src.size());
        for (Pos i = 0; i < src.size(); i++) {
            if constexpr (is_map) {
                auto r = insert(src.key_at(i), src.value_at(i));
                if (r.second)
                    inserted = true;
                else
                    replace_value(r.first, src.value_at(i), bin);
            } else if (insert(src.key_at(i)).second) {
                inserted = true;
            }
        }
    }

    PyObject* box_at(Pos i, IterKind kind, Dt key_dt, Dt value_dt) const noexcept
    {
        return col_yield(
            kind, [&] { return T::box(key_at(i), key_dt); },
            [&]() -> PyObject* {
                if constexpr (is_map)
                    return V::box(value_at(i), value_dt);
                else
                    return T::box(key_at(i), key_dt);
            });
    }

private:
    Table table_;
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
