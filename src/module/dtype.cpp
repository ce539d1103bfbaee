#include "module/dtype.hpp"

#include <cstring>

const char* const DTYPE_NAMES[4][3] = {
    {"uint64-raise", "uint64-clamp", "uint64-wrap"},
    {"int64-raise", "int64-clamp", "int64-wrap"},
    {"int32-raise", "int32-clamp", "int32-wrap"},
    {"int16-raise", "int16-clamp", "int16-wrap"},
};

namespace {

struct Row {
    const char* name;
    DtypeSpec kind;
};

const Row TABLE[19] = {
    {"uint64", DtypeSpec{Dt::uint64, Ovf::raise}},
    {DTYPE_NAMES[0][0], DtypeSpec{Dt::uint64, Ovf::raise}},
    {DTYPE_NAMES[0][1], DtypeSpec{Dt::uint64, Ovf::clamp}},
    {DTYPE_NAMES[0][2], DtypeSpec{Dt::uint64, Ovf::wrap}},
    {"int64", DtypeSpec{Dt::int64, Ovf::raise}},
    {DTYPE_NAMES[1][0], DtypeSpec{Dt::int64, Ovf::raise}},
    {DTYPE_NAMES[1][1], DtypeSpec{Dt::int64, Ovf::clamp}},
    {DTYPE_NAMES[1][2], DtypeSpec{Dt::int64, Ovf::wrap}},
    {"int32", DtypeSpec{Dt::int32, Ovf::raise}},
    {DTYPE_NAMES[2][0], DtypeSpec{Dt::int32, Ovf::raise}},
    {DTYPE_NAMES[2][1], DtypeSpec{Dt::int32, Ovf::clamp}},
    {DTYPE_NAMES[2][2], DtypeSpec{Dt::int32, Ovf::wrap}},
    {"int16", DtypeSpec{Dt::int16, Ovf::raise}},
    {DTYPE_NAMES[3][0], DtypeSpec{Dt::int16, Ovf::raise}},
    {DTYPE_NAMES[3][1], DtypeSpec{Dt::int16, Ovf::clamp}},
    {DTYPE_NAMES[3][2], DtypeSpec{Dt::int16, Ovf::wrap}},
    {"float64", DtypeSpec{Dt::float64, Ovf::raise}},
    {"float32", DtypeSpec{Dt::float32, Ovf::raise}},
    {"object", DtypeSpec{Dt::object, Ovf::raise}},
};

}  // namespace

int parse_dtype(PyObject* s, DtypeSpec* out)
{
    if (!PyUnicode_Check(s)) {
        PyErr_Format(PyExc_TypeError, "dtype must be a str, got %.100s", Py_TYPE(s)->tp_name);
        return -1;
    }
    Py_ssize_t len;
    const char* text = PyUnicode_AsUTF8AndSize(s, &len);
    if (text == nullptr)
        return -1;
    if (std::strlen(text) != static_cast<size_t>(len)) {
        PyErr_Format(PyExc_ValueError, "unknown dtype: %.200s", text);
        return -1;
    }
    for (const Row& row : TABLE) {
        if (std::strcmp(text, row.name) == 0) {
            *out = row.kind;
            return 0;
        }
    }
    PyErr_Format(PyExc_ValueError, "unknown dtype: %.200s", text);
    return -1;
}

const char* dtype_name(Dt dt, Ovf ovf) noexcept
{
    auto d = static_cast<unsigned>(dt);
    auto o = static_cast<unsigned>(ovf);
    if (d <= 3)
        return DTYPE_NAMES[d][o <= 2 ? o : 0];
    if (dt == Dt::float64)
        return "float64";
    if (dt == Dt::object)
        return "object";
    return "float32";
}
