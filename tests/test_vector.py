"""Vector: construction, indexing and slices against the built-in list,
the list methods with their messages, all-or-nothing updates, aliasing,
sorting by code, iteration, comparison, repr, pickling and subclasses."""
import collections.abc
import ctypes
import gc
import itertools
import math
import pickle
import sys
import threading

import pytest

from support import (
    ALL_DTYPES, INT_DTYPES, NOT_INIT, REENTRANT, MyVector, assert_no_leak, counts_own_refs, needs_debug_build,
)
from quimbel.collections.vyx._vyx import Vector

NAN = float("nan")

# Values 0..9 read back equal under every dtype (as floats for the float kinds).
BASE = [3, 1, 4, 1, 5, 9, 2, 6, 5, 3]

BOUNDS = [None, -13, -10, -4, -1, 0, 1, 3, 9, 10, 13]
STEPS = [None, 1, 2, 3, 12, -1, -2, -3, -12]
SLICES = [slice(a, b, c) for a, b, c in itertools.product(BOUNDS, BOUNDS, STEPS)]


def canonical(dtype):
    return dtype + "-raise" if dtype in ("uint64", "int64", "int32", "int16") else dtype


def make(dtype, values=BASE):
    return Vector(dtype, values)


def error_of(fn):
    try:
        fn()
    except Exception as e:  # noqa: BLE001 - the exception is the result
        return type(e), str(e)
    return None


# ---- construction ----


@pytest.mark.parametrize("args", [(), (None,), (None, None)])
def test_default_is_an_empty_object_vector(args):
    v = Vector(*args)
    assert len(v) == 0 and v.dtype == "object" and list(v) == []


@pytest.mark.parametrize("dtype", ALL_DTYPES + ["int64", "uint64", "int32", "int16"])
def test_dtype_reads_back_canonical(dtype):
    assert Vector(dtype).dtype == canonical(dtype)


def test_keywords_and_float32_values():
    v = Vector(dtype="float32", items=[1, 2.5])
    assert list(v) == [1.0, 2.5] and all(type(x) is float for x in v)


def test_construction_argument_errors():
    with pytest.raises(TypeError):
        Vector("int64", [], 3)
    with pytest.raises(TypeError):
        Vector(dtyp="int64")
    with pytest.raises(TypeError):
        Vector(5)
    with pytest.raises(ValueError):
        Vector("int8")


def test_failed_construction_leaves_an_initialised_empty_vector():
    v = Vector.__new__(Vector)
    with pytest.raises(TypeError):
        v.__init__("int32", [1, "x"])
    assert v.dtype == "int32-raise" and list(v) == []
    with pytest.raises(TypeError, match="container is already initialized"):
        v.__init__("int32", [1])


def test_construction_from_a_failing_iterable_is_all_or_nothing():
    def gen():
        yield 1
        yield 2
        raise KeyError("stop")

    v = Vector.__new__(Vector)
    with pytest.raises(KeyError):
        v.__init__("int64", gen())
    assert list(v) == []


@pytest.mark.parametrize(
    "dtype, items, expected",
    [("int16-clamp", [40000, -40000], [32767, -32768]), ("int16-wrap", [40000], [40000 - 65536]),
     ("uint64-wrap", [-1], [2**64 - 1]), ("int64-clamp", [2**70], [2**63 - 1]), ("float64", [-0.0, NAN], None)],
)
def test_construction_applies_the_dtype(dtype, items, expected):
    v = Vector(dtype, items)
    if expected is None:
        got = list(v)
        assert math.copysign(1, got[0]) == 1.0 and math.isnan(got[1])
    else:
        assert list(v) == expected


def test_overflow_message():
    with pytest.raises(OverflowError, match="^int out of range for int16$"):
        Vector("int16", [40000])


