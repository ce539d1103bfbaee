"""Set and UnorderedSet: construction, methods, iteration order, repr,
pickling, copies, subclasses and object elements."""
import copy
import gc
import math
import pickle
import types
import weakref

import pytest

from quimbel.collections.vyx._vyx import Set, UnorderedSet
from support import (
    ALL_DTYPES, ALREADY, INT_DTYPES, MUTATED, NOT_INIT, NUMERIC_DTYPES, SET_TYPES, SUBCLASS_OF, Key,
    MySet, MyUnorderedSet, exact,
)

FLOAT_DTYPES = ["float64", "float32"]
SORTED_ONLY = ["find", "iter_from", "iter_from_desc", "iter", "iter_desc", "__reversed__"]
NAN = float("nan")


def int_bounds(dtype):
    """(lowest, highest, base name, policy) of an integer dtype."""
    base, _, policy = dtype.partition("-")
    bits = int(base.lstrip("uint"))
    if base.startswith("u"):
        return 0, 2**bits - 1, base, policy or "raise"
    return -(2 ** (bits - 1)), 2 ** (bits - 1) - 1, base, policy or "raise"


def same_items(got, expected):
    """Element-wise equality that also checks the type and treats NaN as equal."""
    got, expected = list(got), list(expected)
    assert len(got) == len(expected), (got, expected)
    for g, e in zip(got, expected):
        assert type(g) is type(e), (got, expected)
        if isinstance(e, float) and math.isnan(e):
            assert math.isnan(g), (got, expected)
        else:
            assert g == e, (got, expected)
            if isinstance(e, float) and e == 0.0:
                assert math.copysign(1.0, g) == math.copysign(1.0, e), (got, expected)


def as_dtype(dtype, v):
    """v as a set of that dtype hands it out."""
    return float(v) if dtype.startswith("float") else v


def model_order(cls, values):
    """What a set built by adding values one by one holds, in its iteration order
    (numeric values only; they must already be in the set's canonical form)."""
    seen = []
    for v in values:
        if v not in seen:
            seen.append(v)
    return sorted(seen) if cls is Set else seen


# ---- construction ----

@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("make", [
    lambda c: c(),
    lambda c: c(None),
    lambda c: c(None, None),
    lambda c: c(dtype=None, items=None),
], ids=["no-args", "dtype-none", "both-none", "keywords-none"])
def test_default_construction_is_an_empty_object_set(cls, make):
    s = make(cls)
    assert type(s) is cls and len(s) == 0 and list(s) == [] and s.dtype == "object"


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("given,canonical", [
    ("int64", "int64-raise"), ("uint64", "uint64-raise"), ("int32", "int32-raise"),
    ("int16", "int16-raise"), ("int16-wrap", "int16-wrap"), ("float32", "float32"),
] + [(d, d) for d in ALL_DTYPES])
def test_dtype_reads_back_canonical(cls, given, canonical):
    assert cls(given).dtype == canonical
    assert cls(dtype=given, items=[]).dtype == canonical


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("dtype,exc,msg", [
    ("int8", ValueError, "unknown dtype: int8"),
    ("int64 ", ValueError, "unknown dtype: int64 "),
    ("Int64", ValueError, "unknown dtype: Int64"),
    ("", ValueError, "unknown dtype: "),
    (5, TypeError, "dtype must be a str, got int"),
    (b"int64", TypeError, "dtype must be a str, got bytes"),
])
def test_bad_dtype_is_refused_and_leaves_the_object_uninitialised(cls, dtype, exc, msg):
    with pytest.raises(exc, match=exact(msg)):
        cls(dtype)
    s = cls.__new__(cls)
    with pytest.raises(exc, match=exact(msg)):
        s.__init__(dtype, [1])
    with pytest.raises(RuntimeError, match=exact(NOT_INIT)):
        len(s)
    s.__init__("int16", [4])  # a failure before publication allows a later init
    assert list(s) == [4] and s.dtype == "int16-raise"


@pytest.mark.parametrize("cls", SET_TYPES)
def test_construction_argument_errors(cls):
    with pytest.raises(TypeError):
        cls("int64", [1], 3)
    with pytest.raises(TypeError):
        cls(bogus=1)
    with pytest.raises(TypeError, match=exact("'int' object is not iterable")):
        cls("int64", 5)


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("make_items", [
    lambda: [3, 1, 2, 3],
    lambda: (3, 1, 2, 3),
    lambda: iter([3, 1, 2, 3]),
    lambda: (x for x in [3, 1, 2, 3]),
    lambda: {3: "x", 1: "y", 2: "z"},
], ids=["list", "tuple", "iterator", "generator", "dict"])
def test_construction_from_iterables(cls, make_items):
    s = cls("int64", make_items())
    assert list(s) == model_order(cls, [3, 1, 2])


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("src_cls", SET_TYPES)
@pytest.mark.parametrize("src_dtype", ["int64", "int64-clamp", "int32", "object"])
def test_construction_from_another_set(cls, src_cls, src_dtype):
    src = src_cls(src_dtype, [5, -2, 9])
    s = cls("int64", src)
    assert list(s) == model_order(cls, list(src))
    assert s.dtype == "int64-raise" and list(src) == model_order(src_cls, [5, -2, 9])


@pytest.mark.parametrize("cls", SET_TYPES)
def test_object_set_from_a_string_holds_its_characters(cls):
    assert list(cls("object", "abca")) == model_order(cls, ["a", "b", "c"])


