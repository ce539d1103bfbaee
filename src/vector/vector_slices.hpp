// The slice operations of the vector store.  Whatever can fail (the new
// array, room in the Bin) is obtained before the first change.
#pragma once
#include "vector/vector_impl.hpp"

template <class T>
VecLikeImpl* VectorImpl<T>::slice_(Py_ssize_t start, Py_ssize_t step, Py_ssize_t slicelength) const
{
    std::unique_ptr<VectorImpl> out(new VectorImpl(key_dt, key_ovf));
    if (slicelength <= 0)
        return out.release();
    auto n = static_cast<std::size_t>(slicelength);
    if (step == 1) {
        out->elems.assign(elems.begin() + start, elems.begin() + start + slicelength);
    } else {
        // A gather into the sized array: no capacity test per element.
        out->elems.resize(n);
        Key* dst = out->elems.data();
        const Key* from = elems.data() + start;
        for (std::size_t k = 0; k < n; k++)
            dst[k] = from[static_cast<Py_ssize_t>(k) * step];
    }
    for (Key k : out->elems)
        T::take(k);
    return out.release();
}

template <class T>
int VectorImpl<T>::set_slice(
    Py_ssize_t start, Py_ssize_t stop, Py_ssize_t step, Py_ssize_t slicelength, VecLikeImpl* src_impl, Bin& bin)
{
    const Array& src = static_cast<VectorImpl*>(src_impl)->elems;
    auto m = static_cast<Py_ssize_t>(src.size());
    if (step != 1) {
        // An extended slice: src has exactly slicelength elements.
        T::release_room(bin, static_cast<std::size_t>(slicelength));
        for (Py_ssize_t k = 0; k < slicelength; k++) {
            Key& slot = elems[static_cast<std::size_t>(start + k * step)];
            T::release(slot, bin);
            slot = src[static_cast<std::size_t>(k)];
            T::take(slot);
        }
        return 1;
    }
    Py_ssize_t replaced = stop - start;
    T::release_room(bin, static_cast<std::size_t>(replaced));
    if (m == replaced) {
        // Same length: overwritten in place, nothing to allocate.
        for (Py_ssize_t k = 0; k < m; k++) {
            Key& slot = elems[static_cast<std::size_t>(start + k)];
            T::release(slot, bin);
            slot = src[static_cast<std::size_t>(k)];
            T::take(slot);
        }
    } else {
        Array fresh;
        fresh.reserve(elems.size() - static_cast<std::size_t>(replaced) + src.size());
        fresh.insert(fresh.end(), elems.begin(), elems.begin() + start);
        fresh.insert(fresh.end(), src.begin(), src.end());
        fresh.insert(fresh.end(), elems.begin() + stop, elems.end());
        for (Key k : src)
            T::take(k);
        for (Py_ssize_t i = start; i < stop; i++)
            T::release(elems[static_cast<std::size_t>(i)], bin);
        elems.swap(fresh);
    }
    mod_count++;
    return 1;
}

template <class T>
int VectorImpl<T>::del_slice(Py_ssize_t start, Py_ssize_t stop, Py_ssize_t step, Py_ssize_t slicelength, Bin& bin)
{
    if (slicelength <= 0)
        return 0;
    T::release_room(bin, static_cast<std::size_t>(slicelength));
    if (step == 1) {
        for (Py_ssize_t i = start; i < stop; i++)
            T::release(elems[static_cast<std::size_t>(i)], bin);
        elems.erase(elems.begin() + start, elems.begin() + stop);
    } else {
        Array fresh;
        fresh.reserve(elems.size() - static_cast<std::size_t>(slicelength));
        // The deleted positions in ascending order: lo, lo + |step|, ...  The
        // step is added only while another position follows: past the last
        // one the sum may leave the index range.
        Py_ssize_t stride = step < 0 ? -step : step;
        Py_ssize_t next = step < 0 ? start + step * (slicelength - 1) : start;
        Py_ssize_t deleted = 0;
        for (Py_ssize_t i = 0; i < ssize(); i++) {
            Key k = elems[static_cast<std::size_t>(i)];
            if (deleted < slicelength && i == next) {
                T::release(k, bin);
                if (++deleted < slicelength)
                    next += stride;
            } else {
                fresh.push_back(k);
            }
        }
        elems.swap(fresh);
    }
    mod_count++;
    return 1;
}
