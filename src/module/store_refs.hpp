// What both store adapters share: the ownership of the references they hold
// and the moves of whole entries, written once over positions.  Raw is the
// underlying store (tree or table); Ops says how to walk it: static
// first(raw), end(raw), next(raw, p), key_at(raw, p), value_at(raw, p) and
// reserve_extra(raw, n).
#pragma once
#include <type_traits>
#include <utility>

#include "module/col_iter_base.hpp"
#include "module/traits.hpp"

template <class T, class V, class Raw, class Ops>
class StoreRefs {
public:
    using KeyTraits = T;
    using ValueTraits = V;
    using Key = typename T::Key;
    using Val = stored_t<V>;
    static constexpr bool is_map = !std::is_void_v<V>;
    // Stands in for Val in signatures a set never enables.
    using ValArg = std::conditional_t<is_map, Val, char>;

    using Pos = typename Ops::Pos;

    std::size_t size() const noexcept { return raw_.size(); }
    bool empty() const noexcept { return raw_.empty(); }
    Pos first() const noexcept { return Ops::first(raw_); }
    Pos end() const noexcept { return Ops::end(raw_); }
    Pos next(Pos p) const noexcept { return Ops::next(raw_, p); }
    const Key& key_at(Pos p) const noexcept { return Ops::key_at(raw_, p); }
    auto& value_at(Pos p) noexcept
        requires is_map
    {
        return Ops::value_at(raw_, p);
    }
    const auto& value_at(Pos p) const noexcept
        requires is_map
    {
        return Ops::value_at(raw_, p);
    }
    void reserve_extra(std::size_t n) { Ops::reserve_extra(raw_, n); }

    // The entry with key k, or end().
    Pos find(const Key& k) const { return Ops::find(raw_, k); }
    // The entry for a Python key by the probe conversion: 1 with *out set,
    // 0 absent (also a key that cannot convert), -1 error.
    int locate(PyObject* x, Dt dt, Ovf ovf, Pos* out) const
    {
        Key k;
        int r = T::probe(x, dt, ovf, &k);
        if (r <= 0)
            return r;
        *out = find(k);
        return *out != end() ? 1 : 0;
    }

    // Stores k when absent, taking its reference; the position of the entry
    // with key k and whether it is new.
    auto insert(const Key& k)
        requires(!is_map)
    {
        auto r = raw_.insert(k);
        if (r.second)
            T::take(k);
        return r;
    }
    // Stores (k, v) when k is absent, taking both references; a present key
    // keeps its stored key and value.
    auto insert(const Key& k, const ValArg& v)
        requires is_map
    {
        auto r = raw_.insert(k, v);
        if (r.second) {
            T::take(k);
            V::take(v);
        }
        return r;
    }
    // Gives the entry's value to the bin and stores v in its place: no
    // structural change, so positions and iterators stay valid.
    void replace_value(Pos p, const ValArg& v, Bin& bin)
        requires is_map
    {
        auto& slot = value_at(p);
        V::release(slot, bin);
        V::take(v);
        slot = v;
    }

    int traverse(visitproc visit, void* arg) const
    {
        for (auto p = first(); p != end(); p = next(p)) {
            if (int r = T::visit(key_at(p), visit, arg))
                return r;
            if constexpr (is_map) {
                if (int r = V::visit(value_at(p), visit, arg))
                    return r;
            }
        }
        return 0;
    }

    // Empties the store into bin; the room for the keys and then for the
    // values (the two reservations add up) is made before anything changes.
    void clear_collect(Bin& bin)
    {
        T::release_room(bin, size());
        if constexpr (is_map)
            V::release_room(bin, size());
        for (auto p = first(); p != end(); p = next(p))
            release_at(p, bin);
        raw_.clear();
    }

    // Inserts every entry of src (not this store) in src's order, after
    // making all the room first; a present key keeps its stored key and
    // position and, for maps, takes src's value.  inserted is set as soon as
    // anything was, also when a later entry throws.
    void merge_from(const StoreRefs& src, Bin& bin, bool& inserted)
    {
        if constexpr (is_map)
            V::release_room(bin, src.size());
        reserve_extra(src.size());
        for (auto p = src.first(); p != src.end(); p = src.next(p)) {
            if constexpr (is_map) {
                auto r = insert(src.key_at(p), src.value_at(p));
                if (r.second)
                    inserted = true;
                else
                    replace_value(r.first, src.value_at(p), bin);
            } else if (insert(src.key_at(p)).second) {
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

protected:
    StoreRefs() noexcept = default;
    // Copies the store as a whole, then takes the references.
    StoreRefs(const StoreRefs& o) : raw_(o.raw_)
    {
        for (auto p = first(); p != end(); p = next(p)) {
            T::take(key_at(p));
            if constexpr (is_map)
                V::take(value_at(p));
        }
    }
    StoreRefs& operator=(const StoreRefs&) = delete;
    ~StoreRefs()
    {
        for (auto p = first(); p != end(); p = next(p)) {
            T::drop(key_at(p));
            if constexpr (is_map)
                V::drop(value_at(p));
        }
    }

    // The entry's references to the bin; the entry itself stays.
    void release_at(Pos p, Bin& bin)
    {
        T::release(key_at(p), bin);
        if constexpr (is_map)
            V::release(value_at(p), bin);
    }

    Raw raw_;
};
