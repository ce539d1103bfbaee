"""Rule-based tests of Set and UnorderedSet against a model built on Python's
own set semantics.

The model keeps the stored elements in the container's order: ascending for
Set, and for UnorderedSet the dense order of a hashed store (an insertion
appends, an erase moves the last element into the hole, pop takes position 0).
It also counts structural changes, so that live iterators can be checked
against the rule that any change since their creation makes them raise.
"""
import math
import pickle

import pytest
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, precondition, rule

from quimbel.collections.vyx._vyx import Set, UnorderedSet
from support import MUTATED

NAN = float("nan")
INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1
DTYPES = ["int64", "float64", "object"]
BINARY_OPS = ["|", "&", "-", "^"]


class Model:
    """The expected contents of one set of a given kind and dtype."""

    def __init__(self, hashed, dtype):
        self.hashed, self.dtype = hashed, dtype
        self.dense = []  # stored elements (kept in dense order when hashed)
        self.mod = 0

    # -- conversions --

    def strict(self, x):
        """The element that storing x stores, or the conversion's exception."""
        if self.dtype == "int64":
            if not isinstance(x, int):
                raise TypeError(x)
            if not INT64_MIN <= x <= INT64_MAX:
                raise OverflowError("int out of range for int64")
            return int(x)
        if self.dtype == "float64":
            if not isinstance(x, (int, float)):
                raise TypeError(x)
            v = float(x)
            return NAN if math.isnan(v) else v + 0.0  # one NaN, and -0.0 is 0.0
        return x

    def probe(self, x):
        try:
            return self.strict(x)
        except (TypeError, OverflowError):
            return None

    def key(self, v):
        return "nan" if isinstance(v, float) and math.isnan(v) else v

    def sort_key(self, v):
        if self.dtype == "float64":
            return (1, 0.0) if math.isnan(v) else (0, v)
        return v

    def index(self, v):
        k = self.key(v)
        for i, stored in enumerate(self.dense):
            if self.key(stored) == k:
                return i
        return -1

    # -- the container's view --

    def order(self):
        return list(self.dense) if self.hashed else sorted(self.dense, key=self.sort_key)

    def empty_like(self):
        return Model(self.hashed, self.dtype)

    def copy(self):
        m = self.empty_like()
        m.dense = list(self.dense)
        return m

    # -- operations; each raises what the container raises --

    def contains(self, x):
        v = self.probe(x)
        return v is not None and self.index(v) >= 0

    def find(self, x):
        v = self.probe(x)
        i = -1 if v is None else self.index(v)
        return None if i < 0 else self.dense[i]

    def add(self, x):
        v = self.strict(x)
        if self.index(v) < 0:
            self.dense.append(v)
            self.mod += 1
            return True
        return False

    def _erase_at(self, i):
        if self.hashed:
            self.dense[i] = self.dense[-1]
            self.dense.pop()
        else:
            del self.dense[i]
        self.mod += 1

    def discard(self, x):
        v = self.probe(x)
        i = -1 if v is None else self.index(v)
        if i < 0:
            return False
        self._erase_at(i)
        return True

    def remove(self, x):
        if not self.discard(x):
            raise KeyError(x)

    def pop(self):
        if not self.dense:
            raise KeyError("pop from an empty set")
        first = self.order()[0]
        self._erase_at(self.dense.index(first) if not self.hashed else 0)
        return first

    def clear(self):
        self.dense = []
        self.mod += 1

    def extend(self, items):
        for x in items:
            self.add(x)

    def binop(self, op, other_items, set_left=True):
        if op == "|":
            r = self.copy()
            r.extend(other_items)
        elif op == "&":
            r = self.empty_like()
            for x in other_items:
                if self.contains(x):
                    r.add(x)
        elif op == "-" and set_left:
            r = self.copy()
            for x in other_items:
                r.discard(x)
        elif op == "-":
            r = self.empty_like()
            for x in other_items:
                if not self.contains(x):
                    r.add(x)
        else:
            t = self.empty_like()
            t.extend(other_items)
            r = self.copy()
            for x in t.order():
                if not r.discard(x):
                    r.add(x)
        r.mod = 0
        return r

    def inplace(self, op, other_items):
        if op == "|":
            self.extend(other_items)
        elif op == "-":
            for x in other_items:
                self.discard(x)
        elif op == "&":
            for x in self.binop("-", other_items).order():
                self.discard(x)
        else:
            t = self.empty_like()
            t.extend(other_items)
            for x in t.order():
                if not self.discard(x):
                    self.add(x)

    def issubset(self, other):
        return all(other.contains(x) for x in self.dense)


