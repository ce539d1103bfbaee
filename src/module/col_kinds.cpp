/*
 * Defines the kind table declared in col_kinds.hpp and checks at compile time that it has
 * col_kind_count rows, each at the index of its own ColKind, which col_kind_row relies on to index
 * it directly.
 */
#include "module/col_kinds.hpp"

#include <iterator>

#include "maps/map_types.hpp"
#include "sets/set_types.hpp"
#include "vector/vector_types.hpp"

constexpr ColKindRow COL_KINDS[] = {
    {ColKind::set, ColFamily::set, &vyx_state::set_type, &set_spec, "MutableSet", "SortedCollection"},
    {ColKind::unordered_set, ColFamily::set, &vyx_state::unordered_set_type, &unordered_set_spec, "MutableSet",
        nullptr},
    {ColKind::map, ColFamily::map, &vyx_state::map_type, &map_spec, "MutableMapping", "SortedMutableMapping"},
    {ColKind::unordered_map, ColFamily::map, &vyx_state::unordered_map_type, &unordered_map_spec, "MutableMapping",
        nullptr},
    {ColKind::vector, ColFamily::vector, &vyx_state::vector_type, &vector_spec, "MutableSequence", nullptr},
};

namespace {

constexpr bool rows_in_kind_order()
{
    for (std::size_t i = 0; i < std::size(COL_KINDS); i++) {
        if (static_cast<std::size_t>(COL_KINDS[i].kind) != i)
            return false;
    }
    return true;
}
// Adding or removing a row without changing col_kind_count stops the build.
static_assert(std::size(COL_KINDS) == col_kind_count);
static_assert(rows_in_kind_order(), "rows in ColKind order");

}  // namespace