def test_uninitialised_vector_refuses_everything():
    v = Vector.__new__(Vector)
    ops = [len, repr, iter, list, lambda v: v[0], lambda v: v[0:1], lambda v: v.append(1),
           lambda v: v.extend([1]), lambda v: v.insert(0, 1), lambda v: v.pop(), lambda v: v.remove(1),
           lambda v: v.index(1), lambda v: v.count(1), lambda v: v.reverse(), lambda v: v.sort(),
           lambda v: v.clear(), lambda v: v.copy(), lambda v: v.__reduce__(), lambda v: v.dtype,
           lambda v: 1 in v, lambda v: v == Vector(), lambda v: reversed(v), lambda v: v.__setitem__(0, 1),
           lambda v: v.__delitem__(0)]
    for op in ops:
        assert error_of(lambda: op(v)) == (RuntimeError, NOT_INIT), op
    with pytest.raises(RuntimeError, match=NOT_INIT):
        v += [1]
    with pytest.raises(RuntimeError, match=NOT_INIT):
        Vector("object").extend(v)
    del v  # deallocation and collection need no implementation
    gc.collect()


def test_registered_and_unhashable():
    assert isinstance(Vector(), collections.abc.MutableSequence)
    with pytest.raises(TypeError):
        hash(Vector())
    assert Vector[int].__origin__ is Vector


# ---- indexing and slices, with list as the model ----


@pytest.mark.parametrize("dtype", ALL_DTYPES)
def test_index_read(dtype):
    v, ref = make(dtype), list(BASE)
    for i in range(-len(ref), len(ref)):
        assert v[i] == ref[i]
    for i in (len(ref), -len(ref) - 1, 2**62):
        with pytest.raises(IndexError, match="^Vector index out of range$"):
            v[i]
    assert v[True] == ref[1]
    with pytest.raises(IndexError):
        v[10**30]


@pytest.mark.parametrize("key", [1.0, "a", None, (1,)])
def test_bad_keys(key):
    v = make("int64")
    msg = f"Vector indices must be integers or slices, not {type(key).__name__}"
    for op in (lambda: v[key], lambda: v.__setitem__(key, 1), lambda: v.__delitem__(key)):
        assert error_of(op) == (TypeError, msg)


def test_zero_step():
    v = make("int64")
    for op in (lambda: v[::0], lambda: v.__setitem__(slice(None, None, 0), []), lambda: v.__delitem__(slice(None, None, 0))):
        assert error_of(op) == error_of(lambda: list(BASE)[::0])
    assert list(v) == BASE


def test_sequence_item_slot():
    getitem = ctypes.pythonapi.PySequence_GetItem
    getitem.restype = ctypes.py_object
    getitem.argtypes = [ctypes.py_object, ctypes.c_ssize_t]
    v = make("int16")
    assert getitem(v, 2) == BASE[2]
    assert getitem(v, -1) == BASE[-1]  # the interpreter adds the length
    for i in (len(BASE), -len(BASE) - 1, 2**40):
        with pytest.raises(IndexError, match="^Vector index out of range$"):
            getitem(v, i)


@pytest.mark.parametrize("dtype", ALL_DTYPES)
def test_slice_read(dtype):
    v = make(dtype)
    for s in SLICES:
        part = v[s]
        assert type(part) is Vector and part.dtype == v.dtype, s
        assert list(part) == BASE[s], s


@pytest.mark.parametrize("dtype", ALL_DTYPES)
def test_slice_assignment(dtype):
    for s in SLICES:
        n = len(BASE[s])
        for m in {0, n, n + 2, max(n - 1, 0)}:
            values = [7, 8, 0, 2, 9, 4, 6, 1, 5, 3, 7, 8][:m]
            ref, v = list(BASE), make(dtype)
            want = error_of(lambda: ref.__setitem__(s, values))
            assert error_of(lambda: v.__setitem__(s, values)) == want, (s, m)
            assert list(v) == ref, (s, m)


@pytest.mark.parametrize("dtype", ALL_DTYPES)
def test_slice_deletion(dtype):
    for s in SLICES:
        ref, v = list(BASE), make(dtype)
        del ref[s]
        del v[s]
        assert list(v) == ref, s


