"""Threads over shared containers (make stress; a short run is part of the
test suite through test_stress.py).

Every container type the module has, in several dtypes, is shared by all
threads, and every thread keeps a model of its own part of each container:

- sets and maps: thread t owns the keys congruent to t modulo the thread
  count; it changes only those (a map's values included) and mixes that with
  reads of the whole container (walks full and partial, Map's bounded walks,
  copy, pickling, comparisons, operators and merges between two shared
  containers).  Maps also take merges from a shared source whose keys lie
  outside every thread's class and always carry one value fixed by the key.
- vectors, whose positions are shared: a vector of fixed length whose
  positions are owned like keys (element and slice writes, index, count);
  a queue to which each thread adds values of its own class at either end,
  where the values of each thread keep their order; and a bag that is also
  sorted, reversed and inserted into anywhere.  Queue and bag are popped
  from by everyone and extended from the fixed vector; a thread learns from
  snapshots which of its values others popped, and at the end what everyone
  popped must account exactly for what each thread misses.

Elements of the "slow" containers call back into Python and sometimes sleep
there, so threads queue on container locks.  Shared pools are drained by
pop() and popitem() from every thread: nothing may be popped twice, lost or
invented.

At the end: every container keeps its invariants, each thread's part is
exactly its model, and every set or map iterator either walked consistently
or raised "container mutated during iteration".  A watchdog ends the process
with every thread's traceback when the run does not finish in time (a
deadlock).

    python stress.py [--threads N] [--seconds S] [--ops N]
"""
import argparse
import bisect
import collections
import faulthandler
import gc
import itertools
import pickle
import random
import sys
import threading
import time

from kinds import MAP, SET, UNORDERED_MAP, VECTOR, kinds_of
from support import MUTATED

UNIVERSE = 4096
DTYPES = ["int64", "int16-wrap", "float64", "object", "slow"]
# (key dtype, value dtype); the narrow pair runs both overflow policies.
MAP_DTYPES = [("int64", "int64"), ("int16-wrap", "int16-clamp"), ("float64", "float64"), ("object", "object"), ("slow", "object")]
BIG = 2**62  # an index past any end


class Slow(int):
    """An int whose comparisons and hash sometimes take long."""

    def _pause(self):
        if int(self) % 97 == 0:
            time.sleep(0.0002)

    def __hash__(self):
        self._pause()
        return int.__hash__(self)

    def __eq__(self, other):
        self._pause()
        return int.__eq__(self, other)

    def __lt__(self, other):
        self._pause()
        return int.__lt__(self, other)

    __ne__ = int.__ne__


def value(dtype, v):
    """The element that a container of dtype stores as the integer v."""
    if dtype == "slow":
        return Slow(v)
    if dtype == "float64":
        return float(v)
    if dtype == "int16-wrap":
        return v + 65536 * (v % 3 - 1)  # out of range but for a third: wraps to v
    return v


def store_dtype(dtype):
    return "object" if dtype == "slow" else dtype


def expect(e, *messages):
    """e is one of the errors that concurrent changes may legitimately cause."""
    assert str(e) in messages or (e.args and e.args[0] in messages), repr(e)


def pick_op(rng, table):
    """A method name from a table of (weight, name), by weight."""
    weights = list(itertools.accumulate(w for w, _ in table))
    return table[bisect.bisect(weights, rng.random() * weights[-1])][1]


class Load:
    """A family's shared containers and the checks of each thread's part.

    Subclasses fill self.slots and the table OPS, give a thread its state
    (new_state) and check the end (final_check); step() runs one operation,
    chosen by weight, on a slot at random."""

    OPS = ()

    def __init__(self):
        self.slots = []

    def step(self, w, st, rng):
        i = rng.randrange(len(self.slots))
        name = pick_op(rng, self.OPS)
        return getattr(self, name)(w, st, i, rng)

    @staticmethod
    def walk(w, kind, make, rng, partial, tolerate=lambda e: False):
        """Walks the iterator make() gives, all of it or a random part with
        pauses; returns (items, complete), or None when a change ended it."""
        w.walks[kind.name] += 1
        it = make()
        got = []
        limit = rng.randrange(1, 64) if partial else None
        try:
            while limit is None or len(got) < limit:
                try:
                    got.append(next(it))
                except StopIteration:
                    return got, True
                if partial and len(got) % 8 == 0:
                    time.sleep(0)  # let the others change it meanwhile
        except Exception as e:
            if not tolerate(e):
                expect(e, MUTATED)
            w.broken[kind.name] += 1
            return None
        return got, False

    @staticmethod
    def roundtrip(c):
        """c through pickle, or None when a change ended its walk."""
        try:
            return pickle.loads(pickle.dumps(c))
        except RuntimeError as e:
            expect(e, MUTATED)
            return None


