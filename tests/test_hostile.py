"""Hostile input: callbacks that misbehave, wrong arguments, odd dtype
strings, int-likes, numpy scalars and crafted pickles.  Each gives its
Python error and leaves the container consistent (kinds.Kind.check)."""
import functools
import gc
import operator
import pickle
import pickletools
import random
import weakref

import pytest

from kinds import SET, UNORDERED_SET, kind_dtype_params, kind_params
from quimbel.collections.vyx import _vyx
from support import assert_no_leak, counts_own_refs

REENTRANT = "reentrant operation on _vyx container"
SETS = kind_params("set")


class Key:
    """An element whose comparisons and hash run a hook first."""

    hook = None

    def __init__(self, v):
        self.v = v

    def _run(self):
        if Key.hook is not None:
            Key.hook(self)

    def __lt__(self, other):
        self._run()
        return self.v < other.v

    def __eq__(self, other):
        self._run()
        return isinstance(other, Key) and self.v == other.v

    def __hash__(self):
        self._run()
        return hash(self.v)

    def __repr__(self):
        return f"Key({self.v})"


@pytest.fixture
def hook():
    def set_hook(fn):
        Key.hook = fn

    yield set_hook
    Key.hook = None


# ---- callbacks ----

@pytest.mark.parametrize("kind", SETS)
def test_callback_may_change_another_container(kind, hook):
    s = kind.make("object", [Key(i) for i in range(20)])
    other = kind.make("int64")
    hook(lambda k: other.add(len(other)))
    s.add(Key(100))
    s.discard(Key(3))
    hook(None)
    kind.check(s)
    kind.check(other)
    assert len(s) == 20 and Key(100) in s and Key(3) not in s
    assert len(other) > 0 and sorted(other) == list(range(len(other)))


@pytest.mark.parametrize("kind", SETS)
@pytest.mark.parametrize("call,locked", [
    pytest.param(lambda a, b: a.update(b), "ab", id="merge"),
    pytest.param(lambda a, b: a == b, "ab", id="equals"),
    pytest.param(lambda a, b: a | b, "b", id="union"),  # a copy of a is merged with b
])
def test_callback_reaching_a_container_locked_by_a_two_container_operation(kind, call, locked, hook):
    # Both containers are locked: a callback that reaches either of them
    # gets the reentrancy error, whichever was locked first.
    for target in locked:
        a = kind.make("object", [Key(i) for i in range(0, 40, 2)])
        b = kind.make("object", [Key(i) for i in range(0, 40, 2)])  # equal to a: every element is compared
        before = sorted(k.v for k in a), sorted(k.v for k in b)
        reached = {"a": a, "b": b}[target]
        hook(lambda k: len(reached))
        with pytest.raises(RuntimeError, match=REENTRANT):
            call(a, b)
        hook(None)
        kind.check(a)
        kind.check(b)
        assert sorted(k.v for k in b) == before[1]
        # A merge keeps what it inserted before the failure.
        assert set(before[0]) <= {k.v for k in a} <= set(before[0]) | set(before[1])


def test_random_order_never_breaks_a_sorted_object_set():
    # "<" answering at random: the tree may hold elements out of order, or
    # one object twice (each holding its own reference), but every
    # operation returns and no reference is lost or leaked.
    rng = random.Random(7)

    class Chaos:
        def __lt__(self, other):
            return rng.random() < 0.5

        def __eq__(self, other):
            return rng.random() < 0.1

        __hash__ = object.__hash__

    objs = [Chaos() for _ in range(600)]
    refs = [weakref.ref(o) for o in objs]
    s = _vyx.Set("object")
    for o in objs:
        s.add(o)
    for o in objs[::3]:
        s.discard(o)
        _ = o in s
        s.find(o)
    t = s.copy()
    t.update(s, objs[:50])
    for c in (s, t):
        walk = list(c)
        assert len(walk) == len(c)
        assert all(type(x) is Chaos for x in walk)
        list(c.iter_from(objs[0]))
        list(c.iter_from_desc(objs[1]))
    while len(t):
        t.pop()
    s -= objs
    del objs, o, s, t, walk, c
    gc.collect()
    assert all(r() is None for r in refs)


