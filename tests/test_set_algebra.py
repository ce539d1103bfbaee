"""Set and UnorderedSet: comparisons, isdisjoint, the operators | & - ^ and
their in-place forms."""
import collections.abc
import math
import operator

import pytest

from quimbel.collections.vyx._vyx import Set, UnorderedSet
from support import MUTATED, SET_TYPES, MySet, MyUnorderedSet, exact

NAN = float("nan")
TP_NAME = {Set: "quimbel.collections.vyx._vyx.Set", UnorderedSet: "quimbel.collections.vyx._vyx.UnorderedSet"}
OTHER_TYPE = {Set: UnorderedSet, UnorderedSet: Set}

BINARY = {"|": operator.or_, "&": operator.and_, "-": operator.sub, "^": operator.xor}
INPLACE = {"|": operator.ior, "&": operator.iand, "-": operator.isub, "^": operator.ixor}


class Probe(collections.abc.Set):
    """A collections.abc.Set of a given size that records how it is used."""

    def __init__(self, n, items=(), member=None):
        self.n, self.items, self.member = n, list(items), member
        self.used = []

    def __len__(self):
        self.used.append("len")
        return self.n

    def __iter__(self):
        self.used.append("iter")
        return iter(self.items)

    def __contains__(self, x):
        self.used.append("contains")
        return self.member(x)


class Ordered:
    """An orderable object whose equality test may be made to raise."""

    def __init__(self, v, eq_raises=False):
        self.v, self.eq_raises = v, eq_raises

    def __lt__(self, other):
        return self.v < other.v

    def __gt__(self, other):
        return self.v > other.v

    def __eq__(self, other):
        if self.eq_raises or getattr(other, "eq_raises", False):
            raise ValueError("eq refused")
        return self.v == other.v

    def __hash__(self):
        return hash(self.v)


# ---- comparisons ----

# (name, operands, a == b, b == a). Comparisons between module sets of another
# dtype test membership in the other set: a float is never an element of an
# integer set, so an int64 set is a subset of a float64 one but not the reverse.
EQUALITY = [
    ("builtin", lambda c: (c("int64", [1, 2]), {1, 2}), True, True),
    ("frozenset", lambda c: (c("int64", [1, 2]), frozenset({2, 1})), True, True),
    ("builtin-reflected", lambda c: ({1, 2}, c("int64", [1, 2])), True, True),
    ("builtin-longer", lambda c: (c("int64", [1, 2]), {1, 2, 3}), False, False),
    ("builtin-other", lambda c: (c("int64", [1, 2]), {1, 3}), False, False),
    ("same-layout", lambda c: (c("int64", [1, 2]), c("int64-clamp", [2, 1])), True, True),
    ("same-layout-differs", lambda c: (c("int64", [1, 2]), c("int64-wrap", [1, 3])), False, False),
    ("other-kind", lambda c: (c("int64", [1, 2]), OTHER_TYPE[c]("int64", [2, 1])), True, True),
    ("other-width", lambda c: (c("int64", [1, 2]), c("int32", [1, 2])), True, True),
    ("int-float", lambda c: (c("int64", [1]), c("float64", [1.0])), True, False),
    ("float-int", lambda c: (c("float64", [1.0]), c("int64", [1])), False, True),
    ("int-object", lambda c: (c("int64", [1, 2]), c("object", [2, 1])), True, True),
    ("empty", lambda c: (c("int64"), OTHER_TYPE[c]("object")), True, True),
    ("empty-builtin", lambda c: (c(), set()), True, True),
    ("insertion-order", lambda c: (c("int64", [1, 2, 3]), c("int64", [3, 2, 1])), True, True),
    ("keys-view", lambda c: (c("int64", [1]), {1: "x"}.keys()), True, True),
    ("items-view", lambda c: (c("object", [(1, 2)]), {1: 2}.items()), True, True),
    ("abc-set", lambda c: (c("int64", [1]), Probe(1, [1], lambda x: x == 1)), True, True),
    ("list", lambda c: (c("int64", [1, 2]), [1, 2]), False, False),
    ("int", lambda c: (c("int64", [1]), 1), False, False),
    ("wrong-kind-other", lambda c: (c("int64", [1]), {"a"}), False, False),
    ("nan-copy", lambda c: (lambda s: (s, s.copy()))(c("float64", [NAN, 1.0])), True, True),
    ("nan-same-layout", lambda c: (c("float64", [NAN]), c("float64", [-NAN])), True, True),
    ("nan-builtin", lambda c: (c("float64", [NAN]), {NAN}), False, False),
    ("zero", lambda c: (c("float64", [-0.0]), {0.0}), True, True),
]


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("name,make,equal,reflected", EQUALITY, ids=[e[0] for e in EQUALITY])
def test_equality(cls, name, make, equal, reflected):
    a, b = make(cls)
    assert (a == b) is equal and (a != b) is (not equal)
    assert (b == a) is reflected and (b != a) is (not reflected)


