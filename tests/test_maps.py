"""Map and UnorderedMap: construction, item access, conversions, object keys,
order, iterators, views, repr, pickling, copies and subclasses."""
import copy
import gc
import math
import pickle
import sys
import threading
import weakref

import pytest

from quimbel.collections.vyx._vyx import Map, UnorderedMap
from support import (
    ALREADY, DEBUG_BUILD, INT_DTYPES, MAP_TYPES, MUTATED, NOT_INIT, REENTRANT, SUBCLASS_OF, Key, MyMap, assert_no_leak,
    counts_own_refs, exact, needs_debug_build,
)

SORTED_ONLY = ["iteritems", "items_desc", "items_from", "items_from_desc", "__reversed__"]
NAN = float("nan")

# Key/value dtype pairs: numeric/numeric, numeric/object, object/numeric,
# object/object, every width and policy.
DTYPE_PAIRS = [
    ("int64", "float64"), ("uint64", "int32"), ("int32", "int16"), ("int16", "uint64"),
    ("float64", "int64"), ("float32", "float32"), ("int64", "object"), ("float32", "object"),
    ("object", "int64"), ("object", "float32"), ("object", "object"),
    ("int16-clamp", "int32-wrap"), ("uint64-wrap", "int16-clamp"),
]


def sample(dtype, i):
    """A value of dtype for index i (small ints convert to every dtype)."""
    if dtype.startswith("float"):
        return float(i) + 0.5
    if dtype == "object":
        return f"v{i}"
    return i


def sample_key(dtype, i):
    return i if dtype == "object" else sample(dtype, i)


def expected_order(cls, keys):
    return sorted(keys) if cls is Map else list(keys)


# ---------------------------------------------------------------------------
# Construction and attributes.


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_defaults_and_dtype_attributes(cls):
    m = cls()
    assert (m.key_type, m.value_type) == ("object", "object")
    m = cls("int64", "float32")
    assert (m.key_type, m.value_type) == ("int64-raise", "float32")
    m = cls(key_type="uint64-wrap", value_type=None)
    assert (m.key_type, m.value_type) == ("uint64-wrap", "object")
    with pytest.raises(AttributeError):
        m.key_type = "int64"


@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("args,exc,msg", [
    (("int8",), ValueError, "unknown dtype: int8"),
    (("int64 ",), ValueError, "unknown dtype: int64 "),
    ((5,), TypeError, "dtype must be a str, got int"),
    (("int64", "bogus"), ValueError, "unknown dtype: bogus"),
    (("bad", 5), ValueError, "unknown dtype: bad"),  # the key type is reported first
])
def test_bad_dtypes(cls, args, exc, msg):
    with pytest.raises(exc, match=exact(msg)):
        cls(*args)


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_init_twice_and_uninitialised(cls):
    m = cls("int64", "int64", {1: 2})
    with pytest.raises(TypeError, match=exact(ALREADY)):
        m.__init__("int16")
    assert m.key_type == "int64-raise" and dict(m.items()) == {1: 2}

    raw = cls.__new__(cls)
    for call in [lambda: len(raw), lambda: raw[1], lambda: raw.__setitem__(1, 2), lambda: 1 in raw,
                 lambda: raw.get(), lambda: raw.pop(1), lambda: raw.popitem(), lambda: raw.setdefault(1),
                 lambda: raw.update(), lambda: raw.clear(), lambda: raw.copy(), lambda: repr(raw),
                 lambda: raw.__reduce__(), lambda: raw.key_type, lambda: raw.value_type, lambda: iter(raw),
                 lambda: raw != {}, lambda: raw == raw]:
        with pytest.raises(RuntimeError, match=exact(NOT_INIT)):
            call()
    # Views are made without the test and fail once they reach the map.
    for view in (raw.keys(), raw.values(), raw.items()):
        with pytest.raises(RuntimeError, match=exact(NOT_INIT)):
            len(view)
    assert raw.__lt__({}) is NotImplemented
    gc.collect()  # collecting an uninitialised map does nothing


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_construction_failure_keeps_earlier_items(cls):
    with pytest.raises(TypeError):
        cls("int64", "int64", [(1, 1), (2, 2), ("x", 3), (4, 4)])
    m = cls.__new__(cls)
    with pytest.raises(TypeError):
        m.__init__("int64", "int64", [(1, 1), (2, 2), ("x", 3)])
    assert list(m.items()) == [(1, 1), (2, 2)]


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_sorted_only_methods(cls):
    for name in SORTED_ONLY:
        assert hasattr(cls, name) is (cls is Map)


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_unhashable_and_generic_alias(cls):
    with pytest.raises(TypeError):
        hash(cls())
    assert cls[int, str].__origin__ is cls