@pytest.mark.parametrize("cls", SET_TYPES)
def test_construction_stops_at_the_first_bad_element(cls):
    with pytest.raises(TypeError):
        cls("int64", [1, "a", 2])
    s = cls.__new__(cls)
    with pytest.raises(OverflowError, match=exact("int out of range for uint64")):
        s.__init__("uint64", [5, 7, -1, 9])
    assert list(s) == [5, 7] and s.dtype == "uint64-raise"
    with pytest.raises(TypeError, match=exact(ALREADY)):
        s.__init__("uint64", [11])
    with pytest.raises(TypeError, match=exact(ALREADY)):
        s.__init__()
    assert list(s) == [5, 7] and s.dtype == "uint64-raise"


@pytest.mark.parametrize("cls", SET_TYPES)
def test_construction_keeps_the_overflow_policy(cls):
    assert list(cls("int64-clamp", [2**70])) == [2**63 - 1]
    assert list(cls("uint64-wrap", [-1])) == [2**64 - 1]
    assert list(cls("int32-clamp", [-(2**40)])) == [-(2**31)]


# ---- add and conversion ----

@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("dtype", INT_DTYPES)
def test_integer_add_at_and_beyond_the_bounds(cls, dtype):
    lo, hi, base, policy = int_bounds(dtype)
    s = cls(dtype)
    assert s.add(lo) is None and s.add(hi) is None
    assert sorted(s) == [lo, hi]
    span = hi - lo + 1
    for beyond, clamped in [(hi + 1, hi), (lo - 1, lo), (2**70, hi), (-(2**70), lo)]:
        t = cls(dtype, [0])
        if policy == "raise":
            with pytest.raises(OverflowError, match=exact(f"int out of range for {base}")):
                t.add(beyond)
            assert list(t) == [0]
        else:
            t.add(beyond)
            expected = clamped if policy == "clamp" else (beyond - lo) % span + lo
            assert sorted(t) == sorted({0, expected})


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("dtype", NUMERIC_DTYPES)
@pytest.mark.parametrize("bad", ["a", None, [], b"1", object()], ids=["str", "None", "list", "bytes", "object"])
def test_add_of_a_wrong_kind_value_raises_and_changes_nothing(cls, dtype, bad):
    s = cls(dtype, [2, 1])
    before = list(s)
    with pytest.raises(TypeError):
        s.add(bad)
    with pytest.raises(TypeError):
        s.update([bad])
    assert list(s) == before


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("dtype", INT_DTYPES)
def test_integer_sets_refuse_floats_and_accept_index_objects(cls, dtype):
    class Idx:
        def __index__(self):
            return 7

    s = cls(dtype)
    with pytest.raises(TypeError, match=exact("'float' object cannot be interpreted as an integer")):
        s.add(1.0)
    s.add(True)
    s.add(Idx())
    assert sorted(s) == [1, 7] and all(type(x) is int for x in s)


@pytest.mark.parametrize("cls", SET_TYPES)
def test_float_conversions(cls):
    class F:
        def __float__(self):
            return 2.5

    class I:
        def __index__(self):
            return 4

    s = cls("float64", [1, F(), I(), True])
    same_items(sorted(s), [1.0, 2.5, 4.0])
    with pytest.raises(OverflowError):
        s.add(2**1024)
    assert len(s) == 3
    f = cls("float32", [0.1, 1e300, 2**24 + 1])
    same_items(sorted(f), [0.10000000149011612, 16777216.0, math.inf])


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("dtype", NUMERIC_DTYPES + ["object"])
def test_add_of_a_present_element_changes_nothing(cls, dtype):
    s = cls(dtype, [3, 1, 2])
    before = list(s)
    assert s.add(1) is None
    assert list(s) == before


# ---- probe lookups: membership, discard, remove, find ----

def _wrong_kind_values(dtype):
    values = ["a", None, [], (1,), object()]
    if dtype in INT_DTYPES:
        values.append(1.0)
        if dtype.endswith("-raise"):
            values += [2**70, -(2**70)]
    else:
        values.append(2**1024)  # too large for a double: OverflowError, so absent
    return values


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("dtype", NUMERIC_DTYPES)
def test_wrong_kind_values_are_absent_without_error(cls, dtype):
    s = cls(dtype, [1, 2])
    before = list(s)
    for x in _wrong_kind_values(dtype):
        assert (x in s) is False
        assert s.discard(x) is None
        with pytest.raises(KeyError) as info:
            s.remove(x)
        assert info.value.args == (x,)
        if cls is Set:
            assert s.find(x) is None
        assert s.isdisjoint([x]) is True
    assert list(s) == before


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("dtype", NUMERIC_DTYPES)
def test_a_conversion_error_other_than_type_or_overflow_propagates(cls, dtype):
    class Bad:
        def __index__(self):
            raise ValueError("no index")

        def __float__(self):
            raise ValueError("no index")

    s = cls(dtype, [1])
    for op in [lambda: Bad() in s, lambda: s.discard(Bad()), lambda: s.remove(Bad()), lambda: s.add(Bad())]:
        with pytest.raises(ValueError, match=exact("no index")):
            op()
    if cls is Set:
        with pytest.raises(ValueError, match=exact("no index")):
            s.find(Bad())
    assert list(s) == [1]


@pytest.mark.parametrize("cls", SET_TYPES)
def test_probe_applies_the_overflow_policy(cls):
    s = cls("uint64-clamp", [2**64 - 1])
    assert 2**70 in s
    w = cls("uint64-wrap", [5])
    assert 5 in w and 2**64 + 5 in w
    w.discard(2**65 + 5)
    assert len(w) == 0
    c = cls("int64-clamp", [2**63 - 1, 0])
    c.remove(2**80)
    assert list(c) == [0]


