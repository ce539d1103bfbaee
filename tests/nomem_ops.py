"""The operations of the memory-exhaustion tests: every method and slot of
every container type, each with the argument shapes that reach its distinct
paths.

Each operation has a setup (run with memory available), the call that runs
while allocations fail, and a check of what the containers hold afterwards:
what the error paths promise (unchanged for single-element and whole-store
operations, the applied prefix kept for the bulk updates of sets and maps,
all or nothing for the vector's extends and slice assignments), or the full
result on success.  An operation names the methods and slots it reaches
(`covers`); test_nomemory.py checks that these cover what the types' own
tables define, so a method added later fails there until it has an entry.
"""
import collections.abc
import gc
import operator
import pickle
import sys
from dataclasses import dataclass
from typing import Callable

from kinds import MAP, SET, UNORDERED_MAP, UNORDERED_SET, VECTOR, sample

# The complete table runs with a code dtype and the object dtype; these run
# the conversion-heavy operations only (wrapping narrow ints, rounding floats).
SET_DTYPES = ["int64", "object"]
SET_EXTRA_DTYPES = ["int16-wrap", "float32"]
MAP_DTYPES = [("int64", "int64"), ("int64", "object"), ("object", "int64"), ("object", "object")]
VECTOR_DTYPES = ["int64", "object"]
VECTOR_EXTRA_DTYPES = ["float32"]
EXTRA_OPS = {
    "construct[list]", "add[new]", "pop[nonempty]", "discard[present]", "clear", "copy", "repr", "iterate",
    "pickle.dumps", "pickle.loads", "==[same-layout]", "<=[builtin-set]", "iter_from[present]",
    *(f"update[{s}]" for s in ("list", "tuple", "iterator", "same-layout", "other-kind", "builtin-set")),
    *(f"{op}[{s}]" for op in "|&-^" for s in ("same-layout", "list")), *(f"{op}=[list]" for op in "|&-^"),
    "append", "insert[middle]", "extend[list]", "getitem[slice-step]", "setitem[slice-grow]",
    "delitem[slice-step]", "sort[plain]",
}


@dataclass(frozen=True)
class Op:
    name: str  # method or operation, then the argument shape in brackets
    kind: object
    dtype: str  # the dtype, or "key-value" for maps
    covers: tuple  # names in the type's, its iterator's or its views' tables
    setup: Callable  # () -> state dict
    run: Callable  # state -> result
    check: Callable  # (state, result or None, failed: bool) -> None

    @property
    def id(self):
        return f"{self.kind.name}-{self.dtype}-{self.name}"

    @property
    def base_name(self):
        return self.name.split("[")[0]


class Raised:
    """The error (not MemoryError) that a shape promises, as its result."""

    def __init__(self, exc):
        self.type = type(exc)

    def __repr__(self):
        return f"Raised({self.type.__name__})"


def raises(exc, fn, *args, **kw):
    try:
        return fn(*args, **kw)
    except MemoryError:
        raise
    except exc as e:
        return Raised(e)


def need(cond, what="unexpected result"):
    assert cond, what


def is_raised(r, exc):
    return isinstance(r, Raised) and r.type is exc


def _ordered(pairs):
    return sorted(pairs, key=lambda kv: (type(kv[0]).__name__, kv[0]))


class Back(tuple):
    """(i, container[, probe]): an element that refers to its container,
    ordered and hashed by i.  A tuple has no clear of its own, so the
    collector can break the cycle only with the container's."""

    __slots__ = ()

    def __hash__(self):
        return hash(self[0])

    def __eq__(self, other):
        return self[0] == other[0]

    def __lt__(self, other):
        return self[0] < other[0]


class Probe:
    """Held by a cycle and by the test: the cycle's reference goes when the
    collector clears it.  (A weak reference would not tell: the collector
    clears those to everything unreachable before it tries to clear.)"""


def own(items):
    """Copies of the strings among items: a container made of them holds
    their only references, so a reference it gives up too early frees them."""
    return [x[:1] + x[1:] if isinstance(x, str) else x for x in items]


def cycle_of(c, put):
    """The state of a gc-clear operation: the container c, holding through
    put(c, i, back) elements that refer to it, one with a probe."""
    probe = Probe()
    for i in range(30):
        put(c, i, Back((i, c, probe) if i == 7 else (i, c)))
    return {"c": c, "probe": probe}


def drop_and_collect(st):
    """The collector's clear slot, which has no way to report a failure: the
    container is left only in a cycle, and the cycle outliving the collection
    stands for the MemoryError (a clear that cannot reserve changes nothing)."""
    probe = st["probe"]
    held = sys.getrefcount(probe)
    del st["c"]
    gc.collect()
    if sys.getrefcount(probe) == held:
        raise MemoryError("the cycle outlived the collection")


def iterables(kind, other_kind, dtype, items):
    """Makers of items in the shapes that take distinct bulk paths."""
    return {
        "list": lambda: list(items),
        "tuple": lambda: tuple(items),
        "iterator": lambda: iter(list(items)),
        "same-layout": lambda: kind.make(dtype, items),
        "other-kind": lambda: other_kind.make(dtype, items),
    }


