// Pickling of every container type.
#pragma once
#include <Python.h>

#include <cstdint>

// The iterator the 5-tuple hands pickle to apply after creation: none (the
// 3-tuple; a set's elements travel in args), the elements as list items (a
// vector) or the pairs as dict items (a map).
enum class ReduceItems : std::uint8_t { none, list, dict };

// (type(self), args, state), or with list or dict items the 5-tuple form,
// None for the iterator not given.  state comes first: an instance of the
// module's own type has no slots and no attributes, so its state is None;
// a subclass's is what self.__getstate__() returns (object's default gives
// None without attributes, else the __dict__ or the pair of it, or None, and
// the slots' values; a subclass's own __getstate__ runs).  The iterator is
// made after it, so that it walks what __getstate__ left, as pickle walks a
// list or dict subclass.  self is initialised.  Takes args over, also on
// failure.
PyObject* col_reduce_frame(PyObject* self, PyObject* args, ReduceItems items = ReduceItems::none);