@pytest.mark.parametrize("cls", SET_TYPES)
def test_probe_by_value(cls):
    i = cls("int64", [1])
    assert True in i and (1.0 in i) is False
    f = cls("float64", [1.0, -0.0, NAN])
    assert 1 in f and True in f and 0.0 in f and -0.0 in f and float("nan") in f
    assert ("a" in cls("float64")) is False
    assert (2**40 in cls("int32", [0])) is False


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("dtype", NUMERIC_DTYPES + ["object"])
def test_discard_and_remove(cls, dtype):
    s = cls(dtype, [1, 2, 3])
    assert s.discard(2) is None
    assert s.discard(2) is None
    assert sorted(s) == [1, 3]
    assert s.remove(3) is None
    assert sorted(s) == [1]
    with pytest.raises(KeyError) as info:
        s.remove(5)
    assert info.value.args == (5,)
    assert sorted(s) == [1]


@pytest.mark.parametrize("cls", SET_TYPES)
def test_remove_of_an_absent_tuple_shows_the_tuple(cls):
    s = cls("object", [(0, 0)])
    with pytest.raises(KeyError) as info:
        s.remove((1, 2))
    assert info.value.args == ((1, 2),)
    assert str(info.value) == "(1, 2)"


@pytest.mark.parametrize("dtype,present,asked,expected", [
    ("int64", [1, 2], 2, 2),
    ("int64", [1, 2], 2.0, None),
    ("int64", [1, 2], 3, None),
    ("int64", [1, 2], True, 1),
    ("int64", [1, 2], "a", None),
    ("int64-clamp", [2**63 - 1], 2**70, 2**63 - 1),
    ("uint64-wrap", [5], 2**64 + 5, 5),
    ("int16-wrap", [40000 - 2**16], 40000, 40000 - 2**16),
    ("float64", [0.0], -0.0, 0.0),
    ("float64", [1.5], 1.5, 1.5),
    ("float64", [2.0], 2, 2.0),
    ("float32", [0.1], 0.1, 0.10000000149011612),
])
def test_find_returns_the_stored_value(dtype, present, asked, expected):
    s = Set(dtype, present)
    got = s.find(asked)
    if expected is None:
        assert got is None
    else:
        same_items([got], [expected])
    assert list(Set(dtype)) == [] and Set(dtype).find(0) is None


# ---- pop and clear ----

@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("dtype", ALL_DTYPES)
def test_pop_of_an_empty_set(cls, dtype):
    s = cls(dtype)
    with pytest.raises(KeyError) as info:
        s.pop()
    assert info.value.args == ("pop from an empty set",)
    assert len(s) == 0


@pytest.mark.parametrize("dtype,values,first", [
    ("int32", [7, -2], -2),
    ("int16", [3, -4], -4),
    ("uint64", [2**63, 5, 2**64 - 1], 5),
    ("float64", [NAN, 3.0, -math.inf], -math.inf),
    ("object", ["b", "a", "c"], "a"),
])
def test_set_pop_takes_the_smallest(dtype, values, first):
    s = Set(dtype, values)
    got = s.pop()
    same_items([got], [first])
    assert len(s) == len(values) - 1 and first not in s


@pytest.mark.parametrize("dtype", ["int64", "float32", "object"])
def test_unordered_pop_moves_the_last_element_to_the_front(dtype):
    s = UnorderedSet(dtype, [1, 2, 3, 4])
    same_items([s.pop() for _ in range(4)], [as_dtype(dtype, v) for v in [1, 4, 3, 2]])
    with pytest.raises(KeyError):
        s.pop()


@pytest.mark.parametrize("cls", SET_TYPES)
def test_pop_drains_every_element(cls):
    values = [5, -3, 8, 0, 2]
    s = cls("int64", values)
    popped = []
    while s:
        popped.append(s.pop())
    if cls is Set:
        assert popped == sorted(values)
    assert sorted(popped) == sorted(values)


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("dtype", ALL_DTYPES)
def test_clear(cls, dtype):
    s = cls(dtype, [1, 2, 3])
    assert s.clear() is None
    assert len(s) == 0 and list(s) == [] and not s
    assert s.clear() is None
    s.add(4)
    assert list(s) == [as_dtype(dtype, 4)]


# ---- copy and update ----

@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("dtype", ALL_DTYPES)
def test_copy_is_independent_with_the_same_dtype_and_order(cls, dtype):
    s = cls(dtype, [4, 1, 3, 2])
    s.discard(1)  # moves the last element into the hole of a dense store
    c = s.copy()
    assert type(c) is cls and c is not s and c.dtype == s.dtype
    assert list(c) == list(s)
    c.add(9)
    c.discard(4)
    assert list(s) == model_order(cls, [as_dtype(dtype, v) for v in [4, 2, 3]])


@pytest.mark.parametrize("cls", SET_TYPES)
def test_object_copy_is_shallow(cls):
    k = Key(1)
    c = cls("object", [k]).copy()
    assert next(iter(c)) is k


@pytest.mark.parametrize("cls", SET_TYPES)
def test_update(cls):
    s = cls("int64", [1])
    assert s.update() is None
    assert s.update([3, 2], (5,), {7: 0}, iter([6]), cls("int64", [4])) is None
    assert list(s) == model_order(cls, [1, 3, 2, 5, 7, 6, 4])
    with pytest.raises(TypeError, match=exact(f"{cls.__name__}.update() takes no keyword arguments")):
        s.update(items=[9])
    with pytest.raises(TypeError, match=exact("'int' object is not iterable")):
        s.update(5)
    assert 9 not in s and len(s) == 7


class Tracked:
    def __init__(self, items):
        self.items = items
        self.read = False

    def __iter__(self):
        self.read = True
        return iter(self.items)


@pytest.mark.parametrize("cls", SET_TYPES)
def test_update_stops_at_the_first_failing_argument(cls):
    s = cls("int64")
    later = Tracked([2])
    with pytest.raises(TypeError):
        s.update([1], ["a"], later)
    assert list(s) == [1] and not later.read
    with pytest.raises(TypeError):
        s.update(Tracked([3, 4, "b", 5]))
    assert list(s) == model_order(cls, [1, 3, 4])