def test_a_hash_that_changes_after_insertion():
    class Drift:
        def __init__(self):
            self.h = 0

        def __hash__(self):
            self.h += 1
            return self.h

        def __eq__(self, other):
            return self is other

    items = [Drift() for _ in range(50)]
    refs = [weakref.ref(x) for x in items]
    u = _vyx.UnorderedSet("object", items)
    # Its hash was taken once on insertion; later lookups hash anew and
    # may miss the element, but nothing breaks.
    for x in items:
        u.discard(x)
        u.add(x)
    UNORDERED_SET.check(u)
    assert {id(x) for x in u} <= {id(x) for x in items}
    c = u.copy()
    assert len(c) == len(u) and c == u  # the copy keeps the cached hashes
    del items, x, u, c
    gc.collect()
    assert all(r() is None for r in refs)


@pytest.mark.parametrize("kind", SETS)
def test_dropping_the_last_reference_to_the_container_from_a_released_element(kind):
    holder = []

    class Drop:
        def __del__(self):
            holder.clear()  # the only other reference to the container

        def __lt__(self, other):
            return id(self) < id(other)

        __hash__ = object.__hash__

    holder.append(kind.make("object", [Drop() for _ in range(5)]))
    holder[0].pop()
    assert holder == []
    holder.append(kind.make("object", [Drop() for _ in range(5)]))
    holder[0].clear()
    assert holder == []


@pytest.mark.parametrize("kind", SETS)
def test_element_resurrected_by_its_del_while_the_container_dies(kind):
    saved = []

    class Phoenix:
        def __del__(self):
            saved.append(self)

        def __lt__(self, other):
            return id(self) < id(other)

        __hash__ = object.__hash__

    s = kind.make("object", [Phoenix() for _ in range(10)])
    del s
    gc.collect()
    assert len(saved) == 10
    t = kind.make("object", saved)  # the resurrected objects are intact
    assert len(t) == 10


@pytest.mark.parametrize("kind", SETS)
def test_container_resurrected_by_its_del(kind):
    saved = []

    class Undying(kind.cls):
        def __del__(self):
            saved.append(self)

    s = Undying("int64", range(10))
    del s
    assert len(saved) == 1 and sorted(saved[0]) == list(range(10))
    # Through the collector: a cycle whose container comes back.
    saved.clear()
    s = Undying("object", [1, 2])
    s.me = s
    del s
    gc.collect()
    assert len(saved) == 1
    kind.check(saved[0])
    assert 1 in saved[0] and 2 in saved[0]
    saved[0].me = None
    saved.clear()


# ---- wrong arguments ----

# (method, arguments): each call is refused with TypeError.
BAD_CALLS = [
    ("add", ()), ("add", (1, 2)), ("discard", ()), ("discard", (1, 2)), ("remove", ()), ("remove", (1, 2)),
    ("pop", (1,)), ("clear", (1,)), ("copy", (1,)), ("isdisjoint", ()), ("isdisjoint", ([], [])),
    ("isdisjoint", (5,)), ("update", (5,)), ("update", ([1], 5)), ("__reduce__", (1,)),
    ("__contains__", ()), ("__len__", (1,)), ("__or__", ()), ("__ior__", (1, 2)),
]
SORTED_BAD_CALLS = [
    ("iter_from", ()), ("iter_from", (1, 2)), ("iter_from_desc", ()), ("find", ()), ("find", (1, 2)),
    ("iter", (1,)), ("iter_desc", (1,)), ("__reversed__", (1,)),
]


def _bad_call_params():
    for kind in (SET, UNORDERED_SET):
        for name, args in BAD_CALLS + (SORTED_BAD_CALLS if kind.ordered else []):
            yield pytest.param(kind, name, args, id=f"{kind.name}.{name}{len(args)}")


@pytest.mark.parametrize("kind,name,args", list(_bad_call_params()))
def test_wrong_argument_counts_and_types(kind, name, args):
    s = kind.make("int64", [1, 2, 3])
    with pytest.raises(TypeError):
        getattr(s, name)(*args)
    kind.check(s)
    assert kind.contents(s) == [1, 2, 3]


@pytest.mark.parametrize("kind", SETS)
@pytest.mark.parametrize("name", ["add", "discard", "update", "isdisjoint", "find", "iter_from", "copy"])
def test_keyword_arguments_are_refused(kind, name):
    s = kind.make("int64", [1])
    if not hasattr(s, name):
        pytest.skip(f"{kind.name} has no {name}")
    with pytest.raises(TypeError):
        getattr(s, name)(x=1)
    assert kind.contents(s) == [1]