class Table:
    """Collects the operations of one kind and dtype, whose state keeps the
    container under test as st[key], made holding base; holds(c, want)
    checks a container's invariants and contents."""

    def __init__(self, kind, dtype, key, base, holds):
        self.kind, self.dtype, self.ops = kind, dtype, []
        self.key, self.base, self.holds = key, base, holds

    def add(self, name, covers, setup, run, check):
        self.ops.append(Op(name, self.kind, self.dtype, tuple(covers.split()), setup, run, check))

    def then(self, after=None, result=lambda r: True):
        """Unchanged on MemoryError; after (default: unchanged) and result(r)
        on success."""
        after = self.base if after is None else after

        def check(st, r, failed):
            self.holds(st[self.key], self.base if failed else after)
            need(failed or result(r), f"result {r!r}")

        return check

    def gives(self, want):
        """A new container holding want on success; the container under test
        unchanged either way."""

        def check(st, r, failed):
            self.holds(st[self.key], self.base)
            if not failed:
                self.holds(r, want)

        return check


# ---- sets ----

def set_ops(kind, dtype):
    K = kind
    # Enough elements that sorted stores split nodes and hashed ones grow.
    base = sample(dtype, 34)
    more = sample(dtype, 12, start=100)  # disjoint from base
    mixed = base[::3] + more  # overlaps base

    def fresh(**extra):
        return lambda: {"s": K.make(dtype, own(base)), **{k: v() for k, v in extra.items()}}

    def holds(c, items):
        K.check(c)
        got = K.contents(c)
        assert got == K.expect(items), f"{got!r} != {K.expect(items)!r}"

    def keep(st):
        holds(st["s"], base)

    t = Table(K, dtype, "s", base, holds)
    then, gives = t.then, t.gives

    def prefix(order_key="order"):
        def check(st, r, failed):
            K.check(st["s"])
            got = K.contents(st["s"])
            order = st[order_key]
            if not failed:
                assert got == K.expect(base + order)
                return
            for n in range(len(order) + 1):
                if got == K.expect(base + order[:n]):
                    return
            raise AssertionError(f"{got!r} is not {base!r} plus a prefix of {order!r}")

        return check

    other_kind = UNORDERED_SET if K is SET else SET
    sources = {**iterables(K, other_kind, dtype, mixed), "builtin-set": lambda: set(mixed)}

    def with_source(make):
        def setup():
            st = fresh()()
            src = make()
            # The order in which an update meets the elements.
            st["order"] = list(mixed) if isinstance(src, collections.abc.Iterator) else list(src)
            st["src"] = src
            return st

        return setup

    for shape in ("list", "iterator", "same-layout", "other-kind"):
        t.add(f"construct[{shape}]", "__init__", lambda make=sources[shape]: {"src": make()},
              lambda st: K.cls(dtype, st["src"]), lambda st, r, failed: failed or holds(r, mixed))
    t.add("construct[empty]", "__init__", dict, lambda st: K.cls(dtype), lambda st, r, failed: failed or holds(r, []))
    for shape, make in sources.items():
        t.add(f"update[{shape}]", "update", with_source(make), lambda st: st["s"].update(st["src"]), prefix())

    def two_sources():
        st = fresh()()
        st["a"], st["b"] = list(more[:6]), K.make(dtype, more[6:])
        st["order"] = list(more[:6]) + list(st["b"])
        return st

    t.add("update[two-args]", "update", two_sources, lambda st: st["s"].update(st["a"], st["b"]), prefix())
    t.add("add[new]", "add", fresh(), lambda st: st["s"].add(more[0]), then(base + more[:1]))
    t.add("add[present]", "add", fresh(), lambda st: st["s"].add(base[3]), then(base))
    without5 = [x for x in base if x != base[5]]
    t.add("discard[present]", "discard", fresh(), lambda st: st["s"].discard(base[5]), then(without5))
    t.add("discard[absent]", "discard", fresh(), lambda st: st["s"].discard(more[0]), then(base))
    t.add("remove[present]", "remove", fresh(), lambda st: st["s"].remove(base[5]), then(without5))
    t.add("remove[absent]", "remove", fresh(), lambda st: raises(KeyError, st["s"].remove, more[0]),
          then(base, lambda r: is_raised(r, KeyError)))

    def check_pop(st, r, failed):
        K.check(st["s"])
        if failed:
            holds(st["s"], base)
        else:
            holds(st["s"], [x for x in base if x != r])
            need(r in base)

    t.add("pop[nonempty]", "pop", fresh(), lambda st: st["s"].pop(), check_pop)
    t.add("pop[empty]", "pop", lambda: {"s": K.make(dtype)}, lambda st: raises(KeyError, st["s"].pop),
          lambda st, r, failed: (holds(st["s"], []), need(failed or is_raised(r, KeyError))))
    t.add("clear", "clear", fresh(), lambda st: st["s"].clear(), then([]))
    t.add("copy", "copy", fresh(), lambda st: st["s"].copy(), gives(base))
    t.add("repr", "__repr__", fresh(want=lambda: repr(K.make(dtype, base))), lambda st: repr(st["s"]),
          lambda st, r, failed: (keep(st), need(failed or r == st["want"])))
    t.add("dtype", "dtype", fresh(), lambda st: st["s"].dtype, then(base, lambda r: isinstance(r, str)))
    t.add("class_getitem", "__class_getitem__", dict, lambda st: K.cls[int],
          lambda st, r, failed: need(failed or r.__origin__ is K.cls))
    t.add("len", "__len__", fresh(), lambda st: len(st["s"]), then(base, lambda r: r == len(base)))
    # Another type is absent for the codes (a conversion that fails).
    probes = [("present", base[7], True), ("absent", more[1], False)] + [("other-type", (), False)] * (dtype != "object")
    for shape, x, want in probes:
        t.add(f"contains[{shape}]", "__contains__", fresh(), lambda st, x=x: x in st["s"],
              then(base, lambda r, want=want: r is want))
    t.add("iterate", "__iter__ iter.__iter__ iter.__next__", fresh(), lambda st: list(st["s"]),
          then(base, lambda r: K.expect(r) == K.expect(base) and len(r) == len(base)))
    for shape, make, want in (("same-layout", lambda: K.make(dtype, more), True), ("list", lambda: list(mixed), False),
                              ("builtin-set", lambda: set(more), True)):
        t.add(f"isdisjoint[{shape}]", "isdisjoint", fresh(o=make), lambda st: st["s"].isdisjoint(st["o"]),
              then(base, lambda r, want=want: r is want))
    t.add("pickle.dumps", "__reduce__", fresh(), lambda st: pickle.dumps(st["s"]),
          then(base, lambda r: K.contents(pickle.loads(r)) == K.expect(base)))
    t.add("pickle.loads", "__reduce__ __init__", lambda: {"s": K.make(dtype, base),
                                                          "blob": pickle.dumps(K.make(dtype, base))},
          lambda st: pickle.loads(st["blob"]), gives(base))

    # Comparisons: with the same layout, the other kind, built-in sets and a
    # list (which no set ordering accepts).
    cmp_shapes = [
        ("==", "same-layout", lambda: K.make(dtype, base), lambda a, b: a == b, True),
        ("==", "builtin-set", lambda: set(base), lambda a, b: a == b, True),
        ("==", "other-kind", lambda: other_kind.make(dtype, base), lambda a, b: a == b, True),
        ("==", "list", lambda: list(base), lambda a, b: a == b, False),
        ("!=", "builtin-set", lambda: set(mixed), lambda a, b: a != b, True),
        ("<", "same-layout", lambda: K.make(dtype, base + more), lambda a, b: a < b, True),
        ("<=", "builtin-set", lambda: set(base + more), lambda a, b: a <= b, True),
        (">", "other-kind", lambda: other_kind.make(dtype, base[1:]), lambda a, b: a > b, True),
        (">=", "builtin-set", lambda: set(mixed), lambda a, b: a >= b, False),
        ("<", "list", lambda: list(base), lambda a, b: raises(TypeError, lambda: a < b), Raised),
    ]
    names = {"==": "__eq__", "!=": "__ne__", "<": "__lt__", "<=": "__le__", ">": "__gt__", ">=": "__ge__"}
    for sym, shape, make, apply, want in cmp_shapes:
        t.add(f"{sym}[{shape}]", names[sym], fresh(o=make), lambda st, apply=apply: apply(st["s"], st["o"]),
              then(base, lambda r, want=want: isinstance(r, Raised) if want is Raised else r is want))

    def minus(a, b):
        return [x for x in a if x not in b]

    algebra = {
        "|": ("__or__", "__ror__", lambda a, b: a | b, lambda a, b: a + b),
        "&": ("__and__", "__rand__", lambda a, b: a & b, lambda a, b: [x for x in a if x in b]),
        "-": ("__sub__", "__rsub__", lambda a, b: a - b, minus),
        "^": ("__xor__", "__rxor__", lambda a, b: a ^ b, lambda a, b: minus(a, b) + minus(b, a)),
    }
    others = {"same-layout": lambda: K.make(dtype, mixed), "list": lambda: list(mixed),
              "builtin-set": lambda: set(mixed)}
    for sym, (name, rname, apply, model) in algebra.items():
        for o_name, make_o in others.items():
            t.add(f"{sym}[{o_name}]", name, fresh(o=make_o), lambda st, apply=apply: apply(st["s"], st["o"]),
                  gives(model(base, mixed)))
        # A list on the left: the reflected slot.
        t.add(f"{sym}[reflected-list]", rname, fresh(o=lambda: list(mixed)),
              lambda st, apply=apply: apply(st["o"], st["s"]), gives(model(mixed, base)))

    inplace = {
        "|=": ("__ior__", lambda a, b: a.__ior__(b), lambda a, b: a + b),
        "-=": ("__isub__", lambda a, b: a.__isub__(b), minus),
        "&=": ("__iand__", lambda a, b: a.__iand__(b), lambda a, b: [x for x in a if x in b]),
        "^=": ("__ixor__", lambda a, b: a.__ixor__(b), lambda a, b: minus(a, b) + minus(b, a)),
    }
    for sym, (name, apply, model) in inplace.items():
        def check(st, r, failed, model=model, sym=sym):
            K.check(st["s"])
            got = K.contents(st["s"])
            want = K.expect(model(base, mixed))
            if not failed:
                assert got == want and r is st["s"]
                return
            # Element by element: what was done before the failure stays.
            if sym == "|=":
                assert any(got == K.expect(base + mixed[:n]) for n in range(len(mixed) + 1)), got
            elif sym == "^=":
                assert set(map(repr, got)) <= set(map(repr, K.expect(base + mixed)))
            else:  # only removals: between the result and the original
                assert set(map(repr, want)) <= set(map(repr, got)) <= set(map(repr, K.expect(base)))

        for o_name in ("list", "same-layout"):
            t.add(f"{sym}[{o_name}]", name, fresh(o=others[o_name]), lambda st, apply=apply: apply(st["s"], st["o"]),
                  check)

    if K.ordered:
        walks = [
            ("reversed", "__reversed__", lambda s: list(reversed(s)), base[::-1]),
            ("iter", "iter", lambda s: list(s.iter()), base),
            ("iter_desc", "iter_desc", lambda s: list(s.iter_desc()), base[::-1]),
            ("iter_from[present]", "iter_from", lambda s: list(s.iter_from(base[10])), base[10:]),
            ("iter_from[beyond]", "iter_from", lambda s: list(s.iter_from(more[-1])), []),
            ("iter_from_desc[present]", "iter_from_desc", lambda s: list(s.iter_from_desc(base[20])), base[20::-1]),
            ("iter_from_desc[below]", "iter_from_desc", lambda s: list(s.iter_from_desc(base[0])), base[:1]),
            ("find[present]", "find", lambda s: s.find(base[4]), base[4]),
            ("find[absent]", "find", lambda s: s.find(more[4]), None),
        ]
        for name, covers, walk, want in walks:
            t.add(name, covers, fresh(), lambda st, walk=walk: walk(st["s"]), then(base, lambda r, want=want: r == want))
    if dtype == "object":
        # The collector's clear of a set in a cycle: its elements refer to it.
        def cycle():
            return cycle_of(K.cls("object"), lambda s, i, back: s.add(back))

        t.add("gc-clear[cycle]", "tp_clear", cycle, drop_and_collect, lambda st, r, failed: None)
    return t.ops


