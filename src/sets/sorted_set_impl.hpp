// The sorted set: a B+ tree of codes, or of object references ordered by "<".
#pragma once
#include "bptree/bptree.hpp"
#include "module/traits.hpp"
#include "sets/set_like_impl.hpp"

template <class T>
class SortedSetIter;

template <class T>
class SortedSetImpl final : public SetLikeImpl {
public:
    using Key = typename T::Key;
    using Tree = bptree::set<Key, typename T::Less, NodeTraits<Key, void>, PyMemAllocator<Key>>;
    using Pos = typename Tree::position;

    SortedSetImpl(Dt dt, Ovf ovf) noexcept : SetLikeImpl(ColKind::set, dt, ovf, dt, ovf) {}

    ~SortedSetImpl() override
    {
        if constexpr (T::is_object) {
            for (Pos p = tree.begin_pos(); p != tree.end_pos(); p = step(p))
                Py_DECREF(p.leaf->key(p.slot));
        }
    }

    std::size_t size() const noexcept override { return tree.size(); }

    int traverse(visitproc visit, void* arg) override
    {
        if constexpr (T::is_object) {
            for (Pos p = tree.begin_pos(); p != tree.end_pos(); p = step(p))
                Py_VISIT(p.leaf->key(p.slot));
        } else {
            (void)visit;
            (void)arg;
        }
        return 0;
    }

    void clear_collect(Bin& bin) override
    {
        if constexpr (T::is_object) {
            bin.reserve(tree.size());
            for (Pos p = tree.begin_pos(); p != tree.end_pos(); p = step(p))
                bin.push(p.leaf->key(p.slot));
        }
        tree.clear();
        mod_count++;
    }

    AnyImpl* clone() const override
    {
        auto* copy = new SortedSetImpl(key_dt, key_ovf);
        try {
            copy->tree = tree;
        } catch (...) {
            delete copy;  // its tree is empty: it owns no references yet
            throw;
        }
        if constexpr (T::is_object) {
            for (Pos p = copy->tree.begin_pos(); p != copy->tree.end_pos(); p = step(p))
                Py_INCREF(p.leaf->key(p.slot));
        }
        return copy;
    }

    AnyIter* make_iter(IterKind, bool reverse) override
    {
        return new SortedSetIter<T>(this, reverse ? tree.end_pos() : tree.begin_pos(), reverse);
    }

    AnyIter* make_iter_from(IterKind, bool reverse, PyObject* base) override
    {
        Key k;
        if (!unbox(base, &k))
            return nullptr;
        Pos p = reverse ? tree.upper_bound(k) : tree.lower_bound(k);
        return new SortedSetIter<T>(this, p, reverse);
    }

    int equals_same(AnyImpl* other_impl) override
    {
        auto* other = static_cast<SortedSetImpl*>(other_impl);
        if (other->tree.size() != tree.size())
            return 0;
        Pos a = tree.begin_pos(), b = other->tree.begin_pos();
        for (; a != tree.end_pos(); a = step(a), b = step(b)) {
            Key x = a.leaf->key(a.slot), y = b.leaf->key(b.slot);
            if constexpr (T::is_object) {
                int r = PyObject_RichCompareBool(x, y, Py_EQ);
                if (r < 0)
                    throw py_err_set();
                if (r == 0)
                    return 0;
            } else if (x != y) {
                return 0;
            }
        }
        return 1;
    }

    int merge_same(AnyImpl* src_impl, Bin&) override
    {
        auto* src = static_cast<SortedSetImpl*>(src_impl);
        // Merging into itself changes nothing; walking a tree while inserting
        // into it is unsafe when "<" is inconsistent.
        if (src == this)
            return 0;
        ModCountBump bump(this);
        for (Pos p = src->tree.begin_pos(); p != src->tree.end_pos(); p = step(p)) {
            Key k = p.leaf->key(p.slot);
            if (tree.insert(k).second) {
                if constexpr (T::is_object)
                    Py_INCREF(k);
                bump.inserted = true;
            }
        }
        return 0;
    }

    int contains_(PyObject* x) override
    {
        Key k;
        int r = probe(x, &k);
        if (r <= 0)
            return r;
        return tree.find(k) != tree.end_pos() ? 1 : 0;
    }

