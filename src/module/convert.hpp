// Conversion of Python values to canonical codes and back.  A code is an
// unsigned integer whose unsigned order is the numeric order of the values.
// Conversions return 1 with the output written, or 0 with a Python error set.
#pragma once
#include <Python.h>
#include <bit>
#include <cstdint>
#include <limits>

#include "module/dtype.hpp"

static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<float>::is_iec559,
    "codes of float kinds are built from IEEE-754 bits");

// ---- integers ----

// The direct reader of exact ints reads the interpreter's private int
// layout (the digit count and sign in lv_tag, then 30-bit digits).  It is
// compiled only for the versions whose layout it was checked against; on any
// other every int takes the general path.  A build may also turn it off
// (-DVYX_EXACT_INT_DIGITS=0) to test that path.
#ifndef VYX_EXACT_INT_DIGITS
#if !defined(Py_LIMITED_API) && PY_VERSION_HEX >= 0x030E0000 && PY_VERSION_HEX < 0x030F0000                            \
    && PYLONG_BITS_IN_DIGIT == 30
#define VYX_EXACT_INT_DIGITS 1
#else
#define VYX_EXACT_INT_DIGITS 0
#endif
#endif

namespace vyx_detail {

// An exact int whose magnitude fits 64 bits, read from its digits without a
// call: its magnitude and sign.  False for anything else, which the general
// path converts.
inline bool exact_int_bits(PyObject* x, unsigned long long* mag, bool* neg) noexcept
{
#if VYX_EXACT_INT_DIGITS
    static_assert(PyLong_SHIFT == 30 && sizeof(digit) == 4, "30-bit digits");
    static_assert(_PyLong_NON_SIZE_BITS == 3 && _PyLong_SIGN_MASK == 3, "lv_tag: count above 3 flag bits");
    if (!PyLong_CheckExact(x))
        return false;
    const _PyLongValue& v = reinterpret_cast<PyLongObject*>(x)->long_value;
    std::uintptr_t ndigits = v.lv_tag >> _PyLong_NON_SIZE_BITS;
    const digit* d = v.ob_digit;
    unsigned long long m;
    if (ndigits <= 1)
        m = ndigits == 0 ? 0 : d[0];
    else if (ndigits == 2)
        m = d[0] | static_cast<unsigned long long>(d[1]) << 30;
    else if (ndigits == 3 && d[2] < 16)
        m = d[0] | static_cast<unsigned long long>(d[1]) << 30 | static_cast<unsigned long long>(d[2]) << 60;
    else
        return false;
    *mag = m;
    *neg = (v.lv_tag & _PyLong_SIGN_MASK) == 2;
    return true;
#else
    (void)x;
    (void)mag;
    (void)neg;
    return false;
#endif
}

// An exact int is used as is (borrowed), anything else through __index__
// (a new reference, released by the destructor); null with an error.
class IndexRef {
public:
    explicit IndexRef(PyObject* x) noexcept : obj_(PyLong_CheckExact(x) ? x : PyNumber_Index(x)), owned_(obj_ != x) {}
    IndexRef(const IndexRef&) = delete;
    IndexRef& operator=(const IndexRef&) = delete;
    ~IndexRef()
    {
        if (owned_)
            Py_XDECREF(obj_);
    }
    PyObject* get() const noexcept { return obj_; }

private:
    PyObject* obj_;
    bool owned_;
};

// What the direct path leaves: other types, and ints beyond 64 bits.  Kept
// out of line so that the direct path inlines into every caller.
[[gnu::noinline]] inline int unbox_uint64_general(PyObject* x, Ovf ovf, unsigned long long* out) noexcept
{
    IndexRef ref(x);
    PyObject* idx = ref.get();
    if (idx == nullptr)
        return 0;
    unsigned long long v = PyLong_AsUnsignedLongLong(idx);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError))
            return 0;
        PyErr_Clear();
        if (ovf == Ovf::wrap) {
            v = PyLong_AsUnsignedLongLongMask(idx);
        } else if (ovf == Ovf::clamp) {
            int overflow;
            (void)PyLong_AsLongLongAndOverflow(idx, &overflow);
            v = overflow > 0 ? std::numeric_limits<unsigned long long>::max() : 0;
        } else {
            PyErr_SetString(PyExc_OverflowError, "int out of range for uint64");
            return 0;
        }
    }
    *out = v;
    return 1;
}