# ---------------------------------------------------------------------------
# Item access over every dtype pair.


@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("kd,vd", DTYPE_PAIRS)
def test_item_access(cls, kd, vd):
    m = cls(kd, vd)
    keys = [sample_key(kd, i) for i in (5, 1, 3)]
    for i, k in enumerate(keys):
        m[k] = sample(vd, i)
    assert len(m) == 3
    assert list(m) == expected_order(cls, keys)
    assert m[keys[1]] == sample(vd, 1) and m.get(keys[2]) == sample(vd, 2)
    assert keys[0] in m and sample_key(kd, 9) not in m
    assert m.get(sample_key(kd, 9)) is None and m.get(sample_key(kd, 9), "d") == "d"
    with pytest.raises(KeyError) as e:
        m[sample_key(kd, 9)]
    assert e.value.args == (sample_key(kd, 9),)
    m[keys[0]] = sample(vd, 7)  # replace
    assert len(m) == 3 and m[keys[0]] == sample(vd, 7)
    assert m.pop(keys[0]) == sample(vd, 7) and keys[0] not in m
    assert m.pop(keys[0], None) is None
    with pytest.raises(KeyError):
        m.pop(keys[0])
    del m[keys[1]]
    with pytest.raises(KeyError) as e:
        del m[keys[1]]
    assert e.value.args == (keys[1],)
    assert m.setdefault(keys[2], sample(vd, 8)) == sample(vd, 2)
    assert m.setdefault(keys[0], sample(vd, 8)) == sample(vd, 8)
    assert len(m) == 2
    k, v = m.popitem()
    assert (k, v) == ((keys[0], sample(vd, 8)) if cls is Map else (keys[2], sample(vd, 2)))
    m.clear()
    assert len(m) == 0 and list(m) == []
    with pytest.raises(KeyError, match=exact("'popitem(): container is empty'")):
        m.popitem()