    int add_(PyObject* x) override
    {
        Key k;
        if (!unbox(x, &k))
            return -1;
        if (!tree.insert(k).second)
            return 0;
        if constexpr (T::is_object)
            Py_INCREF(x);
        mod_count++;
        return 1;
    }

    int discard_(PyObject* x, Bin& bin) override
    {
        Key k;
        int r = probe(x, &k);
        if (r <= 0)
            return r;
        Pos p = tree.find(k);
        if (p == tree.end_pos())
            return 0;
        Key stored = p.leaf->key(p.slot);
        tree.erase(p);
        if constexpr (T::is_object)
            bin.push(stored);
        else
            (void)stored;
        mod_count++;
        return 1;
    }

    int pop_(PyObject** out, Bin& bin) override
    {
        if (tree.empty())
            return 0;
        Pos p = tree.begin_pos();
        Key stored = p.leaf->key(p.slot);
        PyObject* item = box(stored);
        if (item == nullptr)
            return -1;
        tree.erase(p);
        if constexpr (T::is_object)
            bin.push(stored);
        mod_count++;
        *out = item;
        return 1;
    }

    int find_elem(PyObject* x, PyObject** out) override
    {
        Key k;
        int r = probe(x, &k);
        if (r <= 0)
            return r;
        Pos p = tree.find(k);
        if (p == tree.end_pos())
            return 0;
        PyObject* item = box(p.leaf->key(p.slot));
        if (item == nullptr)
            return -1;
        *out = item;
        return 1;
    }

    // Strict conversion: 1, or 0 with the error set.
    int unbox(PyObject* x, Key* k) const noexcept
    {
        if constexpr (T::is_object) {
            *k = x;
            return 1;
        } else {
            return T::unbox(x, key_dt, key_ovf, k);
        }
    }

    // Probe conversion: 1 converted, 0 absent, -1 error.
    int probe(PyObject* x, Key* k) const noexcept
    {
        if constexpr (T::is_object) {
            *k = x;
            return 1;
        } else {
            return probe_result(T::unbox(x, key_dt, key_ovf, k));
        }
    }

    // A new reference to the element, or null when decoding fails.
    PyObject* box(Key k) const noexcept
    {
        if constexpr (T::is_object)
            return Py_NewRef(k);
        else
            return T::box(k, key_dt);
    }

    static Pos step(Pos p) noexcept
    {
        if (p.slot + 1 < p.leaf->count())
            return Pos{p.leaf, static_cast<std::uint16_t>(p.slot + 1)};
        if (p.leaf->next() != nullptr)
            return Pos{p.leaf->next(), 0};
        return Pos{p.leaf, p.leaf->count()};
    }

    static Pos step_back(Pos p) noexcept
    {
        if (p.slot > 0)
            return Pos{p.leaf, static_cast<std::uint16_t>(p.slot - 1)};
        if (p.leaf->prev() != nullptr)
            return Pos{p.leaf->prev(), static_cast<std::uint16_t>(p.leaf->prev()->count() - 1)};
        return Pos{p.leaf, 0};
    }

    Tree tree;
};

template <class T>
class SortedSetIter final : public AnyIter {
    using Impl = SortedSetImpl<T>;
    using Pos = typename Impl::Pos;

public:
    SortedSetIter(Impl* impl, Pos pos, bool reverse) noexcept
        : impl_(impl), pos_(pos), stamp_(impl->mod_count), reverse_(reverse)
    {
    }

    int next(PyObject** out) override
    {
        if (impl_->mod_count != stamp_) {
            PyErr_SetString(PyExc_RuntimeError, "container mutated during iteration");
            return -1;
        }
        if (!reverse_) {
            if (pos_ == impl_->tree.end_pos())
                return 0;
            PyObject* item = impl_->box(pos_.leaf->key(pos_.slot));
            if (item == nullptr)
                return -1;
            pos_ = Impl::step(pos_);
            *out = item;
            return 1;
        }
        if (pos_ == impl_->tree.begin_pos())
            return 0;
        Pos p = Impl::step_back(pos_);
        PyObject* item = impl_->box(p.leaf->key(p.slot));
        if (item == nullptr)
            return -1;
        pos_ = p;
        *out = item;
        return 1;
    }

private:
    Impl* impl_;
    Pos pos_;
    std::uint64_t stamp_;
    bool reverse_;
};