def test_extended_slice_size_message():
    v = make("int64", [0, 1, 2, 3, 4])
    with pytest.raises(ValueError, match="^attempt to assign sequence of size 1 to extended slice of size 3$"):
        v[::2] = [1]
    assert list(v) == [0, 1, 2, 3, 4]
    v[::2] = [7, 8, 9]
    assert list(v) == [7, 1, 8, 3, 9]


# Steps and bounds at the ends of the index range: the interpreter clamps a
# step to +-(2**63 - 1) and a bound to the index range, and no position past
# the last selected one may be computed from them.
HUGE = 2**63
EXTREME_STEPS = [None, 1, -1, 2, -3, HUGE - 1, -(HUGE - 1), -HUGE, HUGE]
EXTREME_DATA = {"int64": [10, -11, 12, 2**62, -HUGE, 15, HUGE - 1], "object": ["a", 1, None, (2,), 3.5, "b", -7]}


def extreme_bounds(n):
    return [None, *dict.fromkeys([0, 1, 5, -1, -2, n, -n, HUGE - 1, -(HUGE - 1), HUGE, -HUGE])]


def extreme_slices(n):
    bounds = extreme_bounds(n)
    return [slice(a, b, c) for a, b, c in itertools.product(bounds, bounds, EXTREME_STEPS)]


@pytest.fixture(params=["int64", "object"])
def extreme_dtype(request):
    return request.param


@pytest.fixture(params=[7, 0], ids=["small", "empty"])
def extreme_data(request, extreme_dtype):
    return EXTREME_DATA[extreme_dtype][: request.param]


def as_vector_error(err):
    """list's error as the vector words it."""
    return err and (err[0], err[1].replace("list", "Vector"))


def test_extreme_slice_read(extreme_dtype, extreme_data):
    v = Vector(extreme_dtype, extreme_data)
    for s in extreme_slices(len(extreme_data)):
        part = v[s]
        assert type(part) is Vector and part.dtype == v.dtype, s
        assert list(part) == extreme_data[s], s
    assert list(v) == extreme_data


def test_extreme_slice_deletion(extreme_dtype, extreme_data):
    for s in extreme_slices(len(extreme_data)):
        ref, v = list(extreme_data), Vector(extreme_dtype, extreme_data)
        del ref[s]
        del v[s]
        assert list(v) == ref, s


@pytest.mark.parametrize("source", ["list", "vector"])
def test_extreme_slice_assignment(extreme_dtype, extreme_data, source):
    # Sizes equal to the slice's, and one more (step 1 resizes, an extended
    # slice raises list's ValueError and changes nothing).
    for s in extreme_slices(len(extreme_data)):
        n = len(extreme_data[s])
        for m in (0, n, n + 1):
            values = [100 + k for k in range(m)]
            ref, v = list(extreme_data), Vector(extreme_dtype, extreme_data)
            value = values if source == "list" else Vector(extreme_dtype, values)
            want = error_of(lambda: ref.__setitem__(s, values))
            assert error_of(lambda: v.__setitem__(s, value)) == want, (s, m)
            assert list(v) == ref, (s, m)


EXTREME_INDEXES = [0, -1, HUGE - 1, -(HUGE - 1), HUGE, -HUGE]


def test_extreme_index_access(extreme_dtype, extreme_data):
    # list converts an index key as the vector does, so even the message for
    # one beyond the index range is the same.
    for i in EXTREME_INDEXES + [len(extreme_data), -len(extreme_data)]:
        ref, v = list(extreme_data), Vector(extreme_dtype, extreme_data)
        for op in (lambda t: t[i], lambda t: t.__setitem__(i, 99), lambda t: t.__delitem__(i)):
            assert error_of(lambda: op(v)) == as_vector_error(error_of(lambda: op(ref))), i
            assert list(v) == ref, i