@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("name,args,msg", [
    ("get", (), "get expected at least 1 argument, got 0"),
    ("pop", (1, 2, 3), "pop expected at most 2 arguments, got 3"),
    ("setdefault", (), "setdefault expected at least 1 argument, got 0"),
    ("setdefault", (1, 2, 3), "setdefault expected at most 2 arguments, got 3"),
])
def test_argument_counts(cls, name, args, msg):
    with pytest.raises(TypeError, match=exact(msg)):
        getattr(cls(), name)(*args)
    with pytest.raises(TypeError):
        cls().get(key=1)  # no keywords


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_tuple_key_error_and_explicit_none_default(cls):
    m = cls()
    with pytest.raises(KeyError) as e:
        m[(1, 2)]
    assert e.value.args == ((1, 2),)
    assert m.pop((1, 2), None) is None


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_probe_against_strict_conversion(cls):
    m = cls("int64", "int64", {1: 10})
    assert m[True] == 10
    assert 1.0 not in m and m.get(1.0) is None and "a" not in m and [] not in m
    assert m.pop("x", 0) == 0
    with pytest.raises(KeyError):
        del m["x"]
    with pytest.raises(TypeError):
        m["x"] = 1
    with pytest.raises(TypeError):
        m.setdefault("x", 1)
    assert dict(m.items()) == {1: 10}

    m32 = cls("int32", "int32")
    assert m32.get(2**40) is None and 2**40 not in m32
    with pytest.raises(OverflowError, match=exact("int out of range for int32")):
        m32[2**40] = 1
    assert len(m32) == 0
    with pytest.raises(OverflowError, match=exact("int out of range for int64")):
        cls("int64", "int64")[5] = 2**70
    with pytest.raises(TypeError):
        cls("int64", "int64")[5] = "x"


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_overflow_policies_on_keys_and_values(cls):
    m = cls("uint64-clamp", "int16-clamp")
    m[2**64 - 1] = 10**6
    assert m[2**64 - 1] == 32767
    assert 2**70 in m
    del m[2**70]
    assert len(m) == 0
    m[0] = -(10**6)
    assert m[-5] == -32768
    c = cls("int64-clamp", "int64")
    c[2**70] = 1
    assert list(c) == [2**63 - 1] and 2**80 in c and c[2**80] == 1
    w = cls("int16-wrap", "uint64-wrap")
    w[2**16 + 3] = -1
    assert list(w.items()) == [(3, 2**64 - 1)]


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_float_keys_and_values(cls):
    m = cls("float64", "float64")
    m[NAN] = 1.0
    m[float("nan")] = 2.0
    assert len(m) == 1 and m[NAN] == 2.0
    m[-0.0] = -0.0
    k = [x for x in m if x == 0.0][0]
    assert math.copysign(1.0, k) == 1.0 and math.copysign(1.0, m[0.0]) == 1.0
    f = cls("int64", "float32")
    f[1] = 0.1
    assert f[1] == 0.10000000149011612
    i = cls("int64", "int64")
    i[1] = True
    assert type(i[1]) is int and i[1] == 1


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_setdefault_rules(cls):
    m = cls("int64", "int64")
    with pytest.raises(TypeError):
        m.setdefault(5)
    assert len(m) == 0
    assert m.setdefault(5, 7) == 7 and m.setdefault(5, 8) == 7 and m.setdefault(5) == 7
    c = cls("int16-clamp", "int16-clamp")
    assert c.setdefault(1, 10**6) == 32767 and c.setdefault(1, "x") == 32767
    o = cls("int64", "object")
    assert o.setdefault(1) is None and 1 in o


# ---------------------------------------------------------------------------
# Object keys.


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_object_key_equivalence_keeps_first_key(cls):
    m = cls()
    m[1] = "a"
    m[1.0] = "b"
    m[True] = "c"
    assert list(m.items()) == [(1, "c")] and type(list(m)[0]) is int
    assert 1.0 in m and True in m
    a, b = (1, 2), (1, 2)
    m = cls()
    m[a] = 1
    m[b] = 2
    assert [k for k in m if k == a][0] is a


def test_hash_called_once_per_operation():
    m = UnorderedMap()
    k = Key(1)
    m[k] = 1
    m[k] = 2
    k in m
    m.get(k)
    m.setdefault(k, 3)
    m.pop(k)
    assert k.hash_calls == 6


@pytest.mark.parametrize("op", ["in", "get", "getitem", "setitem", "delitem", "pop", "setdefault"])
def test_unhashable_key_raises_in_unordered_map(op):
    m = UnorderedMap()
    calls = {"in": lambda: [] in m, "get": lambda: m.get([]), "getitem": lambda: m[[]],
             "setitem": lambda: m.__setitem__([], 1), "delitem": lambda: m.__delitem__([]),
             "pop": lambda: m.pop([], 0), "setdefault": lambda: m.setdefault([])}
    with pytest.raises(TypeError):
        calls[op]()
    assert len(m) == 0