[[gnu::noinline]] inline int unbox_int64_general(PyObject* x, Ovf ovf, long long* out) noexcept
{
    IndexRef ref(x);
    PyObject* idx = ref.get();
    if (idx == nullptr)
        return 0;
    int overflow;
    long long v = PyLong_AsLongLongAndOverflow(idx, &overflow);
    if (v == -1 && overflow == 0 && PyErr_Occurred())
        return 0;
    if (overflow != 0) {
        if (ovf == Ovf::wrap) {
            v = std::bit_cast<long long>(PyLong_AsUnsignedLongLongMask(idx));
        } else if (ovf == Ovf::clamp) {
            v = overflow > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
        } else {
            PyErr_SetString(PyExc_OverflowError, "int out of range for int64");
            return 0;
        }
    }
    *out = v;
    return 1;
}

}  // namespace vyx_detail

inline int unbox_uint64(PyObject* x, Ovf ovf, unsigned long long* out) noexcept
{
    unsigned long long mag;
    bool neg;
    if (vyx_detail::exact_int_bits(x, &mag, &neg) && (!neg || mag == 0)) {
        *out = mag;
        return 1;
    }
    return vyx_detail::unbox_uint64_general(x, ovf, out);
}

// An exact int that fits int64, without a call.
inline bool exact_int64(PyObject* x, long long* out) noexcept
{
    unsigned long long mag;
    bool neg;
    if (!vyx_detail::exact_int_bits(x, &mag, &neg) || mag > (neg ? 1ull << 63 : (1ull << 63) - 1))
        return false;
    *out = std::bit_cast<long long>(neg ? 0 - mag : mag);
    return true;
}

inline int unbox_int64(PyObject* x, Ovf ovf, long long* out) noexcept
{
    if (exact_int64(x, out))
        return 1;
    return vyx_detail::unbox_int64_general(x, ovf, out);
}

// An index given as an exact int that fits Py_ssize_t, without a call;
// false for anything else (the caller converts it in full).
inline bool exact_index(PyObject* x, Py_ssize_t* out) noexcept
{
    static_assert(sizeof(Py_ssize_t) == sizeof(long long));
    long long v;
    if (!exact_int64(x, &v))
        return false;
    *out = static_cast<Py_ssize_t>(v);
    return true;
}

// int32 and int16: the int64 conversion (clamp for raise, so that any huge
// int gets the narrow kind's message), then the narrow policy.
template <class S>
inline int unbox_narrow(PyObject* x, Ovf ovf, S* out, const char* msg) noexcept
{
    long long v;
    if (!unbox_int64(x, ovf == Ovf::wrap ? Ovf::wrap : Ovf::clamp, &v))
        return 0;
    constexpr long long lo = std::numeric_limits<S>::min();
    constexpr long long hi = std::numeric_limits<S>::max();
    if (ovf == Ovf::wrap) {
        using U = std::make_unsigned_t<S>;
        *out = std::bit_cast<S>(static_cast<U>(static_cast<unsigned long long>(v)));
        return 1;
    }
    if (v < lo || v > hi) {
        if (ovf == Ovf::clamp) {
            *out = static_cast<S>(v < lo ? lo : hi);
            return 1;
        }
        PyErr_SetString(PyExc_OverflowError, msg);
        return 0;
    }
    *out = static_cast<S>(v);
    return 1;
}

// ---- floats ----

inline int unbox_double(PyObject* x, double* out) noexcept
{
    if (PyFloat_CheckExact(x)) {
        *out = PyFloat_AS_DOUBLE(x);
        return 1;
    }
    double d = PyFloat_AsDouble(x);
    if (d == -1.0 && PyErr_Occurred())
        return 0;
    *out = d;
    return 1;
}

// ---- codes ----

inline std::uint64_t code_of_int64(long long v) noexcept { return std::bit_cast<std::uint64_t>(v) ^ (1ull << 63); }
inline std::uint32_t code_of_int32(std::int32_t v) noexcept { return std::bit_cast<std::uint32_t>(v) ^ (1u << 31); }
inline std::uint16_t code_of_int16(std::int16_t v) noexcept
{
    return static_cast<std::uint16_t>(std::bit_cast<std::uint16_t>(v) ^ 0x8000u);
}

