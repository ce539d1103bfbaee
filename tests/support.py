"""Helpers shared by the tests."""
import gc
import os
import re
import sys

import pytest

from quimbel.collections.vyx import _vyx

DEBUG_BUILD = hasattr(sys, "gettotalrefcount")

INT_DTYPES = [d for d in _vyx.DTYPES if d.startswith(("int", "uint"))]
NUMERIC_DTYPES = INT_DTYPES + ["float64", "float32"]
ALL_DTYPES = list(_vyx.DTYPES)
SET_TYPES = [_vyx.Set, _vyx.UnorderedSet]
MAP_TYPES = [_vyx.Map, _vyx.UnorderedMap]


# Subclasses live at module level so that pickle can find them.
class MySet(_vyx.Set):
    pass


class MyUnorderedSet(_vyx.UnorderedSet):
    pass


class MyMap(_vyx.Map):
    pass


class MyUnorderedMap(_vyx.UnorderedMap):
    pass


class MyVector(_vyx.Vector):
    pass


SUBCLASS_OF = {
    _vyx.Set: MySet, _vyx.UnorderedSet: MyUnorderedSet, _vyx.Map: MyMap, _vyx.UnorderedMap: MyUnorderedMap,
    _vyx.Vector: MyVector,
}

# Subclasses that carry state in each way pickle and copy know, over the five
# types and over list, set and dict to compare with: STATEFUL[base, shape],
# also a module attribute (e.g. SlotsUnorderedMap, HooksBuiltinSet) so that pickle
# finds it.
STATE_SHAPES = {
    "slots": {"__slots__": ("tag",)},
    "dict": {},
    "both": {"__slots__": ("tag", "__dict__")},
    "hooks": {
        "__getstate__": lambda self: {"st": 42},
        "__setstate__": lambda self, state: setattr(self, "got", state),
    },
}
STATEFUL = {}
PEER_BASES = (_vyx.Set, _vyx.UnorderedSet, _vyx.Map, _vyx.UnorderedMap, _vyx.Vector, list, set, dict)


def _subclass(prefix, base, ns):
    """A subclass of base named prefix + its name, a module attribute."""
    name = base.__name__ if base.__module__ == _vyx.__name__ else "Builtin" + base.__name__.capitalize()
    name = prefix + name
    cls = type(name, (base,), {**ns, "__module__": __name__, "__qualname__": name})
    globals()[name] = cls
    return cls


for _base in PEER_BASES:
    for _shape, _ns in STATE_SHAPES.items():
        STATEFUL[_base, _shape] = _subclass(_shape.capitalize(), _base, _ns)

# Subclasses whose __getstate__ changes the container and returns None:
# CHANGING[base, change] (e.g. AddsUnorderedMap, RemovesBuiltinList), change
# "adds" (99; a map maps it to 0) or "removes" (1), over the same bases.
_FAMILY_OF = {_vyx.Set: "set", _vyx.UnorderedSet: "set", set: "set", _vyx.Map: "map", _vyx.UnorderedMap: "map",
              dict: "map", _vyx.Vector: "vector", list: "vector"}
CHANGES = {
    "adds": {"set": lambda s: s.add(99), "map": lambda m: m.__setitem__(99, 0), "vector": lambda v: v.append(99)},
    "removes": {"set": lambda s: s.remove(1), "map": lambda m: m.__delitem__(1), "vector": lambda v: v.remove(1)},
}


def _changing_getstate(change):
    def __getstate__(self):
        change(self)
        return None
    return __getstate__


CHANGING = {}
for _base in PEER_BASES:
    for _change, _by_family in CHANGES.items():
        _ns = {"__getstate__": _changing_getstate(_by_family[_FAMILY_OF[_base]])}
        CHANGING[_base, _change] = _subclass(_change.capitalize(), _base, _ns)
del _base, _shape, _ns, _change, _by_family


class Key:
    """An orderable, hashable element whose callbacks misbehave on demand.

    It compares and hashes like its value, also against plain numbers.
    Class-wide, ``hook`` runs first in every callback (comparisons, hash,
    __index__, __float__, repr) and ``armed`` counts the comparisons still
    allowed before they raise.  Per instance, ``raise_cmp``, ``raise_eq`` and
    ``raise_hash`` make its order, equality or hash raise, ``hash_value``
    replaces its hash, and ``hash_calls`` counts the calls of its hash.
    conftest resets the class-wide ones after every test.
    """

    hook = None
    armed = None

    def __init__(self, v, raise_cmp=False, raise_eq=False, raise_hash=False, hash_value=None):
        self.v = v
        self.raise_cmp, self.raise_eq, self.raise_hash = raise_cmp, raise_eq, raise_hash
        self.hash_value = hash_value
        self.hash_calls = 0

    def _run(self):
        if Key.hook is not None:
            Key.hook(self)

    def _compare(self):
        self._run()
        if Key.armed is not None:
            if Key.armed == 0:
                raise ValueError("comparison refused")
            Key.armed -= 1

    def _order(self, other):
        self._compare()
        if self.raise_cmp:
            raise ValueError("no order")
        return other.v if isinstance(other, Key) else other

    def __lt__(self, other):
        return self.v < self._order(other)

    def __gt__(self, other):
        return self.v > self._order(other)

    def __le__(self, other):
        return self.v <= self._order(other)

    def __ge__(self, other):
        return self.v >= self._order(other)

    def __eq__(self, other):
        self._compare()
        if self.raise_eq:
            raise ValueError("no eq")
        if isinstance(other, Key):
            return self.v == other.v
        return isinstance(other, (int, float)) and self.v == other

    def __hash__(self):
        self._run()
        self.hash_calls += 1
        if self.raise_hash:
            raise ValueError("no hash")
        return hash(self.v) if self.hash_value is None else self.hash_value

    def __index__(self):
        self._run()
        return self.v

    def __float__(self):
        self._run()
        return float(self.v)

    def __repr__(self):
        self._run()
        return f"Key({self.v})"


# The module's own messages, which the tests match exactly.
NOT_INIT = "container is not initialized"
ALREADY = "container is already initialized"
REENTRANT = "reentrant operation on _vyx container"
MUTATED = "container mutated during iteration"


def exact(msg):
    """A pytest.raises match pattern for exactly msg."""
    return "^" + re.escape(msg) + "$"

needs_debug_build = pytest.mark.skipif(not DEBUG_BUILD, reason="needs the debug interpreter (python3.14d)")

# For the tests that call assert_no_leak: its rounds already measure them, so
# the reference-count check (refleak.py) does not run them again around it.
counts_own_refs = pytest.mark.refleak_exempt("counts its own references with assert_no_leak")


def _total_refs():
    # The type attribute cache holds the names of recent lookups, and a name
    # made afresh by each call (pickle.loads decodes the class name) lands in
    # a new slot until the cache is full: cleared, as CPython's -R does.
    sys._clear_internal_caches()
    gc.collect()
    return sys.gettotalrefcount()


def assert_no_leak(fn, repeat=100, rounds=4):
    """Runs fn repeatedly and checks that the total reference count settles.

    A leak of one reference per call grows the count in every round; caches
    that warm up (specialisation, free lists) grow it only at first.  Only
    meaningful under the debug interpreter; elsewhere it just runs fn.
    """
    for _ in range(10):
        fn()
    if not DEBUG_BUILD:
        return
    deltas = []
    for _ in range(rounds):
        before = _total_refs()
        for _ in range(repeat):
            fn()
        deltas.append(_total_refs() - before)
    assert min(deltas) < repeat, f"reference count grew by {deltas} in rounds of {repeat} calls"
