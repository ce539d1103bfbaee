#include "module/dtype.hpp"

#include <cstring>
#include <iterator>

namespace {

// The one table of dtypes, in Dt order: the name a dtype string starts
// with and the canonical string per overflow policy.  Kinds without
// policies have one canonical string, their name, and take no suffix.
struct DtRow {
    Dt dt;
    const char* name;
    const char* canonical[ovf_count];
};

constexpr DtRow DT_ROWS[] = {
    {Dt::uint64, "uint64", {"uint64-raise", "uint64-clamp", "uint64-wrap"}},
    {Dt::int64, "int64", {"int64-raise", "int64-clamp", "int64-wrap"}},
    {Dt::int32, "int32", {"int32-raise", "int32-clamp", "int32-wrap"}},
    {Dt::int16, "int16", {"int16-raise", "int16-clamp", "int16-wrap"}},
    {Dt::float64, "float64", {"float64", nullptr, nullptr}},
    {Dt::float32, "float32", {"float32", nullptr, nullptr}},
    {Dt::object, "object", {"object", nullptr, nullptr}},
};

constexpr bool rows_in_dt_order()
{
    for (std::size_t i = 0; i < std::size(DT_ROWS); i++) {
        if (static_cast<std::size_t>(DT_ROWS[i].dt) != i || DT_ROWS[i].canonical[0] == nullptr)
            return false;
    }
    return true;
}
static_assert(std::size(DT_ROWS) == dt_count, "one row per Dt");
static_assert(rows_in_dt_order(), "rows in Dt order, each with a canonical string");

const DtRow& row_of(Dt dt) noexcept
{
    auto i = static_cast<std::size_t>(dt);
    if (i >= dt_count)
        vyx_unknown_kind();
    return DT_ROWS[i];
}

// What an unknown dtype's message shows of it, at most: bytes of the UTF-8
// text in unknown(), characters of the repr in unknown_with_nul().
constexpr Py_ssize_t SHOWN = 200;

int unknown(const char* text)
{
    PyErr_Format(PyExc_ValueError, "unknown dtype: %.*s", static_cast<int>(SHOWN), text);
    return -1;
}

// Text with a NUL would show cut at it, as another (perhaps a valid) name,
// so the string is shown as its repr: str's own, whatever a subclass says
// of itself.  Only the first SHOWN characters of the repr are shown, and
// every character adds at least one to it, so the repr of a prefix serves
// for a long string; a quote after the prefix, past the shown part, makes
// that repr choose the quotes the whole string's would.
int unknown_with_nul(PyObject* s)
{
    Py_ssize_t len = PyUnicode_GET_LENGTH(s);
    PyObject* part;
    if (len <= SHOWN) {
        part = Py_NewRef(s);
    } else {
        // str's repr quotes with " only when the text has ' and no ".
        Py_ssize_t squote = PyUnicode_FindChar(s, '\'', 0, len, 1);
        Py_ssize_t dquote = squote < 0 ? squote : PyUnicode_FindChar(s, '"', 0, len, 1);
        if (squote == -2 || dquote == -2)
            return -1;
        PyObject* head = PyUnicode_Substring(s, 0, SHOWN);
        if (head == nullptr)
            return -1;
        part = PyUnicode_FromFormat("%U%c", head, squote >= 0 && dquote < 0 ? '\'' : '"');
        Py_DECREF(head);
        if (part == nullptr)
            return -1;
    }
    PyObject* shown = PyUnicode_Type.tp_repr(part);
    Py_DECREF(part);
    if (shown == nullptr)
        return -1;
    PyErr_Format(PyExc_ValueError, "unknown dtype: %.*U", static_cast<int>(SHOWN), shown);
    Py_DECREF(shown);
    return -1;
}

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
    if (std::strlen(text) != static_cast<size_t>(len))
        return unknown_with_nul(s);
    for (const DtRow& row : DT_ROWS) {
        if (std::strcmp(text, row.name) == 0) {
            *out = DtypeSpec{row.dt, Ovf::raise};
            return 0;
        }
        for (std::size_t o = 0; o < ovf_count; o++) {
            if (row.canonical[o] != nullptr && std::strcmp(text, row.canonical[o]) == 0) {
                *out = DtypeSpec{row.dt, static_cast<Ovf>(o)};
                return 0;
            }
        }
    }
    return unknown(text);
}

const char* dtype_name(Dt dt, Ovf ovf) noexcept
{
    const DtRow& row = row_of(dt);
    auto o = static_cast<std::size_t>(ovf);
    if (o >= ovf_count)
        vyx_unknown_kind();
    return row.canonical[o] != nullptr ? row.canonical[o] : row.canonical[0];
}

PyObject* dtype_names_tuple() noexcept
{
    PyObject* names = PyList_New(0);
    if (names == nullptr)
        return nullptr;
    for (const DtRow& row : DT_ROWS) {
        for (const char* c : row.canonical) {
            if (c == nullptr)
                continue;
            PyObject* s = PyUnicode_FromString(c);
            if (s == nullptr || PyList_Append(names, s) < 0) {
                Py_XDECREF(s);
                Py_DECREF(names);
                return nullptr;
            }
            Py_DECREF(s);
        }
    }
    PyObject* tuple = PyList_AsTuple(names);
    Py_DECREF(names);
    return tuple;
}