@pytest.mark.parametrize(
    "name, calls",
    [("insert", [(i, 99) for i in EXTREME_INDEXES]),
     ("pop", [(i,) for i in EXTREME_INDEXES]),
     ("index", [(x, a, b) for x in (12, "b") for a, b in itertools.product(EXTREME_INDEXES, repeat=2)])],
)
def test_extreme_method_indexes(extreme_dtype, extreme_data, name, calls):
    # An index argument beyond the index range raises OverflowError, as
    # list's insert and pop do (list's index clamps it instead); any other
    # gives list's result.
    for args in calls:
        ref, v = list(extreme_data), Vector(extreme_dtype, extreme_data)
        got = error_of(lambda: getattr(v, name)(*args))
        indexes = args[1:] if name == "index" else args[:1]
        if any(not -HUGE <= a < HUGE for a in indexes):
            assert got is not None and got[0] is OverflowError, args
            ref_got = error_of(lambda: getattr(ref, name)(*args))
            assert name == "index" or ref_got[0] is OverflowError, args
        else:
            want = as_vector_error(error_of(lambda: getattr(ref, name)(*args)))
            if name == "index" and want is not None:
                want = (ValueError, f"{args[0]!r} is not in Vector")  # list words it otherwise
            assert got == want, args
            if want is None:
                assert getattr(Vector(extreme_dtype, extreme_data), name)(*args) == \
                    getattr(list(extreme_data), name)(*args), args
        assert list(v) == (ref if got is None else extreme_data), args


@pytest.mark.parametrize("dtype", ALL_DTYPES)
def test_index_assignment_and_deletion(dtype):
    v, ref = make(dtype), list(BASE)
    for i in (0, 4, -1, -10):
        v[i] = 8
        ref[i] = 8
        assert list(v) == ref
    del v[-2], ref[-2]
    del v[0], ref[0]
    assert list(v) == ref
    for op in (lambda: v.__setitem__(len(ref), 1), lambda: v.__setitem__(-len(ref) - 1, 1),
               lambda: v.__delitem__(len(ref))):
        assert error_of(op) == (IndexError, "Vector assignment index out of range")


@pytest.mark.parametrize("dtype", INT_DTYPES + ["float64", "float32"])
def test_conversion_errors_leave_the_vector_unchanged(dtype):
    v = make(dtype)
    for op in (lambda: v.__setitem__(0, "x"), lambda: v.__setitem__(slice(1, 3), [1, "x"]),
               lambda: v.__setitem__(slice(None, None, 5), [1, "x"]), lambda: v.append("x"),
               lambda: v.insert(0, "x"), lambda: v.extend([1, 2, "x"]), lambda: v.__iadd__([1, "x"])):
        assert error_of(op)[0] is TypeError
        assert list(v) == BASE


def test_clamp_assignment():
    v = Vector("int64-clamp", [0])
    v[0] = 2**70
    assert v[0] == 2**63 - 1


def test_slice_assignment_from_a_non_iterable_and_a_raising_generator():
    v = make("object")

    def gen():
        yield 1
        raise KeyError("gen")

    with pytest.raises(TypeError):
        v[1:2] = 5
    with pytest.raises(KeyError):
        v[1:2] = gen()
    assert list(v) == BASE


# ---- aliasing ----


@pytest.mark.parametrize("dtype", ["int64", "float32", "object"])
@pytest.mark.parametrize(
    "op",
    [lambda v: v.extend(v), lambda v: v.__iadd__(v), lambda v: v.__setitem__(slice(None, None, -1), v),
     lambda v: v.__setitem__(slice(None), v), lambda v: v.__setitem__(slice(1, 3), v),
     lambda v: v.__setitem__(slice(None, None, 2), v[1::2]), lambda v: v.__setitem__(slice(2, 4), (x for x in v))],
)
def test_aliasing_matches_list(dtype, op):
    v, ref = make(dtype), list(BASE)
    op(v)
    op(ref)
    assert list(v) == ref