@pytest.mark.parametrize("cls", SET_TYPES)
def test_update_error_raised_by_the_iterable(cls):
    def gen():
        yield 1
        yield 2
        raise LookupError("source broke")

    s = cls("int64")
    with pytest.raises(LookupError, match=exact("source broke")):
        s.update(gen())
    assert list(s) == [1, 2]


@pytest.mark.parametrize("cls", SET_TYPES)
def test_update_from_other_sets(cls):
    # Same kind and element width, another policy: copied as stored.
    s = cls("uint64", [1])
    s.update(cls("uint64-wrap", [2**64 - 1, 3]))
    assert sorted(s) == [1, 3, 2**64 - 1]
    # Another dtype: element by element, strictly converted.
    t = cls("int64")
    with pytest.raises(TypeError):
        t.update(Set("float64", [1.5, 2.5]))
    assert len(t) == 0
    t.update(Set("float64"), UnorderedSet("int16", [-7]), Set("object", [8]))
    assert sorted(t) == [-7, 8]
    t.update(t)
    assert sorted(t) == [-7, 8]


@pytest.mark.parametrize("cls", SET_TYPES)
def test_update_from_a_list_works_on_a_snapshot(cls):
    class Meddler:
        def __index__(self):
            items.clear()
            items.extend([100, 200])
            return 1

    items = [Meddler(), 2, 3]
    s = cls("int64")
    s.update(items)
    assert list(s) == model_order(cls, [1, 2, 3]) and items == [100, 200]


# ---- order rules ----

@pytest.mark.parametrize("dtype", INT_DTYPES)
def test_set_iterates_integers_ascending(dtype):
    lo, hi, _, _ = int_bounds(dtype)
    values = [hi, 0, lo, 1, hi - 1, lo + 1, 5, 3, 1]
    if lo < 0:
        values += [-1, -5, -(2**14)]
    else:
        values += [2**63, 2**62, 2**63 - 1] if hi > 2**63 else []
    s = Set(dtype, values)
    assert list(s) == sorted(set(values))
    assert list(reversed(s)) == sorted(set(values), reverse=True)


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("dtype", FLOAT_DTYPES)
def test_float_canonical_elements(cls, dtype):
    s = cls(dtype, [NAN, 5.0, -0.0, -math.inf, float("nan"), 0.0, -NAN])
    assert len(s) == 4
    if cls is Set:
        same_items(s, [-math.inf, 0.0, 5.0, NAN])
        same_items(s.iter_desc(), [NAN, 5.0, 0.0, -math.inf])
    else:
        same_items(s, [NAN, 5.0, 0.0, -math.inf])
    s.discard(0.0)
    assert -0.0 not in s and NAN in s


def test_float_set_order_across_magnitudes():
    values = [1e-300, -1e-300, 1e300, -1e300, math.inf, -math.inf, 5e-324, -5e-324, 0.5, -0.5, NAN]
    s = Set("float64", values)
    expected = sorted(v for v in values if not math.isnan(v)) + [NAN]
    same_items(s, expected)


@pytest.mark.parametrize("dtype", INT_DTYPES + ["object"])
def test_unordered_iterates_in_insertion_order(dtype):
    values = [9, 3, 7, 1, 0, 8, 2]
    assert list(UnorderedSet(dtype, values)) == values


@pytest.mark.parametrize("dtype", ["int64", "uint64", "int16", "object"])
def test_unordered_discard_moves_the_last_element_into_the_hole(dtype):
    s = UnorderedSet(dtype, [1, 2, 3, 4])
    s.discard(2)
    assert list(s) == [1, 4, 3]
    s.discard(3)  # the last one: nothing moves
    assert list(s) == [1, 4]
    s.add(2)
    assert list(s) == [1, 4, 2]
    u = UnorderedSet(dtype, [3, 1, 2])
    u.discard(3)
    assert list(u) == [2, 1]
    assert u.pop() == 2 and list(u) == [1]


@pytest.mark.parametrize("dtype", ["int64", "object"])
def test_hashed_order_over_many_removals(dtype):
    s = UnorderedSet(dtype, range(50))
    model = list(range(50))
    for x in [0, 49, 10, 11, 12, 7, 30, 1, 48]:
        s.discard(x)
        i = model.index(x)
        model[i] = model[-1]
        model.pop()
    assert list(s) == model


# ---- bounded iteration (Set only) ----

@pytest.mark.parametrize("method,base,expected", [
    ("iter_from", 3, [3, 5]),
    ("iter_from", 4, [5]),
    ("iter_from", 0, [1, 3, 5]),
    ("iter_from", 6, []),
    ("iter_from", -(2**63), [1, 3, 5]),
    ("iter_from_desc", 3, [3, 1]),
    ("iter_from_desc", 4, [3, 1]),
    ("iter_from_desc", 0, []),
    ("iter_from_desc", 1, [1]),
    ("iter_from_desc", 6, [5, 3, 1]),
    ("iter_from_desc", 2**63 - 1, [5, 3, 1]),
])
def test_iteration_from_a_bound(method, base, expected):
    s = Set("int64", [5, 1, 3])
    assert list(getattr(s, method)(base)) == expected
    assert list(getattr(Set("int64"), method)(base)) == []


@pytest.mark.parametrize("dtype", ["int64", "int16", "uint64", "float32", "object"])
def test_iteration_from_a_bound_across_many_elements(dtype):
    values = list(range(0, 600, 3))
    s = Set(dtype, values)
    for base in [0, 1, 2, 3, 100, 299, 300, 301, 597, 598, 1000]:
        same_items(s.iter_from(base), [as_dtype(dtype, v) for v in values if v >= base])
        same_items(s.iter_from_desc(base), [as_dtype(dtype, v) for v in reversed(values) if v <= base])