@pytest.mark.parametrize("cls", SET_TYPES)
def test_equality_errors_propagate(cls):
    # An element of a that b cannot even compare with.
    with pytest.raises(TypeError):
        cls("int64", [1]) == Set("object", ["a"])
    a = cls("object", [Ordered(1, eq_raises=True)])
    b = cls("object", [Ordered(1)])
    for op in (operator.eq, operator.ne):
        with pytest.raises(ValueError, match=exact("eq refused")):
            op(a, b)
    assert a == a  # the same objects: no equality test is needed


ORDERING = [
    # (a, b, <, <=, >, >=)
    (lambda c: c("int64", [1]), lambda c: {1, 2}, True, True, False, False),
    (lambda c: c("int64", [1, 2]), lambda c: {1, 2}, False, True, False, True),
    (lambda c: c("int64", [1, 3]), lambda c: {1, 2, 4}, False, False, False, False),
    (lambda c: c("int64", [1, 2]), lambda c: c("int64", [1]), False, False, True, True),
    (lambda c: c("int64", [1, 2]), lambda c: OTHER_TYPE[c]("int64", [3]), False, False, False, False),
    (lambda c: c("int64", [1, 2]), lambda c: OTHER_TYPE[c]("object", [1, 2, 3]), True, True, False, False),
    (lambda c: c("int64", [1]), lambda c: {1, "a"}, True, True, False, False),
    (lambda c: c("int64", [1, 2]), lambda c: {"a"}, False, False, False, False),
    (lambda c: c("int64"), lambda c: set(), False, True, False, True),
    (lambda c: c("int64"), lambda c: {1}, True, True, False, False),
    (lambda c: {1}, lambda c: c("int64", [1, 2]), True, True, False, False),
    (lambda c: {1, 2, 3}, lambda c: c("int64", [1, 2]), False, False, True, True),
]


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("make_a,make_b,lt,le,gt,ge", ORDERING)
def test_ordering(cls, make_a, make_b, lt, le, gt, ge):
    a, b = make_a(cls), make_b(cls)
    assert (a < b, a <= b, a > b, a >= b) == (lt, le, gt, ge)


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("op,sym", [(operator.lt, "<"), (operator.le, "<="), (operator.gt, ">"), (operator.ge, ">=")])
def test_ordering_against_a_non_set_raises(cls, op, sym):
    s = cls("int64", [1])
    with pytest.raises(TypeError, match=exact(
            f"'{sym}' not supported between instances of '{TP_NAME[cls]}' and 'list'")):
        op(s, [1, 2])


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("op,n,result", [
    (operator.lt, 2, False), (operator.lt, 1, False),
    (operator.le, 1, False),
    (operator.eq, 3, False), (operator.eq, 1, False),
    (operator.ne, 3, True),
    (operator.gt, 2, False), (operator.gt, 3, False),
    (operator.ge, 3, False),
])
def test_sizes_decide_before_any_element_is_looked_at(cls, op, n, result):
    s = cls("int64", [1, 2])

    def never(x):
        raise AssertionError("membership must not be asked")

    p = Probe(n, member=never)
    assert op(s, p) is result
    assert "iter" not in p.used and "contains" not in p.used


@pytest.mark.parametrize("cls", SET_TYPES)
def test_subset_direction(cls):
    s = cls("int64", [1, 2])
    bigger = Probe(3, member=lambda x: x in (1, 2, 3))
    assert s < bigger and "contains" in bigger.used and "iter" not in bigger.used
    smaller = Probe(1, items=[2], member=None)
    assert s > smaller and "iter" in smaller.used and "contains" not in smaller.used
    odd = Probe(1, items=["a"])
    assert not (s > odd)  # an element the set cannot even convert is absent


