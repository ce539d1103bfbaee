// The hashed set: a dense table of codes, or of objects with their cached
// hashes, iterated in the order of its dense array.
#pragma once
#include "dense/dense.hpp"
#include "module/traits.hpp"
#include "sets/set_like_impl.hpp"

template <class T>
class HashSetIter;

template <class T>
class HashSetImpl final : public SetLikeImpl {
public:
    using Key = typename T::Key;
    using Table = dense::table<Key, void, typename T::Hash, typename T::Eq, PyMemAllocator<Key>>;
    static constexpr std::size_t npos = Table::npos;

    HashSetImpl(Dt dt, Ovf ovf) noexcept : SetLikeImpl(ColKind::unordered_set, dt, ovf, dt, ovf) {}

    ~HashSetImpl() override
    {
        if constexpr (T::is_object) {
            for (std::size_t i = 0; i < table.size(); i++)
                Py_DECREF(table.key_at(i).obj);
        }
    }

    std::size_t size() const noexcept override { return table.size(); }

    int traverse(visitproc visit, void* arg) override
    {
        if constexpr (T::is_object) {
            for (std::size_t i = 0; i < table.size(); i++)
                Py_VISIT(table.key_at(i).obj);
        } else {
            (void)visit;
            (void)arg;
        }
        return 0;
    }

    void clear_collect(Bin& bin) override
    {
        if constexpr (T::is_object) {
            bin.reserve(table.size());
            for (std::size_t i = 0; i < table.size(); i++)
                bin.push(table.key_at(i).obj);
        }
        table.clear();
        mod_count++;
    }

    void reserve_extra(std::size_t n) override
    {
        // The table cuts the request at its entry limit.
        table.reserve(table.size() + std::min(n, Table::max_size()));
    }

    AnyImpl* clone() const override
    {
        auto* copy = new HashSetImpl(key_dt, key_ovf);
        try {
            copy->table = table;
        } catch (...) {
            delete copy;
            throw;
        }
        if constexpr (T::is_object) {
            for (std::size_t i = 0; i < copy->table.size(); i++)
                Py_INCREF(copy->table.key_at(i).obj);
        }
        return copy;
    }

    AnyIter* make_iter(IterKind, bool) override { return new HashSetIter<T>(this); }

    int equals_same(AnyImpl* other_impl) override
    {
        auto* other = static_cast<HashSetImpl*>(other_impl);
        if (other->table.size() != table.size())
            return 0;
        for (std::size_t i = 0; i < table.size(); i++) {
            if (other->table.find(table.key_at(i)) == npos)
                return 0;
        }
        return 1;
    }

    int merge_same(AnyImpl* src_impl, Bin&) override
    {
        auto* src = static_cast<HashSetImpl*>(src_impl);
        if (src == this)
            return 0;
        reserve_extra(src->table.size());
        ModCountBump bump(this);
        for (std::size_t i = 0; i < src->table.size(); i++) {
            const Key& k = src->table.key_at(i);
            if (table.insert(k).second) {
                if constexpr (T::is_object)
                    Py_INCREF(k.obj);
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
        return table.find(k) != npos ? 1 : 0;
    }

    int add_(PyObject* x) override
    {
        Key k;
        if (!unbox(x, &k))
            return -1;
        if (!table.insert(k).second)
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
        std::size_t i = table.find(k);
        if (i == npos)
            return 0;
        if constexpr (T::is_object)
            bin.push(table.key_at(i).obj);
        table.erase_at(i);
        mod_count++;
        return 1;
    }

    int pop_(PyObject** out, Bin& bin) override
    {
        if (table.empty())
            return 0;
        PyObject* item = box(table.key_at(0));
        if (item == nullptr)
            return -1;
        if constexpr (T::is_object)
            bin.push(table.key_at(0).obj);
        table.erase_at(0);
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
        std::size_t i = table.find(k);
        if (i == npos)
            return 0;
        PyObject* item = box(table.key_at(i));
        if (item == nullptr)
            return -1;
        *out = item;
        return 1;
    }

    // Strict conversion: 1, or 0 with the error set.  Object keys are
    // hashed here, once per operation.
    int unbox(PyObject* x, Key* k) const noexcept
    {
        if constexpr (T::is_object)
            return T::make(x, k);
        else
            return T::unbox(x, key_dt, key_ovf, k);
    }

    // Lookup conversion: 1, 0 absent, -1 error.  Objects have no probe
    // mode: a hashing error is an error.
    int probe(PyObject* x, Key* k) const noexcept
    {
        if constexpr (T::is_object)
            return T::make(x, k) ? 1 : -1;
        else
            return probe_result(T::unbox(x, key_dt, key_ovf, k));
    }

    PyObject* box(const Key& k) const noexcept
    {
        if constexpr (T::is_object)
            return Py_NewRef(k.obj);
        else
            return T::box(k, key_dt);
    }

    Table table;
};

template <class T>
class HashSetIter final : public AnyIter {
public:
    explicit HashSetIter(HashSetImpl<T>* impl) noexcept : impl_(impl), stamp_(impl->mod_count) {}

    int next(PyObject** out) override
    {
        if (impl_->mod_count != stamp_) {
            PyErr_SetString(PyExc_RuntimeError, "container mutated during iteration");
            return -1;
        }
        if (pos_ >= impl_->table.size())
            return 0;
        PyObject* item = impl_->box(impl_->table.key_at(pos_));
        if (item == nullptr)
            return -1;
        pos_++;
        *out = item;
        return 1;
    }

private:
    HashSetImpl<T>* impl_;
    std::size_t pos_ = 0;
    std::uint64_t stamp_;
};
