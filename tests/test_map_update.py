"""Map update (construction items, update()) in all its forms, and equality."""
import collections
import collections.abc as cabc
import types

import pytest

from quimbel.collections.vyx._vyx import Map, UnorderedMap
from support import MAP_TYPES, MUTATED, REENTRANT, SUBCLASS_OF, assert_no_leak, counts_own_refs, exact

NAN = float("nan")


class LyingDict(dict):
    def keys(self):
        return ["lie"]

    def __getitem__(self, k):
        return "lie"

    def __iter__(self):
        return iter(["lie"])


class KeysOnly:
    """A mapping by keys() and __getitem__, without items()."""

    def __init__(self, d):
        self.d = d

    def keys(self):
        return list(self.d)

    def __getitem__(self, k):
        return self.d[k]


class BadKeys:
    @property
    def keys(self):
        raise ValueError("keys broke")


@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("make", [
    lambda: {1: 10, 2: 20},
    lambda: [(1, 10), (2, 20)],
    lambda: ((1, 10), (2, 20)),
    lambda: [(1, 10), [2, 20]],  # a list element: the generic path
    lambda: iter([(1, 10), (2, 20)]),
    lambda: KeysOnly({1: 10, 2: 20}),
    lambda: {1: 10, 2: 20}.items(),
], ids=["dict", "list", "tuple", "mixed", "iterator", "keys-only", "dict-items"])
def test_update_forms(cls, make):
    m = cls("int64", "int64", {2: 0, 5: 50})
    m.update(make())
    assert dict(m.items()) == {1: 10, 2: 20, 5: 50}
    assert dict(cls("int64", "int64", make()).items()) == {1: 10, 2: 20}


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_update_arguments_and_keywords(cls):
    m = cls()
    assert m.update() is None and len(m) == 0
    with pytest.raises(TypeError, match=exact("update expected at most 1 argument, got 2")):
        m.update({}, {})
    m.update({"a": 2}, x=3, y=4)
    assert list(m.items()) == [("a", 2), ("x", 3), ("y", 4)]
    n = cls("int64", "int64")
    with pytest.raises(TypeError):
        n.update({1: 2}, x=3)
    assert dict(n.items()) == {1: 2}


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_dict_subclass_read_through_its_storage(cls):
    m = cls()
    m.update(LyingDict({1: "a"}))
    assert dict(m.items()) == {1: "a"}


@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("src,exc,msg", [
    ([(1, 2, 3)], ValueError, "map update sequence element has length 3; 2 is required"),
    ([5], TypeError, "map update sequence element is not iterable"),
    (BadKeys(), ValueError, "keys broke"),
    (5, TypeError, None),
])
def test_update_shape_errors(cls, src, exc, msg):
    m = cls()
    with pytest.raises(exc, match=exact(msg) if msg else None):
        m.update(src)


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_update_two_character_string_is_a_pair(cls):
    m = cls()
    m.update(["ab"])
    assert dict(m.items()) == {"a": "b"}


@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("make", [list, tuple, iter], ids=["list", "tuple", "iter"])
def test_update_failure_midway_keeps_earlier_pairs(cls, make):
    m = cls("int64", "object")
    with pytest.raises(TypeError):
        m.update(make([(1, "a"), (2, "b"), ("x", "c"), (4, "d")]))
    assert dict(m.items()) == {1: "a", 2: "b"}


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_failed_batch_still_invalidates_iterators(cls):
    m = cls("int64", "int64", {0: 0})
    it = iter(m)
    with pytest.raises(TypeError):
        m.update([(1, 1), ("x", 2)])
    with pytest.raises(RuntimeError, match=exact(MUTATED)):
        next(it)


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_batch_of_present_keys_keeps_iterators(cls):
    m = cls("int64", "object", {1: "a", 2: "b"})
    it = m.iteritems() if cls is Map else iter(m.items())
    assert next(it) == (1, "a")
    m.update([(1, "x"), (2, "y")])
    assert list(it) == [(2, "y")]