def assert_same(got, expected, dtype):
    got, expected = list(got), list(expected)
    assert len(got) == len(expected), (got, expected)
    for g, e in zip(got, expected):
        if dtype == "object":
            assert g is e, (got, expected)
        elif isinstance(e, float) and math.isnan(e):
            assert type(g) is float and math.isnan(g), (got, expected)
        else:
            assert type(g) is type(e) and g == e, (got, expected)
            if e == 0:
                assert math.copysign(1.0, g) == 1.0, (got, expected)


def values_for(dtype):
    """Elements to draw, mostly valid ones from a small range so that they collide."""
    if dtype == "int64":
        valid = st.one_of(st.integers(-6, 6), st.sampled_from([INT64_MIN, INT64_MAX, True, False]))
        invalid = st.sampled_from([2**63, INT64_MIN - 1, 2**70, 1.0, 2.5, "a", None])
    elif dtype == "float64":
        valid = st.one_of(
            st.integers(-4, 4),
            st.sampled_from([0.5, -1.5, 0.0, -0.0, NAN, -NAN, math.inf, -math.inf, 1e300, True]),
        )
        invalid = st.sampled_from(["a", None, b"1"])
    else:  # objects: ints with their equal floats and bools, all mutually comparable
        valid = st.one_of(st.integers(-6, 6), st.integers(-6, 6).map(float), st.booleans())
        invalid = st.nothing()
    return valid, st.one_of(valid, valid, valid, invalid)


