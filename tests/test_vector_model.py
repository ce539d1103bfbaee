"""Rule-based tests of Vector against a list model, one machine per
representative dtype.  The model stores what the vector would store (the
dtype's conversion applied) and every operation is run on both; an
operation that raises must raise the same type and leave both unchanged."""
import math

from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, rule

from quimbel.collections.vyx._vyx import Vector

INT16 = 2**16


def wrap16(x):
    return (x + 2**15) % INT16 - 2**15


CONVERT = {
    "int64": lambda x: x if isinstance(x, int) and -(2**63) <= x < 2**63 else None,
    "int16-wrap": lambda x: wrap16(x) if isinstance(x, int) else None,
    "float64": lambda x: float(x) + 0.0 if isinstance(x, (int, float)) else None,
    "object": lambda x: x,
}

VALUES = {
    "int64": st.one_of(st.integers(-5, 5), st.integers(-(2**64), 2**64), st.just("x")),
    "int16-wrap": st.one_of(st.integers(-5, 5), st.integers(-(2**20), 2**20), st.just(1.5)),
    "float64": st.one_of(st.integers(-5, 5), st.floats(allow_nan=False), st.just(-0.0), st.just(None)),
    "object": st.one_of(st.integers(-3, 3), st.sampled_from(["a", "b"])),
}

bounds = st.one_of(st.none(), st.integers(-12, 12))
slices = st.builds(slice, bounds, bounds, st.one_of(st.none(), st.integers(-4, 4).filter(lambda s: s != 0)))
indexes = st.integers(-12, 12)


def machine(dtype):
    values = VALUES[dtype]
    convert = CONVERT[dtype]

    class VectorMachine(RuleBasedStateMachine):
        def __init__(self):
            super().__init__()
            self.v = Vector(dtype)
            self.model = []

        def stored(self, items):
            out = [convert(x) for x in items]
            return None if any(x is None for x in out) else out

        def same_error(self, vector_op, model_op):
            """Runs both; an error must match in type and change neither."""
            before = list(self.model)
            try:
                want = model_op()
            except (TypeError, ValueError, IndexError, OverflowError) as e:
                kind = type(e)
                try:
                    vector_op()
                except kind:
                    pass
                else:
                    raise AssertionError(f"expected {kind.__name__}")
                assert self.model == before
                return None
            got = vector_op()
            assert got == want or (got != got and want != want), (got, want)
            return got

        @rule(x=values)
        def append(self, x):
            c = self.stored([x])
            if c is None:
                try:
                    self.v.append(x)
                except (TypeError, OverflowError):
                    return
                raise AssertionError("append of an unconvertible value succeeded")
            self.v.append(x)
            self.model.append(c[0])

        @rule(i=indexes, x=values)
        def insert(self, i, x):
            c = self.stored([x])
            if c is None:
                return
            self.v.insert(i, x)
            self.model.insert(i, c[0])

        @rule(xs=st.lists(values, max_size=6))
        def extend(self, xs):
            c = self.stored(xs)
            if c is None:
                try:
                    self.v.extend(xs)
                except (TypeError, OverflowError):
                    return
                raise AssertionError("extend with an unconvertible value succeeded")
            self.v.extend(xs)
            self.model.extend(c)

        @rule()
        def extend_self(self):
            self.v += self.v
            self.model += self.model

        @rule(i=indexes)
        def pop(self, i):
            self.same_error(lambda: self.v.pop(i), lambda: self.model.pop(i))

        @rule(i=indexes, x=values)
        def setitem(self, i, x):
            c = self.stored([x])
            if c is None:
                return
            self.same_error(lambda: self.v.__setitem__(i, x), lambda: self.model.__setitem__(i, c[0]))

        @rule(s=slices, xs=st.lists(values, max_size=5))
        def setslice(self, s, xs):
            c = self.stored(xs)
            if c is None:
                return
            self.same_error(lambda: self.v.__setitem__(s, xs), lambda: self.model.__setitem__(s, c))

        @rule(s=slices)
        def reverse_slice_from_self(self, s):
            self.same_error(lambda: self.v.__setitem__(s, self.v[s][::-1]),
                            lambda: self.model.__setitem__(s, self.model[s][::-1]))

        @rule(s=slices)
        def delslice(self, s):
            del self.v[s]
            del self.model[s]

        @rule(s=slices)
        def getslice(self, s):
            assert list(self.v[s]) == self.model[s]

        @rule(x=values)
        def remove(self, x):
            c = self.stored([x])
            if c is None:
                return
            self.same_error(lambda: self.v.remove(x), lambda: self.model.remove(c[0]))

        @rule(x=values, start=indexes)
        def index_and_count(self, x, start):
            c = self.stored([x])
            if c is None:
                assert self.v.count(x) == 0
                return
            assert self.v.count(x) == self.model.count(c[0])
            self.same_error(lambda: self.v.index(x, start), lambda: self.model.index(c[0], start))

        @rule(rev=st.booleans())
        def sort(self, rev):
            # A failed list.sort leaves its list permuted; the vector keeps
            # its order, so the model sorts a copy.
            trial = list(self.model)
            try:
                trial.sort(reverse=rev)
            except TypeError:
                try:
                    self.v.sort(reverse=rev)
                except TypeError:
                    return
                raise AssertionError("sort of incomparable elements succeeded")
            self.v.sort(reverse=rev)
            self.model = trial

        @rule()
        def reverse(self):
            self.v.reverse()
            self.model.reverse()

        @invariant()
        def agrees(self):
            got = list(self.v)
            assert len(got) == len(self.model) == len(self.v)
            for a, b in zip(got, self.model):
                assert a == b or (isinstance(a, float) and math.isnan(a) and math.isnan(b))

    VectorMachine.__name__ = f"VectorMachine_{dtype.replace('-', '_')}"
    return VectorMachine


TestInt64 = machine("int64").TestCase
TestInt16Wrap = machine("int16-wrap").TestCase
TestFloat64 = machine("float64").TestCase
TestObject = machine("object").TestCase