def test_unordered_hash_error_before_value_conversion():
    m = UnorderedMap("object", "int64")
    with pytest.raises(ValueError, match="no hash"):
        m[Key(1, raise_hash=True)] = "x"  # the value is not converted first
    with pytest.raises(TypeError):
        m[Key(1)] = "x"
    assert len(m) == 0


@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("op", ["in", "get", "getitem", "setitem", "delitem", "pop", "setdefault"])
def test_raising_key_comparisons_leave_map_unchanged(cls, op):
    m = cls("object", "object", [(Key(1), "a"), (Key(2), "b")])
    before = list(m.items())
    it = iter(m)
    if cls is Map:
        bad = Key(1.5, raise_cmp=True)
        err = "no order"
    else:
        bad = Key(1, raise_eq=True, hash_value=hash(1))
        err = "no eq"
    calls = {"in": lambda: bad in m, "get": lambda: m.get(bad), "getitem": lambda: m[bad],
             "setitem": lambda: m.__setitem__(bad, 1), "delitem": lambda: m.__delitem__(bad),
             "pop": lambda: m.pop(bad), "setdefault": lambda: m.setdefault(bad)}
    with pytest.raises(ValueError, match=err):
        calls[op]()
    assert list(m.items()) == before
    assert next(it) == before[0][0]  # iterators stay valid


def test_sorted_bound_with_bad_object_raises():
    m = Map("object", "int64", {1: 1, 2: 2})
    with pytest.raises(TypeError):
        m.items_from("a")


# ---------------------------------------------------------------------------
# Order, popitem and iteration.


def test_popitem_orders():
    u = UnorderedMap("object", "int64", [(c, i) for i, c in enumerate("abcd")])
    assert [u.popitem()[0] for _ in range(4)] == ["a", "d", "c", "b"]
    m = Map("object", "int64", [(c, i) for i, c in enumerate("abcd")])
    assert [m.popitem()[0] for _ in range(4)] == ["d", "c", "b", "a"]
    u = UnorderedMap("object", "int64", [(c, i) for i, c in enumerate("abcd")])
    del u["b"]
    assert list(u) == ["a", "d", "c"]


def test_unordered_dense_order_and_copy():
    u = UnorderedMap("int64", "object")
    u[3], u[1], u[2] = "c", "a", "b"
    assert list(u) == [3, 1, 2] and list(u.items()) == [(3, "c"), (1, "a"), (2, "b")]
    assert list(u.copy().items()) == [(3, "c"), (1, "a"), (2, "b")]
    u[1] = "z"
    assert list(u.items()) == [(3, "c"), (1, "z"), (2, "b")]


def test_sorted_ordered_iterators():
    m = Map("int64", "int64", {k: k * 10 for k in range(1, 6)})
    assert list(m.iteritems()) == [(k, k * 10) for k in range(1, 6)]
    assert [k for k, _ in m.items_desc()] == [5, 4, 3, 2, 1]
    assert [k for k, _ in m.items_from(3)] == [3, 4, 5]
    assert [k for k, _ in m.items_from_desc(3)] == [3, 2, 1]
    assert list(m.items_from(6)) == [] and list(m.items_from_desc(0)) == []
    assert [k for k, _ in m.items_from_desc(10)] == [5, 4, 3, 2, 1]
    assert list(reversed(m)) == [5, 4, 3, 2, 1]
    with pytest.raises(TypeError):
        m.items_from(2.5)
    with pytest.raises(OverflowError, match=exact("int out of range for int64")):
        m.items_from(2**70)
    e = Map()
    assert [list(x) for x in (e, reversed(e), e.iteritems(), e.items_desc(), e.items_from(1),
                              e.items_from_desc(1))] == [[]] * 6


