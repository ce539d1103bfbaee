"""Rule-based tests of Map and UnorderedMap against a dict model.

The model keeps the entries in the container's order: ascending keys for
Map; for UnorderedMap the dense order of a hashed store (a new key appends,
a removal moves the last entry into the hole, popitem takes position 0, a
replaced value keeps its place).  It counts structural changes, so that live
iterators can be checked against the rule that only insertions and removals
(not value replacement) make them raise.
"""
import pickle

import pytest
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, precondition, rule

from quimbel.collections.vyx._vyx import Map, UnorderedMap
from support import MUTATED

INT64_MAX = 2**63 - 1
LAYOUTS = [("int64", "int64"), ("int64", "object"), ("object", "float64"), ("int16-clamp", "object")]

keys = st.integers(-40, 40) | st.sampled_from([2**70, -(2**70)])
values = st.integers(-5, 5)


class Model:
    def __init__(self, sorted_, kd, vd):
        self.sorted, self.kd, self.vd = sorted_, kd, vd
        self.keys = []  # in container order
        self.d = {}
        self.mod = 0

    def strict_key(self, k):
        if self.kd == "int64":
            if not -(2**63) <= k <= INT64_MAX:
                raise OverflowError
            return k
        if self.kd == "int16-clamp":
            return max(-32768, min(32767, k))
        return k

    def probe_key(self, k):
        try:
            return self.strict_key(k)
        except OverflowError:
            return None

    def value(self, v):
        return float(v) if self.vd == "float64" else v

    def assign(self, k, v):
        k = self.strict_key(k)
        if k not in self.d:
            self.mod += 1
            if self.sorted:
                self.keys = sorted(self.keys + [k])
            else:
                self.keys.append(k)
        self.d[k] = self.value(v)

    def remove(self, k):
        k = self.probe_key(k)
        if k is None or k not in self.d:
            return None
        i = self.keys.index(k)
        if self.sorted:
            del self.keys[i]
        else:
            last = self.keys.pop()
            if i < len(self.keys):
                self.keys[i] = last
        self.mod += 1
        return self.d.pop(k)

    def popitem(self):
        k = self.keys[-1] if self.sorted else self.keys[0]
        return k, self.remove(k)

    def items(self):
        return [(k, self.d[k]) for k in self.keys]


class MapMachine(RuleBasedStateMachine):
    cls = None

    @initialize(layout=st.sampled_from(LAYOUTS))
    def setup(self, layout):
        self.m = self.cls(*layout)
        self.model = Model(self.cls is Map, *layout)
        self.iters = []  # (iterator, items it still yields or None when stale, mod at creation)

    @rule(k=keys, v=values)
    def assign(self, k, v):
        try:
            self.model.assign(k, v)
        except OverflowError:
            with pytest.raises(OverflowError):
                self.m[k] = v
            return
        self.m[k] = v

    @rule(k=keys)
    def delete(self, k):
        expected = self.model.remove(k)
        if expected is None:
            with pytest.raises(KeyError):
                del self.m[k]
        else:
            del self.m[k]

    @rule(k=keys)
    def pop(self, k):
        assert self.m.pop(k, "absent") == (lambda r: "absent" if r is None else r)(self.model.remove(k))

    @rule()
    def popitem(self):
        if not self.model.keys:
            with pytest.raises(KeyError):
                self.m.popitem()
            return
        assert self.m.popitem() == self.model.popitem()

    @rule(k=keys, v=values)
    def setdefault(self, k, v):
        try:
            sk = self.model.strict_key(k)
        except OverflowError:
            with pytest.raises(OverflowError):
                self.m.setdefault(k, v)
            return
        if sk not in self.model.d:
            self.model.assign(k, v)
        assert self.m.setdefault(k, v) == self.model.d[sk]

    @rule(k=keys)
    def lookup(self, k):
        pk = self.model.probe_key(k)
        assert (k in self.m) == (pk in self.model.d)
        assert self.m.get(k, "absent") == self.model.d.get(pk, "absent")

    @rule(pairs=st.lists(st.tuples(st.integers(-40, 40), values), max_size=6),
          form=st.sampled_from(["list", "dict", "same", "iter"]))
    def update(self, pairs, form):
        src = {"list": pairs, "dict": dict(pairs), "iter": iter(pairs),
               "same": self.cls(self.model.kd, self.model.vd, pairs)}[form]
        applied = list(dict(pairs).items()) if form in ("dict", "same") else pairs
        before = self.model.mod
        for k, v in applied:
            self.model.assign(k, v)
        if form == "same" and self.model.mod != before:
            self.model.mod = before + 1  # once per merge
        self.m.update(src)

    @rule()
    def clear(self):
        self.m.clear()
        self.model.keys, self.model.d = [], {}
        self.model.mod += 1

    @rule()
    def copy_roundtrip(self):
        c = self.m.copy() if self.model.mod % 2 else pickle.loads(pickle.dumps(self.m))
        assert list(c.items()) == self.model.items() and c == self.m

    @precondition(lambda self: len(self.iters) < 4)
    @rule()
    def new_iterator(self):
        # UnorderedMap has no item iterator of its own: its keys then.
        self.iters.append((iter(self.m) if self.cls is UnorderedMap else self.m.iteritems(), self.model.mod, 0))

    @precondition(lambda self: self.iters)
    @rule()
    def step_iterator(self):
        it, mod, pos = self.iters.pop(0)
        if mod != self.model.mod:
            with pytest.raises(RuntimeError, match=MUTATED):
                next(it)
            return
        items = self.model.items()
        if pos >= len(items):
            with pytest.raises(StopIteration):
                next(it)
            return
        want = items[pos] if self.cls is Map else items[pos][0]
        assert next(it) == want  # a replaced value shows its new value
        self.iters.append((it, mod, pos + 1))

    @invariant()
    def same_contents(self):
        if hasattr(self, "m"):
            assert len(self.m) == len(self.model.keys)
            assert list(self.m.items()) == self.model.items()


class SortedMapMachine(MapMachine):
    cls = Map


class HashedMapMachine(MapMachine):
    cls = UnorderedMap


TestSortedMapModel = SortedMapMachine.TestCase
TestHashedMapModel = HashedMapMachine.TestCase