# ---- isdisjoint ----

@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("make_other,result", [
    (lambda: [3, 4], True), (lambda: [4, 2], False), (lambda: [], True), (lambda: ["a", 1.5, 2**70], True),
    (lambda: iter([5, 1]), False), (lambda: {2: 0}, False), (lambda: Set("float64", [2.0]), True),
    (lambda: UnorderedSet("int16", [2]), False), (lambda: {3}, True), (lambda: "ab", True),
])
def test_isdisjoint(cls, make_other, result):
    s = cls("int64", [1, 2])
    assert s.isdisjoint(make_other()) is result
    assert list(s) == [1, 2]


def _raising(items):
    yield from items
    raise LookupError("read too far")


@pytest.mark.parametrize("cls", SET_TYPES)
def test_isdisjoint_stops_at_the_first_common_element(cls):
    s = cls("int64", [1, 2])
    assert s.isdisjoint(_raising([7, 2])) is False
    with pytest.raises(LookupError, match=exact("read too far")):
        s.isdisjoint(_raising([8, 9]))
    with pytest.raises(TypeError, match=exact("'int' object is not iterable")):
        s.isdisjoint(5)


def test_isdisjoint_object_errors_propagate():
    with pytest.raises(TypeError):
        Set("object", [1]).isdisjoint(["a"])
    with pytest.raises(TypeError, match=exact("unhashable type: 'list'")):
        UnorderedSet("object", [1]).isdisjoint([[1]])


# ---- binary operators ----

# Results for a set holding 1, 2, 3, 4 (in that insertion order). The hashed
# results are listed in dense order: an erased element's place is taken by the
# last one, and '^' first collapses the other operand's duplicates.
OPERATIONS = [
    # (expression, other operand, set on the left?, hashed dense order)
    ("|", [6, 2, 5], True, [1, 2, 3, 4, 6, 5]),
    ("&", [4, 9, 1, 4], True, [4, 1]),
    ("-", [1, 9], True, [4, 2, 3]),
    ("-", [2, 4], True, [1, 3]),
    ("^", [2, 6, 2, 5], True, [1, 4, 3, 6, 5]),
    ("|", [6, 2, 5], False, [1, 2, 3, 4, 6, 5]),
    ("&", [4, 9, 1], False, [4, 1]),
    ("-", [5, 1, 6, 5], False, [5, 6]),
    ("^", [2, 6, 2, 5], False, [1, 4, 3, 6, 5]),
]


def _builtin_result(op, values, other, left):
    a, b = (set(values), set(other)) if left else (set(other), set(values))
    return BINARY[op](a, b)


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("dtype", ["int64", "int16-wrap", "uint64", "float64", "object"])
@pytest.mark.parametrize("op,other,left,dense", OPERATIONS)
@pytest.mark.parametrize("wrap", [list, tuple, iter, lambda o: (x for x in o)], ids=["list", "tuple", "iter", "gen"])
def test_binary_operators(cls, dtype, op, other, left, dense, wrap):
    values = [1, 2, 3, 4]
    s = cls(dtype, values)
    operand = wrap(other)
    r = BINARY[op](s, operand) if left else BINARY[op](operand, s)
    assert type(r) is cls and r.dtype == s.dtype and r is not s
    expected = sorted(_builtin_result(op, values, other, left)) if cls is Set else dense
    assert list(r) == expected
    if dtype.startswith("float"):
        assert all(type(x) is float for x in r)
    assert list(s) == values  # operands are never changed


@pytest.mark.parametrize("op", list(BINARY))
@pytest.mark.parametrize("left_cls", SET_TYPES + [MySet, MyUnorderedSet])
@pytest.mark.parametrize("right_kind", ["set", "other-set", "builtin", "frozenset", "list"])
def test_result_type_follows_the_set_operand(op, left_cls, right_kind):
    base = Set if issubclass(left_cls, Set) else UnorderedSet
    a = left_cls("int16-clamp", [1, 2, 3])
    b = {
        "set": lambda: left_cls("int64", [2, 5]),
        "other-set": lambda: OTHER_TYPE[base]("int64", [2, 5]),
        "builtin": lambda: {2, 5},
        "frozenset": lambda: frozenset({2, 5}),
        "list": lambda: [2, 5],
    }[right_kind]()
    for r in (BINARY[op](a, b),) + ((BINARY[op](b, a),) if right_kind in ("builtin", "frozenset", "list") else ()):
        assert type(r) is base and r.dtype == "int16-clamp"
    assert sorted(BINARY[op](a, b)) == sorted(BINARY[op]({1, 2, 3}, {2, 5}))
    if right_kind in ("builtin", "frozenset", "list"):
        assert sorted(BINARY[op](b, a)) == sorted(BINARY[op]({2, 5}, {1, 2, 3}))