def test_sorted_bounds_with_policies_and_floats():
    c = Map("uint64-clamp", "int64", {0: 0, 5: 5})
    assert [k for k, _ in c.items_from(-1)] == [0, 5]
    with pytest.raises(OverflowError, match=exact("int out of range for uint64")):
        Map("uint64", "int64").items_from(-1)
    f = Map("float64", "int64", {float("-inf"): 1, 0.0: 2, NAN: 3})
    assert [v for _, v in f.items_from(NAN)] == [3]
    assert [v for _, v in f.items_from_desc(NAN)] == [3, 2, 1]
    assert [v for _, v in f.items_from(-0.0)] == [2, 3]


@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("change", ["new_key", "del", "pop", "popitem", "clear", "setdefault_new"])
def test_structural_changes_invalidate_iterators(cls, change):
    m = cls("int64", "int64", {1: 1, 2: 2, 3: 3})
    its = [iter(m), iter(m.items()), iter(m.values())]
    done = iter(cls("int64", "int64", {}))  # exhausted at once
    ops = {"new_key": lambda: m.__setitem__(9, 9), "del": lambda: m.__delitem__(2), "pop": lambda: m.pop(2),
           "popitem": m.popitem, "clear": m.clear, "setdefault_new": lambda: m.setdefault(9, 9)}
    for it in its:
        next(it)
    ops[change]()
    for it in its:
        with pytest.raises(RuntimeError, match=exact(MUTATED)):
            next(it)
    with pytest.raises(RuntimeError, match=exact(MUTATED)):
        next(its[0])  # and on every later call
    assert list(done) == []


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_value_replacement_and_lookups_keep_iterators(cls):
    m = cls("int64", "int64", {1: 1, 2: 2, 3: 3})
    it = m.iteritems() if cls is Map else iter(m.items())
    assert next(it) == (1, 1)
    m[3] = 30
    m.setdefault(2, 99)
    m.get(7)
    7 in m
    with pytest.raises(KeyError):
        del m[7]
    m.update({1: 11, 2: 22})
    assert list(it) == [(2, 22), (3, 30)]
    m[1] = 0
    assert list(it) == []
    e = cls()
    it = iter(e)
    assert list(it) == []
    e.clear()  # clearing an empty map still invalidates
    with pytest.raises(RuntimeError, match=exact(MUTATED)):
        next(it)


# ---------------------------------------------------------------------------
# Views, repr, copy and pickling.


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_views(cls):
    import collections.abc as cabc
    m = cls("int64", "object", {2: "b", 1: "a"})
    k, v, i = m.keys(), m.values(), m.items()
    assert isinstance(k, cabc.KeysView) and isinstance(v, cabc.ValuesView) and isinstance(i, cabc.ItemsView)
    assert set(k) == {1, 2} and sorted(v) == ["a", "b"] and (1, "a") in i and (1, "b") not in i
    assert k & {2, 3} == {2}
    m[3] = "c"
    assert len(k) == 3  # live
    assert isinstance(m, cabc.MutableMapping) and issubclass(cls, cabc.MutableMapping)
    assert cabc.MutableMapping not in cls.__mro__


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_repr(cls):
    m = cls("int64", "object")
    m[1] = "a"
    assert repr(m) == f"{cls.__name__}('int64-raise', 'object', [(1, 'a')])"
    m[0] = m
    inner = f"{cls.__name__}(...)"
    expected = [(0, inner), (1, "'a'")] if cls is Map else [(1, "'a'"), (0, inner)]
    assert repr(m) == f"{cls.__name__}('int64-raise', 'object', [" + ", ".join(
        f"({k}, {v})" for k, v in expected) + "])"
    assert repr(MyMap("float32", "uint64-wrap")) == "MyMap('float32', 'uint64-wrap', [])"
    del m[0]


