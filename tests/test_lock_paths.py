"""The two ways an operation takes a container's lock.

An operation that can run no Python code (numeric elements, exact int,
bool or float arguments, lookups, len, iterator steps) may skip the lock
word while the interpreter lock keeps every other thread out; any other
meets the word.  These tests hold the word from inside a conversion
callback (__index__ or __float__ of an argument, which runs under the lock)
and show that such an operation still takes the normal path there: from
another thread it waits for the holder, who meanwhile waits detached, and
then sees the holder's change; from the callback itself it gets the
re-entry error.  CI also runs this file with VYX_ALWAYS_LOCK=1, which turns
the fast path off.

Debug builds of the module mark the thread inside a fast-path body as the
container's owner, so an operation wrongly allowed the fast path trips an
assertion or the re-entry error here; the last tests use those marks to pin
the two properties of the interpreter that the fast path rests on.
"""
import gc
import os
import subprocess
import sys
import sysconfig
import threading
import time

import pytest

from quimbel.collections.vyx import _vyx
from quimbel.collections.vyx._vyx import Map, Set, UnorderedMap, UnorderedSet, Vector
from support import MUTATED, REENTRANT

NEW = 1000  # what the holder adds: no container below has it yet
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


class Converts:
    """An int or float only through __index__ / __float__, which run hook() first."""

    def __init__(self, value, hook):
        self.value, self.hook = value, hook

    def __index__(self):
        self.hook()
        return self.value

    def __float__(self):
        self.hook()
        return float(self.value)


def make(cls, dtype):
    """A container of the numbers 0..15 (a map maps k to -k)."""
    if cls in (Map, UnorderedMap):
        return cls(dtype, dtype, {k: -k for k in range(16)})
    return cls(dtype, range(16))


# The holder's operation, which converts its argument under the lock; what
# must be true once it is done.
def hold_by_insert(c, x):
    if isinstance(c, (Map, UnorderedMap)):
        c[x] = -NEW
    elif isinstance(c, Vector):
        c.append(x)
    else:
        c.add(x)


# Operations that qualify for the fast path on a numeric container with an
# exact argument, and what each must return once the holder's insert is done.
def lookup(c):
    if isinstance(c, (Map, UnorderedMap)):
        return c[NEW]
    return c[-1] if isinstance(c, Vector) else c.find(NEW)


QUIET_OPS = {
    "len": (len, lambda c, dtype: 17),
    "in": (lambda c: NEW in c, lambda c, dtype: True),
    # A float is no element of an int64 container, but is converted all the same.
    "float in": (lambda c: float(NEW) in c, lambda c, dtype: dtype == "float64"),
    "lookup": (lookup, lambda c, dtype: -NEW if isinstance(c, (Map, UnorderedMap)) else NEW),
    "store": (lambda c: hold_by_insert(c, 2000), lambda c, dtype: None),
    "iterator step": (None, None),  # the iterator is made before the holder starts
}
CLASSES = [Set, UnorderedSet, Map, UnorderedMap, Vector]
DTYPES = ["int64", "float64"]


def lookup_works(cls, name):
    return not (name == "lookup" and cls is UnorderedSet)  # it has no find()


CASES = [(cls, dtype, name) for cls in CLASSES for dtype in DTYPES for name in QUIET_OPS if lookup_works(cls, name)]
IDS = [f"{c.__name__}-{d}-{n}" for c, d, n in CASES]


def test_the_fast_path_is_reported_and_off_in_a_free_threaded_build():
    assert _vyx._lock_fast_path is (not FREE_THREADED and "VYX_ALWAYS_LOCK" not in os.environ)


@pytest.mark.parametrize("switch", [None, "1"])
def test_the_switch_turns_the_fast_path_off(switch):
    env = {k: v for k, v in os.environ.items() if k != "VYX_ALWAYS_LOCK"}
    if switch is not None:
        env["VYX_ALWAYS_LOCK"] = switch
    out = subprocess.run([sys.executable, "-c", "from quimbel.collections.vyx import _vyx; print(_vyx._lock_fast_path)"],
                         env=env, capture_output=True, text=True, check=True).stdout.strip()
    assert out == str(switch is None and not FREE_THREADED)