def test_float_bounds():
    s = Set("float64", [NAN, -math.inf, -0.0, 5.0])
    same_items(s.iter_from(-0.0), [0.0, 5.0, NAN])
    same_items(s.iter_from(math.inf), [NAN])
    same_items(s.iter_from(NAN), [NAN])
    same_items(s.iter_from_desc(NAN), [NAN, 5.0, 0.0, -math.inf])
    same_items(s.iter_from_desc(math.inf), [5.0, 0.0, -math.inf])
    same_items(s.iter_from_desc(-1), [-math.inf])
    same_items(s.iter_from(2), [5.0, NAN])  # an int base is converted to a float


@pytest.mark.parametrize("method", ["iter_from", "iter_from_desc"])
@pytest.mark.parametrize("dtype,base,exc,msg", [
    ("int64", 1.5, TypeError, "'float' object cannot be interpreted as an integer"),
    ("int64", "x", TypeError, "'str' object cannot be interpreted as an integer"),
    ("int64", 2**70, OverflowError, "int out of range for int64"),
    ("uint64-raise", -1, OverflowError, "int out of range for uint64"),
    ("int32", 2**31, OverflowError, "int out of range for int32"),
    ("int16", -(2**15) - 1, OverflowError, "int out of range for int16"),
    ("float64", "x", TypeError, "must be real number, not str"),
])
def test_bounds_are_converted_strictly(method, dtype, base, exc, msg):
    s = Set(dtype, [1, 2])
    with pytest.raises(exc, match=exact(msg)):
        getattr(s, method)(base)
    assert list(s) == sorted(s) and len(s) == 2


def test_bounds_follow_the_overflow_policy():
    s = Set("int64-clamp", [1, 2**63 - 1])
    assert list(s.iter_from(2**70)) == [2**63 - 1]
    assert list(s.iter_from_desc(-(2**70))) == []
    w = Set("uint64-wrap", [1, 2**64 - 1])
    assert list(w.iter_from(-1)) == [2**64 - 1]


def test_object_bounds():
    s = Set("object", [1, 3, 5])
    assert list(s.iter_from(2.5)) == [3, 5]
    assert list(s.iter_from_desc(3.0)) == [3, 1]
    with pytest.raises(TypeError):
        s.iter_from("x")


def test_iter_and_iter_desc_match_the_protocols():
    s = Set("int64", [4, 2, 9])
    assert list(s.iter()) == list(iter(s)) == [2, 4, 9]
    assert list(s.iter_desc()) == list(reversed(s)) == [9, 4, 2]


# ---- the iterator stamp rule ----

# (description, change, whether the change is structural)
CHANGES = [
    ("add-new", lambda s: s.add(7), True),
    ("add-present", lambda s: s.add(2), False),
    ("add-fails", lambda s: pytest.raises(TypeError, s.add, "x"), False),
    ("discard-present", lambda s: s.discard(2), True),
    ("discard-absent", lambda s: s.discard(8), False),
    ("discard-wrong-kind", lambda s: s.discard("x"), False),
    ("remove-present", lambda s: s.remove(1), True),
    ("remove-absent", lambda s: pytest.raises(KeyError, s.remove, 8), False),
    ("pop", lambda s: s.pop(), True),
    ("clear", lambda s: s.clear(), True),
    ("update-list-new", lambda s: s.update([2, 9]), True),
    ("update-list-present", lambda s: s.update([1, 2, 3]), False),
    ("update-generic-new", lambda s: s.update(iter([9])), True),
    ("update-generic-present", lambda s: s.update(iter([3])), False),
    ("update-merge-new", lambda s: s.update(type(s)("int64-wrap", [3, 9])), True),
    ("update-merge-present", lambda s: s.update(type(s)("int64", [3])), False),
    ("update-self", lambda s: s.update(s), False),
    ("ior-new", lambda s: s.__ior__([9]), True),
    ("ior-present", lambda s: s.__ior__([1]), False),
    ("isub-present", lambda s: s.__isub__([1]), True),
    ("isub-absent", lambda s: s.__isub__([8, "x"]), False),
    ("iand-removing", lambda s: s.__iand__([1]), True),
    ("iand-keeping", lambda s: s.__iand__([1, 2, 3]), False),
    ("ixor-any", lambda s: s.__ixor__([9]), True),
    ("ixor-empty", lambda s: s.__ixor__([]), False),
    ("read-only", lambda s: (s.copy(), 1 in s, len(s), repr(s), s == {1}, s | [5], s.isdisjoint([1])), False),
]


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("name,change,structural", CHANGES, ids=[c[0] for c in CHANGES])
def test_stamp_rule(cls, name, change, structural):
    s = cls("int64", [1, 2, 3])
    before = list(s)
    live = iter(s)
    assert next(live) == before[0]
    done = iter(s)
    assert list(done) == before
    change(s)
    if structural:
        for it in (live, done, live, done):  # every later call raises again
            with pytest.raises(RuntimeError, match=exact(MUTATED)):
                next(it)
    else:
        assert list(live) == before[1:]
        with pytest.raises(StopIteration):
            next(done)


@pytest.mark.parametrize("make", [
    lambda s: s.iter(), lambda s: s.iter_desc(), lambda s: reversed(s),
    lambda s: s.iter_from(2), lambda s: s.iter_from_desc(2),
])
def test_stamp_rule_for_every_sorted_iterator(make):
    s = Set("int64", [1, 2, 3])
    live, done = make(s), make(s)
    next(live)
    list(done)
    s.add(2)
    next(live)  # re-adding a present element disturbs nothing
    with pytest.raises(StopIteration):
        next(done)
    s.add(0)
    for it in (live, done):
        with pytest.raises(RuntimeError, match=exact(MUTATED)):
            next(it)