def test_extend_from_its_own_iterator_doubles_it():
    # The iterable runs to its end before anything is appended (a list
    # would chase its own growth).
    v = make("object")
    v.extend(iter(v))
    assert list(v) == BASE * 2


def test_iadd_keeps_identity_and_refuses_non_iterables():
    v = make("int64")
    w = v
    w += [4, 5]
    assert w is v and list(v) == BASE + [4, 5]
    with pytest.raises(TypeError):
        v += 5
    assert list(v) == BASE + [4, 5]
    with pytest.raises(TypeError):
        v + [1]
    with pytest.raises(TypeError):
        v * 2


def test_extend_from_vectors():
    v = Vector("int64-wrap", [1])
    v.extend(Vector("int64-raise", [2]))
    assert list(v) == [1, 2]
    w = Vector("int64", [1])
    with pytest.raises(TypeError):
        w.extend(Vector("float64", [2.5]))
    assert list(w) == [1]
    w.extend(Vector("int32", [3]))  # another kind converts element by element
    assert list(w) == [1, 3]


# ---- methods ----


@pytest.mark.parametrize("i", [-100, -4, -3, -1, 0, 1, 2, 3, 4, 100, 2**62])
def test_insert_like_list(i):
    v, ref = make("int64", [1, 2, 3]), [1, 2, 3]
    v.insert(i, 9)
    ref.insert(i, 9)
    assert list(v) == ref


def test_method_argument_errors():
    v = make("int64", [1, 2, 3])
    cases = [
        (lambda: v.insert(1), (TypeError, "insert expected 2 arguments, got 1")),
        (lambda: v.insert(1, 2, 3), (TypeError, "insert expected 2 arguments, got 3")),
        (lambda: v.pop(1, 2), (TypeError, "pop expected at most 1 argument, got 2")),
        (lambda: v.index(), (TypeError, "index expected 1 to 3 arguments, got 0")),
        (lambda: v.index(1, 0, 3, 4), (TypeError, "index expected 1 to 3 arguments, got 4")),
        (lambda: v.sort(True), (TypeError, "sort takes no positional arguments (1 given)")),
        (lambda: v.sort(key=abs), (TypeError, "sort got an unexpected keyword argument 'key'")),
        (lambda: v.pop(3), (IndexError, "pop index out of range")),
        (lambda: v.pop(-4), (IndexError, "pop index out of range")),
        (lambda: v.remove(7), (ValueError, "Vector.remove(x): x not in Vector")),
        (lambda: v.remove("a"), (ValueError, "Vector.remove(x): x not in Vector")),
        (lambda: v.index(5), (ValueError, "5 is not in Vector")),
        (lambda: v.index(2, 3, 1), (ValueError, "2 is not in Vector")),
    ]
    for op, want in cases:
        assert error_of(op) == want
    for op in (lambda: v.insert(2**70, 1), lambda: v.pop(2**70), lambda: v.index(1, 2**70)):
        assert error_of(op)[0] is OverflowError
    for op in (lambda: v.insert("a", 1), lambda: v.pop(1.0)):
        assert error_of(op)[0] is TypeError
    assert list(v) == [1, 2, 3]


def test_pop_from_empty_comes_before_the_index_test():
    for args in ((), (3,)):
        assert error_of(lambda: Vector("int64").pop(*args)) == (IndexError, "pop from empty Vector")


@pytest.mark.parametrize("dtype", ALL_DTYPES)
def test_pop_remove_index_count_like_list(dtype):
    v, ref = make(dtype), list(BASE)
    assert v.pop() == ref.pop() and v.pop(0) == ref.pop(0) and v.pop(-3) == ref.pop(-3)
    v.remove(5)
    ref.remove(5)
    assert list(v) == ref
    for x in set(BASE):
        assert v.count(x) == ref.count(x)
        for start, stop in [(0, 100), (-2, 100), (1, -1), (2, 5), (-100, 3)]:
            assert error_of(lambda: v.index(x, start, stop)) == error_of(lambda: ref.index(x, start, stop)) or \
                error_of(lambda: ref.index(x, start, stop))[0] is ValueError
            if x in ref[slice(start, stop)]:
                assert v.index(x, start, stop) == ref.index(x, start, stop)
        assert (x in v) == (x in ref)
    v.reverse()
    ref.reverse()
    assert list(v) == ref


