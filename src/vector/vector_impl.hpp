// The vector store: one contiguous array of codes or owned object
// references, and its iterator.  The traits own every difference between
// codes and objects.
#pragma once
#include <algorithm>
#include <memory>

#include "module/col_iter_base.hpp"
#include "module/traits.hpp"
#include "vector/reloc_array.hpp"
#include "vector/vec_like_impl.hpp"

// Declared ahead because VectorWalk holds a pointer to it and calls its ssize and box_at.
template <class T>
class VectorImpl;

// The step of a vector iterator: an index that never looks at mod_count
// and stops for good once it leaves the current size.
template <class T>
class VectorWalk {
public:
    // A reverse walk starts at ssize() - 1, which is -1 on an empty vector, so its first next()
    // already reports the end.
    VectorWalk(const VectorImpl<T>* impl, bool reverse) noexcept
        : impl_(impl), index_(reverse ? impl->ssize() - 1 : 0), reverse_(reverse)
    {
    }

    int next(PyObject** out)
    {
        // -1 marks an exhausted walk, including a reverse walk that has stepped past element 0.
        if (index_ < 0)
            return 0;
        // A vector that shrank under the walk ends it for good. For example, at index 5 after the
        // size drops to 3, the index becomes -1, and later growth is never seen.
        if (index_ >= impl_->ssize()) {
            index_ = -1;
            return 0;
        }
        // On a boxing failure the index is not advanced, and the error stays set for the caller.
        PyObject* item = impl_->box_at(index_);
        if (item == nullptr)
            return -1;
        index_ += reverse_ ? -1 : 1;
        *out = item;
        return 1;
    }

private:
    const VectorImpl<T>* impl_;  // kept alive by the iterator object's container
    Py_ssize_t index_;  // next element; -1 once exhausted
    bool reverse_;
};

template <class T>
class VectorImpl final : public VecLikeImpl {
public:
    using Key = typename T::Key;
    using Array = RelocArray<Key>;

    // The traits decide the plain flag handed to VecLikeImpl.
    VectorImpl(Dt dt, Ovf ovf) noexcept : VecLikeImpl(dt, ovf, T::plain) {}

    // Runs from the deallocation slot, with no lock held.
    ~VectorImpl() override
    {
        // Each element goes straight to T::drop rather than through a Bin, since no lock is held
        // here.
        for (Key k : elems)
            T::drop(k);
    }

    std::size_t size() const noexcept override { return elems.size(); }
    Py_ssize_t ssize() const noexcept { return static_cast<Py_ssize_t>(elems.size()); }

    // Stops at the first nonzero visit result and returns it unchanged.
    int traverse(visitproc visit, void* arg) override
    {
        for (Key k : elems) {
            int r = T::visit(k, visit, arg);
            if (r != 0)
                return r;
        }
        return 0;
    }

    void clear_collect(Bin& bin) override
    {
        // Bin room for every element is requested before any element is released. If that request
        // throws, elems is still intact.
        T::release_room(bin, elems.size());
        for (Key k : elems)
            T::release(k, bin);
        elems.clear();
        mod_count++;
    }

    // A copy is the whole range sliced with step 1.
    AnyImpl* clone() const override { return slice_(0, 1, ssize()); }

    // The iterator kind is ignored: every kind walks elements by index.
    AnyIter* make_iter(IterKind, bool reverse) override { return new PlainIter<VectorWalk<T>>(this, reverse); }

    int equals_same(AnyImpl* other_impl) override
    {
        auto* other = static_cast<VectorImpl*>(other_impl);
        // Different lengths settle the answer without comparing any element.
        if (other->elems.size() != elems.size())
            return 0;
        for (std::size_t i = 0; i < elems.size() && i < other->elems.size(); i++) {
            if (!T::same(elems[i], other->elems[i]))
                return 0;
        }
        return 1;
    }

