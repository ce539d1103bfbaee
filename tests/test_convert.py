"""Element conversion: integer overflow policies, float narrowing, lookups
that treat unconvertible values as absent, code order and decoding."""
import math
import operator
import random
import struct
from decimal import Decimal
from fractions import Fraction

import pytest

from quimbel.collections.vyx._vyx import Set, UnorderedSet
from support import INT_DTYPES, NUMERIC_DTYPES, SET_TYPES

# ---------------------------------------------------------------------------
# Reference model of the integer kinds.

BOUNDS = {
    "uint64": (0, 2**64 - 1),
    "int64": (-(2**63), 2**63 - 1),
    "int32": (-(2**31), 2**31 - 1),
    "int16": (-(2**15), 2**15 - 1),
}
BITS = {"uint64": 64, "int64": 64, "int32": 32, "int16": 16}
POLICIES = ("raise", "clamp", "wrap")


def split(dtype):
    kind, _, policy = dtype.partition("-")
    return kind, policy or "raise"


def expected_int(dtype, v):
    """What an int v becomes in dtype: an int, or the OverflowError it raises."""
    kind, policy = split(dtype)
    lo, hi = BOUNDS[kind]
    if lo <= v <= hi:
        return v
    if policy == "raise":
        return OverflowError(f"int out of range for {kind}")
    if policy == "clamp":
        return lo if v < lo else hi
    r = v % 2 ** BITS[kind]
    if lo < 0 and r > hi:
        r -= 2 ** BITS[kind]
    return r


def interesting_ints():
    vals = {0, 1, -1, 2, 40000, -40000, 2**64 + 5, 2**64 + 2**63, 2**70, -(2**70), 2**200, -(2**200),
            2**200 + 7, -(2**200) - 7}
    for lo, hi in BOUNDS.values():
        vals |= {lo, hi, lo - 1, hi + 1, lo + 1, hi - 1, hi + 2}
    # Where an int gains a digit of the interpreter's representation (30
    # bits), which the direct path for exact ints reads itself.
    for b in (30, 60, 62, 63, 64, 90):
        vals |= {2**b - 1, 2**b, 2**b + 1, -(2**b) + 1, -(2**b), -(2**b) - 1}
    vals |= {15 << 60, (15 << 60) + 1, -(15 << 60)}
    return sorted(vals)


INTS = interesting_ints()


class IntSub(int):
    pass


class Index:
    """Not an int, but usable as one."""

    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v

    def __repr__(self):
        return f"Index({self.v!r})"


class CountingIndex(Index):
    def __init__(self, v):
        super().__init__(v)
        self.calls = 0

    def __index__(self):
        self.calls += 1
        return self.v


class RaisingIndex:
    def __init__(self, exc):
        self.exc = exc

    def __index__(self):
        raise self.exc

    def __repr__(self):
        return f"RaisingIndex({self.exc!r})"


class FloatLike:
    def __init__(self, v):
        self.v = v
        self.calls = 0

    def __float__(self):
        self.calls += 1
        return self.v

    def __repr__(self):
        return f"FloatLike({self.v!r})"


class RaisingFloat:
    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc

    def __repr__(self):
        return f"RaisingFloat({self.exc!r})"


class FloatAndIndex:
    def __float__(self):
        return 2.5

    def __index__(self):
        return 7


class TypeErrorSub(TypeError):
    pass


class OverflowErrorSub(OverflowError):
    pass


def interp_error(fn, x):
    """The exception the interpreter itself raises for fn(x)."""
    try:
        fn(x)
    except Exception as e:  # noqa: BLE001
        return e
    raise AssertionError(f"{fn.__name__}({x!r}) unexpectedly worked")


def float_ref_error(x):
    # math.isnan takes a double the way the float dtypes do (PyFloat_AsDouble).
    return interp_error(math.isnan, x)


def short_id(x):
    """Test ids: huge ints as 2**k+d, no addresses."""
    if isinstance(x, int) and abs(x) > 2**70:
        k = min((abs(x).bit_length() - 1, abs(x).bit_length()), key=lambda k: abs(abs(x) - 2**k))
        d = abs(x) - 2**k
        return f"{'-' if x < 0 else ''}2**{k}{d:+d}" if d else f"{'-' if x < 0 else ''}2**{k}"
    if type(x) is object:
        return "object()"
    return repr(x)


def bits64(f):
    return struct.unpack("<Q", struct.pack("<d", f))[0]