@pytest.mark.parametrize("cls", SET_TYPES)
def test_mixed_kinds_take_the_left_set(cls):
    a, b = cls("int64", [1, 2]), OTHER_TYPE[cls]("int64", [2, 3])
    for op in BINARY:
        assert type(BINARY[op](a, b)) is cls
        assert type(BINARY[op](b, a)) is OTHER_TYPE[cls]
    assert type(UnorderedSet("int64") | Set("int64")) is UnorderedSet
    assert type(Set("int64") | UnorderedSet("int64")) is Set


@pytest.mark.parametrize("cls", SET_TYPES)
def test_list_on_the_left(cls):
    r = [3, 1, 3] | cls("int64", [2])
    assert type(r) is cls and r.dtype == "int64-raise" and sorted(r) == [1, 2, 3]
    assert sorted([1, 2, 3] - cls("int64", [2])) == [1, 3]
    with pytest.raises(TypeError, match=exact("'str' object cannot be interpreted as an integer")):
        ["a"] - cls("int64")


@pytest.mark.parametrize("cls", SET_TYPES)
def test_results_keep_the_overflow_policy(cls):
    for r in (cls("int64-clamp") | [2**70], [2**70] | cls("int64-clamp"), cls("int64-clamp") ^ [2**70]):
        assert r.dtype == "int64-clamp" and list(r) == [2**63 - 1]
    assert sorted(cls("uint64-wrap", [1]) ^ [-1, 2**64 + 1]) == [2**64 - 1]
    assert list(cls("int64-clamp", [2**63 - 1]) & [2**80]) == [2**63 - 1]
    assert list(cls("int64-clamp", [2**63 - 1, 0]) - [2**80]) == [0]


@pytest.mark.parametrize("cls", SET_TYPES)
def test_elements_the_set_cannot_store(cls):
    s = cls("int64", [1, 2])
    for make in (lambda: s | ["a"], lambda: s ^ ["a"], lambda: ["a"] | s, lambda: ["a"] ^ s,
                 lambda: ["a"] - s, lambda: s | [3, 1.5]):
        with pytest.raises(TypeError):
            make()
    with pytest.raises(OverflowError, match=exact("int out of range for int64")):
        s | [2**70]
    assert list(s & ["a", 1]) == [1] and list(["a", 1] & s) == [1]
    assert list(s & [2**70]) == []
    assert list(s - ["a"]) == [1, 2] and list(s - [2**70, 1.0]) == [1, 2]
    # A float is not an integer, even an integral one: it is absent from an int64 set.
    assert list(s & Set("float64", [2.0])) == [] and list(s - Set("float64", [2.0])) == [1, 2]
    with pytest.raises(TypeError):
        s | Set("float64", [1.5])
    assert sorted(Set("float64", [1.5]) | s) == [1.0, 1.5, 2.0]
    assert list(s) == [1, 2]


@pytest.mark.parametrize("cls", SET_TYPES)
def test_object_results_hold_the_objects_of_the_operation(cls):
    s = cls("object", [1])
    assert [type(x) for x in s & [1.0]] == [float]  # other's objects
    assert [type(x) for x in s | [1.0]] == [int]  # a copy of self, then nothing new
    assert list(s - [1.0]) == [] and list(s ^ [1.0, 2]) == [2]
    t = cls("object", [1])
    t &= [1.0]
    assert [type(x) for x in t] == [int]  # in place keeps self's objects