@pytest.mark.parametrize("kind", SETS)
@pytest.mark.parametrize("args,kwargs", [
    (("int64", [], None), {}),
    ((), {"dtype": "int64", "bogus": 1}),
    (("int64",), {"dtype": "int64"}),
    ((), {"items": [1], "dtype": "int64", "x": 2}),
])
def test_construction_with_wrong_arguments(kind, args, kwargs):
    with pytest.raises(TypeError):
        kind.cls(*args, **kwargs)
    # The object stays uninitialised and may still be initialised.
    s = kind.cls.__new__(kind.cls)
    with pytest.raises(TypeError):
        s.__init__(*args, **kwargs)
    s.__init__("int64", [2])
    assert kind.contents(s) == [2]


# ---- dtype strings ----

class WeirdStr(str):
    def __eq__(self, other):
        return True

    def __hash__(self):
        return 0

    def __str__(self):
        return "object"


@pytest.mark.parametrize("kind", SETS)
@pytest.mark.parametrize("dtype,exc,msg", [
    ("i" * 1_000_000, ValueError, "unknown dtype: " + "i" * 200),
    ("int64" + "\0" * 1000, ValueError, "unknown dtype: int64"),
    ("\0", ValueError, "unknown dtype: "),
    ("\U0001f600", ValueError, "unknown dtype: \U0001f600"),
    (bytearray(b"int64"), TypeError, "dtype must be a str, got bytearray"),
    (3.5, TypeError, "dtype must be a str, got float"),
    (["int64"], TypeError, "dtype must be a str, got list"),
    (str, TypeError, "dtype must be a str, got type"),
])
def test_odd_dtype_strings(kind, dtype, exc, msg):
    with pytest.raises(exc) as info:
        kind.cls(dtype)
    assert str(info.value) == msg
    with pytest.raises(exc):
        kind.cls(dtype=dtype, items=[1])


@pytest.mark.parametrize("kind", SETS)
def test_str_subclass_dtype_is_read_by_its_text_only(kind):
    s = kind.cls(WeirdStr("int16"), [1])
    assert s.dtype == "int16-raise"
    with pytest.raises(ValueError, match="unknown dtype: int7"):
        kind.cls(WeirdStr("int7"))


# ---- int-likes and numpy scalars ----

class OddIndex(int):
    """An int subclass whose __index__ disagrees with its value."""

    def __index__(self):
        return 999


class IndexRaises:
    def __index__(self):
        raise ZeroDivisionError("index")


class IndexToBig:
    def __index__(self):
        return 2**100


class IndexToSub:
    def __index__(self):
        return OddIndex(5)


@pytest.mark.parametrize("kind,dtype", kind_dtype_params("set", dtypes=["int64", "int16-clamp", "uint64-wrap"]))
def test_odd_index_methods(kind, dtype):
    s = kind.make(dtype, [1])
    with pytest.raises(ZeroDivisionError, match="index"):
        s.add(IndexRaises())
    with pytest.raises(ZeroDivisionError):
        IndexRaises() in s  # not a TypeError or OverflowError: it propagates
    assert kind.contents(s) == [1]
    big = IndexToBig()
    if dtype == "int64":
        with pytest.raises(OverflowError, match="int out of range for int64"):
            s.add(big)
        assert big not in s
    else:
        s.add(big)
        assert big in s
    with pytest.warns(DeprecationWarning):
        s.add(IndexToSub())  # an int subclass from __index__ is taken by value
    assert 5 in s
    kind.check(s)


# Made once: numpy scalars made and freed drift the debug interpreter's
# total reference count (see below).
@functools.cache
def _numpy_cases():
    np = pytest.importorskip("numpy")
    return np, [np.int64(-5), np.uint64(2**64 - 1), np.int8(-1), np.int32(7), np.uint8(200),
                np.float32(0.1), np.float64(2.5), np.float64("nan"), np.bool_(True), np.float16(-0.0)]


def _expected(dtype, x):
    """What a container of dtype stores for x, by the Python protocols the
    conversions use: __index__ for integer kinds, __float__ for float kinds."""
    if dtype.startswith(("int", "uint")):
        try:
            return operator.index(x)
        except TypeError:
            return TypeError
    try:
        return float(x)
    except TypeError:
        return TypeError


