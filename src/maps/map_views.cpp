// keys(), values() and items(): the collections.abc views over the map.
// They make no initialisation test: a view of an uninitialised map fails
// once it reaches the map's own slots.
#include "maps/map_types.hpp"

namespace {

PyObject* map_view(PyObject* self, PyObject* vyx_state::* view)
{
    vyx_state* st = vyx_get_state(self);
    if (st == nullptr)
        return nullptr;
    PyObject* cls = vyx_state_field(st->*view);
    if (cls == nullptr)
        return nullptr;
    return PyObject_CallOneArg(cls, self);
}

}  // namespace

PyObject* map_keys(PyObject* self, PyObject*) { return map_view(self, &vyx_state::abc_keys_view); }

PyObject* map_values(PyObject* self, PyObject*) { return map_view(self, &vyx_state::abc_values_view); }

PyObject* map_items(PyObject* self, PyObject*) { return map_view(self, &vyx_state::abc_items_view); }
