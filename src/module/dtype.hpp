// Element kinds, overflow policies and the dtype strings that name them.
#pragma once
#include <Python.h>
#include <cstddef>
#include <cstdint>

enum class Dt : std::uint8_t { uint64 = 0, int64 = 1, int32 = 2, int16 = 3, float64 = 4, float32 = 5, object = 6 };
inline constexpr std::size_t dt_count = 7;

enum class Ovf : std::uint8_t { raise = 0, clamp = 1, wrap = 2 };
inline constexpr std::size_t ovf_count = 3;

struct DtypeSpec {
    Dt dt;
    Ovf ovf;
};

// A Dt or Ovf value outside its enumeration: a bug, never input.
[[noreturn]] inline void vyx_unknown_kind() noexcept { __builtin_trap(); }

// 0 with *out set, or -1 with a Python error set and *out untouched.
int parse_dtype(PyObject* s, DtypeSpec* out);

// The canonical string of a stored kind; never fails.
const char* dtype_name(Dt dt, Ovf ovf) noexcept;

// The canonical strings of every kind and policy, in kind order (DTYPES);
// a new reference or null.
PyObject* dtype_names_tuple() noexcept;