# ---- maps ----

def map_ops(kind, kd, vd):
    K = kind
    keys, vals = sample(kd, 30), sample(vd, 30, start=500)
    mkeys, mvals = sample(kd, 20, start=100), sample(vd, 20, start=700)  # keys disjoint from keys
    base = dict(zip(keys, vals))
    # The update sources: new keys, and present keys with new values.
    more = list(zip(mkeys, mvals)) + list(zip(keys[::4], mvals[:8]))
    other_kind = UNORDERED_MAP if K is MAP else MAP
    present, absent = keys[3], mkeys[0]

    def mk(kind_=K, items=base):
        pairs = dict(items).items()
        return kind_.make(kd, list(zip(own(k for k, _ in pairs), own(v for _, v in pairs))), value_dtype=vd)

    def fresh(**extra):
        return lambda: {"m": mk(), **{k: v() for k, v in extra.items()}}

    def holds(c, d):
        K.check(c)
        got = K.contents(c)
        want = _ordered(d.items())
        assert got == want, f"{got!r} != {want!r}"

    t = Table(K, f"{kd}-{vd}", "m", base, holds)
    then, gives = t.then, t.gives

    def without(k):
        return {x: v for x, v in base.items() if x != k}

    def prefix(st, r, failed):
        K.check(st["m"])
        got = K.contents(st["m"])
        order = st["order"]
        if not failed:
            assert got == _ordered({**base, **dict(order)}.items())
            return
        for n in range(len(order) + 1):
            if got == _ordered({**base, **dict(order[:n])}.items()):
                return
        raise AssertionError(f"{got!r} is not {base!r} updated with a prefix of {order!r}")

    class PairMapping(collections.abc.Mapping):
        """A mapping that is not a dict: keys() and item access."""

        def __init__(self, pairs):
            self.d = dict(pairs)

        def __getitem__(self, k):
            return self.d[k]

        def __iter__(self):
            return iter(self.d)

        def __len__(self):
            return len(self.d)

    sources = {
        "dict": lambda: dict(more),
        "list": lambda: list(more),
        "tuple": lambda: tuple(more),
        "iterator": lambda: iter(list(more)),
        "same-layout": lambda: mk(K, more),
        "other-kind": lambda: mk(other_kind, more),
        "mapping": lambda: PairMapping(more),
    }

    def with_source(make):
        def setup():
            st = fresh()()
            src = make()
            if isinstance(src, collections.abc.Iterator):
                st["order"] = list(more)
            elif isinstance(src, collections.abc.Mapping):
                st["order"] = [(k, src[k]) for k in src]
            else:
                st["order"] = list(src)
            st["src"] = src
            return st

        return setup

    for shape in ("list", "dict", "iterator", "same-layout"):
        t.add(f"construct[{shape}]", "__init__", lambda make=sources[shape]: {"src": make()},
              lambda st: K.cls(kd, vd, st["src"]), lambda st, r, failed: failed or holds(r, dict(more)))
    t.add("construct[empty]", "__init__", dict, lambda st: K.cls(kd, vd), lambda st, r, failed: failed or holds(r, {}))
    for shape, make in sources.items():
        t.add(f"update[{shape}]", "update", with_source(make), lambda st: st["m"].update(st["src"]), prefix)
    if kd == "object":
        kw = {f"kw{i}": v for i, v in enumerate(mvals)}

        def kw_setup():
            st = fresh()()
            st["order"] = list(kw.items())
            return st

        t.add("update[kwargs]", "update", kw_setup, lambda st: st["m"].update(**kw), prefix)

    t.add("setitem[new]", "__setitem__", fresh(), lambda st: st["m"].__setitem__(absent, mvals[0]),
          then(base | {absent: mvals[0]}))
    t.add("setitem[present]", "__setitem__", fresh(), lambda st: st["m"].__setitem__(present, mvals[1]),
          then(base | {present: mvals[1]}))
    t.add("getitem[present]", "__getitem__", fresh(), lambda st: st["m"][present], then(result=lambda r: r == base[present]))
    t.add("getitem[absent]", "__getitem__", fresh(), lambda st: raises(KeyError, lambda: st["m"][absent]),
          then(result=lambda r: is_raised(r, KeyError)))
    t.add("delitem[present]", "__delitem__", fresh(), lambda st: st["m"].__delitem__(present), then(without(present)))
    t.add("delitem[absent]", "__delitem__", fresh(), lambda st: raises(KeyError, st["m"].__delitem__, absent),
          then(result=lambda r: is_raised(r, KeyError)))
    probes = [("present", present, True), ("absent", absent, False)] + [("other-type", (), False)] * (kd != "object")
    for shape, x, want in probes:
        t.add(f"contains[{shape}]", "__contains__", fresh(), lambda st, x=x: x in st["m"],
              then(result=lambda r, want=want: r is want))
    t.add("len", "__len__", fresh(), lambda st: len(st["m"]), then(result=lambda r: r == len(base)))
    t.add("get[present]", "get", fresh(), lambda st: st["m"].get(present), then(result=lambda r: r == base[present]))
    t.add("get[absent]", "get", fresh(), lambda st: st["m"].get(absent), then(result=lambda r: r is None))
    t.add("get[absent-default]", "get", fresh(), lambda st: st["m"].get(absent, mvals[2]),
          then(result=lambda r: r == mvals[2]))
    t.add("pop[present]", "pop", fresh(), lambda st: st["m"].pop(present),
          then(without(present), lambda r: r == base[present]))
    t.add("pop[present-default]", "pop", fresh(), lambda st: st["m"].pop(present, mvals[2]),
          then(without(present), lambda r: r == base[present]))
    t.add("pop[absent-default]", "pop", fresh(), lambda st: st["m"].pop(absent, mvals[2]),
          then(result=lambda r: r == mvals[2]))
    t.add("pop[absent]", "pop", fresh(), lambda st: raises(KeyError, st["m"].pop, absent),
          then(result=lambda r: is_raised(r, KeyError)))

    def check_popitem(st, r, failed):
        if failed:
            holds(st["m"], base)
        else:
            k, v = r
            need(base[k] == v)
            holds(st["m"], without(k))

    t.add("popitem[nonempty]", "popitem", fresh(), lambda st: st["m"].popitem(), check_popitem)
    t.add("popitem[empty]", "popitem", lambda: {"m": mk(items={})}, lambda st: raises(KeyError, st["m"].popitem),
          lambda st, r, failed: (holds(st["m"], {}), need(failed or is_raised(r, KeyError))))
    t.add("setdefault[present]", "setdefault", fresh(), lambda st: st["m"].setdefault(present, mvals[3]),
          then(result=lambda r: r == base[present]))

    def inserted(default):
        """Handing out the value can fail after the insertion, which stays."""

        def check(st, r, failed):
            after = base | {absent: default}
            if failed and len(st["m"]) == len(after):
                holds(st["m"], after)
            else:
                then(after, lambda r: r == default)(st, r, failed)

        return check

    t.add("setdefault[absent-default]", "setdefault", fresh(), lambda st: st["m"].setdefault(absent, mvals[3]),
          inserted(mvals[3]))
    if vd == "object":
        t.add("setdefault[absent-none]", "setdefault", fresh(), lambda st: st["m"].setdefault(absent), inserted(None))
    else:
        t.add("setdefault[absent-none]", "setdefault", fresh(), lambda st: raises(TypeError, st["m"].setdefault, absent),
              then(result=lambda r: is_raised(r, TypeError)))
    t.add("clear", "clear", fresh(), lambda st: st["m"].clear(), then({}))
    t.add("copy", "copy", fresh(), lambda st: st["m"].copy(), gives(base))
    t.add("repr", "__repr__", fresh(want=lambda: repr(mk())), lambda st: repr(st["m"]),
          lambda st, r, failed: (holds(st["m"], base), need(failed or r == st["want"])))
    t.add("key_type", "key_type", fresh(), lambda st: st["m"].key_type, then(result=lambda r: isinstance(r, str)))
    t.add("value_type", "value_type", fresh(), lambda st: st["m"].value_type, then(result=lambda r: isinstance(r, str)))
    t.add("class_getitem", "__class_getitem__", dict, lambda st: K.cls[int, str],
          lambda st, r, failed: need(failed or r.__origin__ is K.cls))
    in_order = list(base) if not K.ordered else sorted(base)

    def same_keys(r):
        return sorted(r, key=str) == sorted(base, key=str) and len(r) == len(base)

    t.add("iterate", "__iter__ iter.__iter__ iter.__next__", fresh(), lambda st: list(st["m"]), then(result=same_keys))
    t.add("keys[iterate]", "keys keys.__iter__", fresh(), lambda st: list(st["m"].keys()), then(result=same_keys))
    t.add("views[len]", "keys.__len__ values.__len__ items.__len__", fresh(),
          lambda st: (len(st["m"].keys()), len(st["m"].values()), len(st["m"].items())),
          then(result=lambda r: r == (30, 30, 30)))
    t.add("keys[contains]", "keys keys.__contains__", fresh(), lambda st: present in st["m"].keys(),
          then(result=lambda r: r is True))
    t.add("keys[&-builtin-set]", "keys keys.__and__", fresh(), lambda st: st["m"].keys() & {present, absent},
          then(result=lambda r: r == {present}))
    t.add("keys[isdisjoint]", "keys keys.isdisjoint", fresh(), lambda st: st["m"].keys().isdisjoint([absent]),
          then(result=lambda r: r is True))
    t.add("keys[==-builtin-set]", "keys keys.__eq__", fresh(), lambda st: st["m"].keys() == set(base),
          then(result=lambda r: r is True))
    t.add("values[iterate]", "values values.__iter__", fresh(), lambda st: list(st["m"].values()),
          then(result=lambda r: sorted(r, key=str) == sorted(base.values(), key=str)))
    t.add("values[contains]", "values values.__contains__", fresh(), lambda st: vals[5] in st["m"].values(),
          then(result=lambda r: r is True))
    t.add("items[iterate]", "items items.__iter__", fresh(), lambda st: list(st["m"].items()),
          then(result=lambda r: _ordered(r) == _ordered(base.items())))
    t.add("items[contains]", "items items.__contains__", fresh(), lambda st: (present, base[present]) in st["m"].items(),
          then(result=lambda r: r is True))
    t.add("items[--list]", "items items.__sub__", fresh(), lambda st: st["m"].items() - list(base.items())[1:],
          then(result=lambda r: r == set(list(base.items())[:1])))
    if K.ordered:
        walks = [
            ("reversed", "__reversed__", lambda m: list(reversed(m)), in_order[::-1]),
            ("iteritems", "iteritems", lambda m: list(m.iteritems()), [(k, base[k]) for k in in_order]),
            ("items_desc", "items_desc", lambda m: list(m.items_desc()), [(k, base[k]) for k in in_order[::-1]]),
            ("items_from[present]", "items_from", lambda m: list(m.items_from(in_order[10])),
             [(k, base[k]) for k in in_order[10:]]),
            ("items_from[beyond]", "items_from", lambda m: list(m.items_from(max(mkeys))), []),
            ("items_from_desc[present]", "items_from_desc", lambda m: list(m.items_from_desc(in_order[20])),
             [(k, base[k]) for k in in_order[20::-1]]),
            ("items_from_desc[below]", "items_from_desc", lambda m: list(m.items_from_desc(in_order[0])),
             [(in_order[0], base[in_order[0]])]),
        ]
        for name, covers, walk, want in walks:
            t.add(name, covers, fresh(), lambda st, walk=walk: walk(st["m"]), then(result=lambda r, want=want: r == want))

    cmp_shapes = [
        ("==", "same-layout", lambda: mk(), lambda a, b: a == b, True),
        ("==", "dict", lambda: dict(base), lambda a, b: a == b, True),
        ("==", "other-kind", lambda: mk(other_kind), lambda a, b: a == b, True),
        ("==", "unequal-dict", lambda: base | {present: mvals[4]}, lambda a, b: a == b, False),
        ("!=", "dict", lambda: dict(base), lambda a, b: a != b, False),
        ("!=", "same-layout", lambda: mk(items=more), lambda a, b: a != b, True),
    ]
    # Maps are not ordered: both sides decline, and the interpreter raises.
    for sym, fn in (("<", operator.lt), ("<=", operator.le), (">", operator.gt), (">=", operator.ge)):
        cmp_shapes.append((sym, "same-layout", lambda: mk(), lambda a, b, fn=fn: raises(TypeError, fn, a, b), Raised))
    names = {"==": "__eq__", "!=": "__ne__", "<": "__lt__", "<=": "__le__", ">": "__gt__", ">=": "__ge__"}
    for sym, shape, make, apply, want in cmp_shapes:
        t.add(f"{sym}[{shape}]", names[sym], fresh(o=make), lambda st, apply=apply: apply(st["m"], st["o"]),
              then(result=lambda r, want=want: isinstance(r, Raised) if want is Raised else r is want))
    t.add("pickle.dumps", "__reduce__", fresh(), lambda st: pickle.dumps(st["m"]),
          then(result=lambda r: K.contents(pickle.loads(r)) == _ordered(base.items())))
    t.add("pickle.loads", "__reduce__ __init__", fresh(blob=lambda: pickle.dumps(mk())),
          lambda st: pickle.loads(st["blob"]), gives(base))
    if "object" in (kd, vd):
        def put(m, i, back):
            if vd == "object":
                m[own(keys[i:i + 1])[0]] = back
            else:
                m[back] = vals[i]

        def cycle():
            return cycle_of(K.cls(kd, vd), put)

        t.add("gc-clear[cycle]", "tp_clear", cycle, drop_and_collect, lambda st, r, failed: None)
    return t.ops