@pytest.mark.parametrize(
    "dtype, values, probe, count",
    [("int64", [1, 2, 1], 1, 2), ("int64", [1], "a", 0), ("int64", [2**63 - 1], 2**70, 0),
     ("int64-clamp", [2**63 - 1, 5], 2**70, 1), ("uint64-wrap", [5], 2**64 + 5, 1), ("int16", [5], 2**40, 0),
     ("int16", [5], "5", 0), ("int64", [1], 1.0, 0), ("float64", [NAN, 1.0, NAN], float("nan"), 2),
     ("float32", [-0.0], 0.0, 1)],
)
def test_probe_conversion(dtype, values, probe, count):
    v = Vector(dtype, values)
    assert v.count(probe) == count
    assert (probe in v) == (count > 0)


def test_a_conversion_error_other_than_type_or_overflow_propagates():
    class Bad:
        def __index__(self):
            raise ValueError("bad index")

    v = Vector("int64", [1])
    for op in (lambda: v.count(Bad()), lambda: Bad() in v, lambda: v.index(Bad()), lambda: v.remove(Bad())):
        assert error_of(op) == (ValueError, "bad index")


def test_object_comparison_errors_and_reentry():
    class Boom:
        def __eq__(self, other):
            raise KeyError("eq")

        __hash__ = None

    v = Vector("object", [Boom()])
    for op in (lambda: v.count(1), lambda: v.index(1), lambda: v.remove(1), lambda: 1 in v):
        assert error_of(op)[0] is KeyError

    class Reenter:
        def __eq__(self, other):
            w.append(1)
            return False

    w = Vector("object", [Reenter()])
    assert error_of(lambda: w.count(1)) == (RuntimeError, REENTRANT)
    assert len(w) == 1


def test_replaced_objects_are_released_after_the_lock():
    log = []

    class Dies:
        def __del__(self):
            log.append(len(v))  # would fail with the reentrancy error under the lock

    v = Vector("object", [Dies(), Dies(), Dies(), Dies()])
    v[0] = 1
    del v[1]
    v[1:2] = []
    v.pop()
    assert log == [4, 3, 2, 1]
    v.append(Dies())
    v.clear()
    assert log == [4, 3, 2, 1, 0]


# ---- sorting ----


@pytest.mark.parametrize("dtype", ALL_DTYPES)
@pytest.mark.parametrize("reverse", [False, True])
def test_sort_like_list(dtype, reverse):
    v = make(dtype)
    v.sort(reverse=reverse)
    assert list(v) == sorted(BASE, reverse=reverse)


@pytest.mark.parametrize(
    "dtype, values, ascending",
    [("int64", [3, -1, 2, -2**63, 2**63 - 1], [-2**63, -1, 2, 3, 2**63 - 1]),
     ("uint64", [2**64 - 1, 0, 2**63], [0, 2**63, 2**64 - 1]),
     ("int32", [2**31 - 1, -2**31, 0], [-2**31, 0, 2**31 - 1]),
     ("int16", [-1, 32767, -32768, 0], [-32768, -1, 0, 32767])],
)
def test_integer_sort_by_code(dtype, values, ascending):
    v = Vector(dtype, values)
    v.sort()
    assert list(v) == ascending
    v.sort(reverse=1)
    assert list(v) == ascending[::-1]


@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_float_sort_puts_nan_last_and_stores_negative_zero_as_zero(dtype):
    v = Vector(dtype, [NAN, 1.0, float("-inf"), -0.0, NAN, -2.5])
    v.sort()
    got = list(v)
    assert got[:4] == [float("-inf"), -2.5, 0.0, 1.0] and math.copysign(1, got[2]) == 1.0
    assert all(math.isnan(x) for x in got[4:])
    v.sort(reverse=True)
    got = list(v)
    assert all(math.isnan(x) for x in got[:2]) and got[2:] == [1.0, 0.0, -2.5, float("-inf")]


