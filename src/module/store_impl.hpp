// The whole-store operations of every family built on a store adapter
// (SortedStore or HashStore, with or without values), written once, the
// iterators included.  Iface is the family interface (SetLikeImpl,
// MapLikeImpl), Derived the concrete class, which is copy-constructible
// with a copied store.
#pragma once
#include "module/col_iter_base.hpp"
#include "module/impl.hpp"
#include "module/traits.hpp"

template <class Derived, class Store, class Iface>
class StoreImpl : public Iface {
public:
    StoreImpl(ColKind kind, Dt key_dt, Ovf key_ovf, Dt value_dt, Ovf value_ovf) noexcept
        : Iface(kind, key_dt, key_ovf, value_dt, value_ovf, Store::KeyTraits::plain,
              plain_values_v<typename Store::ValueTraits>)
    {
    }

    std::size_t size() const noexcept override { return store.size(); }
    int traverse(visitproc visit, void* arg) override { return store.traverse(visit, arg); }

    void clear_collect(Bin& bin) override
    {
        store.clear_collect(bin);
        this->mod_count++;
    }

    void reserve_extra(std::size_t n) override { store.reserve_extra(n); }

    AnyImpl* clone() const override
    {
        // The copy owns its references only once the store is copied whole.
        return new Derived(static_cast<const Derived&>(*this));
    }

    // An ordered store starts at either end, a hashed one walks its dense
    // order; a set yields its elements whatever kind is asked for.
    AnyIter* make_iter(IterKind kind, bool reverse) override
    {
        if constexpr (Store::ordered)
            return new Iter(this, &store, reverse ? store.end() : store.first(), reverse, yields(kind), this->key_dt,
                this->value_dt);
        else
            return new Iter(this, &store, yields(kind), this->key_dt, this->value_dt);
    }

    // Ordered stores only; the bound converts strictly, as a key being
    // stored does.
    AnyIter* make_iter_from(IterKind kind, bool reverse, PyObject* base) override
    {
        if constexpr (Store::ordered) {
            typename Store::Key k;
            if (!Store::KeyTraits::unbox(base, this->key_dt, this->key_ovf, &k))
                return nullptr;
            return new Iter(this, &store, store.bound(k, reverse), reverse, yields(kind), this->key_dt, this->value_dt);
        } else {
            return Iface::make_iter_from(kind, reverse, base);
        }
    }

    int equals_same(AnyImpl* other) override { return store.equals(static_cast<Derived*>(other)->store); }

    int merge_same(AnyImpl* src_impl, Bin& bin) override
    {
        auto* src = static_cast<Derived*>(src_impl);
        // Merging into itself changes nothing; walking a store while
        // inserting into it is unsafe when "<" is inconsistent.
        if (src == this)
            return 0;
        ModCountBump bump(this);
        store.merge_from(src->store, bin, bump.inserted);
        return 0;
    }

    Store store;

protected:
    using Iter = StampedIter<typename Store::Walk>;

    static constexpr IterKind yields(IterKind kind) noexcept { return Store::is_map ? kind : IterKind::keys; }

    // Removes the entry of a Python key by the probe conversion, found and
    // erased in one search: 1, 0 absent (also a key that cannot convert),
    // -1 error with the store unchanged.
    int discard_key(PyObject* x, Bin& bin)
    {
        typename Store::Key k;
        int r = Store::KeyTraits::probe(x, this->key_dt, this->key_ovf, &k);
        if (r > 0)
            r = store.erase_key(k, bin);
        if (r > 0)
            this->mod_count++;
        return r;
    }

    // A copy starts with a fresh header (unlocked, mod_count 0).
    StoreImpl(const StoreImpl& o)
        : Iface(o.col_kind, o.key_dt, o.key_ovf, o.value_dt, o.value_ovf, o.plain_keys, o.plain_values), store(o.store)
    {
    }
};