@pytest.mark.parametrize("cls", SET_TYPES)
def test_iterator_outlives_its_name_and_iterators_are_independent(cls):
    s = cls("int64", [3, 1, 2])
    expected = list(s)
    a, b = iter(s), iter(s)
    assert next(a) == expected[0]
    del s
    gc.collect()
    assert list(b) == expected and list(a) == expected[1:]


# ---- repr ----

@pytest.mark.parametrize("make,text", [
    (lambda: Set("int64", [2, 1]), "Set('int64-raise', [1, 2])"),
    (lambda: Set(), "Set('object', [])"),
    (lambda: Set("uint64-wrap", [2**64 - 1]), "Set('uint64-wrap', [18446744073709551615])"),
    (lambda: Set("float64", [NAN, -0.0, -math.inf]), "Set('float64', [-inf, 0.0, nan])"),
    (lambda: Set("float32", [0.5]), "Set('float32', [0.5])"),
    (lambda: Set("object", ["b", "a"]), "Set('object', ['a', 'b'])"),
    (lambda: UnorderedSet("int16", [3, 1, 2]), "UnorderedSet('int16-raise', [3, 1, 2])"),
    (lambda: UnorderedSet("int32-clamp"), "UnorderedSet('int32-clamp', [])"),
    (lambda: MySet("int64", [1]), "MySet('int64-raise', [1])"),
    (lambda: MyUnorderedSet("object", ["x"]), "MyUnorderedSet('object', ['x'])"),
])
def test_repr(make, text):
    assert repr(make()) == text


def test_repr_follows_the_dense_order():
    s = UnorderedSet("int64", [1, 2, 3, 4])
    s.discard(2)
    assert repr(s) == "UnorderedSet('int64-raise', [1, 4, 3])"


@pytest.mark.parametrize("cls,name", [(Set, "Set"), (MySet, "MySet")])
def test_repr_of_a_set_that_holds_itself(cls, name):
    s = cls("object")
    s.add(s)
    assert repr(s) == f"{name}('object', [{name}(...)])"
    assert repr([s]) == f"[{name}('object', [{name}(...)])]"
    s.clear()


class Holder:
    def __init__(self, target):
        self.target = target

    def __hash__(self):
        return 1

    def __repr__(self):
        return f"<{self.target!r}>"


@pytest.mark.parametrize("cls", [UnorderedSet, MyUnorderedSet])
def test_repr_of_a_hashed_set_reached_again_through_an_element(cls):
    s = cls("object")
    s.add(Holder(s))
    name = cls.__name__
    assert repr(s) == f"{name}('object', [<{name}(...)>])"
    s.clear()


def test_repr_propagates_an_element_error():
    class Bad:
        def __hash__(self):
            return 0

        def __repr__(self):
            raise ValueError("no repr")

    s = UnorderedSet("object", [Bad()])
    with pytest.raises(ValueError, match=exact("no repr")):
        repr(s)
    assert repr(UnorderedSet("int64", [1])) == "UnorderedSet('int64-raise', [1])"


# ---- pickling and the copy module ----

def _pickle_cases():
    for cls in SET_TYPES:
        for dtype in ALL_DTYPES:
            yield cls, dtype


@pytest.mark.parametrize("cls,dtype", list(_pickle_cases()))
@pytest.mark.parametrize("protocol", [0, 2, pickle.HIGHEST_PROTOCOL])
def test_pickle_round_trip(cls, dtype, protocol):
    values = [5, 0, 9, 3, 1]
    if dtype.startswith("float"):
        values += [NAN, -math.inf, 0.25]
    s = cls(dtype, values)
    s.discard(0)
    back = pickle.loads(pickle.dumps(s, protocol))
    assert type(back) is cls and back.dtype == s.dtype
    same_items(back, s)


@pytest.mark.parametrize("cls", SET_TYPES)
def test_reduce_of_a_plain_set(cls):
    s = cls("int64-clamp", [3, 1])
    red = s.__reduce__()
    assert red == (cls, ("int64-clamp", list(s)), None)
    assert type(red[1][1]) is list
    assert cls("object").__reduce__() == (cls, ("object", []), None)


@pytest.mark.parametrize("cls", SET_TYPES)
def test_pickle_of_a_subclass_keeps_type_and_attributes(cls):
    sub_cls = SUBCLASS_OF[cls]
    plain = sub_cls("int16", [2, 1])
    assert plain.__reduce__() == (sub_cls, ("int16-raise", list(plain)), None)
    sub = sub_cls("int16", [2, 1])
    sub.tag = ["x"]
    red = sub.__reduce__()
    assert red[0] is sub_cls and red[1] == ("int16-raise", list(sub)) and red[2] == {"tag": ["x"]}
    back = pickle.loads(pickle.dumps(sub))
    assert type(back) is sub_cls and back.tag == ["x"] and list(back) == list(sub)
    del sub.tag  # an emptied dict counts as no state
    assert sub.__reduce__()[2] is None


@pytest.mark.parametrize("cls", SET_TYPES)
def test_copy_module(cls):
    sub = SUBCLASS_OF[cls]("object", [Key(2), Key(1)])
    sub.tag = "t"
    shallow = copy.copy(sub)
    assert type(shallow) is type(sub) and shallow.tag == "t"
    assert [a is b for a, b in zip(shallow, sub)] == [True, True]
    deep = copy.deepcopy(sub)
    assert type(deep) is type(sub) and [k.v for k in deep] == [k.v for k in sub]
    assert not any(a is b for a, b in zip(deep, sub))


# ---- type surface and subclasses ----