class SetLoad(Load):
    """Sets: thread t adds and discards its own values."""

    def __init__(self):
        super().__init__()
        for kind in kinds_of("set"):
            for dtype in DTYPES:
                self.slots.append((kind, dtype, kind.make(store_dtype(dtype)), kind.make(store_dtype(dtype))))
        self.pool_values = list(range(2000))
        self.pool = SET.make("int64", self.pool_values)

    def containers(self):
        return 2 * len(self.slots) + 1

    def new_state(self, w):
        # What this thread put into each container (a and b apart), and what it popped from the pool.
        return {"model": {(i, x): set() for i in range(len(self.slots)) for x in "ab"}, "popped": []}

    def mine(self, w, walk):
        return {int(x) for x in walk if int(x) % w.count == w.index}

    def check_walk(self, w, kind, walk, model):
        """A walk that ended normally saw no change: it is the container."""
        keys = [int(x) for x in walk]
        assert len(set(keys)) == len(keys), "duplicate in a walk"
        if kind.ordered:
            assert keys == sorted(keys), "walk not ascending"
        assert self.mine(w, walk) == model, "own elements differ from the model"

    def step(self, w, st, rng):
        i = rng.randrange(len(self.slots))
        kind, dtype, a, b = self.slots[i]
        which = rng.choice("ab")
        c = a if which == "a" else b
        model = st["model"][(i, which)]
        p, q = (a, b) if rng.random() < 0.5 else (b, a)  # both lock orders of the pair
        v = rng.choice(w.own)
        x = value(dtype, v)
        r = rng.random()
        if r < 0.25:
            c.add(x)
            model.add(v)
        elif r < 0.40:
            c.discard(x)
            model.discard(v)
        elif r < 0.48:
            vs = rng.sample(w.own, 8)
            c.update([value(dtype, u) for u in vs])
            model.update(vs)
        elif r < 0.52:
            vs = rng.sample(w.own, 4)
            c -= [value(dtype, u) for u in vs]
            model.difference_update(vs)
        elif r < 0.65:
            got = self.walk(w, kind, lambda: iter(c), rng, partial=r >= 0.60)
            if got is not None:
                walk, complete = got
                if complete:
                    self.check_walk(w, kind, walk, model)
                else:
                    keys = [int(g) for g in walk]
                    assert len(set(keys)) == len(keys)
                    if kind.ordered:
                        assert keys == sorted(keys)
        elif r < 0.72:
            cp = c.copy()
            kind.check(cp)
            assert self.mine(w, cp) == model
        elif r < 0.76:
            back = self.roundtrip(c)
            if back is not None:
                kind.check(back)
                assert self.mine(w, back) == model
        elif r < 0.84:
            op = rng.choice(["|", "&", "-", "^"])
            try:
                res = {"|": lambda: p | q, "&": lambda: p & q, "-": lambda: p - q, "^": lambda: p ^ q}[op]()
            except RuntimeError as e:
                expect(e, MUTATED)
                return kind
            kind.check(res)
        elif r < 0.90:
            assert isinstance(p == q, bool)
            assert c == c
            try:
                assert isinstance(p <= q, bool)
            except RuntimeError as e:
                expect(e, MUTATED)
            other = self.slots[rng.randrange(len(self.slots))][2]
            try:
                assert isinstance(c == other, bool)
            except (RuntimeError, TypeError) as e:
                # Elements of two object kinds may not compare; an iteration
                # may meet a change.
                assert isinstance(e, TypeError) or str(e) == MUTATED, e
        elif r < 0.95:
            assert (x in c) == (v in model)
            if kind.ordered:
                assert (c.find(x) is not None) == (v in model)
        else:
            try:
                st["popped"].append(self.pool.pop())
            except KeyError as e:
                expect(e, "pop from an empty set")
        return kind

    def final_check(self, workers):
        for i, (kind, dtype, a, b) in enumerate(self.slots):
            for which, c in (("a", a), ("b", b)):
                keys = [int(x) for x in kind.check(c)]
                want = set().union(*(w.state[self]["model"][(i, which)] for w in workers))
                assert set(keys) == want, f"{kind.name}/{dtype}: elements lost or invented"
        popped = [p for w in workers for p in w.state[self]["popped"]]
        assert len(popped) == len(set(popped)), "an element was popped twice"
        assert sorted(popped + list(self.pool)) == self.pool_values, "pool elements lost or invented"


class MapSlot:
    """Two shared maps of one kind and dtype pair, and the shared source of
    merges, whose keys are all >= UNIVERSE and map to extra_value(key)."""

    def __init__(self, kind, kd, vd):
        self.kind, self.kd, self.vd = kind, kd, vd
        self.a, self.b, self.src = (kind.cls(store_dtype(kd), vd) for _ in range(3))

    def extra_value(self, k):
        return {"int64": -k, "int16-clamp": -k, "float64": k + 0.25, "object": f"x{k}"}[self.vd]

    def new_value(self, w, rng):
        """A value for one of w's keys and what the map then holds for it."""
        w.counter += 1
        n = w.counter
        if self.vd == "int16-clamp":
            v = rng.randrange(-40000, 40000)
            return v, max(-32768, min(32767, v))
        if self.vd == "float64":
            return n + 0.5, n + 0.5
        if self.vd == "object":
            s = f"{w.index}:{n}"
            return s, s
        return n, n