@pytest.mark.parametrize("cls,dtype,name", CASES, ids=IDS)
def test_an_operation_meeting_a_held_lock_waits_then_sees_the_change(cls, dtype, name):
    c = make(cls, dtype)
    it = iter(c)
    entered, release = threading.Event(), threading.Event()

    def hook():
        entered.set()
        assert release.wait(30)  # holds the container's lock, waiting detached

    holder = threading.Thread(target=hold_by_insert, args=(c, Converts(NEW, hook)))
    result, started, done = [], threading.Event(), threading.Event()
    op, want = QUIET_OPS[name]

    def other():
        started.set()
        try:
            result.append(next(it) if op is None else op(c))
        except RuntimeError as e:
            result.append(e)
        done.set()

    holder.start()
    assert entered.wait(30)
    waiter = threading.Thread(target=other)
    waiter.start()
    assert started.wait(30)
    # The holder keeps the lock until released: the other thread may not
    # get through before.
    assert not done.wait(0.1)
    release.set()
    holder.join(30)
    waiter.join(30)
    assert done.is_set()
    if op is None:
        # A vector's iterator goes on; a set's or a map's saw the insertion.
        if cls is Vector:
            assert result == [0]
        else:
            assert isinstance(result[0], RuntimeError) and str(result[0]) == MUTATED
    else:
        assert result == [want(c, dtype)]
    # The holder's change, then the other thread's (it came second).
    assert NEW in c
    if name == "store":
        assert 2000 in c and len(c) == 18
        if cls is Vector:
            assert list(c)[-2:] == [NEW, 2000]


@pytest.mark.parametrize("cls,dtype,name", CASES, ids=IDS)
def test_a_callback_reaching_back_gets_the_reentry_error(cls, dtype, name):
    c = make(cls, dtype)
    it = iter(c)
    op, _ = QUIET_OPS[name]
    seen = []

    def hook():
        try:
            next(it) if op is None else op(c)
        except RuntimeError as e:
            seen.append(str(e))
            raise

    with pytest.raises(RuntimeError, match=f"^{REENTRANT}$"):
        hold_by_insert(c, Converts(NEW, hook))
    assert seen == [REENTRANT]
    assert len(c) == 16 and NEW not in c
    assert next(it) == 0  # the iterator is unharmed and the container unchanged


# The two properties of the interpreter that the fast path rests on.  Only a
# debug build of the module can see them fail (its marks); elsewhere these
# run as plain tests.

# Each step of an items iterator allocates a tracked tuple inside a quiet
# body, with the collector's threshold at one: a collection run by that
# allocation, rather than scheduled for the eval breaker, would call the
# callback inside the body, where touching the map is re-entry: the re-entry
# RuntimeError when the body holds the lock word, and with the fast path in a
# build with assertions, the mark's assertion.  That ends the process, so the
# probe runs in a child and a failure is this test's, not the whole run's.
GC_PROBE = """
import gc
from quimbel.collections.vyx._vyx import Map

m = Map("int64", "int64", {k: -k for k in range(100)})
seen = []

def touch(phase, info):
    try:
        seen.append(len(m))
    except RuntimeError as e:
        seen.append(str(e))

thresholds = gc.get_threshold()
gc.callbacks.append(touch)
gc.set_threshold(1)
items = [item for item in m.items()]
gc.set_threshold(*thresholds)
gc.callbacks.remove(touch)
assert items == [(k, -k) for k in range(100)], items
print(sorted(set(map(str, seen))))
"""


def test_a_collection_never_runs_inside_a_quiet_body():
    proc = subprocess.run([sys.executable, "-c", GC_PROBE], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "['100']"  # collections ran, each between steps


def test_allocation_in_a_quiet_body_keeps_the_interpreter_lock():
    # The main thread's quiet bodies allocate (boxed codes, tuples) while
    # another thread, switched to as often as the interpreter allows, runs
    # quiet bodies on the same containers: had an allocation detached the
    # thread state, the other thread would get into a marked body.
    m = Map("int64", "float64", {k: k / 2 for k in range(256)})
    v = Vector("int64", range(256))
    stop, errors, rounds = threading.Event(), [], []

    def other():
        try:
            while not stop.is_set():
                rounds.append(sum(m[k] + v[k] + len(v) for k in range(0, 256, 5)))
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    t = threading.Thread(target=other)
    t.start()
    try:
        for _ in range(50):
            assert list(m.items())[-1] == (255, 127.5) and list(v)[-1] == 255
        deadline = time.monotonic() + 30
        while not rounds and not errors and t.is_alive() and time.monotonic() < deadline:
            time.sleep(0.001)
    finally:
        stop.set()
        t.join(30)
        sys.setswitchinterval(interval)
    assert not errors
    assert not t.is_alive()