    // src may be this vector: the room is made first, so its first n
    // elements are appended once.
    int merge_same(AnyImpl* src_impl, Bin&) override
    {
        // Example with src == this and elems [1, 2]: n = 2, room for 4 is made, and the first two
        // are copied to 2 and 3, giving [1, 2, 1, 2]. src->elems.data() is read after reserve, so
        // a moved block is seen. Once reserve succeeds, resize cannot allocate, and if reserve
        // throws, nothing has changed.
        auto* src = static_cast<VectorImpl*>(src_impl);
        std::size_t n = src->elems.size();
        if (n == 0)
            return 0;
        std::size_t old = elems.size();
        elems.reserve(old + n);
        elems.resize(old + n);
        std::copy_n(src->elems.data(), n, elems.data() + old);
        for (std::size_t i = old; i < old + n; i++)
            T::take(elems[i]);
        mod_count++;
        return 0;
    }

    int get_at(Py_ssize_t i, PyObject** out) override
    {
        // The only element operation that tests its own bounds.
        if (i < 0 || i >= ssize())
            return 0;
        PyObject* item = box_at(i);
        if (item == nullptr)
            return -1;
        *out = item;
        return 1;
    }

    int set_at(Py_ssize_t i, PyObject* x, Bin& bin) override
    {
        Key k;
        // Conversion comes first, so a failed unbox leaves element i untouched. mod_count is left
        // alone because the size does not change.
        if (!unbox(x, &k))
            return -1;
        T::release(elems[i], bin);
        T::take(k);
        elems[i] = k;
        return 1;
    }

    int insert_at(Py_ssize_t i, PyObject* x) override
    {
        Key k;
        if (!unbox(x, &k))
            return -1;
        // The insert may throw std::bad_alloc. T::take runs only after it succeeds, so a failed
        // insert leaves k untaken.
        elems.insert(elems.begin() + i, k);
        T::take(k);
        mod_count++;
        return 1;
    }

    int pop_at(Py_ssize_t i, PyObject** out, Bin& bin) override
    {
        PyObject* item = nullptr;
        // The element is boxed before anything changes, so a boxing failure leaves the vector
        // intact.
        if (out != nullptr && (item = box_at(i)) == nullptr)
            return -1;
        try {
            T::release(elems[i], bin);
        } catch (...) {
            Py_XDECREF(item);  // a new number, or the element the vector still owns
            throw;
        }
        elems.erase(elems.begin() + i);
        mod_count++;
        if (out != nullptr)
            *out = item;
        return 1;
    }

    int append_(PyObject* x) override
    {
        Key k;
        if (!unbox(x, &k))
            return -1;
        elems.push_back(k);
        T::take(k);
        mod_count++;
        return 1;
    }

    int find_(PyObject* x, Py_ssize_t start, Py_ssize_t stop, Py_ssize_t* out) override
    {
        Key k;
        // A probe result of 0 or -1 is returned as find's own result.
        int r = T::probe(x, key_dt, key_ovf, &k);
        if (r <= 0)
            return r;
        // i is also held below ssize(), in case stop exceeds the current size.
        for (Py_ssize_t i = start; i < stop && i < ssize(); i++) {
            if (T::same(elems[i], k)) {
                *out = i;
                return 1;
            }
        }
        return 0;
    }

    Py_ssize_t count_(PyObject* x) override
    {
        Key k;
        int r = T::probe(x, key_dt, key_ovf, &k);
        if (r <= 0)
            return r;
        Py_ssize_t n = 0;
        for (std::size_t i = 0; i < elems.size(); i++)
            n += T::same(elems[i], k) ? 1 : 0;
        return n;
    }

    void reverse_() noexcept override
    {
        std::reverse(elems.begin(), elems.end());
        mod_count++;
    }

    int sort_(bool reverse) override;
    VecLikeImpl* slice_(Py_ssize_t start, Py_ssize_t step, Py_ssize_t slicelength) const override;
    int set_slice(Py_ssize_t start, Py_ssize_t stop, Py_ssize_t step, Py_ssize_t slicelength, VecLikeImpl* src,
        Bin& bin) override;
    int del_slice(Py_ssize_t start, Py_ssize_t stop, Py_ssize_t step, Py_ssize_t slicelength, Bin& bin) override;

    // Strict conversion: 1, or 0 with the error set.
    int unbox(PyObject* x, Key* k) const noexcept { return T::unbox(x, key_dt, key_ovf, k); }
    // The cast relies on the caller keeping 0 <= i < size.
    PyObject* box_at(Py_ssize_t i) const noexcept { return T::box(elems[static_cast<std::size_t>(i)], key_dt); }

    Array elems;
};