class MapLoad(Load):
    """Maps: thread t assigns, deletes and pops its own keys; everyone merges
    the shared sources in and drops their keys again."""

    OPS = [
        (18, "op_assign"),
        (6, "op_delete"),
        (6, "op_pop"),
        (5, "op_setdefault"),
        (6, "op_update"),
        (4, "op_merge"),
        (4, "op_source"),
        (8, "op_read"),
        (14, "op_walk"),
        (4, "op_copy"),
        (3, "op_pickle"),
        (4, "op_compare"),
        (5, "op_popitem"),
    ]
    POOL = 2000

    def __init__(self):
        super().__init__()
        for kind in kinds_of("map"):
            for kd, vd in MAP_DTYPES:
                self.slots.append(MapSlot(kind, kd, vd))
        self.pools = [(k, k.cls("int64", "int64", [(v, 3 * v) for v in range(self.POOL)])) for k in (MAP, UNORDERED_MAP)]

    def containers(self):
        return 3 * len(self.slots) + len(self.pools)

    def new_state(self, w):
        return {
            "model": {(i, x): {} for i in range(len(self.slots)) for x in "ab"},
            "popped": collections.defaultdict(list),
        }

    def target(self, w, st, i, rng):
        s = self.slots[i]
        which = rng.choice("ab")
        v = rng.choice(w.own)
        return s, (s.a if which == "a" else s.b), st["model"][(i, which)], v, value(s.kd, v)

    def mine(self, w, k):
        return k < UNIVERSE and k % w.count == w.index

    # Changes of the thread's own keys.

    def op_assign(self, w, st, i, rng):
        s, c, model, v, x = self.target(w, st, i, rng)
        val, stored = s.new_value(w, rng)
        c[x] = val
        model[v] = stored
        return s.kind

    def op_delete(self, w, st, i, rng):
        s, c, model, v, x = self.target(w, st, i, rng)
        try:
            del c[x]
        except KeyError as e:
            assert v not in model and e.args[0] is x, (v, e)
        else:
            assert model.pop(v, KeyError) is not KeyError, "deleted a key that is not there"
        return s.kind

    def op_pop(self, w, st, i, rng):
        s, c, model, v, x = self.target(w, st, i, rng)
        if rng.random() < 0.5:
            assert c.pop(x, KeyError) == model.pop(v, KeyError)
        else:
            try:
                got = c.pop(x)
            except KeyError as e:
                assert v not in model and e.args[0] is x, (v, e)
            else:
                assert got == model.pop(v)
        return s.kind

    def op_setdefault(self, w, st, i, rng):
        s, c, model, v, x = self.target(w, st, i, rng)
        val, stored = s.new_value(w, rng)
        assert c.setdefault(x, val) == model.setdefault(v, stored)
        return s.kind

    def op_update(self, w, st, i, rng):
        s, c, model, v, x = self.target(w, st, i, rng)
        pairs = []
        for u in rng.sample(w.own, rng.randrange(1, 9)):
            val, stored = s.new_value(w, rng)
            pairs.append((value(s.kd, u), val))
            model[u] = stored
        how = rng.randrange(3)
        c.update(dict(pairs) if how == 0 else pairs if how == 1 else (list(p) for p in pairs))
        return s.kind

    # The shared sources: any thread merges them in, changes them and drops
    # their keys again; a key >= UNIVERSE always holds its extra_value.

    def op_merge(self, w, st, i, rng):
        s, c, model, v, x = self.target(w, st, i, rng)
        if rng.random() < 0.6:
            c.update(s.src)  # same layout: both locks at once
            return s.kind
        # A map of the other kind: read through its keys and subscripts,
        # which another thread may change meanwhile.
        other = [o for o in self.slots if o.kind != s.kind and (o.kd, o.vd) == (s.kd, s.vd)]
        if other:
            try:
                c.update(other[0].src)
            except KeyError as e:
                assert int(e.args[0]) >= UNIVERSE, e
            except RuntimeError as e:
                expect(e, MUTATED)
        return s.kind

    def op_source(self, w, st, i, rng):
        s = self.slots[i]
        k = rng.randrange(UNIVERSE, 2 * UNIVERSE)
        c = rng.choice([s.src, s.src, s.a, s.b])
        r = rng.random()
        if r < 0.4 and c is s.src:
            c[value(s.kd, k)] = s.extra_value(k)
        elif r < 0.8:
            assert c.pop(value(s.kd, k), None) in (None, s.extra_value(k))
        else:
            assert c.get(value(s.kd, k), s.extra_value(k)) == s.extra_value(k)
        return s.kind

    # Reads.

    def op_read(self, w, st, i, rng):
        s, c, model, v, x = self.target(w, st, i, rng)
        r = rng.random()
        if r < 0.4:
            assert c.get(x, KeyError) == model.get(v, KeyError)
        elif r < 0.7:
            assert (x in c) == (v in model)
        else:
            try:
                assert c[x] == model[v]
            except KeyError as e:
                assert v not in model and e.args[0] is x, (v, e)
        return s.kind

    def shapes(self, s, c, bound):
        """(iterator maker, what it yields, order, lowest key, highest key)."""
        shapes = [
            (lambda: iter(c), "keys", 1, None, None),
            (lambda: iter(c.keys()), "keys", 1, None, None),
            (lambda: iter(c.values()), "values", 0, None, None),
            (lambda: iter(c.items()), "items", 1, None, None),
        ]
        if s.kind.ordered:
            kb = value(s.kd, bound)
            shapes += [
                (c.iteritems, "items", 1, None, None),
                (c.items_desc, "items", -1, None, None),
                (lambda: reversed(c), "keys", -1, None, None),
                (lambda: c.items_from(kb), "items", 1, bound, None),
                (lambda: c.items_from_desc(kb), "items", -1, None, bound),
            ]
        else:
            shapes = [(m, y, 0, lo, hi) for m, y, _, lo, hi in shapes]
        return shapes

    def op_walk(self, w, st, i, rng):
        s, c, model, v, x = self.target(w, st, i, rng)
        bound = rng.randrange(2 * UNIVERSE)
        make, yields, order, lo, hi = rng.choice(self.shapes(s, c, bound))

        def tolerate(e):
            # The views of collections.abc look each key up after the key
            # walk gave it: a key that another thread dropped meanwhile.
            return yields != "keys" and isinstance(e, KeyError) and not self.mine(w, int(e.args[0]))

        got = self.walk(w, s.kind, make, rng, partial=rng.random() < 0.3, tolerate=tolerate)
        if got is None:
            return s.kind
        walk, complete = got
        if yields == "values":
            if complete:  # nobody else changes w's keys, so their values are all there
                assert not collections.Counter(model.values()) - collections.Counter(walk), "own values missing"
            return s.kind
        items = [(g, None) for g in walk] if yields == "keys" else walk
        self.check_items(w, s, items, model if complete else None, model, order, lo, hi, yields == "items")
        return s.kind

    def check_items(self, w, s, items, whole, model, order=0, lo=None, hi=None, values=True):
        """items (key, value) are a walk of a map: no duplicate, in order,
        w's keys those of model (all of whole when given, those in [lo, hi]),
        the keys of the sources with their fixed values."""
        keys = [int(k) for k, _ in items]
        assert len(set(keys)) == len(keys), f"{s.kind.name}: duplicate key in a walk"
        if order:
            assert keys == sorted(keys, reverse=order < 0), f"{s.kind.name}: walk out of order"
        assert all(0 <= k < 2 * UNIVERSE for k in keys), "invented key"
        assert lo is None or all(k >= lo for k in keys)
        assert hi is None or all(k <= hi for k in keys)
        mine = {k for k in keys if self.mine(w, k)}
        assert mine <= model.keys(), "own key not in the model"
        if whole is not None:
            want = {k for k in whole if (lo is None or k >= lo) and (hi is None or k <= hi)}
            assert mine == want, f"{s.kind.name}/{s.kd}: own keys differ from the model"
        if values:
            for k, (_, val) in zip(keys, items):
                if k >= UNIVERSE:
                    assert val == s.extra_value(k), (k, val)
                elif self.mine(w, k):
                    assert val == model[k], (k, val, model[k])

    def op_copy(self, w, st, i, rng):
        s, c, model, v, x = self.target(w, st, i, rng)
        cp = c.copy()
        s.kind.check(cp)
        self.check_items(w, s, list(cp.items()), model, model)
        return s.kind

    def op_pickle(self, w, st, i, rng):
        s, c, model, v, x = self.target(w, st, i, rng)
        back = self.roundtrip(c)
        if back is not None:
            s.kind.check(back)
            self.check_items(w, s, list(back.items()), model, model)
        return s.kind

    def op_compare(self, w, st, i, rng):
        s, c, model, v, x = self.target(w, st, i, rng)
        assert c == c and not (c != c)
        assert isinstance(c == (s.b if c is s.a else s.a), bool)  # same layout: both locks, either order
        other = rng.choice([o for o in self.slots if (o.kd, o.vd) == (s.kd, s.vd)])
        try:
            # Another kind is read key by key while others change c.
            assert isinstance(c != other.a, bool)
        except RuntimeError as e:
            expect(e, MUTATED)
        return s.kind

    def op_popitem(self, w, st, i, rng):
        kind, pool = rng.choice(self.pools)
        try:
            k, val = pool.popitem()
        except KeyError as e:
            expect(e, "popitem(): container is empty")
            return kind
        assert val == 3 * k
        st["popped"][kind.name].append(k)
        return kind

    def final_check(self, workers):
        for i, s in enumerate(self.slots):
            for which, c in (("a", s.a), ("b", s.b)):
                s.kind.check(c)
                union = {}
                for w in workers:
                    union.update(w.state[self]["model"][(i, which)])
                items = [(k, val) for k, val in c.items()]
                for w in workers:
                    model = w.state[self]["model"][(i, which)]
                    self.check_items(w, s, items, model, model, order=1 if s.kind.ordered else 0)
                own = {int(k) for k, _ in items if int(k) < UNIVERSE}
                assert own == union.keys(), f"{s.kind.name}/{s.kd}: keys lost or invented"
            s.kind.check(s.src)
            for k, val in s.src.items():
                assert int(k) >= UNIVERSE and val == s.extra_value(int(k)), "source changed"
        for kind, pool in self.pools:
            popped = [k for w in workers for k in w.state[self]["popped"][kind.name]]
            rest = [int(k) for k in pool]
            assert len(popped) == len(set(popped)), f"{kind.name}: a key was popped twice"
            assert sorted(popped + rest) == list(range(self.POOL)), f"{kind.name}: pool keys lost or invented"
            assert all(pool[k] == 3 * k for k in rest)
            if kind.ordered and popped and rest:
                assert min(popped) > max(rest), "popitem did not take the greatest key"


