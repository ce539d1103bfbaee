// Element traits: for one encoding, the stored form, its conversions, the
// ownership of what it stores, and the ordering, hashing and equality
// functors the stores need.  Keys and map values use the same interface:
//
//   Key                                  the stored form
//   unbox(x, dt, ovf, &k)                strict: 1, or 0 with the error set;
//                                        takes no reference
//   probe(x, dt, ovf, &k)                lookup: 1, 0 absent, -1 error
//   box(k, dt)                           a new reference, or null
//   take(k)                              the store now holds k
//   release(k, bin)                      the store gave k up (to the bin)
//   release_room(bin, n)                 room for n more releases (adding to
//                                        earlier room), before a change
//   drop(k)                              release at once (destructors only)
//   visit(k, visit, arg)                 for the garbage collector
//   same(stored, x)                      equality of stored forms; may throw
//   plain                                true when, for an argument that is an
//                                        exact int, bool or float, none of the
//                                        above runs Python code or releases a
//                                        reference (codes); false for objects
//
// Numeric traits do nothing where there is nothing to own, so containers
// are written once for codes and objects alike.
#pragma once
#include <Python.h>
#include <cstdint>

#include "module/bin.hpp"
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

// What every code traits class shares; Derived supplies unbox and box.
template <class K>
struct CanonTraits {
    using Key = K;
    static constexpr bool plain = true;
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
    static void take(K) noexcept {}
    static void release(K, Bin&) noexcept {}
    static void release_room(Bin&, std::size_t) noexcept {}
    static void drop(K) noexcept {}
    static int visit(K, visitproc, void*) noexcept { return 0; }
    static bool same(K a, K b) noexcept { return a == b; }
};

struct Canon64Traits : CanonTraits<std::uint64_t> {
    static int unbox(PyObject* x, Dt dt, Ovf ovf, Key* out) noexcept { return unbox_code64(x, dt, ovf, out); }
    static int probe(PyObject* x, Dt dt, Ovf ovf, Key* out) noexcept { return probe_result(unbox(x, dt, ovf, out)); }
    static PyObject* box(Key c, Dt dt) noexcept { return box_code64(c, dt); }
};

struct Canon32Traits : CanonTraits<std::uint32_t> {
    static int unbox(PyObject* x, Dt dt, Ovf ovf, Key* out) noexcept { return unbox_code32(x, dt, ovf, out); }
    static int probe(PyObject* x, Dt dt, Ovf ovf, Key* out) noexcept { return probe_result(unbox(x, dt, ovf, out)); }
    static PyObject* box(Key c, Dt dt) noexcept { return box_code32(c, dt); }
};

struct Canon16Traits : CanonTraits<std::uint16_t> {
    static int unbox(PyObject* x, Dt dt, Ovf ovf, Key* out) noexcept { return unbox_code16(x, dt, ovf, out); }
    static int probe(PyObject* x, Dt dt, Ovf ovf, Key* out) noexcept { return probe_result(unbox(x, dt, ovf, out)); }
    static PyObject* box(Key c, Dt dt) noexcept { return box_code16(c, dt); }
};

// Object references ordered by rich comparison "<": keys of the sorted
// containers, elements of object vectors and object values of maps.
struct ObjectTraits {
    using Key = PyObject*;
    static constexpr bool plain = false;
    struct Less {
        bool operator()(PyObject* a, PyObject* b) const
        {
            int r = PyObject_RichCompareBool(a, b, Py_LT);
            if (r < 0)
                throw py_err_set();
            return r != 0;
        }
    };
    static int unbox(PyObject* x, Dt, Ovf, Key* out) noexcept
    {
        *out = x;
        return 1;
    }
    // Objects have no probe mode: a comparison error is an error.
    static int probe(PyObject* x, Dt, Ovf, Key* out) noexcept
    {
        *out = x;
        return 1;
    }
    static PyObject* box(PyObject* k, Dt) noexcept { return Py_NewRef(k); }
    static void take(PyObject* k) noexcept { Py_INCREF(k); }
    static void release(PyObject* k, Bin& bin) { bin.push(k); }
    static void release_room(Bin& bin, std::size_t n) { bin.reserve(n); }
    static void drop(PyObject* k) noexcept { Py_DECREF(k); }
    static int visit(PyObject* k, visitproc visit, void* arg) { return visit(k, arg); }
    static bool same(PyObject* stored, PyObject* x)
    {
        int r = PyObject_RichCompareBool(stored, x, Py_EQ);
        if (r < 0)
            throw py_err_set();
        return r != 0;
    }
};

// An object key of a hashed store with its hash, computed once.
struct HObj {
    Py_hash_t hash;
    PyObject* obj;
};

struct HashedObjectTraits {
    using Key = HObj;
    static constexpr bool plain = false;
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
    // Hashed here, once per operation.
    static int unbox(PyObject* x, Dt, Ovf, Key* out) noexcept
    {
        Py_hash_t h = PyObject_Hash(x);
        if (h == -1)
            return 0;
        *out = HObj{h, x};
        return 1;
    }
    // A hashing error is an error, never "absent".
    static int probe(PyObject* x, Dt dt, Ovf ovf, Key* out) noexcept { return unbox(x, dt, ovf, out) ? 1 : -1; }
    static PyObject* box(const HObj& k, Dt) noexcept { return Py_NewRef(k.obj); }
    static void take(const HObj& k) noexcept { Py_INCREF(k.obj); }
    static void release(const HObj& k, Bin& bin) { bin.push(k.obj); }
    static void release_room(Bin& bin, std::size_t n) { bin.reserve(n); }
    static void drop(const HObj& k) noexcept { Py_DECREF(k.obj); }
    static int visit(const HObj& k, visitproc visit, void* arg) { return visit(k.obj, arg); }
    static bool same(const HObj& stored, const HObj& x) { return Eq{}(x, stored); }
};

// The stored form of a map's values; void for sets.
template <class V>
struct stored_of {
    using type = typename V::Key;
};
template <>
struct stored_of<void> {
    using type = void;
};
template <class V>
using stored_t = typename stored_of<V>::type;

// Whether the values of a store are plain; a set has none.
template <class V>
inline constexpr bool plain_values_v = V::plain;
template <>
inline constexpr bool plain_values_v<void> = true;