# ---- the vector ----

def vector_ops(kind, dtype):
    K = kind
    base = sample(dtype, 40)
    more = sample(dtype, 12, start=100)

    def fresh(**extra):
        return lambda: {"v": K.make(dtype, own(base)), **{k: v() for k, v in extra.items()}}

    def holds(c, items):
        got = list(c)
        assert len(c) == len(got) and got == list(items), f"{got!r} != {list(items)!r}"

    # Every change is all or nothing: unchanged on MemoryError.
    t = Table(K, dtype, "v", base, holds)
    then, gives = t.then, t.gives

    def edit(fn):
        """What base becomes after fn(list)."""
        x = list(base)
        fn(x)
        return x

    sources = iterables(K, SET, dtype, more)
    for shape, make in sources.items():
        t.add(f"construct[{shape}]", "__init__", lambda make=make: {"src": make()},
              lambda st: K.cls(dtype, st["src"]), lambda st, r, failed: failed or holds(r, more))
        t.add(f"extend[{shape}]", "extend", fresh(src=make), lambda st: st["v"].extend(st["src"]), then(base + more))
    t.add("construct[empty]", "__init__", dict, lambda st: K.cls(dtype), lambda st, r, failed: failed or holds(r, []))
    t.add("extend[self]", "extend", fresh(), lambda st: st["v"].extend(st["v"]), then(base + base))
    t.add("+=[list]", "__iadd__", fresh(src=lambda: list(more)), lambda st: st["v"].__iadd__(st["src"]),
          then(base + more, lambda r: r is not None))
    t.add("+=[same-layout]", "__iadd__", fresh(src=lambda: K.make(dtype, more)), lambda st: st["v"].__iadd__(st["src"]),
          then(base + more, lambda r: r is not None))
    t.add("append", "append", fresh(), lambda st: st["v"].append(more[0]), then(base + more[:1]))
    for shape, i in (("middle", 3), ("front", 0), ("past-end", 99), ("negative", -2)):
        t.add(f"insert[{shape}]", "insert", fresh(), lambda st, i=i: st["v"].insert(i, more[0]),
              then(edit(lambda x, i=i: x.insert(i, more[0]))))
    t.add("pop[last]", "pop", fresh(), lambda st: st["v"].pop(), then(base[:-1], lambda r: r == base[-1]))
    t.add("pop[index]", "pop", fresh(), lambda st: st["v"].pop(5), then(base[:5] + base[6:], lambda r: r == base[5]))
    t.add("pop[empty]", "pop", lambda: {"v": K.make(dtype)}, lambda st: raises(IndexError, st["v"].pop),
          lambda st, r, failed: (holds(st["v"], []), need(failed or is_raised(r, IndexError))))
    t.add("remove[present]", "remove", fresh(), lambda st: st["v"].remove(base[7]), then(base[:7] + base[8:]))
    t.add("remove[absent]", "remove", fresh(), lambda st: raises(ValueError, st["v"].remove, more[0]),
          then(result=lambda r: is_raised(r, ValueError)))
    t.add("index[present]", "index", fresh(), lambda st: st["v"].index(base[9]), then(result=lambda r: r == 9))
    t.add("index[bounds]", "index", fresh(), lambda st: st["v"].index(base[9], 2, -3), then(result=lambda r: r == 9))
    t.add("index[absent]", "index", fresh(), lambda st: raises(ValueError, st["v"].index, more[0]),
          then(result=lambda r: is_raised(r, ValueError)))
    t.add("count", "count", fresh(), lambda st: st["v"].count(base[2]), then(result=lambda r: r == 1))
    t.add("reverse", "reverse", fresh(), lambda st: st["v"].reverse(), then(base[::-1]))
    rev = base[::-1]
    for shape, kw, src, want in (("plain", {}, rev, base), ("reverse", {"reverse": True}, base, rev)):
        t.add(f"sort[{shape}]", "sort", lambda src=src: {"v": K.make(dtype, src)},
              lambda st, kw=kw: st["v"].sort(**kw),
              lambda st, r, failed, src=src, want=want: holds(st["v"], src if failed else want))
    t.add("clear", "clear", fresh(), lambda st: st["v"].clear(), then([]))
    t.add("copy", "copy", fresh(), lambda st: st["v"].copy(), gives(base))
    t.add("repr", "__repr__", fresh(want=lambda: repr(K.make(dtype, base))), lambda st: repr(st["v"]),
          lambda st, r, failed: (holds(st["v"], base), need(failed or r == st["want"])))
    t.add("dtype", "dtype", fresh(), lambda st: st["v"].dtype, then(result=lambda r: isinstance(r, str)))
    t.add("class_getitem", "__class_getitem__", dict, lambda st: K.cls[int],
          lambda st, r, failed: need(failed or r.__origin__ is K.cls))
    t.add("len", "__len__", fresh(), lambda st: len(st["v"]), then(result=lambda r: r == len(base)))
    t.add("contains[present]", "__contains__", fresh(), lambda st: base[6] in st["v"], then(result=lambda r: r is True))
    t.add("contains[absent]", "__contains__", fresh(), lambda st: more[6] in st["v"], then(result=lambda r: r is False))
    t.add("iterate", "__iter__ iter.__iter__ iter.__next__", fresh(), lambda st: list(st["v"]),
          then(result=lambda r: r == base))
    t.add("reversed", "__reversed__", fresh(), lambda st: list(reversed(st["v"])), then(result=lambda r: r == rev))

    reads = {
        "index": 5, "negative": -3, "slice": slice(2, 30), "slice-step": slice(2, 30, 3),
        "slice-negative-step": slice(None, None, -2), "slice-empty": slice(30, 2),
    }
    for shape, key in reads.items():
        want = base[key]
        t.add(f"getitem[{shape}]", "__getitem__", fresh(), lambda st, key=key: st["v"][key],
              then(result=lambda r, want=want: (list(r) if isinstance(want, list) else r) == want))
    t.add("getitem[out-of-range]", "__getitem__", fresh(), lambda st: raises(IndexError, lambda: st["v"][99]),
          then(result=lambda r: is_raised(r, IndexError)))
    writes = {
        "index": (7, lambda: more[0]),
        "slice-grow": (slice(2, 5), lambda: list(more)),
        "slice-shrink": (slice(2, 30), lambda: list(more[:3])),
        "slice-iterator": (slice(2, 5), lambda: iter(list(more))),
        "slice-same-layout": (slice(2, 5), lambda: K.make(dtype, more)),
        "slice-step": (slice(1, 30, 3), lambda: list(more[:10])),
        "slice-negative-step": (slice(None, 20, -2), lambda: list(more[:10])),
    }
    for shape, (key, make) in writes.items():
        want = edit(lambda x, key=key, make=make: x.__setitem__(key, list(make()) if isinstance(key, slice) else make()))
        t.add(f"setitem[{shape}]", "__setitem__", fresh(src=make), lambda st, key=key: st["v"].__setitem__(key, st["src"]),
              then(want))
    t.add("setitem[slice-self]", "__setitem__", fresh(), lambda st: st["v"].__setitem__(slice(2, 5), st["v"]),
          then(base[:2] + base + base[5:]))
    for shape, key in (("index", 4), ("negative", -1), ("slice", slice(3, 30)), ("slice-step", slice(1, 30, 2)),
                       ("slice-negative-step", slice(None, None, -3))):
        t.add(f"delitem[{shape}]", "__delitem__", fresh(), lambda st, key=key: st["v"].__delitem__(key),
              then(edit(lambda x, key=key: x.__delitem__(key))))

    cmp_shapes = [
        ("==", "same-layout", lambda: K.make(dtype, base), lambda a, b: a == b, True),
        ("==", "list", lambda: list(base), lambda a, b: a == b, True),
        ("!=", "list", lambda: base[:-1] + more[:1], lambda a, b: a != b, True),
        ("<", "same-layout", lambda: K.make(dtype, base + more[:1]), lambda a, b: a < b, True),
        ("<=", "list", lambda: list(base), lambda a, b: a <= b, True),
        (">", "list", lambda: base[:-1], lambda a, b: a > b, True),
        (">=", "same-layout", lambda: K.make(dtype, base[:5] + more), lambda a, b: a >= b, False),
    ]
    names = {"==": "__eq__", "!=": "__ne__", "<": "__lt__", "<=": "__le__", ">": "__gt__", ">=": "__ge__"}
    for sym, shape, make, apply, want in cmp_shapes:
        t.add(f"{sym}[{shape}]", names[sym], fresh(o=make), lambda st, apply=apply: apply(st["v"], st["o"]),
              then(result=lambda r, want=want: r is want))
    t.add("pickle.dumps", "__reduce__", fresh(), lambda st: pickle.dumps(st["v"]),
          then(result=lambda r: list(pickle.loads(r)) == base))
    t.add("pickle.loads", "__reduce__ __init__", fresh(blob=lambda: pickle.dumps(K.make(dtype, base))),
          lambda st: pickle.loads(st["blob"]), gives(base))
    if dtype == "object":
        def cycle():
            return cycle_of(K.make(dtype, own(base)), lambda v, i, back: v.append(back))

        t.add("gc-clear[cycle]", "tp_clear", cycle, drop_and_collect, lambda st, r, failed: None)
    return t.ops


def _extra(ops):
    """The operations that the extra dtypes run."""
    return [op for op in ops if op.name in EXTRA_OPS]


def all_ops():
    ops = []
    for kind in (SET, UNORDERED_SET):
        for dtype in SET_DTYPES:
            ops += set_ops(kind, dtype)
        for dtype in SET_EXTRA_DTYPES:
            ops += _extra(set_ops(kind, dtype))
    for kind in (MAP, UNORDERED_MAP):
        for kd, vd in MAP_DTYPES:
            ops += map_ops(kind, kd, vd)
    for dtype in VECTOR_DTYPES:
        ops += vector_ops(VECTOR, dtype)
    for dtype in VECTOR_EXTRA_DTYPES:
        ops += _extra(vector_ops(VECTOR, dtype))
    return ops


_ALL = all_ops()
OPS = {op.id: op for op in _ALL}
assert len(OPS) == len(_ALL), "operation ids must be unique"
del _ALL