# Vector values.  Those of the fixed vector carry their position:
# FIX_BASE + position + NFIX * n; queue and bag values are in [0, OWN_SPAN)
# and belong to the thread of their class modulo the thread count.
NFIX = 16
FIX_BASE = -32768
FIX_SPAN = 16384
OWN_SPAN = 32768
VEC_LIMIT = 256  # queue and bag grow no longer


def fixed_pos(code):
    assert FIX_BASE <= code < FIX_BASE + FIX_SPAN, f"invented element {code}"
    return (code - FIX_BASE) % NFIX


class VecPart:
    """What one thread knows of its values in a queue or a bag."""

    def __init__(self):
        self.model = []  # its values there; a queue keeps their order
        self.live = set()  # the same; any other value of its is surely not there
        self.gone = collections.Counter()  # its values that others popped
        self.popped = collections.Counter()  # the values of others it popped
        self.fixed_in = self.fixed_out = 0  # fixed vector values added, popped

    def drop(self, code):
        """The thread took code out itself."""
        self.model.remove(code)
        self.live.remove(code)

    def lost(self, code):
        """Another thread popped code."""
        self.drop(code)
        self.gone[code] += 1


class VecSlot:
    def __init__(self, dtype):
        self.dtype = dtype
        self.fixed = VECTOR.make(store_dtype(dtype), [value(dtype, FIX_BASE + p) for p in range(NFIX)])
        self.queue = VECTOR.make(store_dtype(dtype))
        self.bag = VECTOR.make(store_dtype(dtype))