# ---------------------------------------------------------------------------
# Large batches: an exact list, tuple or dict of many pairs is applied under
# one lock; a batch into an empty Map with numeric keys is converted first,
# then stored in key order.  Every form must keep exactly the protocol.

BULK = 60  # well above the size where batches change strategy
KEY_DTYPES = ["int64", "uint64", "int32", "int16", "float64", "float32", "object"]
FORMS = {"list": list, "tuple": tuple, "dict": dict}


def bulk_pairs(n=BULK, seed=5, small=False):
    import random
    rng = random.Random(seed)
    keys = rng.sample(range(60000), n)
    return [(k // 2 if small else k, str(k)) for k in keys]


@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("kd", KEY_DTYPES)
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("at", [0, 1, BULK // 2, BULK - 1])
@pytest.mark.parametrize("bad", ["key", "value"])
@pytest.mark.parametrize("start", [{}, {7: 7.0, 3: 3.5}], ids=["empty", "filled"])
def test_bulk_failure_keeps_exactly_the_prefix(cls, kd, form, at, bad, start):
    pairs = [(k, float(k)) for k, _ in bulk_pairs(small=kd == "int16")]
    if bad == "key":
        if kd == "object":
            pytest.skip("every object is a key (an empty Map compares nothing)")
        item, exc = (("x", 1.0), TypeError) if kd.startswith("float") or form == "dict" else ((2**70, 1.0), OverflowError)
    else:
        item, exc = (70000 if kd != "int16" else 31000, "bad"), TypeError
    batch = pairs[:at] + [item] + pairs[at:]
    m = cls(kd, "float64", start)
    it = iter(m)
    with pytest.raises(exc):
        m.update(FORMS[form](batch))
    want = dict(start)
    want.update(pairs[:at])
    assert dict(m.items()) == want
    if cls is Map:
        assert list(m) == sorted(want)
    if len(want) > len(start):
        with pytest.raises(RuntimeError, match=exact(MUTATED)):
            next(it)


@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("kd,vd", [("int64", "float64"), ("int64", "object"), ("float64", "int32"),
                                   ("uint64", "int64"), ("object", "object")])
def test_bulk_duplicates_last_value_wins_first_key_stays(cls, kd, vd):
    pairs = [(k, float(k) if vd == "float64" else k) for k in range(BULK)]
    batch = pairs + [(5, 500), (3, 300), (5, 501), (BULK - 1, 7)]
    if kd in ("int64", "object"):
        batch.append((True, 1000))  # equal to the key 1
    m = cls(kd, vd, batch)
    want = dict(pairs)
    want.update({5: 501, 3: 300, BULK - 1: 7})
    if kd in ("int64", "object"):
        want[1] = 1000
    assert dict(m.items()) == want
    assert len(m) == BULK
    assert all(type(k) is (float if kd.startswith("float") else int) for k in m)
    if cls is Map:
        assert list(m) == sorted(want)


def test_bulk_duplicate_values_are_released():
    import sys
    vals = [object() for _ in range(4)]
    batch = [(k, k) for k in range(BULK)] + [(9, vals[0]), (9, vals[1]), (2, vals[2]), (9, vals[3])]
    counts = [sys.getrefcount(v) for v in vals]
    m = Map("int64", "object", batch)
    assert m[9] is vals[3] and m[2] is vals[2]
    assert [sys.getrefcount(v) for v in vals] == [counts[0], counts[1], counts[2] + 1, counts[3] + 1]
    del m
    assert [sys.getrefcount(v) for v in vals] == counts


class Conv:
    """Converts through __index__ / __float__, logging the order of calls
    and running a callback first."""

    def __init__(self, n, log, hook=None):
        self.n, self.log, self.hook = n, log, hook

    def __index__(self):
        self.log.append(("key", self.n))
        if self.hook:
            self.hook(self)
        return self.n

    def __float__(self):
        self.log.append(("value", self.n))
        if self.hook:
            self.hook(self)
        return float(self.n)

    def __hash__(self):
        return hash(self.n)

    def __eq__(self, other):
        return self is other


@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("form", ["list", "dict"])
def test_bulk_conversions_run_in_order_and_stop_at_the_error(cls, form):
    log = []
    order = list(range(BULK, 0, -1))
    pairs = [(Conv(k, log), Conv(k, log)) for k in order]
    pairs[40] = (pairs[40][0], "not a float")
    m = cls("int64", "float64")
    with pytest.raises(TypeError):
        m.update(dict(pairs) if form == "dict" else pairs)
    assert log == [(w, k) for k in order[:41] for w in ("key", "value")][:-1]
    assert dict(m.items()) == {k: float(k) for k in order[:40]}


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_bulk_callback_mutating_the_source_dict(cls):
    src = {}

    def hook(c):
        src.clear()
        src[10**6 + c.n] = 0.5

    log = []
    for k in range(BULK, 0, -1):
        src[Conv(k, log, hook)] = float(k)
    m = cls("int64", "float64")
    m.update(src)  # the batch is what the dict held when it began
    assert dict(m.items()) == {k: float(k) for k in range(1, BULK + 1)}
    assert len(log) == BULK and len(src) == 1


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_bulk_callback_mutating_the_source_list(cls):
    src = []
    log = []

    def hook(c):
        src.clear()

    src.extend((Conv(k, log, hook), k * 0.5) for k in range(BULK))
    m = cls("int64", "float64", src)
    assert dict(m.items()) == {k: k * 0.5 for k in range(BULK)}
    assert src == []


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_bulk_reentrant_callback_keeps_the_prefix(cls):
    m = cls("int64", "float64")

    def hook(c):
        if c.n == 30:
            len(m)

    log = []
    with pytest.raises(RuntimeError, match=exact(REENTRANT)):
        m.update([(Conv(k, log, hook), 1.0) for k in range(BULK, 0, -1)])
    assert dict(m.items()) == {k: 1.0 for k in range(BULK, 30, -1)}


@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("width", [1, 2, 3, None])
def test_bulk_memory_failure_keeps_a_prefix(cls, width):
    _testcapi = pytest.importorskip("_testcapi")
    pairs = bulk_pairs(seed=8)
    pairs += pairs[:5]  # duplicates too
    saw_failure = False
    for start in range(0, 40):
        m = cls("int64", "object")
        batch = list(pairs)
        update = m.update
        failed = False
        _testcapi.set_nomemory(start, 0 if width is None else start + width)
        try:
            update(batch)
        except MemoryError:
            failed = True
        finally:
            _testcapi.remove_mem_hooks()
        got = dict(m.items())
        if not failed:
            assert got == dict(pairs)
            continue
        saw_failure = True
        assert any(got == dict(pairs[:j]) for j in range(len(pairs) + 1)), f"not a prefix at {start}"
        if cls is Map:
            assert list(m) == sorted(got)
    assert saw_failure


@counts_own_refs
@pytest.mark.parametrize("cls", MAP_TYPES)
def test_bulk_batches_do_not_leak(cls):
    pairs = bulk_pairs()
    bad = pairs[:30] + [("x", "bad")] + pairs[30:]

    def work():
        for vd in ("object", "float64"):
            vals = [(k, v if vd == "object" else float(k)) for k, v in pairs]
            m = cls("int64", vd, vals + vals[:7])
            m.update(dict(vals))
            try:
                cls("int64", vd, [(k, v if vd == "object" else 1.0) for k, v in bad])
            except TypeError:
                pass
            try:
                cls("int64", vd, dict(vals[:10] + [(2**70, vals[0][1])]))
            except OverflowError:
                pass
    assert_no_leak(work, repeat=20)


# ---------------------------------------------------------------------------
# The same-layout merge.


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_merge_same_layout(cls):
    sub = SUBCLASS_OF[cls]
    dst = cls("object", "object", {1: "a", 3: "c"})
    src = sub("object", "object", {1.0: "b", 7: "g", 5: "e"})
    src.keys = lambda: pytest.fail("keys() must not be called")  # merged directly
    it = iter(dst)
    dst.update(src)
    assert type(list(dst)[0]) is int  # the stored key stays
    expected = [(1, "b"), (3, "c"), (5, "e"), (7, "g")] if cls is Map else [(1, "b"), (3, "c"), (7, "g"), (5, "e")]
    assert list(dst.items()) == expected
    with pytest.raises(RuntimeError, match=exact(MUTATED)):
        next(it)


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_merge_of_present_keys_keeps_iterators(cls):
    dst = cls("int64", "int64", {1: 1, 2: 2, 3: 3})
    it = iter(dst.items())
    assert next(it) == (1, 1)
    dst.update(cls("int64-clamp", "int64-wrap", {2: 20, 3: 30}))  # policies are not compared
    assert list(it) == [(2, 20), (3, 30)]


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_update_from_itself(cls):
    class V:
        pass
    vals = [V(), V()]
    m = cls("int64", "object", {1: vals[0], 2: vals[1]})
    import sys
    counts = [sys.getrefcount(v) for v in vals]
    it = iter(m)
    next(it)
    m.update(m)
    assert [sys.getrefcount(v) for v in vals] == counts
    assert list(it) == [2]


def test_other_layout_goes_through_the_protocols():
    dst = Map("int64", "int64")
    src = UnorderedMap("int64", "int64", {2: 20, 1: 10})
    dst.update(src)
    assert list(dst.items()) == [(1, 10), (2, 20)]
    dst.update(Map("int64", "int32", {3: 30}))
    with pytest.raises(TypeError):
        dst.update(Map("int64", "object", {4: "x"}))
    assert dict(dst.items()) == {1: 10, 2: 20, 3: 30}


def test_merge_key_eq_error_keeps_earlier_entries():
    class K:
        def __init__(self, h, bad=False):
            self.h, self.bad = h, bad

        def __hash__(self):
            return self.h

        def __eq__(self, other):
            if self.bad or getattr(other, "bad", False):
                raise ValueError("eq broke")
            return self is other

    a, b = K(1), K(5)
    dst = UnorderedMap("object", "int64", {b: 0})
    src = UnorderedMap("object", "int64", [(a, 1), (K(5, bad=True), 2)])
    it = iter(dst)
    with pytest.raises(ValueError, match="eq broke"):
        dst.update(src)
    assert list(dst.items()) == [(b, 0), (a, 1)]
    with pytest.raises(RuntimeError, match=exact(MUTATED)):
        next(it)  # the failed merge inserted, so it still counts


def test_reentrant_update_from_callback():
    m = UnorderedMap()

    class Evil:
        def __hash__(self):
            m.update({1: 1})
            return 7

    with pytest.raises(RuntimeError, match=exact(REENTRANT)):
        m.update([(Evil(), 1)])
    assert len(m) == 0


# ---------------------------------------------------------------------------
# Equality.


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_equality_with_mappings(cls):
    m = cls("int64", "int64", {1: 2})
    assert m == {1: 2} and not (m != {1: 2})
    assert m != {1: 3} and m != {1: 2, 3: 4} and m != {2: 2}
    assert (m == [(1, 2)]) is False and m.__eq__([(1, 2)]) is NotImplemented
    assert m == KeysOnlyMapping({1: 2})
    with pytest.raises(TypeError):
        m < m
    raw = cls.__new__(cls)
    with pytest.raises(RuntimeError):
        raw != {}
    assert raw.__lt__({}) is NotImplemented


class KeysOnlyMapping(dict):
    pass


def test_map_and_unordered_map_compare_through_protocols():
    assert Map("int64", "int64", {1: 2, 3: 4}) == UnorderedMap("int64", "int64", {3: 4, 1: 2})
    assert Map("object", "object", {1: "a"}) == Map("object", "object", {1.0: "a"})
    assert Map("int64-clamp", "int64", {1: 1}) == Map("int64-wrap", "int64", {1: 1})


# Maps of two layouts or key dtypes compare through the other map's lookups.
# A key the other map cannot hold, or holds only after clamping or wrapping
# it, counts as its membership test counts it: a clamping map finds 40000 as
# 32767, a float32 map finds 0.1 as its float32 neighbour, a sorted object
# map cannot order an int among strs.
EQ_KEY_DTYPES = ["int64", "int16-clamp", "int16-wrap", "uint64", "float32", "float64", "object"]
EQ_VALUE_DTYPES = [("int64", "int64"), ("object", "float64")]
# name: (the left map's items, the right map's items), by key dtype; each
# map holds those it accepts.
EQ_CONTENTS = {
    "exact": (lambda kd: {1: 10, 2: 20, 3: 30},) * 2,
    "other-value": (lambda kd: {1: 10, 2: 20}, lambda kd: {1: 10, 2: 21}),
    "clamped": (lambda kd: {1: 10, 40000: 30},) * 2,
    "wide": (lambda kd: {1: 10, -1: 20, 40000: 30, 2**64 - 1: 40},) * 2,
    "fractions": (lambda kd: {1: 10, 0.1: 20, 2.5: 30},) * 2,
    "str-or-int": (lambda kd: {"a": 10} if kd == "object" else {1: 10},) * 2,
}


def _holding(cls, kd, vd, items):
    m = cls(kd, vd)
    for k, v in items.items():
        try:
            m[k] = v
        except (TypeError, OverflowError):
            pass
    return m


def _outcome(compute):
    try:
        return compute()
    except Exception as e:
        return type(e), str(e)


def _by_membership_then_subscript(m, o):
    """m == o, answered by o's membership test and then its subscript."""
    if len(m) != len(o):
        return False
    for k, v in m.items():
        if k not in o:
            return False
        w = o[k]
        if not (v is w or v == w):
            return False
    return True


@pytest.mark.parametrize("left", MAP_TYPES)
@pytest.mark.parametrize("right", MAP_TYPES)
@pytest.mark.parametrize("lkd", EQ_KEY_DTYPES)
@pytest.mark.parametrize("rkd", EQ_KEY_DTYPES)
def test_maps_of_any_layouts_and_dtypes_compare_by_the_others_membership(left, right, lkd, rkd):
    for case, (lcontents, rcontents) in EQ_CONTENTS.items():
        for lvd, rvd in EQ_VALUE_DTYPES:
            a = _holding(left, lkd, lvd, lcontents(lkd))
            b = _holding(right, rkd, rvd, rcontents(rkd))
            for x, y in ((a, b), (b, a)):
                where = f"{case}: {x!r} == {y!r}"
                before = list(y.items())
                expected = _outcome(lambda: _by_membership_then_subscript(x, y))
                assert _outcome(lambda: x == y) == expected, where
                ne = _outcome(lambda: x != y)
                assert ne == (not expected if isinstance(expected, bool) else expected), where
                assert list(y.items()) == before, where


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_a_subclass_of_the_other_map_is_asked_through_its_own_methods(cls):
    other_cls = UnorderedMap if cls is Map else Map
    asked = []

    class Supplying(other_cls):
        def __contains__(self, key):
            asked.append(("in", key))
            return True

        def __getitem__(self, key):
            asked.append(("[]", key))
            return self.get(key, 0)

    m = cls("int64", "int64", {1: 10, 2: 0})
    assert m != other_cls("int64", "int64", {1: 10, 3: 0})
    assert m == Supplying("int64", "int64", {1: 10, 3: 0})
    assert asked == [("in", 1), ("[]", 1), ("in", 2), ("[]", 2)]


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_nan_values_by_path(cls):
    m = cls("float64", "float64", {1.0: NAN, NAN: 1.0})
    assert m == m.copy() and m == cls("float64", "float64", {NAN: 1.0, 1.0: NAN})
    assert m != {1.0: NAN, NAN: 1.0}
    other = (UnorderedMap if cls is Map else Map)("float64", "float64", {1.0: NAN, NAN: 1.0})
    assert m != other


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_equality_with_failing_getitem(cls):
    import collections.abc as cabc

    class M(cabc.Mapping):
        def __init__(self, exc):
            self.exc = exc

        def __getitem__(self, k):
            raise self.exc

        def __len__(self):
            return 1

        def __iter__(self):
            return iter([1])

    m = cls("int64", "int64", {1: 1})
    assert (m == M(KeyError(1))) is False
    with pytest.raises(ValueError):
        m == M(ValueError("boom"))


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_value_eq_errors_and_identity(cls):
    class V:
        def __eq__(self, other):
            raise ValueError("veq")

        __hash__ = None

    v = V()
    a = cls("int64", "object", {1: v})
    assert a == cls("int64", "object", {1: v})  # identical values: no __eq__
    with pytest.raises(ValueError, match="veq"):
        a == cls("int64", "object", {1: V()})
    with pytest.raises(ValueError, match="veq"):
        a == {1: V()}


# Mappings whose subscript supplies a value for a missing key, or runs code of
# a subclass: a map's == reads a dict's own storage and asks another mapping's
# membership first, as dict(m) == other does, and changes none of them.


class Lower(dict):
    def __getitem__(self, key):
        return super().__getitem__(key.lower())


class Missing(dict):
    def __missing__(self, key):
        return 0


class Zero(collections.UserDict):
    def __missing__(self, key):
        return 0


class Plain(cabc.Mapping):
    def __init__(self, d):
        self.d = d

    def __getitem__(self, key):
        return self.d[key]

    def __iter__(self):
        return iter(self.d)

    def __len__(self):
        return len(self.d)


def _storage(d):
    return dict(dict.items(d))


# name: (make other from a dict, what must not change in it)
OTHERS = {
    "dict": (dict, _storage),
    "defaultdict": (lambda d: collections.defaultdict(int, d), _storage),
    "Counter": (collections.Counter, _storage),
    "OrderedDict": (collections.OrderedDict, lambda o: list(o.items())),
    "Lower": (Lower, _storage),
    "Missing": (Missing, _storage),
    "Zero": (Zero, lambda o: _storage(o.data)),
    "ChainMap": (collections.ChainMap, lambda o: _storage(o.maps[0])),
    "ChainMap-defaultdict": (lambda d: collections.ChainMap(collections.defaultdict(int, d)),
                             lambda o: _storage(o.maps[0])),
    "MappingProxyType": (lambda d: types.MappingProxyType(dict(d)), None),
    "MappingProxyType-defaultdict": (lambda d: types.MappingProxyType(collections.defaultdict(int, d)), None),
    "Mapping": (Plain, lambda o: _storage(o.d)),
}
# The map holds {A: 10, B: 0}; b is the lower case of B for the object keys,
# so Lower's subscript finds b for B, and a default of 0 makes B look present.
CONTENTS = [
    ("equal", lambda A, B, b: {A: 10, B: 0}, True),
    ("other-key-like-a-default", lambda A, B, b: {A: 10, b: 0}, False),
    ("other-value", lambda A, B, b: {A: 10, B: 1}, False),
    ("shorter", lambda A, B, b: {A: 10}, False),
    ("longer", lambda A, B, b: {A: 10, B: 0, b: 0}, False),
]
KEYS = {"int64": (1, 2, 3), "object": ("A", "B", "b")}
COMPARISONS = [
    ("m == o", lambda m, o: m == o),
    ("m != o", lambda m, o: m != o),
    ("o == m", lambda m, o: o == m),
    ("o != m", lambda m, o: o != m),
]


def _snapshot(name, o):
    if name.startswith("MappingProxyType"):
        return _storage(o.copy())  # the dict behind the proxy, also a defaultdict
    return OTHERS[name][1](o)


@pytest.mark.parametrize("cls", MAP_TYPES)
@pytest.mark.parametrize("kd", list(KEYS))
@pytest.mark.parametrize("name", list(OTHERS))
@pytest.mark.parametrize("contents,same", [pytest.param(c, s, id=n) for n, c, s in CONTENTS])
def test_equality_with_lookups_that_supply_or_rewrite(cls, kd, name, contents, same):
    keys = KEYS[kd]
    m = cls(kd, "int64", {keys[0]: 10, keys[1]: 0})
    o = OTHERS[name][0](contents(*keys))
    before = _snapshot(name, o)
    assert (dict(m.items()) == o) is same
    for text, compare in COMPARISONS:
        assert compare(m, o) is compare(dict(m.items()), o), text
        assert _snapshot(name, o) == before, text
    assert dict(m.items()) == {keys[0]: 10, keys[1]: 0}


class Registered:
    """A mapping by registration, without __contains__: asking `in` would
    iterate it by index, so == subscripts it."""

    def __init__(self, d):
        self.d = d
        self.asked = []

    def __getitem__(self, key):
        self.asked.append(key)
        return self.d.get(key, 0)

    def __len__(self):
        return len(self.d)

    def __iter__(self):
        raise AssertionError("not iterated")


cabc.Mapping.register(Registered)


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_a_registered_mapping_without_membership_is_subscripted(cls):
    m = cls("int64", "int64", {1: 10, 2: 0})
    r = Registered({1: 10, 3: 0})
    assert m == r and not (m != r)  # its subscript supplies 0 for 2
    assert sorted(r.asked) == [1, 1, 2, 2]
    assert m != Registered({1: 11, 2: 0})


@pytest.mark.parametrize("cls", MAP_TYPES)
def test_equality_errors_of_the_lookups_propagate(cls):
    class Refusing(Plain):
        def __contains__(self, key):
            raise ValueError("no membership")

    class Found(Plain):
        def __contains__(self, key):
            return True

    m = cls("int64", "int64", {1: 10})
    with pytest.raises(ValueError, match=exact("no membership")):
        m == Refusing({1: 10})
    assert (m == Found({2: 10})) is False  # found, but its subscript raises KeyError
    if cls is Map:  # a sorted object map holds unhashable keys
        u = Map("object", "int64", [([1], 10)])
        for other in ({"x": 10}, Lower({"x": 10})):
            with pytest.raises(TypeError, match=exact("cannot use 'list' as a dict key (unhashable type: 'list')")):
                u == other


def test_equality_iterator_sees_mutation_by_value_eq():
    m = Map("int64", "object")

    class V:
        def __eq__(self, other):
            m[99] = 0  # changes the map being compared
            return True

    m[1] = V()
    m[2] = V()
    with pytest.raises(RuntimeError, match=exact(MUTATED)):
        m == {1: 0, 2: 0}


@counts_own_refs
@pytest.mark.parametrize("cls", MAP_TYPES)
def test_update_and_compare_do_not_leak(cls):
    def work():
        m = cls("object", "object", [(str(i), i) for i in range(5)])
        m.update({str(i): i for i in range(3, 8)}, z=1)
        m.update(cls("object", "object", {"1": "x", "20": "y"}))
        m.update(KeysOnly({"30": 1}))
        m.update(iter([("40", 1)]))
        try:
            m.update([("1", 2), ("3",)])
        except ValueError:
            pass
        m == {"1": 2}, m == m.copy(), m != dict(m.items())
    assert_no_leak(work)