@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("kd,vd", DTYPE_PAIRS)
def test_pickle_and_copy(cls, kd, vd):
    m = cls(kd, vd, [(sample_key(kd, i), sample(vd, i)) for i in (4, 2, 3)])
    for c in (pickle.loads(pickle.dumps(m)), m.copy(), copy.copy(m), copy.deepcopy(m)):
        assert type(c) is cls and (c.key_type, c.value_type) == (m.key_type, m.value_type)
        assert list(c.items()) == list(m.items())
    c = m.copy()
    c[sample_key(kd, 9)] = sample(vd, 9)
    assert len(m) == 3 and len(c) == 4


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_subclass_copy_and_pickle(cls):
    sub = SUBCLASS_OF[cls]("int64", "int64", {1: 2})
    assert type(sub.copy()) is cls
    sub.tag = "t"
    back = pickle.loads(pickle.dumps(sub))
    assert type(back) is SUBCLASS_OF[cls] and back.tag == "t" and dict(back.items()) == {1: 2}
    r = SUBCLASS_OF[cls]().__reduce__()
    assert r[2] is None and r[3] is None
    assert cls("int64", "int16-wrap").__reduce__()[1] == ("int64-raise", "int16-wrap")


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_copy_holds_own_references(cls):
    class V:
        pass
    v = V()
    m = cls("int64", "object", {1: v})
    c = m.copy()
    r = weakref.ref(v)
    del v
    m.clear()
    assert r() is not None
    del c
    gc.collect()
    assert r() is None


# ---------------------------------------------------------------------------
# Deferred release, re-entry, garbage collection and threads.


@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("how", ["replace", "del", "pop", "popitem", "clear"])
def test_finalizer_sees_map_after_release(cls, how):
    m = cls("int64", "object")
    seen = []

    class Spy:
        def __del__(self):
            seen.append((len(m), m.get(1)))

    m[1] = Spy()
    ops = {"replace": lambda: m.__setitem__(1, "new"), "del": lambda: m.__delitem__(1),
           "pop": lambda: m.pop(1), "popitem": m.popitem, "clear": m.clear}
    ops[how]()
    gc.collect()
    assert seen == [(1, "new")] if how == "replace" else seen == [(0, None)]


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_deleting_an_entry_releases_its_key_and_value_after_the_lock(cls):
    m = cls("object", "object")
    seen = []

    class Spy:
        def __init__(self, name):
            self.name = name

        def __hash__(self):
            return 7

        def __eq__(self, other):
            return self is other

        def __lt__(self, other):
            return id(self) < id(other)

        def __del__(self):
            seen.append((self.name, len(m)))

    m[Spy("key")] = Spy("value")
    del m[next(iter(m))]
    gc.collect()
    assert sorted(seen) == [("key", 0), ("value", 0)]


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_reentry_from_key_callback(cls):
    m = cls()

    class Evil:
        def __hash__(self):
            len(m)
            return 1

        def __lt__(self, other):
            len(m)
            return False

        __gt__ = __lt__

        def __eq__(self, other):
            return self is other

    m[0] = 0
    with pytest.raises(RuntimeError, match=exact(REENTRANT)):
        m[Evil()] = 1
    assert list(m.items()) == [(0, 0)]


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_garbage_collects_self_cycle(cls):
    class Tag:
        pass
    m = cls("int64", "object")
    m[1] = m
    t = Tag()
    m[2] = t
    rt = weakref.ref(t)
    del m, t
    gc.collect()
    assert rt() is None
    k = cls("object", "int64")
    k[Tag()] = 1
    assert gc.is_tracked(k)


def _owned_pairs(n):
    """Keys and values that only the caller and the map refer to."""
    return [f"k{i:03d}x" for i in range(n)], [f"v{i:03d}y" for i in range(n)]


def _refs(objs):
    return sum(map(sys.getrefcount, objs))