class SetMachine(RuleBasedStateMachine):
    cls = Set

    @initialize(data=st.data())
    def start(self, data):
        self.dtype = data.draw(st.sampled_from(DTYPES), label="dtype")
        self.valid, self.any_value = values_for(self.dtype)
        items = data.draw(st.lists(self.valid, max_size=8), label="items")
        self.model = Model(self.cls is UnorderedSet, self.dtype)
        self.model.extend(items)
        self.s = self.cls(self.dtype, items)
        self.iters = []  # (iterator, expected items not yet yielded, model mod when made)

    # -- helpers --

    def expect(self, actual, expected):
        """Runs the model step, then the real one; both must raise alike or agree."""
        try:
            want = expected()
        except (TypeError, OverflowError, KeyError) as e:
            with pytest.raises(type(e)) as info:
                actual()
            if isinstance(e, KeyError):
                assert info.value.args == e.args
            if isinstance(e, OverflowError):
                assert str(info.value) == str(e)
            return None, None, True
        return actual(), want, False

    def draw_other(self, data, allow_sets=True):
        """Another operand and its items in the order the set will see them."""
        kinds = ["list", "tuple", "builtin"] + (["same", "same-policy", "other-kind"] if allow_sets else [])
        kind = data.draw(st.sampled_from(kinds), label="other kind")
        if kind in ("list", "tuple"):
            items = data.draw(st.lists(self.any_value, max_size=6), label="other items")
            other = items if kind == "list" else tuple(items)
        elif kind == "builtin":
            other = set(data.draw(st.lists(self.any_value, max_size=6), label="other items"))
        else:
            items = data.draw(st.lists(self.valid, max_size=6), label="other items")
            dtype = "int64-wrap" if kind == "same-policy" and self.dtype == "int64" else self.dtype
            other_cls = self.cls if kind != "other-kind" else ({Set: UnorderedSet, UnorderedSet: Set}[self.cls])
            other = other_cls(dtype, items)
        return other, list(other)

    def check_result(self, r, expected):
        assert type(r) is self.cls and r.dtype == self.s.dtype
        assert_same(r, expected.order(), self.dtype)

    # -- single-element operations --

    @rule(data=st.data())
    def add(self, data):
        x = data.draw(self.any_value, label="x")
        got, _, raised = self.expect(lambda: self.s.add(x), lambda: self.model.add(x))
        assert raised or got is None

    @rule(data=st.data())
    def discard(self, data):
        x = data.draw(self.any_value, label="x")
        got, _, _ = self.expect(lambda: self.s.discard(x), lambda: self.model.discard(x))
        assert got is None

    @rule(data=st.data())
    def remove(self, data):
        x = data.draw(self.any_value, label="x")
        self.expect(lambda: self.s.remove(x), lambda: self.model.remove(x))

    @rule(data=st.data())
    def contains(self, data):
        x = data.draw(self.any_value, label="x")
        assert (x in self.s) is self.model.contains(x)
        assert self.s.isdisjoint([x]) is (not self.model.contains(x))

    @rule()
    def pop(self):
        got, want, raised = self.expect(self.s.pop, self.model.pop)
        if not raised:
            assert_same([got], [want], self.dtype)

    @rule()
    def clear(self):
        assert self.s.clear() is None
        self.model.clear()

    @rule(data=st.data())
    def update(self, data):
        other, items = self.draw_other(data)
        self.expect(lambda: self.s.update(other), lambda: self.model.extend(items))

    # -- operators --

    @rule(data=st.data(), op=st.sampled_from(BINARY_OPS))
    def binary(self, data, op):
        other, items = self.draw_other(data)
        got, want, raised = self.expect(lambda: {"|": self.s.__or__, "&": self.s.__and__, "-": self.s.__sub__,
                                                 "^": self.s.__xor__}[op](other),
                                        lambda: self.model.binop(op, items))
        if not raised:
            self.check_result(got, want)

    @rule(data=st.data(), op=st.sampled_from(BINARY_OPS))
    def binary_reflected(self, data, op):
        other, items = self.draw_other(data, allow_sets=False)
        fn = {"|": lambda a, b: a | b, "&": lambda a, b: a & b, "-": lambda a, b: a - b, "^": lambda a, b: a ^ b}[op]
        got, want, raised = self.expect(lambda: fn(other, self.s), lambda: self.model.binop(op, items, set_left=False))
        if not raised:
            self.check_result(got, want)

    @rule(data=st.data(), op=st.sampled_from(BINARY_OPS))
    def inplace(self, data, op):
        other, items = self.draw_other(data)
        before = self.s
        method = {"|": "__ior__", "&": "__iand__", "-": "__isub__", "^": "__ixor__"}[op]
        got, _, raised = self.expect(lambda: getattr(self.s, method)(other), lambda: self.model.inplace(op, items))
        assert raised or got is before

    @rule(op=st.sampled_from(BINARY_OPS))
    def with_itself(self, op):
        items = list(self.s)
        r = {"|": self.s.__or__, "&": self.s.__and__, "-": self.s.__sub__, "^": self.s.__xor__}[op](self.s)
        self.check_result(r, self.model.binop(op, items))
        method = {"|": "__ior__", "&": "__iand__", "-": "__isub__", "^": "__ixor__"}[op]
        assert getattr(self.s, method)(self.s) is self.s
        if op in "-^":
            self.model.clear()

    @rule(data=st.data())
    def compare(self, data):
        items = data.draw(st.lists(self.valid, max_size=8), label="other items")
        other_cls = data.draw(st.sampled_from([Set, UnorderedSet]), label="other type")
        other = other_cls(self.dtype, items)
        om = Model(other_cls is UnorderedSet, self.dtype)
        om.extend(items)
        m = self.model
        sub, sup = m.issubset(om), om.issubset(m)
        assert (self.s == other) is (len(m.dense) == len(om.dense) and sub)
        assert (self.s != other) is not (len(m.dense) == len(om.dense) and sub)
        assert (self.s <= other) is (len(m.dense) <= len(om.dense) and sub)
        assert (self.s < other) is (len(m.dense) < len(om.dense) and sub)
        assert (self.s >= other) is (len(m.dense) >= len(om.dense) and sup)
        assert (self.s > other) is (len(m.dense) > len(om.dense) and sup)

    # -- sorted-only lookups and bounds --

    @precondition(lambda self: self.cls is Set)
    @rule(data=st.data())
    def find(self, data):
        x = data.draw(self.any_value, label="x")
        got = self.s.find(x)
        want = self.model.find(x)
        if want is None:
            assert got is None
        else:
            assert_same([got], [want], self.dtype)

    def _bounded(self, base, descending):
        m = self.model
        b = m.strict(base)  # raises like the bound conversion
        bk = m.sort_key(b)
        if descending:
            return [v for v in reversed(m.order()) if not bk < m.sort_key(v)]
        return [v for v in m.order() if not m.sort_key(v) < bk]

    @precondition(lambda self: self.cls is Set)
    @rule(data=st.data(), descending=st.booleans())
    def bounds(self, data, descending):
        base = data.draw(self.any_value, label="base")
        method = self.s.iter_from_desc if descending else self.s.iter_from
        got, want, raised = self.expect(lambda: list(method(base)), lambda: self._bounded(base, descending))
        if not raised:
            assert_same(got, want, self.dtype)

    # -- iterators --

    @rule(data=st.data())
    def make_iterator(self, data):
        ways = ["iter"] + (["iter_desc", "iter_from", "iter_from_desc"] if self.cls is Set else [])
        way = data.draw(st.sampled_from(ways), label="iterator")
        if way == "iter":
            it, expected = iter(self.s), self.model.order()
        elif way == "iter_desc":
            it, expected = self.s.iter_desc(), self.model.order()[::-1]
        else:
            base = data.draw(self.valid, label="base")
            it = getattr(self.s, way)(base)
            expected = self._bounded(base, way == "iter_from_desc")
        self.iters.append((it, list(expected), self.model.mod))
        del self.iters[:-4]

    @precondition(lambda self: self.iters)
    @rule(data=st.data())
    def step_iterator(self, data):
        i = data.draw(st.integers(0, len(self.iters) - 1), label="which")
        it, rest, stamp = self.iters[i]
        if stamp != self.model.mod:
            with pytest.raises(RuntimeError, match=MUTATED):
                next(it)
        elif rest:
            assert_same([next(it)], [rest.pop(0)], self.dtype)
        else:
            with pytest.raises(StopIteration):
                next(it)

    # -- whole-set checks --

    @rule()
    def pickle_and_copy(self):
        for c in (pickle.loads(pickle.dumps(self.s)), self.s.copy()):
            assert type(c) is self.cls and c.dtype == self.s.dtype
            got = list(c)
            if self.dtype == "object":  # pickling copies the objects: compare by value and type
                assert [(type(g), g) for g in got] == [(type(e), e) for e in self.model.order()]
            else:
                assert_same(got, self.model.order(), self.dtype)

    @invariant()
    def same_contents(self):
        if hasattr(self, "s"):
            assert len(self.s) == len(self.model.dense)
            assert_same(self.s, self.model.order(), self.dtype)


class UnorderedSetMachine(SetMachine):
    cls = UnorderedSet


TestSetModel = SetMachine.TestCase
TestUnorderedSetModel = UnorderedSetMachine.TestCase
