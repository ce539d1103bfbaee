"""Helpers shared by the tests."""
import gc
import os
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


SUBCLASS_OF = {_vyx.Set: MySet, _vyx.UnorderedSet: MyUnorderedSet, _vyx.Map: MyMap, _vyx.UnorderedMap: MyUnorderedMap}

# The module's own messages, which the tests match exactly.
NOT_INIT = "container is not initialized"
ALREADY = "container is already initialized"
REENTRANT = "reentrant operation on _vyx container"
MUTATED = "container mutated during iteration"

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
