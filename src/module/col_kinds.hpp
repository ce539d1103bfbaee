// The container kinds, in ColKind order: the family, the state field of
// each kind's type, its PyType_Spec and the abstract classes it is registered
// with.  The one table that start-up, type lookups, family checks and
// registrations read.
#pragma once
#include <Python.h>

#include "module/impl.hpp"
#include "module/state.hpp"

// The kinds that share a family interface (SetLikeImpl, MapLikeImpl,
// VecLikeImpl) and take each other's elements by the same-layout paths.
enum class ColFamily : std::uint8_t { set, map, vector };

struct ColKindRow {
    ColKind kind;
    ColFamily family;
    PyObject* vyx_state::* field;
    PyType_Spec* type_spec;
    const char* abc;  // the collections.abc class it registers with
    const char* sorted_abc;  // the class of quimbel.collections.sorted, or null
};

inline constexpr std::size_t col_kind_count = 5;

extern const ColKindRow COL_KINDS[col_kind_count];

inline const ColKindRow& col_kind_row(ColKind kind) noexcept
{
    auto i = static_cast<std::size_t>(kind);
    if (i >= col_kind_count)
        __builtin_trap();
    return COL_KINDS[i];
}