def from_bits64(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def from_bits32(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


NAN = float("nan")
CANON_NAN_BITS = 0x7FF8000000000000  # also what the float32 NaN widens to


def canon_bits(f):
    """Bits of the value a float dtype hands back for f: one NaN, one zero."""
    if math.isnan(f):
        return CANON_NAN_BITS
    return bits64(f + 0.0)  # -0.0 + 0.0 == +0.0


# ---------------------------------------------------------------------------
# Strict and probe entry points.


def add(cls, dtype, x):
    s = cls(dtype)
    s.add(x)
    return s


def construct_list(cls, dtype, x):
    return cls(dtype, [x])


def construct_iter(cls, dtype, x):
    return cls(dtype, iter([x]))


def update_tuple(cls, dtype, x):
    s = cls(dtype)
    s.update((x,))
    return s


STRICT = [add, construct_list, construct_iter, update_tuple]


def strict_all(cls, dtype, x):
    """Stores x through every strict entry point; returns the contents or
    the exception, checking that all routes agree."""
    outcomes = []
    for route in STRICT:
        try:
            outcomes.append(("ok", list(route(cls, dtype, x))))
        except Exception as e:  # noqa: BLE001
            outcomes.append(("err", type(e), str(e)))
    keys = [(o[0], [exact_key(v) for v in o[1]]) if o[0] == "ok" else o for o in outcomes]
    assert all(k == keys[0] for k in keys), dict(zip((r.__name__ for r in STRICT), outcomes))
    return outcomes[0]


def exact_key(v):
    """Compares floats bit for bit (so NaN equals NaN and -0.0 differs from 0.0)."""
    return (type(v), bits64(v) if type(v) is float else v)


def check_strict_int(cls, dtype, x, expected):
    out = strict_all(cls, dtype, x)
    if isinstance(expected, BaseException):
        assert out == ("err", type(expected), str(expected))
    else:
        assert out[0] == "ok" and [exact_key(v) for v in out[1]] == [exact_key(expected)], out


def check_probe_found(cls, dtype, x, stored, others):
    """x must be found as the stored value `stored` by every lookup."""
    s = cls(dtype, [stored, *others])
    n = len(s)
    assert x in s
    if cls is Set:
        got = s.find(x)
        assert got == stored and type(got) is type(stored)
    s.discard(x)
    assert len(s) == n - 1 and stored not in s
    missing = cls(dtype, [o for o in others if o != stored])
    m = len(missing)
    assert x not in missing
    missing.discard(x)
    assert len(missing) == m
    if cls is Set:
        assert missing.find(x) is None


def check_probe_absent(cls, dtype, x, contents):
    s = cls(dtype, contents)
    before = [exact_key(v) for v in s]
    assert (x in s) is False
    assert s.discard(x) is None
    if cls is Set:
        assert s.find(x) is None
    assert [exact_key(v) for v in s] == before


@pytest.fixture(params=SET_TYPES, ids=lambda c: c.__name__)
def cls(request):
    return request.param


def int_contents(dtype):
    lo, hi = BOUNDS[split(dtype)[0]]
    return sorted({lo, hi, 0, 1, lo + 1, hi - 1})


# ---------------------------------------------------------------------------
# Integer kinds.


@pytest.mark.parametrize("dtype", INT_DTYPES)
@pytest.mark.parametrize("v", INTS, ids=short_id)
def test_int_strict(cls, dtype, v):
    check_strict_int(cls, dtype, v, expected_int(dtype, v))


@pytest.mark.parametrize("dtype", INT_DTYPES)
@pytest.mark.parametrize("v", INTS, ids=short_id)
def test_int_probe(cls, dtype, v):
    exp = expected_int(dtype, v)
    if isinstance(exp, OverflowError):
        # The container holds both bounds: a lookup that clamped or wrapped
        # instead of failing would find something.
        check_probe_absent(cls, dtype, v, int_contents(dtype))
    else:
        check_probe_found(cls, dtype, v, exp, int_contents(dtype))


# Written out by hand, independent of the model above.
LITERAL_INT_CASES = [
    ("int64-clamp", 2**70, 2**63 - 1),
    ("int64-clamp", -(2**70), -(2**63)),
    ("int64-clamp", True, 1),
    ("int64-wrap", 2**63, -(2**63)),
    ("int64-wrap", 2**64 + 3, 3),
    ("int64", 2**63, OverflowError("int out of range for int64")),
    ("int64-raise", -(2**63) - 1, OverflowError("int out of range for int64")),
    ("uint64", -1, OverflowError("int out of range for uint64")),
    ("uint64-raise", 2**64, OverflowError("int out of range for uint64")),
    ("uint64-clamp", -1, 0),
    ("uint64-clamp", -(2**200), 0),
    ("uint64-clamp", 2**64, 2**64 - 1),
    ("uint64-wrap", -1, 2**64 - 1),
    ("uint64-wrap", 2**64 + 5, 5),
    ("uint64-wrap", -(2**64) - 1, 2**64 - 1),
    ("int32", 2**31, OverflowError("int out of range for int32")),
    ("int32", 2**70, OverflowError("int out of range for int32")),
    ("int32-raise", -(2**200), OverflowError("int out of range for int32")),
    ("int32-wrap", 2**31, -(2**31)),
    ("int32-wrap", 2**64 + 1, 1),
    ("int32-clamp", 2**40, 2**31 - 1),
    ("int32-clamp", -(2**70), -(2**31)),
    ("int16", 32768, OverflowError("int out of range for int16")),
    ("int16", 2**64, OverflowError("int out of range for int16")),
    ("int16-raise", -(2**70), OverflowError("int out of range for int16")),
    ("int16-wrap", 40000, 40000 - 2**16),
    ("int16-wrap", -40000, 2**16 - 40000),
    ("int16-clamp", -40000, -32768),
    ("int16-clamp", 2**200, 32767),
]


@pytest.mark.parametrize("dtype,x,expected", LITERAL_INT_CASES, ids=short_id)
def test_int_literal_cases(cls, dtype, x, expected):
    check_strict_int(cls, dtype, x, expected)


@pytest.mark.parametrize("dtype", INT_DTYPES)
@pytest.mark.parametrize("wrap", [IntSub, Index], ids=["int-subclass", "__index__"])
def test_int_like_inputs_convert_like_ints(cls, dtype, wrap):
    lo, hi = BOUNDS[split(dtype)[0]]
    for v in (0, lo, hi, lo - 1, hi + 1, 2**70, -(2**200)):
        exp = expected_int(dtype, v)
        check_strict_int(cls, dtype, wrap(v), exp)
        if isinstance(exp, OverflowError):
            check_probe_absent(cls, dtype, wrap(v), int_contents(dtype))
        else:
            check_probe_found(cls, dtype, wrap(v), exp, int_contents(dtype))


@pytest.mark.parametrize("dtype", INT_DTYPES)
def test_bool_is_an_int(cls, dtype):
    check_strict_int(cls, dtype, True, 1)
    check_strict_int(cls, dtype, False, 0)
    check_probe_found(cls, dtype, True, 1, [0, 2])
    check_probe_found(cls, dtype, False, 0, [1, 2])


def test_int_subclass_uses_its_int_value_not_its_index():
    # An int subclass is already an integer: its own __index__ is not asked.
    class OddInt(int):
        def __index__(self):
            return 99

    s = Set("int64", [OddInt(5)])
    assert list(s) == [5]
    assert OddInt(5) in s


NON_INTEGERS = [1.5, 1.0, -0.0, NAN, math.inf, "1", "a", b"1", None, object(), Decimal("1"), Fraction(1, 1),
                complex(1, 0), [1], (1,)]


@pytest.mark.parametrize("dtype", INT_DTYPES)
@pytest.mark.parametrize("x", NON_INTEGERS, ids=short_id)
def test_non_integers_rejected_by_int_kinds(cls, dtype, x):
    exp = interp_error(operator.index, x)
    assert type(exp) is TypeError
    check_strict_int(cls, dtype, x, exp)
    check_probe_absent(cls, dtype, x, int_contents(dtype))


@pytest.mark.parametrize("dtype", INT_DTYPES)
def test_index_returning_non_int(cls, dtype):
    class BadIndex:
        def __index__(self):
            return "7"

    exp = interp_error(operator.index, BadIndex())
    check_strict_int(cls, dtype, BadIndex(), exp)
    check_probe_absent(cls, dtype, BadIndex(), [0, 7])


# ---------------------------------------------------------------------------
# Errors raised by the element's own conversion method.

PROPAGATING = [ValueError("bad value"), ZeroDivisionError("div"), KeyError("k"), RuntimeError("rt")]
ABSENT = [TypeError("no int"), OverflowError("too big"), TypeErrorSub("sub"), OverflowErrorSub("sub")]


def fresh(exc):
    """A new instance: a shared one re-raised keeps growing its traceback."""
    return type(exc)(*exc.args)


def raising_for(dtype, exc):
    return RaisingIndex(exc) if dtype in INT_DTYPES else RaisingFloat(exc)


@pytest.mark.parametrize("dtype", NUMERIC_DTYPES)
@pytest.mark.parametrize("exc", PROPAGATING + ABSENT, ids=repr)
def test_strict_conversion_error_reaches_caller_unchanged(cls, dtype, exc):
    exc = fresh(exc)
    for route in STRICT:
        with pytest.raises(type(exc)) as info:
            route(cls, dtype, raising_for(dtype, exc))
        assert info.value is exc, route.__name__
    s = cls(dtype, [1, 2])
    with pytest.raises(type(exc)):
        s.add(raising_for(dtype, exc))
    assert sorted(s) == [1, 2]


@pytest.mark.parametrize("dtype", NUMERIC_DTYPES)
@pytest.mark.parametrize("exc", PROPAGATING, ids=repr)
def test_probe_propagates_other_errors(cls, dtype, exc):
    exc = fresh(exc)
    s = cls(dtype, [0, 1, 2])
    x = raising_for(dtype, exc)
    ops = [lambda: x in s, lambda: s.discard(x)]
    if cls is Set:
        ops.append(lambda: s.find(x))
    for op in ops:
        with pytest.raises(type(exc)) as info:
            op()
        assert info.value is exc
    assert sorted(s) == [0, 1, 2]


@pytest.mark.parametrize("dtype", NUMERIC_DTYPES)
@pytest.mark.parametrize("exc", ABSENT, ids=repr)
def test_probe_treats_type_and_overflow_errors_as_absent(cls, dtype, exc):
    exc = fresh(exc)
    check_probe_absent(cls, dtype, raising_for(dtype, exc), [0, 1, 2])


# ---------------------------------------------------------------------------
# Float kinds.

F32_MAX = 3.4028234663852886e38
F32_MIN_SUB = 1.401298464324817e-45

# (input, float64 result, float32 result); a result of None means "the
# interpreter's own error for that input".
FLOAT_CASES = [
    (1.5, 1.5, 1.5),
    (-2.25, -2.25, -2.25),
    (0.1, 0.1, 0.10000000149011612),
    (-0.1, -0.1, -0.10000000149011612),
    (1e300, 1e300, math.inf),
    (-1e300, -1e300, -math.inf),
    (F32_MAX, F32_MAX, F32_MAX),
    (3.5e38, 3.5e38, math.inf),
    (5e-324, 5e-324, 0.0),
    (-5e-324, -5e-324, 0.0),  # narrows to -0.0, which is then made +0.0
    (1e-45, 1e-45, F32_MIN_SUB),
    (math.inf, math.inf, math.inf),
    (-math.inf, -math.inf, -math.inf),
    (-0.0, 0.0, 0.0),
    (0.0, 0.0, 0.0),
    (NAN, NAN, NAN),
    (-NAN, NAN, NAN),
    (from_bits64(0x7FF0000000000001), NAN, NAN),  # signalling payload
    (from_bits64(0xFFF00000DEADBEEF), NAN, NAN),
    (2**24 + 1, 16777217.0, 16777216.0),
    (2**24 + 3, 16777219.0, 16777220.0),  # ties go to even
    (16777217.0, 16777217.0, 16777216.0),
    (2**53 + 1, 9007199254740992.0, 9007199254740992.0),
    (2**200, float(2**200), math.inf),
    (-(2**200), -float(2**200), -math.inf),
    (2**1024, None, None),
    (-(2**1024), None, None),
    (2**1024 - 1, None, None),  # rounds up to 2**1024
    (True, 1.0, 1.0),
    (False, 0.0, 0.0),
    (IntSub(7), 7.0, 7.0),
    (Index(7), 7.0, 7.0),
    (Index(2**1024), None, None),
    (FloatLike(2.5), 2.5, 2.5),
    (FloatLike(0.1), 0.1, 0.10000000149011612),
    (FloatAndIndex(), 2.5, 2.5),
    (Fraction(1, 4), 0.25, 0.25),
    (Decimal("1.5"), 1.5, 1.5),
    ("1.5", None, None),
    ("a", None, None),
    (b"1", None, None),
    (None, None, None),
    (complex(1, 0), None, None),
    (object(), None, None),
    ([1.0], None, None),
]


def float_case_params():
    for x, r64, r32 in FLOAT_CASES:
        yield pytest.param("float64", x, r64, id=f"float64-{short_id(x)}")
        yield pytest.param("float32", x, r32, id=f"float32-{short_id(x)}")


@pytest.mark.parametrize("dtype,x,expected", list(float_case_params()))
def test_float_strict(cls, dtype, x, expected):
    out = strict_all(cls, dtype, x)
    if expected is None:
        exp = float_ref_error(x)
        assert type(exp) in (TypeError, OverflowError)
        assert out == ("err", type(exp), str(exp))
    else:
        assert out[0] == "ok" and len(out[1]) == 1, out
        got = out[1][0]
        assert type(got) is float
        assert bits64(got) == canon_bits(expected), (got, expected)


@pytest.mark.parametrize("dtype,x,expected", list(float_case_params()))
def test_float_probe(cls, dtype, x, expected):
    others = [-1.0, 1.0, 3.0]
    if expected is None:
        check_probe_absent(cls, dtype, x, others + [math.inf, -math.inf, NAN])
        return
    s = cls(dtype, [expected, *others])
    n = len(s)
    assert x in s
    if cls is Set:
        got = s.find(x)
        assert type(got) is float and bits64(got) == canon_bits(expected)
    s.discard(x)
    assert len(s) == n - 1
    assert canon_bits(expected) not in {bits64(v) for v in s}
    missing = cls(dtype, [o for o in others if canon_bits(o) != canon_bits(expected)])
    assert (x in missing) is False


def nan_variants():
    return [NAN, -NAN, float("inf") - float("inf"), from_bits64(0x7FF0000000000001), from_bits64(0xFFFFFFFFFFFFFFFF),
            from_bits64(0x7FF8000000000123), from_bits32(0x7FC00001), from_bits32(0xFFC00000)]


@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_every_nan_is_one_element(cls, dtype):
    s = cls(dtype, nan_variants())
    assert len(s) == 1
    [v] = s
    assert bits64(v) == CANON_NAN_BITS
    for n in nan_variants():
        assert n in s
    s.add(NAN)
    assert len(s) == 1
    s.discard(from_bits64(0xFFF8000000000000))
    assert len(s) == 0


@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_zero_and_negative_zero_are_one_element(cls, dtype):
    s = cls(dtype, [-0.0, 0.0, -0.0])
    assert len(s) == 1
    [v] = s
    assert bits64(v) == 0
    assert -0.0 in s and 0.0 in s and 0 in s
    if cls is Set:
        assert bits64(s.find(-0.0)) == 0


# ---------------------------------------------------------------------------
# The conversion method of an element runs exactly once per conversion.


def conversion_ops(cls):
    ops = {
        "add": lambda dt, x: cls(dt).add(x),
        "construct-list": lambda dt, x: cls(dt, [x]),
        "construct-iter": lambda dt, x: cls(dt, iter([x])),
        "update": lambda dt, x: cls(dt).update([x]),
        "contains": lambda dt, x: x in cls(dt, [0, 1]),
        "discard": lambda dt, x: cls(dt, [0, 1]).discard(x),
    }
    if cls is Set:
        ops["find"] = lambda dt, x: cls(dt, [0, 1]).find(x)
    return ops


@pytest.mark.parametrize("dtype", NUMERIC_DTYPES)
def test_index_called_once_per_conversion(cls, dtype):
    if dtype in INT_DTYPES:
        lo, hi = BOUNDS[split(dtype)[0]]
        values = [1, lo, hi, lo - 1, hi + 1, 2**70, -(2**70), 2**200]
    else:
        values = [1, 2**70, 2**1024]
    for name, op in conversion_ops(cls).items():
        for v in values:
            x = CountingIndex(v)
            try:
                op(dtype, x)
            except OverflowError:
                pass
            assert x.calls == 1, (name, v, x.calls)


@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_float_method_called_once_per_conversion(cls, dtype):
    for name, op in conversion_ops(cls).items():
        x = FloatLike(1.0)
        op(dtype, x)
        assert x.calls == 1, (name, x.calls)


# ---------------------------------------------------------------------------
# Code order is numeric order; decoding makes equal new objects.


def random_values(dtype, rng, n=400):
    if dtype in INT_DTYPES:
        lo, hi = BOUNDS[split(dtype)[0]]
        vals = [rng.randint(lo, hi) for _ in range(n)]
        vals += [rng.randint(max(lo, -50), 50) for _ in range(n // 4)]
        vals += [lo, hi, lo + 1, hi - 1, 0]
        vals += [rng.choice(vals) for _ in range(n // 8)]  # duplicates
        return vals
    if dtype == "float64":
        vals = [from_bits64(rng.getrandbits(64)) for _ in range(n)]
        vals += [rng.uniform(-10, 10) for _ in range(n // 4)]
    else:
        vals = [from_bits32(rng.getrandbits(32)) for _ in range(n)]
        vals += [struct.unpack("<f", struct.pack("<f", rng.uniform(-10, 10)))[0] for _ in range(n // 4)]
    vals += [math.inf, -math.inf, NAN, -NAN, 0.0, -0.0, 5e-324 if dtype == "float64" else F32_MIN_SUB, -1.0, 1.0]
    vals += [rng.choice(vals) for _ in range(n // 8)]
    return vals


def expected_order(dtype, vals):
    """Distinct stored values in ascending order, as bits for floats."""
    if dtype in INT_DTYPES:
        return sorted(set(vals))
    plain = sorted({v + 0.0 for v in vals if not math.isnan(v)})
    return [bits64(v) for v in plain] + ([CANON_NAN_BITS] if any(math.isnan(v) for v in vals) else [])


def as_comparable(dtype, seq):
    if dtype in INT_DTYPES:
        return list(seq)
    return [bits64(v) for v in seq]


@pytest.mark.parametrize("dtype", NUMERIC_DTYPES)
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_sorted_iteration_is_numeric_order(dtype, seed):
    vals = random_values(dtype, random.Random(f"{dtype}/{seed}"))
    exp = expected_order(dtype, vals)
    s = Set(dtype, vals)
    assert len(s) == len(exp)
    assert as_comparable(dtype, s) == exp
    assert as_comparable(dtype, reversed(s)) == exp[::-1]
    one_by_one = Set(dtype)
    for v in vals:
        one_by_one.add(v)
    assert as_comparable(dtype, one_by_one) == exp


@pytest.mark.parametrize("dtype", NUMERIC_DTYPES)
def test_unordered_set_holds_the_same_elements(dtype):
    vals = random_values(dtype, random.Random(f"u/{dtype}"))
    exp = expected_order(dtype, vals)
    s = UnorderedSet(dtype, vals)
    assert len(s) == len(exp)
    assert sorted(as_comparable(dtype, s)) == sorted(exp)


def test_documented_orders():
    assert list(Set("int64", [0, -1])) == [-1, 0]
    got = list(Set("float64", [NAN, math.inf, 1.0, 0.0, -1.0, -math.inf]))
    assert got[:-1] == [-math.inf, -1.0, 0.0, 1.0, math.inf] and math.isnan(got[-1])


SMALL_INTS = range(-5, 257)  # the interpreter shares these int objects


def roundtrip_values(dtype):
    if dtype in INT_DTYPES:
        lo, hi = BOUNDS[split(dtype)[0]]
        vals = {lo, hi, lo + 1, hi - 1, 0, 1, 1000, 12345}
        if lo < 0:
            vals |= {-1, -1000, -12345}
        return sorted(vals)
    if dtype == "float64":
        return [-math.inf, -1e300, -1.5, -5e-324, 0.0, 5e-324, 0.1, 1.5, 1e300, math.inf]
    return [-math.inf, -F32_MAX, -1.5, -F32_MIN_SUB, 0.0, F32_MIN_SUB, 0.5, 1.5, F32_MAX, math.inf]


@pytest.mark.parametrize("dtype", NUMERIC_DTYPES)
def test_decoding_round_trip_makes_new_objects(cls, dtype):
    vals = roundtrip_values(dtype)
    s = cls(dtype, vals)
    first = sorted(s)
    second = sorted(s)
    assert first == vals == second
    want = int if dtype in INT_DTYPES else float
    for a, b, orig in zip(first, second, vals):
        assert type(a) is want and type(b) is want
        if want is float or a not in SMALL_INTS:
            assert a is not b and a is not orig
    if cls is Set:
        for orig in vals:
            found = s.find(orig)
            assert found == orig and type(found) is want
            if want is float or orig not in SMALL_INTS:
                assert found is not orig
                assert s.find(orig) is not found


@pytest.mark.parametrize("dtype", INT_DTYPES)
def test_decoded_ints_are_plain_ints(cls, dtype):
    s = cls(dtype, [True, IntSub(1000), Index(2000)])
    assert sorted(s) == [1, 1000, 2000]
    assert all(type(v) is int for v in s)


def test_int_converted_into_float_kind_reads_back_as_float(cls):
    for dtype in ("float64", "float32"):
        [v] = cls(dtype, [3])
        assert v == 3.0 and type(v) is float