class VecLoad(Load):
    """Vectors: owned positions in the fixed vector, own values in the queue
    and the bag, and everyone's pops."""

    OPS = [
        (10, "op_fixed_write"),
        (8, "op_fixed_read"),
        (5, "op_fixed_index"),
        (6, "op_fixed_walk"),
        (4, "op_fixed_copy"),
        (20, "op_grow"),
        (14, "op_shrink"),
        (1, "op_from_fixed"),
        (4, "op_order"),
        (6, "op_probe"),
        (6, "op_snapshot"),
        (6, "op_walk"),
        (3, "op_pickle"),
        (4, "op_compare"),
    ]

    def __init__(self):
        super().__init__()
        self.slots = [VecSlot(d) for d in DTYPES]

    def containers(self):
        return 3 * len(self.slots)

    def new_state(self, w):
        return {
            "fixed": [{p: FIX_BASE + p for p in range(w.index, NFIX, w.count)} for _ in self.slots],
            "parts": {(i, q): VecPart() for i in range(len(self.slots)) for q in (True, False)},
        }

    # The fixed vector: w writes its positions only; every position holds a
    # value that carries it.

    def check_fixed(self, model, elems, positions):
        for p, x in zip(positions, elems):
            code = int(x)
            assert fixed_pos(code) == p, f"element {code} at position {p}"
            if p in model:
                assert code == model[p], f"own position {p}: {code} but {model[p]}"

    def new_fixed(self, w, p):
        w.counter += 1
        return FIX_BASE + p + NFIX * (w.counter % (FIX_SPAN // NFIX))

    def op_fixed_write(self, w, st, i, rng):
        s, model = self.slots[i], st["fixed"][i]
        if not model:  # more threads than positions
            return self.op_fixed_read(w, st, i, rng)
        r = rng.random()
        if r < 0.5:
            p = rng.choice(list(model))
            code = self.new_fixed(w, p)
            if r < 0.3:
                s.fixed[p - NFIX * (r < 0.15)] = value(s.dtype, code)
            else:
                s.fixed[p : p + 1] = [value(s.dtype, code)]
            model[p] = code
            return VECTOR
        # Extended slices over exactly the own positions, either way.
        if r < 0.75:
            sl, ps = slice(w.index, None, w.count), sorted(model)
        else:
            sl, ps = slice(max(model), None, -w.count), sorted(model, reverse=True)
        codes = [self.new_fixed(w, p) for p in ps]
        s.fixed[sl] = [value(s.dtype, code) for code in codes]
        model.update(zip(ps, codes))
        return VECTOR

    def op_fixed_read(self, w, st, i, rng):
        s, model = self.slots[i], st["fixed"][i]
        r = rng.random()
        if r < 0.4:
            p = rng.randrange(NFIX)
            self.check_fixed(model, [s.fixed[p - NFIX * (r < 0.2)]], [p])
        elif r < 0.7:
            # A slice read is one snapshot.
            sl = slice(rng.randrange(-NFIX - 4, NFIX + 4), rng.randrange(-NFIX - 4, NFIX + 4), rng.choice([1, 2, 3, -1, -3]))
            self.check_fixed(model, s.fixed[sl], range(NFIX)[sl])
        else:
            got = [int(x) for x in s.fixed[w.index :: w.count]]
            assert got == [model[p] for p in sorted(model)], "own slice differs from the model"
        return VECTOR

    def op_fixed_index(self, w, st, i, rng):
        s, model = self.slots[i], st["fixed"][i]
        if not model:  # more threads than positions
            return self.op_fixed_read(w, st, i, rng)
        p = rng.choice(list(model))
        x = value(s.dtype, model[p])
        assert s.fixed.index(x) == p and s.fixed.count(x) == 1 and x in s.fixed
        assert s.fixed.index(x, p - NFIX, p + 1) == p
        try:
            s.fixed.index(x, p + 1)
        except ValueError as e:
            expect(e, f"{x!r} is not in Vector")
        else:
            raise AssertionError("index found a value past its position")
        stale = value(s.dtype, model[p] + NFIX if model[p] + NFIX < FIX_BASE + FIX_SPAN else model[p] - NFIX)
        assert s.fixed.count(stale) == 0 and stale not in s.fixed
        return VECTOR

    def op_fixed_walk(self, w, st, i, rng):
        s, model = self.slots[i], st["fixed"][i]
        back = rng.random() < 0.4
        got = self.walk(w, VECTOR, (lambda: reversed(s.fixed)) if back else (lambda: iter(s.fixed)), rng, rng.random() < 0.4)
        walk, complete = got  # vector iterators follow the index, never raise
        positions = range(NFIX - 1, -1, -1) if back else range(NFIX)
        assert len(walk) == NFIX or not complete, "the fixed vector changed its length"
        self.check_fixed(model, walk, positions)
        return VECTOR

    def op_fixed_copy(self, w, st, i, rng):
        s, model = self.slots[i], st["fixed"][i]
        c = s.fixed.copy() if rng.random() < 0.6 else self.roundtrip(s.fixed)
        walk = VECTOR.check(c)
        assert len(walk) == NFIX
        self.check_fixed(model, walk, range(NFIX))
        return VECTOR

    # Queue (ordered) and bag: w adds its free values, anybody pops.

    def part(self, w, st, i, rng):
        s = self.slots[i]
        ordered = rng.random() < 0.5
        return s, (s.queue if ordered else s.bag), st["parts"][(i, ordered)], ordered

    def take(self, w, part, rng, n):
        codes = []
        for _ in range(4 * n):  # nearly all of them are
            code = rng.randrange(w.index, OWN_SPAN, w.count)
            if code not in part.live:
                codes.append(code)
                part.live.add(code)
                if len(codes) == n:
                    break
        return codes

    def op_grow(self, w, st, i, rng):
        s, c, part, ordered = self.part(w, st, i, rng)
        if len(c) >= VEC_LIMIT:
            return self.op_shrink(w, st, i, rng)
        codes = self.take(w, part, rng, rng.choice([1, 1, 1, 3, 6]))
        xs = [value(s.dtype, code) for code in codes]
        how = rng.randrange(7 if ordered else 8)
        if how == 0:
            for x in xs:
                c.append(x)
        elif how == 1:
            c.extend(xs)
        elif how == 2:
            c.extend(iter(xs))
        elif how == 3:
            c2 = c
            c2 += xs
            assert c2 is c
        elif how == 4:
            c[BIG:] = xs
        elif how == 5:
            for x in xs:
                c.insert(rng.choice([BIG, len(c) + 5]), x)
        elif how == 6:
            # At the front: before every value of w's.
            if rng.random() < 0.5:
                c[0:0] = xs
            else:
                for x in reversed(xs):
                    c.insert(rng.choice([0, -BIG]), x)
            part.model[0:0] = codes
            return VECTOR
        else:
            for x in xs:
                c.insert(rng.randrange(-len(c) - 2, len(c) + 2), x)
        part.model.extend(codes)
        return VECTOR

    def popped(self, w, part, x):
        """Accounts for x, which w popped from the vector of part."""
        code = int(x)
        if code < 0:
            fixed_pos(code)
            part.fixed_out += 1
        elif code % w.count == w.index:
            assert code in part.live, f"popped {code}, which is not there"
            part.drop(code)
        else:
            assert code < OWN_SPAN, f"invented element {code}"
            part.popped[code] += 1

    def op_shrink(self, w, st, i, rng):
        s, c, part, ordered = self.part(w, st, i, rng)
        r = rng.random()
        if r < 0.7:
            args = rng.choice([(), (0,), (-1,), (rng.randrange(-300, 300),)])
            try:
                self.popped(w, part, c.pop(*args))
            except IndexError as e:
                expect(e, "pop from empty Vector", "pop index out of range")
        elif part.model:
            code = rng.choice(part.model)
            try:
                c.remove(value(s.dtype, code))
            except ValueError as e:
                expect(e, "Vector.remove(x): x not in Vector")
                part.lost(code)
            else:
                part.drop(code)
        return VECTOR

    def op_from_fixed(self, w, st, i, rng):
        s, c, part, ordered = self.part(w, st, i, rng)
        if len(c) >= VEC_LIMIT:
            return self.op_shrink(w, st, i, rng)
        how = rng.randrange(5)
        if how == 0:
            c.extend(s.fixed)  # same layout: both locks at once
        elif how == 1:
            c.extend(iter(s.fixed))  # walked while its owners write it
        elif how == 2:
            c2 = c
            c2 += s.fixed
            assert c2 is c
        elif how == 3:
            c[0:0] = s.fixed
        else:
            c[BIG:] = s.fixed
        part.fixed_in += NFIX
        return VECTOR

    def op_order(self, w, st, i, rng):
        s = self.slots[i]
        r = rng.random()
        if r < 0.4:
            s.bag.sort(reverse=r < 0.15)
        elif r < 0.7:
            s.bag.reverse()
        else:
            cp = rng.choice([s.bag, s.queue]).copy()
            cp.sort(reverse=r < 0.85)
            codes = [int(x) for x in cp]
            assert codes == sorted(codes, reverse=r < 0.85), "sort left the copy out of order"
        return VECTOR

    def op_probe(self, w, st, i, rng):
        s, c, part, ordered = self.part(w, st, i, rng)
        r = rng.random()
        if r < 0.3 or not part.model:
            try:
                self.check_codes(w, part, [c[rng.randrange(-300, 300)]])
            except IndexError as e:
                expect(e, "Vector index out of range")
            return VECTOR
        code = rng.choice(part.model)
        x = value(s.dtype, code)
        if r < 0.55:
            n = c.count(x)
            assert n in (0, 1), f"{code} is there {n} times"
            there = n == 1
        elif r < 0.8:
            there = x in c
        else:
            try:
                c.index(x)
                there = True
            except ValueError as e:
                expect(e, f"{x!r} is not in Vector")
                there = False
        if not there:
            part.lost(code)
        return VECTOR

    def check_codes(self, w, part, elems):
        """elems were in the vector of part at some time while w did not
        change it: w's values among them are in its model."""
        mine = []
        for x in elems:
            code = int(x)
            if code < 0:
                fixed_pos(code)
            else:
                assert code < OWN_SPAN, f"invented element {code}"
                if code % w.count == w.index:
                    assert code in part.live, f"{code} is there but not in the model"
                    mine.append(code)
        return mine

    def reconcile(self, w, part, elems, ordered):
        """elems are a snapshot of the whole vector of part: w's values there
        are its model, in order for the queue, less what others popped."""
        mine = self.check_codes(w, part, elems)
        assert len(set(mine)) == len(mine), "a value is there twice"
        there = set(mine)
        if ordered:
            assert mine == [code for code in part.model if code in there], "own values out of order"
        for code in [code for code in part.model if code not in there]:
            part.lost(code)

    def op_snapshot(self, w, st, i, rng):
        s, c, part, ordered = self.part(w, st, i, rng)
        r = rng.random()
        if r < 0.6:
            snap = c[:] if r < 0.3 else c.copy()
            self.reconcile(w, part, VECTOR.check(snap), ordered)
        else:
            # A part of it: w's values there keep their order.
            mine = self.check_codes(w, part, c[rng.randrange(-300, 300) : rng.randrange(-300, 300)])
            if ordered:
                at = {code: n for n, code in enumerate(part.model)}
                assert [at[code] for code in mine] == sorted(at[code] for code in mine), "own values out of order"
        return VECTOR

    def op_walk(self, w, st, i, rng):
        s, c, part, ordered = self.part(w, st, i, rng)
        make = (lambda: reversed(c)) if rng.random() < 0.3 else (lambda: iter(c))
        walk, complete = self.walk(w, VECTOR, make, rng, rng.random() < 0.4)
        # Pops and inserts move the others' values past the walk's index:
        # what it yields is only some of what was there.
        self.check_codes(w, part, walk)
        return VECTOR

    def op_pickle(self, w, st, i, rng):
        s, c, part, ordered = self.part(w, st, i, rng)
        back = self.roundtrip(c)
        self.check_codes(w, part, VECTOR.check(back))
        return VECTOR

    def op_compare(self, w, st, i, rng):
        s, c, part, ordered = self.part(w, st, i, rng)
        assert c == c and not (c != c)
        assert isinstance(c == (s.bag if ordered else s.queue), bool)  # same layout: both locks, either order
        assert isinstance(rng.choice([s.queue, s.bag, s.fixed]) < c, bool)  # element by element
        return VECTOR

    def final_check(self, workers):
        for i, s in enumerate(self.slots):
            for w in workers:
                model = w.state[self]["fixed"][i]
                self.check_fixed(model, VECTOR.check(s.fixed), range(NFIX))
            assert len(s.fixed) == NFIX
            for ordered, c in ((True, s.queue), (False, s.bag)):
                codes = [int(x) for x in VECTOR.check(c)]
                parts = [w.state[self]["parts"][(i, ordered)] for w in workers]
                fixed = [code for code in codes if code < 0]
                for code in fixed:
                    fixed_pos(code)
                added = sum(p.fixed_in for p in parts) - sum(p.fixed_out for p in parts)
                assert len(fixed) == added, f"Vector/{s.dtype}: {len(fixed)} fixed values but {added} added"
                popped = sum((p.popped for p in parts), collections.Counter())
                for w, part in zip(workers, parts):
                    mine = [code for code in codes if code >= 0 and code % w.count == w.index]
                    self.reconcile(w, part, [value("int64", code) for code in mine], ordered)
                    by_others = collections.Counter({code: n for code, n in popped.items() if code % w.count == w.index})
                    assert by_others == part.gone, f"Vector/{s.dtype}: popped values lost or invented"
                assert all(0 <= code < OWN_SPAN for code in codes if code >= 0)


class Worker(threading.Thread):
    def __init__(self, loads, index, count, max_ops, seed):
        super().__init__(name=f"stress-{index}", daemon=True)
        self.loads, self.index, self.count = loads, index, count
        self.deadline, self.max_ops = None, max_ops
        self.rng = random.Random(seed)
        self.own = [v for v in range(UNIVERSE) if v % count == index]
        self.counter = 0  # makes each new value of this thread's differ
        self.state = {load: load.new_state(self) for load in loads}
        self.ops = collections.Counter()
        self.walks = collections.Counter()
        self.broken = collections.Counter()
        self.error = None

    def run(self):
        try:
            n = 0
            while n < self.max_ops and time.monotonic() < self.deadline:
                load = self.rng.choice(self.loads)
                kind = load.step(self, self.state[load], self.rng)
                self.ops[kind.name] += 1
                n += 1
                if n % 500 == 0:
                    # The collector walks every container without its lock,
                    # also while another thread is inside an element callback.
                    gc.collect()
        except BaseException as e:  # reported by the main thread
            self.error = e


def run(threads=8, seconds=5.0, max_ops=200_000, seed=1, watchdog=None, out=sys.stdout):
    """Runs the stress; returns a summary dict, raises AssertionError."""
    loads = [load for load in (SetLoad(), MapLoad(), VecLoad()) if load.slots]
    assert loads, "no container type to stress"
    watchdog = watchdog if watchdog is not None else seconds * 4 + 60
    faulthandler.dump_traceback_later(watchdog, exit=True, file=sys.__stderr__)
    try:
        workers = [Worker(loads, t, threads, max_ops, seed * 1000 + t) for t in range(threads)]
        start = time.monotonic()
        deadline = start + seconds
        for w in workers:
            w.deadline = deadline
            w.start()
        for w in workers:
            w.join(max(0.0, deadline + watchdog / 2 - time.monotonic()))
        alive = [w.name for w in workers if w.is_alive()]
        assert not alive, f"threads did not finish (deadlock?): {alive}"
        elapsed = time.monotonic() - start
    finally:
        faulthandler.cancel_dump_traceback_later()
    for w in workers:
        if w.error is not None:
            raise AssertionError(f"{w.name} failed: {w.error!r}") from w.error
    for load in loads:
        load.final_check(workers)
    total = lambda attr: sum((getattr(w, attr) for w in workers), collections.Counter())
    ops, walks, broken = total("ops"), total("walks"), total("broken")
    summary = {
        "threads": threads,
        "containers": sum(load.containers() for load in loads),
        "ops": sum(ops.values()),
        "walks": sum(walks.values()),
        "walks_interrupted": sum(broken.values()),
        "seconds": round(elapsed, 2),
        "by_type": {name: (ops[name], walks[name], broken[name]) for name in sorted(ops)},
    }
    print(f"stress: {summary}", file=out)
    return summary


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--threads", type=int, nargs="+", default=[8, 2])
    p.add_argument("--seconds", type=float, default=30.0)
    p.add_argument("--ops", type=int, default=2_000_000, help="operations per thread at most")
    p.add_argument("--seed", type=int, default=1)
    args = p.parse_args(argv)
    for n in args.threads:
        run(n, args.seconds, args.ops, args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