SET_METHOD_DOCS = {
    "add": "Add an element.",
    "discard": "Remove an element if present.",
    "remove": "Remove an element; raise KeyError if absent.",
    "pop": "Remove and return an element (the smallest for Set); raise KeyError if empty.",
    "clear": "Remove all elements.",
    "copy": "Return a shallow copy with the same dtype.",
    "update": "Add elements from each iterable argument.",
    "isdisjoint": "Return True if the iterable shares no elements with this set.",
    "__reversed__": "Return a reverse (descending) iterator.",
    "iter": "Return an ascending iterator (SortedIter interface).",
    "iter_desc": "Return a descending iterator (SortedIter interface).",
    "iter_from": "Return an ascending iterator over elements >= base (SortedIter interface).",
    "iter_from_desc": "Return a descending iterator over elements <= base (SortedIter interface).",
    "find": "Return the stored element equal to the argument, or None (SortedCollection interface).",
    "__reduce__": "Pickle support: reconstruct from dtype and elements.",
    "__class_getitem__": "See PEP 585: parameterized generic alias support (e.g. Set[int]).",
}


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("name", list(SET_METHOD_DOCS))
def test_method_table(cls, name):
    if cls is UnorderedSet and name in SORTED_ONLY:
        assert not hasattr(cls, name)
        assert not hasattr(cls("int64", [1]), name)
        assert not hasattr(MyUnorderedSet(), name)
    else:
        assert getattr(cls, name).__doc__ == SET_METHOD_DOCS[name]


@pytest.mark.parametrize("cls", SET_TYPES)
def test_type_surface(cls):
    assert cls.__module__ == "quimbel.collections.vyx._vyx"
    assert cls.__name__ == cls.__qualname__ == ("Set" if cls is Set else "UnorderedSet")
    assert cls.__dict__["dtype"].__doc__ == "Canonical element dtype string."
    s = cls("int64", [1])
    with pytest.raises(TypeError, match=exact(f"unhashable type: 'quimbel.collections.vyx._vyx.{cls.__name__}'")):
        hash(s)
    with pytest.raises(AttributeError):
        s.dtype = "int32"
    with pytest.raises(TypeError):
        cls.extra = 1
    alias = cls[int]
    assert isinstance(alias, types.GenericAlias) and alias.__origin__ is cls and alias.__args__ == (int,)
    assert not hasattr(s, "__dict__")
    with pytest.raises(AttributeError):
        s.tag = 1
    if cls is UnorderedSet:
        with pytest.raises(TypeError):
            reversed(s)


@pytest.mark.parametrize("cls", SET_TYPES)
def test_subclass_behaviour(cls):
    class Tagged(cls):
        def __init__(self, items, tag):
            super().__init__("int32", items)
            self.tag = tag

        def total(self):
            return sum(self)

    t = Tagged([3, 1], "a")
    assert isinstance(t, cls) and t.tag == "a" and t.dtype == "int32-raise"
    assert t.total() == 4 and 3 in t and len(t) == 2
    assert repr(t) == f"Tagged('int32-raise', {list(t)})"
    for result in (t | [5], t & [1], t - [1], t ^ [1], t.copy()):
        assert type(result) is cls and result.dtype == "int32-raise"
    t |= [7]
    assert type(t) is Tagged and t.tag == "a" and 7 in t
    with pytest.raises(TypeError, match=exact(ALREADY)):
        cls.__init__(t, "int64")


# ---- object elements ----

@pytest.mark.parametrize("cls", SET_TYPES)
def test_equal_objects_are_one_element_and_the_stored_one_stays(cls):
    s = cls("object", [1, 1.0, True])
    assert len(s) == 1 and type(next(iter(s))) is int
    s.add(1.0)
    assert type(next(iter(s))) is int
    assert 1.0 in s and True in s
    if cls is Set:
        assert type(s.find(1.0)) is int and type(s.find(True)) is int
    s.discard(1.0)
    assert len(s) == 0
    f = cls("object", [1.0, 1])
    assert type(f.pop()) is float


@pytest.mark.parametrize("cls", SET_TYPES)
def test_stored_objects_are_handed_out_themselves(cls):
    a, b = Key(1), Key(2)
    s = cls("object", [a, b])
    assert [x is y for x, y in zip(s, [a, b])] == [True, True]
    if cls is Set:
        assert s.find(Key(2)) is b
    assert s.pop() is a


def test_hashed_object_set_hashes_once_per_add_and_never_on_growth():
    first = Key(0)
    s = UnorderedSet("object")
    s.add(first)
    assert first.hash_calls == 1
    others = [Key(i) for i in range(1, 1500)]
    for k in others:
        s.add(k)
    s.update([Key(i) for i in range(1500, 1600)])
    gone = others.pop(3)
    s.discard(gone)  # hashes its argument once; the element moved into the hole is not rehashed
    assert gone.hash_calls == 2
    assert first.hash_calls == 1 and all(k.hash_calls == 1 for k in others)
    c = s.copy()
    assert c == s
    UnorderedSet("object").update(s)
    assert first.hash_calls == 1 and all(k.hash_calls == 1 for k in others)
    assert first in s
    assert first.hash_calls == 2
    s.add(first)
    assert first.hash_calls == 3


def test_sorted_object_set_never_hashes():
    keys = [Key(i) for i in range(40)]
    s = Set("object", keys)
    s.discard(keys[5])
    _ = Key(7) in s, s.copy(), s.find(Key(3))
    assert all(k.hash_calls == 0 for k in keys)


def test_raising_comparisons_leave_a_sorted_set_unchanged():
    keys = [Key(i) for i in range(0, 300, 2)]
    s = Set("object", keys)
    # Let the insertion fail at every comparison it makes, in turn, until it gets through.
    for value in [-1, 151, 299, 1000]:
        new = Key(value)
        for allowed in range(400):
            Key.armed = allowed
            try:
                s.add(new)
            except ValueError as e:
                assert str(e) == "comparison refused"
            else:
                break
            finally:
                Key.armed = None
            assert [k is o for k, o in zip(s, keys)] == [True] * len(keys)
        assert allowed > 0 and list(s).index(new) == sum(k.v < value for k in keys)
        s.discard(new)
    for op in [lambda: Key(5) in s, lambda: s.discard(Key(4)), lambda: s.remove(Key(4)),
               lambda: s.find(Key(4)), lambda: s.iter_from(Key(4)), lambda: s.iter_from_desc(Key(4))]:
        Key.armed = 2
        with pytest.raises(ValueError, match=exact("comparison refused")):
            op()
        Key.armed = None
    assert len(s) == len(keys) and Key(4) in s