# numpy is built for the release interpreter: the references its own code
# takes and drops never reach sys.gettotalrefcount(), while the objects it
# makes through the interpreter do, so the total drifts with every numpy
# scalar made and freed inside numpy (float() of np.bool_ grows it by two per
# call, set() of these scalars by fourteen, with or without _vyx).  The
# integer rows only call __index__, which makes nothing inside numpy.
_NUMPY_UNCOUNTED = pytest.mark.refleak_exempt(
    "numpy's own reference counting is not counted by the debug interpreter (numpy is built for the release one): "
    "np.bool_.__float__ and numpy's comparisons drift sys.gettotalrefcount() in plain float() and set() too")


def _numpy_params():
    for p in kind_dtype_params("set", dtypes=["int64-clamp", "uint64-clamp", "float64", "float32", "object"]):
        marks = list(p.marks)
        if not p.values[1].startswith(("int", "uint")):
            marks.append(_NUMPY_UNCOUNTED)
        yield pytest.param(*p.values, marks=marks, id=p.id)


@pytest.mark.parametrize("kind,dtype", list(_numpy_params()))
def test_numpy_scalars_convert_like_their_python_values(kind, dtype):
    np, cases = _numpy_cases()
    s = kind.make(dtype)
    ref = kind.make(dtype)
    for x in cases:
        want = x if dtype == "object" else _expected(dtype, x)
        if want is TypeError:
            with pytest.raises(TypeError):
                s.add(x)
            assert x not in s
            continue
        s.add(x)
        ref.add(want)
        assert x in s
    kind.check(s)
    assert repr(s) == repr(ref) or dtype == "object"
    assert s == ref


# ---- crafted pickles ----

class Craft:
    def __init__(self, *reduced):
        self.reduced = reduced

    def __reduce__(self):
        return self.reduced


class FailingIter:
    def __iter__(self):
        yield 1
        raise ZeroDivisionError("items")


@pytest.mark.parametrize("kind", SETS)
@pytest.mark.parametrize("args,exc,msg", [
    (("bogus", [1]), ValueError, "unknown dtype: bogus"),
    ((5, [1]), TypeError, "dtype must be a str, got int"),
    (("int64", 5), TypeError, "'int' object is not iterable"),
    (("int64", ["a"]), TypeError, None),
    (("int16", [2**20]), OverflowError, "int out of range for int16"),
    (("int64", FailingIter()), ZeroDivisionError, "items"),
    (("int64", [1], 2), TypeError, None),
])
def test_crafted_pickles(kind, args, exc, msg):
    blob = pickle.dumps(Craft(kind.cls, args))
    with pytest.raises(exc) as info:
        pickle.loads(blob)
    if msg is not None:
        assert str(info.value) == msg


@pytest.mark.parametrize("kind", SETS)
@pytest.mark.parametrize("state", [{"x": 1}, "state", (None, {"x": 1})])
def test_pickle_state_a_plain_set_cannot_take(kind, state):
    # A plain set has no instance dictionary: the state is refused by the
    # unpickler, never written anywhere.
    blob = pickle.dumps(Craft(kind.cls, ("int64", [1]), state))
    with pytest.raises((AttributeError, TypeError, pickle.UnpicklingError)):
        pickle.loads(blob)


@pytest.mark.parametrize("kind", SETS)
@pytest.mark.parametrize("protocol", [0, 2, pickle.HIGHEST_PROTOCOL])
def test_truncated_and_corrupted_pickles(kind, protocol):
    blob = pickle.dumps(kind.make("object", ["one", "two", "three" * 20]), protocol)
    blob = pickletools.optimize(blob)
    for n in range(len(blob)):
        try:
            pickle.loads(blob[:n])
        except Exception:
            pass
    rng = random.Random(protocol)
    for _ in range(300):
        b = bytearray(blob)
        b[rng.randrange(len(b))] = rng.randrange(256)
        try:
            r = pickle.loads(bytes(b))
        except Exception:
            continue
        if isinstance(r, (_vyx.Set, _vyx.UnorderedSet)):
            kind_of = SET if isinstance(r, _vyx.Set) else UNORDERED_SET
            try:
                kind_of.check(r)
            except RuntimeError as e:
                # A pickle rewritten to call only __new__ makes an empty shell.
                assert str(e) == "container is not initialized"


@counts_own_refs
@pytest.mark.parametrize("kind", SETS)
def test_hostile_pickles_leak_nothing(kind):
    blobs = [pickle.dumps(Craft(kind.cls, args)) for args in
             [("bogus", [1]), ("int64", ["a"]), ("int64", FailingIter()), ("object", [1, 2])]]

    def load_all():
        for b in blobs:
            try:
                pickle.loads(b)
            except Exception:
                pass

    assert_no_leak(load_all)