def test_object_errors_propagate_from_operators():
    s = Set("object", [1, 2])
    for make in (lambda: s | ["a"], lambda: s & ["a"], lambda: s - ["a"], lambda: s ^ ["a"]):
        with pytest.raises(TypeError, match="not supported between instances of"):
            make()
    u = UnorderedSet("object", [1, 2])
    for make in (lambda: u | [[]], lambda: u & [[]], lambda: u - [[]], lambda: u ^ [[]]):
        with pytest.raises(TypeError, match=exact("unhashable type: 'list'")):
            make()
    assert list(s) == [1, 2] and list(u) == [1, 2]


@pytest.mark.parametrize("cls", SET_TYPES)
def test_same_layout_union_ignores_the_other_policy(cls):
    r = cls("int64", [1]) | cls("int64-clamp", [5, 1])
    assert r.dtype == "int64-raise" and sorted(r) == [1, 5]


@pytest.mark.parametrize("cls", SET_TYPES)
def test_operators_with_the_set_itself(cls):
    s = cls("int64", [3, 1, 2])
    before = list(s)
    for op, expected in [("|", before), ("&", before), ("-", []), ("^", [])]:
        r = BINARY[op](s, s)
        assert r is not s and sorted(r) == sorted(expected)
    assert list(s) == before


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("op", list(BINARY))
@pytest.mark.parametrize("bad", [5, None, 1.5])
def test_non_iterable_operands_are_unsupported(cls, op, bad):
    s = cls("int64", [1])
    t = type(bad).__name__
    with pytest.raises(TypeError, match=exact(f"unsupported operand type(s) for {op}: '{TP_NAME[cls]}' and '{t}'")):
        BINARY[op](s, bad)
    with pytest.raises(TypeError, match=exact(f"unsupported operand type(s) for {op}: '{t}' and '{TP_NAME[cls]}'")):
        BINARY[op](bad, s)
    with pytest.raises(TypeError, match=exact(f"unsupported operand type(s) for {op}=: '{TP_NAME[cls]}' and '{t}'")):
        INPLACE[op](s, bad)
    assert list(s) == [1]


# ---- in-place operators ----

INPLACE_CASES = [
    # (operator, other operand, hashed dense order afterwards)
    ("|", [6, 2, 5], [1, 2, 3, 4, 6, 5]),
    ("-", [2, 4], [1, 3]),
    ("-", [1, 9, "a"], [4, 2, 3]),
    ("&", [4, 9, 1], [1, 4]),
    ("&", [4, "a", 2**70], [4]),
    ("^", [2, 6, 2, 5], [1, 4, 3, 6, 5]),
    ("|", [], [1, 2, 3, 4]),
    ("&", [], []),
]


# An object set would compare a str with its ints: those cases are numeric only.
INPLACE_PARAMS = [(dtype,) + case for case in INPLACE_CASES for dtype in ["int64", "int32", "object"]
                  if dtype != "object" or not any(isinstance(x, str) for x in case[1])]


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("dtype,op,other,dense", INPLACE_PARAMS)
@pytest.mark.parametrize("wrap", [list, iter], ids=["list", "iter"])
def test_inplace_operators(cls, dtype, op, other, dense, wrap):
    s = cls(dtype, [1, 2, 3, 4])
    alias = s
    s = INPLACE[op](s, wrap(other))
    assert s is alias and type(s) is cls
    numeric_other = {x for x in other if isinstance(x, int) and x < 2**63}
    expected = sorted(BINARY[op]({1, 2, 3, 4}, numeric_other)) if cls is Set else dense
    assert list(s) == expected


@pytest.mark.parametrize("cls", SET_TYPES)
def test_inplace_with_a_non_module_set_on_the_left(cls):
    b = {1}
    b |= cls("int64", [2])
    assert type(b) is cls and sorted(b) == [1, 2]
    x = [3]
    x |= cls("int64", [2])
    assert type(x) is cls and sorted(x) == [2, 3]


@pytest.mark.parametrize("cls", SET_TYPES)
def test_inplace_union_keeps_what_it_added_before_a_failure(cls):
    s = cls("int64", [2])
    with pytest.raises(TypeError, match=exact("'str' object cannot be interpreted as an integer")):
        s |= [1, "a", 3]
    assert sorted(s) == [1, 2]
    with pytest.raises(OverflowError, match=exact("int out of range for int64")):
        s |= iter([4, 2**64])
    assert sorted(s) == [1, 2, 4]