def test_incomparable_element_in_a_sorted_object_set():
    s = Set("object", [1, 2])
    for op in [lambda: s.add("a"), lambda: "a" in s, lambda: s.discard("a"), lambda: s.find("a"),
               lambda: s.remove("a")]:
        with pytest.raises(TypeError, match="not supported between instances of"):
            op()
    assert list(s) == [1, 2]
    e = Set("object")
    e.add("a")  # nothing to compare with yet
    assert list(e) == ["a"]


class EqBomb:
    def __init__(self, name):
        self.name = name

    def __hash__(self):
        return 42

    def __eq__(self, other):
        raise ValueError("eq refused")


def test_raising_eq_leaves_a_hashed_set_unchanged():
    a, b = EqBomb("a"), EqBomb("b")
    s = UnorderedSet("object", [1, a, 2])
    assert a in s  # the same object: no equality test
    s.add(a)
    for op in [lambda: s.add(b), lambda: b in s, lambda: s.discard(b), lambda: s.remove(b),
               lambda: s.update([3, b, 4])]:
        with pytest.raises(ValueError, match=exact("eq refused")):
            op()
    assert list(s) == [1, a, 2, 3]  # update kept the element before the failure


class HashBomb:
    def __hash__(self):
        raise ArithmeticError("hash refused")


@pytest.mark.parametrize("bad,exc,msg", [
    (HashBomb(), ArithmeticError, "hash refused"),
    ([], TypeError, "unhashable type: 'list'"),
    ({}, TypeError, "unhashable type: 'dict'"),
])
def test_unhashable_elements_fail_every_hashed_operation(bad, exc, msg):
    s = UnorderedSet("object", [1, 2])
    for op in [lambda: s.add(bad), lambda: bad in s, lambda: s.discard(bad), lambda: s.remove(bad),
               lambda: s.isdisjoint([bad]), lambda: s.update([3, bad, 4])]:
        with pytest.raises(exc, match=exact(msg)):
            op()
    assert list(s) == [1, 2, 3]


def test_unhashable_elements_are_fine_in_a_sorted_object_set():
    s = Set("object", [[2], [1]])
    assert list(s) == [[1], [2]] and [1] in s and s.find([2]) == [2]


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("remove", [
    lambda s, k: s.discard(k), lambda s, k: s.remove(k), lambda s, k: s.pop(),
    lambda s, k: s.clear(), lambda s, k: s.__isub__([k]), lambda s, k: s.__ixor__([k]),
])
def test_removed_objects_are_released(cls, remove):
    k = Key(1)
    ref = weakref.ref(k)
    s = cls("object", [k])
    del k
    assert ref() is not None
    remove(s, ref())
    gc.collect()
    assert ref() is None and len(s) == 0


@pytest.mark.parametrize("cls", SET_TYPES)
def test_a_present_element_added_again_is_not_retained(cls):
    stored, twin = Key(1), Key(1)
    ref = weakref.ref(twin)
    s = cls("object", [stored])
    s.add(twin)
    del twin
    assert ref() is None and next(iter(s)) is stored


# ---- uninitialised objects ----

UNINIT_OPS = [
    ("len", len), ("iter-builtin", iter), ("repr", repr), ("bool", bool), ("dtype", lambda s: s.dtype),
    ("contains", lambda s: 1 in s), ("add", lambda s: s.add(1)), ("discard", lambda s: s.discard(1)),
    ("remove", lambda s: s.remove(1)), ("pop", lambda s: s.pop()), ("clear", lambda s: s.clear()),
    ("copy", lambda s: s.copy()), ("update", lambda s: s.update()), ("update-arg", lambda s: s.update([1])),
    ("isdisjoint", lambda s: s.isdisjoint([])), ("reduce", lambda s: s.__reduce__()),
    ("pickle", pickle.dumps),
    ("eq", lambda s: s == s), ("ne-builtin", lambda s: s != {1}), ("lt", lambda s: s < {1}),
    ("or", lambda s: s | [1]), ("ror", lambda s: [1] | s), ("and", lambda s: s & [1]),
    ("sub", lambda s: s - [1]), ("rsub", lambda s: [1] - s), ("xor", lambda s: s ^ [1]),
    ("ior", lambda s: s.__ior__([1])), ("iand", lambda s: s.__iand__([1])),
    ("isub", lambda s: s.__isub__([1])), ("ixor", lambda s: s.__ixor__([1])),
    ("ior-self", lambda s: s.__ior__(s)),
    ("find", lambda s: s.find(1)), ("iter_from", lambda s: s.iter_from(1)),
    ("iter_from_desc", lambda s: s.iter_from_desc(1)), ("iter-meth", lambda s: s.iter()),
    ("iter_desc", lambda s: s.iter_desc()), ("reversed", reversed),
]


@pytest.mark.parametrize("cls", SET_TYPES + [MySet, MyUnorderedSet])
@pytest.mark.parametrize("name,op", UNINIT_OPS, ids=[o[0] for o in UNINIT_OPS])
def test_uninitialised_set_raises(cls, name, op):
    s = cls.__new__(cls)
    if not issubclass(cls, Set) and name in SORTED_ONLY + ["iter-meth", "reversed"]:
        with pytest.raises((AttributeError, TypeError)):
            op(s)
        return
    with pytest.raises(RuntimeError, match=exact(NOT_INIT)):
        op(s)