def test_large_sorts_match_sorted():
    import random

    rng = random.Random(5)
    for dtype, lo, hi in [("int64", -2**63, 2**63 - 1), ("int32", -2**31, 2**31 - 1), ("int16", -2**15, 2**15 - 1)]:
        values = [rng.randint(lo, hi) for _ in range(5000)]
        v = Vector(dtype, values)
        v.sort()
        assert list(v) == sorted(values)
        v.sort(reverse=True)
        assert list(v) == sorted(values, reverse=True)
    floats = [rng.uniform(-1e9, 1e9) for _ in range(5000)]
    v = Vector("float64", floats)
    v.sort()
    assert list(v) == sorted(floats)


class First:
    """Ordered by its first field only."""

    def __init__(self, key, tag):
        self.key, self.tag = key, tag

    def __lt__(self, other):
        return self.key < other.key

    def __repr__(self):
        return f"First({self.key}, {self.tag})"


@pytest.mark.parametrize("reverse", [False, True])
def test_object_sort_is_stable(reverse):
    items = [First(k, t) for t, k in enumerate([2, 1, 2, 0, 1, 2])]
    v = Vector("object", items)
    v.sort(reverse=reverse)
    want = sorted(items, key=lambda x: x.key, reverse=reverse)
    assert [(x.key, x.tag) for x in v] == [(x.key, x.tag) for x in want]


def test_object_sort_keeps_the_order_when_a_comparison_raises():
    v = Vector("object", [3, 1, "a"])
    with pytest.raises(TypeError):
        v.sort()
    assert list(v) == [3, 1, "a"]


def test_object_sort_keeps_the_order_on_reentry():
    class Peek:
        def __init__(self, k):
            self.k = k

        def __lt__(self, other):
            len(v)
            return self.k < other.k

    items = [Peek(3), Peek(1), Peek(2)]
    v = Vector("object", items)
    assert error_of(v.sort) == (RuntimeError, REENTRANT)
    assert list(v) == items


# ---- iteration ----


def test_forward_iterator_follows_the_index():
    v = make("int64", [1, 2, 3])
    it = iter(v)
    assert next(it) == 1
    v.append(4)
    assert list(it) == [2, 3, 4]
    v.append(5)
    assert list(it) == []  # exhausted stays exhausted
    it = iter(v)
    next(it)
    v.clear()
    assert list(it) == []


def test_reverse_iterator_follows_the_index():
    v = make("int64", [1, 2, 3])
    it = reversed(v)
    assert next(it) == 3 and next(it) == 2
    v.pop(0)
    assert list(it) == [2]  # index 0 now holds 2
    v = make("int64", [1, 2, 3, 4])
    it = reversed(v)
    del v[1:]
    assert list(it) == []
    assert list(reversed(Vector())) == []


# ---- comparison ----


@pytest.mark.parametrize(
    "a, b, op, expected",
    [(Vector("int64", [1]), Vector("float64", [1.0]), "==", True),
     (Vector("int64-clamp", [5]), Vector("int64-wrap", [5]), "==", True),
     (Vector("float64", [NAN]), Vector("float64", [NAN]), "==", True),
     (Vector("float64", [NAN]), Vector("float32", [NAN]), "==", False),
     (Vector("float64", [NAN]), [NAN], "==", False),
     (Vector("int64", [1, 2]), Vector("int64", [1, 3]), "<", True),
     (Vector("int64", [1, 2]), Vector("int64", [1, 2]), "!=", False),
     (Vector("int64", [1]), [1], "==", True),
     (Vector("int64", [1]), (1,), "==", False),
     (Vector("int64", [1]), (1,), "!=", True),
     (Vector("int64", [1, 2]), [1], ">=", True),
     (Vector("object", ["a"]), Vector("object", ["a"]), "==", True)],
)
def test_comparisons(a, b, op, expected):
    assert eval(f"a {op} b") is expected