@pytest.mark.parametrize("cls", SET_TYPES)
def test_inplace_symmetric_difference_fails_before_changing_anything(cls):
    s = cls("int64", [1, 2])
    with pytest.raises(TypeError, match=exact("'str' object cannot be interpreted as an integer")):
        s ^= [1, 3, "a"]
    assert list(s) == [1, 2]


@pytest.mark.parametrize("cls", SET_TYPES)
def test_inplace_with_the_set_itself(cls):
    for op, empties in [("|", False), ("&", False), ("^", True), ("-", True)]:
        s = cls("int64", [3, 1, 2])
        before = list(s)
        it = iter(s)
        next(it)
        r = INPLACE[op](s, s)
        assert r is s
        if empties:
            assert list(s) == []
        else:
            assert list(s) == before
            assert list(it) == before[1:]  # nothing changed, nothing invalidated


@pytest.mark.parametrize("cls,left", [(Set, [2, 3]), (UnorderedSet, [3, 2])])
def test_inplace_difference_with_an_iterator_over_itself(cls, left):
    s = cls("int64", [1, 2, 3])
    with pytest.raises(RuntimeError, match=exact(MUTATED)):
        s -= iter(s)
    assert list(s) == left


@pytest.mark.parametrize("cls", SET_TYPES)
def test_inplace_errors_leave_what_was_done(cls):
    s = cls("object", [1, 2, 3])

    def gen():
        yield 1
        raise LookupError("source broke")

    with pytest.raises(LookupError, match=exact("source broke")):
        s -= gen()
    assert sorted(s) == [2, 3]
    with pytest.raises(LookupError, match=exact("source broke")):
        s &= gen()
    assert sorted(s) == [2, 3]
    with pytest.raises(LookupError, match=exact("source broke")):
        s ^= gen()
    assert sorted(s) == [2, 3]


def test_nan_and_zero_in_operators():
    for cls in SET_TYPES:
        s = cls("float64", [NAN, 0.0, 1.0])
        assert len(s | [float("nan"), -0.0]) == 3
        r = s & [-NAN, -0.0]
        assert len(r) == 2 and all(math.isnan(x) or math.copysign(1.0, x) == 1.0 for x in r)
        assert list(s - [float("nan"), -0.0]) == [1.0]
        assert list(s ^ [float("nan"), 0.0]) == [1.0]


class Once:
    """An iterable whose __iter__ works once, like a query result or a stream."""

    def __init__(self, items):
        self.items = list(items)
        self.calls = 0

    def __iter__(self):
        self.calls += 1
        return iter(self.items if self.calls == 1 else [])


# (operator, left, right, expected) with s = {1, 2, 3} and once = Once([2, 5]).
ONCE_CASES = [
    ("|", "s", "once", [1, 2, 3, 5]),
    ("|", "once", "s", [1, 2, 3, 5]),
    ("&", "s", "once", [2]),
    ("&", "once", "s", [2]),
    ("-", "s", "once", [1, 3]),
    ("-", "once", "s", [5]),
    ("^", "s", "once", [1, 3, 5]),
    ("^", "once", "s", [1, 3, 5]),
]


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("op, left, right, expected", ONCE_CASES)
def test_binary_operators_iterate_the_other_operand_once(cls, op, left, right, expected):
    s = cls("int64", [1, 2, 3])
    once = Once([2, 5])
    operands = {"s": s, "once": once}
    r = BINARY[op](operands[left], operands[right])
    assert sorted(r) == expected
    assert once.calls == 1
    assert sorted(s) == [1, 2, 3]


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("op, expected", [("|", [1, 2, 3, 5]), ("&", [2]), ("-", [1, 3]), ("^", [1, 3, 5])])
def test_inplace_operators_iterate_the_other_operand_once(cls, op, expected):
    s = cls("int64", [1, 2, 3])
    once = Once([2, 5])
    r = INPLACE[op](s, once)
    assert r is s
    assert sorted(s) == expected
    assert once.calls == 1


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("op", sorted(INPLACE))
def test_inplace_operator_with_a_bad_element_iterates_once(cls, op):
    s = cls("int64", [1, 2, 3])
    once = Once([2, "x"])
    if op in "&-":
        # Lookups take an element of another type as absent.
        INPLACE[op](s, once)
    else:
        with pytest.raises(TypeError):
            INPLACE[op](s, once)
    assert once.calls == 1