inline std::uint64_t code_of_double(double d) noexcept
{
    std::uint64_t b = d != d ? 0x7ff8000000000000ull : d == 0.0 ? 0 : std::bit_cast<std::uint64_t>(d);
    return (b >> 63) ? ~b : b | (1ull << 63);
}

inline std::uint32_t code_of_float(float f) noexcept
{
    std::uint32_t b = f != f ? 0x7fc00000u : f == 0.0f ? 0 : std::bit_cast<std::uint32_t>(f);
    return (b >> 31) ? ~b : b | (1u << 31);
}

inline long long int64_of_code(std::uint64_t c) noexcept { return std::bit_cast<long long>(c ^ (1ull << 63)); }
inline std::int32_t int32_of_code(std::uint32_t c) noexcept { return std::bit_cast<std::int32_t>(c ^ (1u << 31)); }
inline std::int16_t int16_of_code(std::uint16_t c) noexcept
{
    return std::bit_cast<std::int16_t>(static_cast<std::uint16_t>(c ^ 0x8000u));
}
inline double double_of_code(std::uint64_t c) noexcept
{
    return std::bit_cast<double>((c >> 63) ? c ^ (1ull << 63) : ~c);
}
inline float float_of_code(std::uint32_t c) noexcept { return std::bit_cast<float>((c >> 31) ? c ^ (1u << 31) : ~c); }

// ---- strict conversions to codes, by kind ----
// Each takes the kinds of its width and traps on any other: the traits
// that call it are chosen by width (dispatch.hpp, whose switch names every
// kind), so another kind here is a bug, never input.

inline int unbox_code64(PyObject* x, Dt dt, Ovf ovf, std::uint64_t* out) noexcept
{
    if (dt == Dt::float64) {
        double d;
        if (!unbox_double(x, &d))
            return 0;
        *out = code_of_double(d);
        return 1;
    }
    if (dt == Dt::int64) {
        long long v;
        if (!unbox_int64(x, ovf, &v))
            return 0;
        *out = code_of_int64(v);
        return 1;
    }
    if (dt != Dt::uint64)
        vyx_unknown_kind();
    unsigned long long v;
    if (!unbox_uint64(x, ovf, &v))
        return 0;
    *out = v;
    return 1;
}

inline int unbox_code32(PyObject* x, Dt dt, Ovf ovf, std::uint32_t* out) noexcept
{
    if (dt == Dt::int32) {
        std::int32_t v;
        if (!unbox_narrow<std::int32_t>(x, ovf, &v, "int out of range for int32"))
            return 0;
        *out = code_of_int32(v);
        return 1;
    }
    if (dt != Dt::float32)
        vyx_unknown_kind();
    double d;
    if (!unbox_double(x, &d))
        return 0;
    *out = code_of_float(static_cast<float>(d));
    return 1;
}

inline int unbox_code16(PyObject* x, Dt dt, Ovf ovf, std::uint16_t* out) noexcept
{
    if (dt != Dt::int16)
        vyx_unknown_kind();
    std::int16_t v;
    if (!unbox_narrow<std::int16_t>(x, ovf, &v, "int out of range for int16"))
        return 0;
    *out = code_of_int16(v);
    return 1;
}

// ---- decoding: a new object, or null when the interpreter cannot allocate ----

inline PyObject* box_code64(std::uint64_t c, Dt dt) noexcept
{
    if (dt == Dt::float64)
        return PyFloat_FromDouble(double_of_code(c));
    if (dt == Dt::int64)
        return PyLong_FromLongLong(int64_of_code(c));
    if (dt != Dt::uint64)
        vyx_unknown_kind();
    return PyLong_FromUnsignedLongLong(c);
}

inline PyObject* box_code32(std::uint32_t c, Dt dt) noexcept
{
    if (dt == Dt::int32)
        return PyLong_FromLong(int32_of_code(c));
    if (dt != Dt::float32)
        vyx_unknown_kind();
    return PyFloat_FromDouble(static_cast<double>(float_of_code(c)));
}

inline PyObject* box_code16(std::uint16_t c, Dt dt) noexcept
{
    if (dt != Dt::int16)
        vyx_unknown_kind();
    return PyLong_FromLong(int16_of_code(c));
}

// Probe mode: a value that cannot be converted (TypeError, OverflowError)
// is absent.  1 converted, 0 absent (no error), -1 error.
inline int probe_result(int converted) noexcept
{
    if (converted)
        return 1;
    if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        return 0;
    }
    return -1;
}