@pytest.mark.refleak_exempt("checks the reference count of every key and value itself")
@pytest.mark.parametrize("cls", MAP_TYPES)
def test_clear_of_an_object_map_under_every_failing_allocation(cls):
    # Keys and values both give up references: a failed clear must keep
    # every entry and every reference, a later clear releases them all.
    _testcapi = pytest.importorskip("_testcapi")
    keys, vals = _owned_pairs(40)
    objs = keys + vals
    bare = _refs(objs)
    failures = 0
    for k in range(40):
        m = cls("object", "object", list(zip(keys, vals)))
        held = _refs(objs)
        assert held == bare + len(objs)
        clear = m.clear
        _testcapi.set_nomemory(k, k + 1)
        try:
            clear()
            failed = False
        except MemoryError:
            failed = True
        finally:
            _testcapi.remove_mem_hooks()
        if failed:
            failures += 1
            assert _refs(objs) == held, f"allocation {k}"
            assert len(m) == len(keys) and dict(m.items()) == dict(zip(keys, vals))
            m.clear()
        assert len(m) == 0
        assert _refs(objs) == bare, f"allocation {k}"
    assert failures > 0


@pytest.mark.refleak_exempt("checks the reference count of every key and value itself")
@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")  # the runner's gc callback
@pytest.mark.parametrize("cls", MAP_TYPES)
def test_collector_clear_of_an_object_cycle_under_every_failing_allocation(cls):
    # The collector's clear leaves a map it cannot clear as it was; the
    # next collection frees it, every reference once.
    _testcapi = pytest.importorskip("_testcapi")
    keys, vals = _owned_pairs(40)
    objs = keys + vals
    bare = _refs(objs)
    for k in range(60):
        m = cls("object", "object", list(zip(keys, vals)))
        m["self"] = m
        del m
        _testcapi.set_nomemory(k, k + 1)
        try:
            gc.collect()
        except MemoryError:
            pass
        finally:
            _testcapi.remove_mem_hooks()
        gc.collect()
        assert _refs(objs) == bare, f"allocation {k}"


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_threads_share_a_map(cls):
    m = cls("int64", "int64")
    n = 2000

    def work(base):
        for i in range(n):
            m[base + i] = i
            m.get(base + i)
        for i in range(0, n, 2):
            del m[base + i]

    ts = [threading.Thread(target=work, args=(b * n,)) for b in range(4)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    assert len(m) == 4 * n // 2
    assert all(m[b * n + i] == i for b in range(4) for i in range(1, n, 2))


# ---------------------------------------------------------------------------
# Reference leaks (meaningful under the debug interpreter).


@needs_debug_build
@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("kd,vd", [("int64", "float64"), ("int64", "object"), ("object", "int32"),
                                   ("object", "object")])
@counts_own_refs
def test_no_leaks(cls, kd, vd):
    def work():
        m = cls(kd, vd, [(sample_key(kd, i), sample(vd, i)) for i in range(6)])
        m[sample_key(kd, 1)] = sample(vd, 9)
        m[sample_key(kd, 20)] = sample(vd, 2)
        m.get(sample_key(kd, 2)), m.get(sample_key(kd, 99), 0), sample_key(kd, 3) in m
        m.setdefault(sample_key(kd, 30), sample(vd, 1)), m.setdefault(sample_key(kd, 3), sample(vd, 1))
        m.pop(sample_key(kd, 4)), m.pop(sample_key(kd, 98), None)
        del m[sample_key(kd, 5)]
        m.popitem()
        try:
            m[sample_key(kd, 97)]
        except KeyError:
            pass
        c = m.copy()
        c.update(m)
        c.update({sample_key(kd, 40): sample(vd, 4)}, )
        c.update([(sample_key(kd, 41), sample(vd, 4))])
        c == m, c == dict(m.items()), repr(c), list(c.items()), list(c.values())
        pickle.loads(pickle.dumps(c))
        if cls is Map:
            list(c.items_from(sample_key(kd, 2))), list(c.items_desc())
        c.clear()
        try:
            m[sample_key(kd, 50)] = [] if vd != "object" else None
            m[[]] = 1
        except TypeError:
            pass
        try:
            m.update([(1, 2, 3)])
        except (ValueError, TypeError):
            pass
    assert_no_leak(work)