def test_ordering_with_a_non_list_raises():
    with pytest.raises(TypeError):
        Vector() < (1,)


def test_object_equality_error_propagates():
    class Boom:
        def __eq__(self, other):
            raise KeyError("eq")

    with pytest.raises(KeyError):
        Vector("object", [Boom()]) == Vector("object", [1])


# ---- repr, copy, pickling, subclasses ----


def test_repr():
    assert repr(Vector("uint64-wrap", [3])) == "Vector('uint64-wrap', [3])"
    assert repr(Vector()) == "Vector('object', [])"
    assert repr(MyVector("int16", [1])) == "MyVector('int16-raise', [1])"
    v = Vector("object")
    v.append(v)
    assert repr(v) == "Vector('object', [Vector(...)])"
    v.clear()


def test_copy_slice_and_iadd_with_subclasses():
    s = MyVector("uint64-wrap", [1, 2, 3])
    for part in (s.copy(), s[::2], s[:]):
        assert type(part) is Vector and part.dtype == "uint64-wrap"
    c = s.copy()
    assert list(c) == [1, 2, 3]
    c.append(4)
    assert list(s) == [1, 2, 3]
    t = s
    t += [4]
    assert t is s and type(t) is MyVector
    assert s == Vector("uint64", [1, 2, 3, 4]) and not (s < Vector("uint64", [1, 2, 3, 4]))


@pytest.mark.parametrize("dtype", ALL_DTYPES)
def test_pickle_round_trip(dtype):
    v = make(dtype)
    for proto in range(pickle.HIGHEST_PROTOCOL + 1):
        w = pickle.loads(pickle.dumps(v, proto))
        assert type(w) is Vector and w.dtype == v.dtype and list(w) == list(v)


def test_reduce_form_and_subclass_state():
    r = Vector("int16", [1]).__reduce__()
    assert r[0] is Vector and r[1] == ("int16-raise",) and r[2] is None and list(r[3]) == [1] and r[4] is None
    s = MyVector("int64", [1, 2])
    s.note = "x"
    w = pickle.loads(pickle.dumps(s))
    assert type(w) is MyVector and w.note == "x" and list(w) == [1, 2]


# ---- threads ----


def test_concurrent_appends_and_reads():
    v = Vector("int64")
    n = 2000

    def work():
        for i in range(n):
            v.append(i)
            v[-1]

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(v) == 4 * n and sorted(v) == sorted(list(range(n)) * 4)


# ---- reference counts ----


class K:
    """A picklable object element."""


@counts_own_refs
@needs_debug_build
def test_no_leaks_on_success_and_error_paths():
    def body():
        objs = [K() for _ in range(6)]
        v = Vector("object", objs)
        v.extend(v)
        v[::-1] = v
        v[1:3] = [K(), K(), K()]
        del v[::2]
        v.insert(0, K())
        v.pop(1)
        v.remove(v[0])
        v.count(objs[1])
        v[::3] = list(v[::3])
        v += iter(v)
        pickle.loads(pickle.dumps(v))
        v.copy()
        v == list(v)
        repr(v)
        w = Vector("object", [3, 1, "a"])
        for op in (w.sort, lambda: w.__setitem__(slice(None, None, 2), [1]), lambda: w.remove(9),
                   lambda: w.index(9), lambda: w.pop(10)):
            try:
                op()
            except (TypeError, ValueError, IndexError):
                pass
        n = Vector("int64", range(10))
        for op in (lambda: n.extend([1, "x"]), lambda: n.__setitem__(slice(1, 2), [1, "x"]),
                   lambda: n.append(2**70), lambda: n.__setitem__(0, "x")):
            try:
                op()
            except (TypeError, OverflowError):
                pass
        n.sort()
        n[2:5]
        list(reversed(n))
        v.clear()

    assert_no_leak(body, repeat=30)
