// Element kinds, overflow policies and the dtype strings that name them.
#pragma once
#include <Python.h>
#include <cstdint>

enum class Dt : std::uint8_t { uint64 = 0, int64 = 1, int32 = 2, int16 = 3, float64 = 4, float32 = 5, object = 6 };
enum class Ovf : std::uint8_t { raise = 0, clamp = 1, wrap = 2 };

struct DtypeSpec {
    Dt dt;
    Ovf ovf;
};

// Canonical names of the integer kinds, [dt][ovf].
extern const char* const DTYPE_NAMES[4][3];

// 0 with *out set, or -1 with a Python error set and *out untouched.
int parse_dtype(PyObject* s, DtypeSpec* out);

// The canonical string of a stored kind; never fails.
const char* dtype_name(Dt dt, Ovf ovf) noexcept;
