// Element traits: for one encoding, the stored key type, its conversions and
// the ordering, hashing and equality functors the stores need.
#pragma once
#include <Python.h>
#include <cstdint>

#include "bptree/bptree.hpp"
#include "module/convert.hpp"
#include "module/shield.hpp"

// 64-bit finaliser: every input bit affects every output bit.
inline std::uint64_t fmix64(std::uint64_t k) noexcept
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

template <class K>
struct CanonFunctors {
    struct Less {
        bool operator()(K a, K b) const noexcept { return a < b; }
    };
    struct Eq {
        bool operator()(K a, K b) const noexcept { return a == b; }
    };
    struct Hash {
        using is_avalanching = void;  // already mixed: the table uses it as is
        std::uint64_t operator()(K k) const noexcept { return fmix64(static_cast<std::uint64_t>(k)); }
    };
};

// Numeric traits share one shape: Key, unbox (strict), probe, box.
struct Canon64Traits : CanonFunctors<std::uint64_t> {
    using Key = std::uint64_t;
    static constexpr bool is_object = false;
    struct Slot {
        Key code;
    };
    static int unbox(PyObject* x, Dt dt, Ovf ovf, Key* out) noexcept { return unbox_code64(x, dt, ovf, out); }
    static PyObject* box(Key c, Dt dt) noexcept { return box_code64(c, dt); }
};

struct Canon32Traits : CanonFunctors<std::uint32_t> {
    using Key = std::uint32_t;
    static constexpr bool is_object = false;
    struct Slot {
        Key code;
    };
    static int unbox(PyObject* x, Dt dt, Ovf ovf, Key* out) noexcept { return unbox_code32(x, dt, ovf, out); }
    static PyObject* box(Key c, Dt dt) noexcept { return box_code32(c, dt); }
};

struct Canon16Traits : CanonFunctors<std::uint16_t> {
    using Key = std::uint16_t;
    static constexpr bool is_object = false;
    struct Slot {
        Key code;
    };
    static int unbox(PyObject* x, Dt, Ovf ovf, Key* out) noexcept { return unbox_code16(x, ovf, out); }
    static PyObject* box(Key c, Dt) noexcept { return box_code16(c); }
};

// Probe conversion of the numeric traits: 1 converted, 0 absent, -1 error.
template <class T>
inline int unbox_probe(PyObject* x, Dt dt, Ovf ovf, typename T::Slot* out) noexcept
{
    return probe_result(T::unbox(x, dt, ovf, &out->code));
}

// Object references ordered by rich comparison "<".
struct ObjectTraits {
    using Key = PyObject*;
    static constexpr bool is_object = true;
    struct Less {
        bool operator()(PyObject* a, PyObject* b) const
        {
            int r = PyObject_RichCompareBool(a, b, Py_LT);
            if (r < 0)
                throw py_err_set();
            return r != 0;
        }
    };
};

// An object key of a hashed store with its hash, computed once.
struct HObj {
    Py_hash_t hash;
    PyObject* obj;
};

struct HashedObjectTraits {
    using Key = HObj;
    static constexpr bool is_object = true;
    // Not avalanching: Python hashes of small ints are the ints themselves.
    struct Hash {
        std::uint64_t operator()(const HObj& h) const noexcept { return static_cast<std::uint64_t>(h.hash); }
    };
    // The probe is always the first operand.
    struct Eq {
        bool operator()(const HObj& probe, const HObj& stored) const
        {
            if (probe.obj == stored.obj)
                return true;
            if (probe.hash != stored.hash)
                return false;
            int r = PyObject_RichCompareBool(probe.obj, stored.obj, Py_EQ);
            if (r < 0)
                throw py_err_set();
            return r != 0;
        }
    };
    // 1 with *out set, or 0 with the hashing error set.
    static int make(PyObject* x, HObj* out) noexcept
    {
        Py_hash_t h = PyObject_Hash(x);
        if (h == -1)
            return 0;
        *out = HObj{h, x};
        return 1;
    }
};

// Node capacities of the trees: leaf max(8, 256 / sizeof(value)), inner
// max(8, 256 / (sizeof(key) + 8)).
template <class Key, class Mapped>
using NodeTraits = bptree::default_traits<Key, Mapped>;
template <class Mapped>
using ObjBtreeTraits = bptree::default_traits<PyObject*, Mapped>;
