"""Hostile input over every kind: callbacks that misbehave or reach back,
every method of every type with wrong arguments and on an uninitialised
object, odd dtype strings, int-likes, numpy scalars, finalisers that
resurrect, and crafted pickles.  Each gives its Python error and leaves the
container consistent (kinds.Kind.check)."""
import copy
import functools
import gc
import operator
import pickle
import pickletools
import random
import types
import weakref

import pytest

from kinds import KINDS, MAP, VECTOR, kind_dtype_params, kind_of, kind_param, kind_params, kinds_of
from quimbel.collections.vyx import _vyx
from support import ALREADY, NOT_INIT, REENTRANT, Key, assert_no_leak, counts_own_refs, exact

ALL = kind_params()


@pytest.fixture
def hook():
    # conftest unhooks the key after the test.
    def set_hook(fn):
        Key.hook = fn

    return set_hook


# ---- callbacks ----

@pytest.mark.parametrize("kind", ALL)
def test_callback_may_change_another_container(kind, hook):
    c = kind.make("object", [Key(i) for i in range(20)])
    other = kind.make("int64")
    hook(lambda k: kind.add(other, len(other)))
    kind.add(c, Key(100))
    kind.discard(c, Key(3))
    hook(None)
    kind.check(c)
    kind.check(other)
    assert len(c) == 20 and Key(100) in c and Key(3) not in c
    assert len(other) > 0 and sorted(other) == list(range(len(other)))


# The operations that lock two containers of one layout, per family.
TWO_CONTAINER_OPS = {
    "set": {"merge": (lambda a, b: a.update(b), "ab"), "equals": (lambda a, b: a == b, "ab"),
            "union": (lambda a, b: a | b, "b")},  # a copy of a is merged with b
    "map": {"merge": (lambda a, b: a.update(b), "ab"), "equals": (lambda a, b: a == b, "ab")},
    # A vector merge copies references without comparing them.
    "vector": {"equals": (lambda a, b: a == b, "ab")},
}


@pytest.mark.parametrize("kind,op", [kind_param(k, op) for k in KINDS for op in TWO_CONTAINER_OPS[k.family]])
def test_callback_reaching_a_container_locked_by_a_two_container_operation(kind, op, hook):
    call, locked = TWO_CONTAINER_OPS[kind.family][op]
    # Both containers are locked: a callback that reaches either of them
    # gets the reentrancy error, whichever was locked first.
    for target in locked:
        a = kind.make("object", [Key(i) for i in range(0, 40, 2)])
        b = kind.make("object", [Key(i) for i in range(0, 40, 2)])  # equal to a: every element is compared
        before = [k.v for k in a], [k.v for k in b]
        reached = {"a": a, "b": b}[target]
        hook(lambda k: len(reached))
        with pytest.raises(RuntimeError, match=exact(REENTRANT)):
            call(a, b)
        hook(None)
        kind.check(a)
        kind.check(b)
        assert [k.v for k in b] == before[1]
        # A merge keeps what it inserted before the failure.
        assert set(before[0]) <= {k.v for k in a} <= set(before[0]) | set(before[1])


class Chaos:
    """Orders and compares at random."""

    rng = random.Random(7)

    def __lt__(self, other):
        return Chaos.rng.random() < 0.5

    def __eq__(self, other):
        return Chaos.rng.random() < 0.1

    __hash__ = object.__hash__


@pytest.mark.parametrize("kind", [kind_param(k) for k in KINDS if k.ordered])
def test_random_order_never_breaks_a_sorted_object_container(kind):
    # "<" answering at random: the tree may hold elements out of order, or
    # one object twice (each holding its own reference), but every
    # operation returns and no reference is lost or leaked.
    Chaos.rng.seed(7)
    objs = [Chaos() for _ in range(600)]
    refs = [weakref.ref(o) for o in objs]
    s = kind.make("object")
    for o in objs:
        kind.add(s, o)
    from_ = s.iter_from if kind.family == "set" else s.items_from
    from_desc = s.iter_from_desc if kind.family == "set" else s.items_from_desc
    for o in objs[::3]:
        kind.discard(s, o)
        _ = o in s
        if kind.family == "set":
            s.find(o)
        else:
            s.get(o)
    t = s.copy()
    t.update(s, objs[:50]) if kind.family == "set" else t.update(s)
    for c in (s, t):
        walk = list(c)
        assert len(walk) == len(c)
        assert all(type(x) is Chaos for x in walk)
        list(from_(objs[0]))
        list(from_desc(objs[1]))
    while len(t):
        t.pop() if kind.family == "set" else t.popitem()
    if kind.family == "set":
        s -= objs
    else:
        for o in objs:
            kind.discard(s, o)
    del objs, o, s, t, walk, c
    gc.collect()
    assert all(r() is None for r in refs)


def test_random_comparisons_never_break_an_object_vector():
    # The vector neither orders nor hashes what it stores, but sort, index,
    # count, remove, membership and == compare: every one returns, and the
    # vector keeps exactly its objects.
    Chaos.rng.seed(11)
    objs = [Chaos() for _ in range(300)]
    refs = [weakref.ref(o) for o in objs]
    v = _vyx.Vector("object", objs)
    for reverse in (False, True):
        v.sort(reverse=reverse)
        assert sorted(map(id, v)) == sorted(map(id, objs))
    for o in objs[:50]:
        _ = o in v, v.count(o)
        try:
            v.index(o, 5, 200)
        except ValueError:
            pass
    w = v.copy()
    _ = v == w, v != list(w), v < list(w)
    removed = 0
    for o in objs[:100]:
        try:
            v.remove(o)
            removed += 1
        except ValueError:
            pass
    assert len(v) == 300 - removed
    VECTOR.check(v)
    del objs, o, v, w
    gc.collect()
    assert all(r() is None for r in refs)


class Drift:
    """Hashes differently each time."""

    def __init__(self):
        self.h = 0

    def __hash__(self):
        self.h += 1
        return self.h

    def __eq__(self, other):
        return self is other


@pytest.mark.parametrize("kind", [kind_param(k) for k in KINDS if k.family != "vector" and not k.ordered])
def test_a_hash_that_changes_after_insertion(kind):
    items = [Drift() for _ in range(50)]
    refs = [weakref.ref(x) for x in items]
    u = kind.make("object", items)
    # Its hash was taken once on insertion; later lookups hash anew and
    # may miss the element, but nothing breaks.
    for x in items:
        kind.discard(u, x)
        kind.add(u, x)
    kind.check(u)
    assert {id(x) for x in u} <= {id(x) for x in items}
    c = u.copy()
    assert len(c) == len(u) and c == u  # the copy keeps the cached hashes
    del items, x, u, c
    gc.collect()
    assert all(r() is None for r in refs)


# ---- finalisers ----

class Drop:
    """Ordered and hashed by its number; its __del__ runs on_del(self)."""

    on_del = None

    def __init__(self, k):
        self.k = k

    def __lt__(self, other):
        return self.k < other.k

    def __eq__(self, other):
        return isinstance(other, Drop) and self.k == other.k

    def __hash__(self):
        return hash(self.k)

    def __del__(self):
        if Drop.on_del is not None:
            Drop.on_del(self)


# Operations that give up stored references, per family; x is an object
# equal to a stored element (a key of a map) that is not itself stored.
RELEASES = {
    "set": {"pop": lambda c, x: c.pop(), "clear": lambda c, x: c.clear(), "discard": lambda c, x: c.discard(x),
            "remove": lambda c, x: c.remove(x), "isub": lambda c, x: c.__isub__([x]),
            "iand": lambda c, x: c.__iand__([x])},
    "map": {"popitem": lambda c, x: c.popitem(), "clear": lambda c, x: c.clear(), "pop": lambda c, x: c.pop(x),
            "delitem": lambda c, x: c.__delitem__(x), "replace": lambda c, x: c.__setitem__(x, None),
            "update": lambda c, x: c.update([(x, None)])},
    "vector": {"pop": lambda c, x: c.pop(), "clear": lambda c, x: c.clear(), "remove": lambda c, x: c.remove(x),
               "delitem": lambda c, x: c.__delitem__(0), "delslice": lambda c, x: c.__delitem__(slice(None, None, 2)),
               "setitem": lambda c, x: c.__setitem__(0, None), "setslice": lambda c, x: c.__setitem__(slice(0, 3), [])},
}


@pytest.fixture
def on_del():
    def set_on_del(fn):
        Drop.on_del = fn

    yield set_on_del
    Drop.on_del = None


def _numbered(start=0):
    counter = iter(range(start, 10**6))
    return lambda: Drop(next(counter))


@pytest.mark.parametrize("kind,op", [kind_param(k, op) for k in KINDS for op in RELEASES[k.family]])
def test_dropping_the_last_reference_to_the_container_from_a_released_element(kind, op, on_del):
    op = RELEASES[kind.family][op]
    holder = []
    c, _ = kind.make_held("object", _numbered(), 5)
    holder.append(c)
    del c, _
    on_del(lambda x: holder.clear())  # the only other reference to the container
    op(holder[0], Drop(0))
    assert holder == []
    on_del(None)


@pytest.mark.parametrize("kind", ALL)
@pytest.mark.parametrize("through", ["refcount", "collector"])
def test_elements_resurrected_by_their_del_while_the_container_dies(kind, through, on_del):
    saved = []
    c, held = kind.make_held("object", _numbered(), 10)
    n = len(held)
    if through == "collector":
        for x in held:
            x.owner = c  # a cycle: the container dies in the collector
        del x
    del held
    # Each element saves itself, and through its owner the container too.
    on_del(saved.append)
    del c
    gc.collect()
    on_del(None)
    assert len(saved) == n and len({id(x) for x in saved}) == n
    if through == "collector":
        # The resurrected cycle is kept whole: the collector leaves it alone.
        c = saved[0].owner
        assert all(x.owner is c for x in saved)
        kind.check(c)
        assert len(c) == n // (2 if kind.family == "map" else 1)
        for x in saved:
            x.owner = None
        del c, x
    t = kind.make("object", saved)  # the resurrected objects are intact
    kind.check(t)
    assert len(t) == n


@pytest.mark.parametrize("kind", ALL)
def test_container_resurrected_by_its_del(kind):
    saved = []

    class Undying(kind.cls):
        def __del__(self):
            saved.append(self)

    s = kind.make("int64", range(10), cls=Undying)
    del s
    assert len(saved) == 1 and kind.contents(saved[0]) == kind.expect(range(10))
    # Through the collector: a cycle whose container comes back.
    saved.clear()
    s = kind.make("object", [1, 2], cls=Undying)
    s.me = s
    del s
    gc.collect()
    assert len(saved) == 1
    kind.check(saved[0])
    assert kind.contents(saved[0]) == kind.expect([1, 2])
    saved[0].me = None
    saved.clear()


# ---- every method of every type ----
#
# The methods are those in each type's own dictionary (method descriptors,
# slot wrappers, getters), so a method added later is tried too: one that
# has no argument shape below fails the tests until it is given one.

LOCKED = "locked"  # a callback of the call runs under the container's lock: reaching back raises
UNLOCKED = "unlocked"  # the call's callbacks run without the lock: reaching back works
NONE = "none"  # the call runs no callback
REENTRY_DTYPES = ["object", "int64", "float32"]  # callbacks: comparisons and hash, __index__, __float__


def by_dtype(obj, num):
    return {"object": obj, "int64": num, "float32": num}


def _k(*vs):
    return [Key(v) for v in vs]


class Shape:
    """How the table tests call one method.

    args: a valid call on kind.make("int64", [1, 2, 3]).
    bad: (args, exception, message, by_interpreter): each is refused with
        that exact message ({t} the type's name, {m} the method's) and leaves
        the container unchanged; by_interpreter when the interpreter checks
        it before the method runs (otherwise an uninitialised object gives
        its RuntimeError first).
    keywords: the method takes keyword arguments; otherwise a keyword is
        refused (kwmsg: with a message of the method's own).
    uninit: what an uninitialised object gives for args: NOT_INIT, or a
        check of the result.
    reenter: (args, expectation, stored): args(kind, dtype), the call's
        arguments, holding Keys; the expectation (per dtype as a dict) for a
        callback that reaches back into the container; stored: the
        container holds Keys too (else plain numbers).  By default the
        valid call on a container of Keys, which must run no callback.
    """

    def __init__(self, args=(), bad=(), keywords=False, kwmsg=None, uninit=NOT_INIT, reenter=None):
        self.args, self.bad, self.keywords, self.kwmsg = args, list(bad), keywords, kwmsg
        self.uninit = uninit
        self.reenter = reenter if reenter is not None else [(lambda k, d: args, NONE, True)]


def _plural(n):
    return f"{n} argument" + ("" if n == 1 else "s")


def wrap(*args, bad=(), **kw):
    """A slot wrapper of len(args) arguments."""
    n = len(args)
    arity = [(args[:-1], TypeError, f"expected {_plural(n)}, got {n - 1}", True)] if n else []
    arity.append(((*args, args[-1] if args else 1), TypeError, f"expected {_plural(n)}, got {n + 1}", True))
    return Shape(args, arity + list(bad), **kw)


def meth_o(arg, bad=(), **kw):
    arity = [((), TypeError, "{t}.{m}() takes exactly one argument (0 given)", True),
             ((arg, arg), TypeError, "{t}.{m}() takes exactly one argument (2 given)", True)]
    return Shape((arg,), arity + list(bad), **kw)


def noargs(**kw):
    return Shape((), [((1,), TypeError, "{t}.{m}() takes no arguments (1 given)", True)], **kw)


def fast(name, args, lo, hi, bad=(), **kw):
    """A method that counts its own arguments, as get, pop and setdefault do."""
    arity = [((), TypeError, f"{name} expected at least 1 argument, got 0", False)] if lo else []
    arity.append(((1,) * (hi + 1), TypeError, f"{name} expected at most {_plural(hi)}, got {hi + 1}", False))
    return Shape(args, arity + list(bad), **kw)


def reenter(args, expect, stored=False):
    return args if callable(args) else (lambda k, d: args), expect, stored


def _is_view(v):
    with pytest.raises(RuntimeError, match=exact(NOT_INIT)):
        len(v)
    return True


UNINIT_VIEW = _is_view  # made without the test; fails once it reaches the map


def UNINIT_NOTIMPLEMENTED(r):
    return r is NotImplemented


def UNINIT_ALIAS(r):
    return isinstance(r, types.GenericAlias)


INIT = "init"  # __init__: its own tests below
HASH = "hash"  # __hash__ is None: instances are unhashable
GETSET = "getset"  # a read-only attribute

NOT_ITERABLE = "'int' object is not iterable"
NOT_INDEX = "'str' object cannot be interpreted as an integer"

COMMON_SHAPES = {
    "__init__": INIT,
    "__hash__": HASH,
    "__class_getitem__": meth_o(int, uninit=UNINIT_ALIAS),
    "__repr__": wrap(reenter=[reenter((), by_dtype(UNLOCKED, NONE), stored=True)]),  # elements' repr: unlocked
    "__len__": wrap(),
    "__iter__": wrap(),
    "clear": noargs(),
    "copy": noargs(),
    "__reduce__": noargs(),
}

SET_SHAPES = {
    "dtype": GETSET,
    "add": meth_o(4, reenter=[reenter((Key(9),), LOCKED)]),
    "discard": meth_o(4, reenter=[reenter((Key(9),), LOCKED)]),
    "remove": meth_o(1, reenter=[reenter((Key(1),), LOCKED)]),
    "pop": noargs(),
    "update": Shape(([1],), [((5,), TypeError, NOT_ITERABLE, False), (([1], 5), TypeError, NOT_ITERABLE, False)],
                    reenter=[reenter(([Key(9)],), LOCKED), reenter(lambda k, d: (iter([Key(9)]),), LOCKED),
                             reenter(lambda k, d: (k.make(d, _k(1)),), by_dtype(LOCKED, NONE))]),
    "isdisjoint": meth_o([4], [((5,), TypeError, NOT_ITERABLE, False)], reenter=[reenter(([Key(9)],), LOCKED)]),
    "__contains__": wrap(1, reenter=[reenter((Key(9),), LOCKED)]),
    # Comparisons look at elements only once the sizes leave it open.
    "__eq__": wrap({1, 2, 3}, reenter=[reenter(({*_k(1, 2, 3)},), UNLOCKED),
                                       reenter(lambda k, d: (k.make(d, _k(1, 2, 3)),), by_dtype(LOCKED, NONE))]),
    "__ne__": wrap({1, 2, 3}, reenter=[reenter(({*_k(1, 2, 3)},), UNLOCKED),
                                       reenter(lambda k, d: (k.make(d, _k(1, 2, 3)),), by_dtype(LOCKED, NONE))]),
    "__lt__": wrap({1, 2, 3}, reenter=[reenter(({*_k(1, 2, 3, 4)},), UNLOCKED)]),
    "__le__": wrap({1, 2, 3}, reenter=[reenter(({*_k(1, 2, 3, 4)},), UNLOCKED)]),
    "__gt__": wrap({1, 2}, reenter=[reenter(({*_k(1, 2)},), LOCKED)]),
    "__ge__": wrap({1, 2}, reenter=[reenter(({*_k(1, 2)},), LOCKED)]),
    # Operators build their result in a new set (unlocked for this one)
    # and test membership in this one (locked).
    "__or__": wrap([1], reenter=[reenter(([Key(9)],), UNLOCKED)]),
    "__ror__": wrap([1], reenter=[reenter(([Key(9)],), UNLOCKED)]),
    "__and__": wrap([1], reenter=[reenter(([Key(9)],), LOCKED)]),
    "__rand__": wrap([1], reenter=[reenter(([Key(9)],), LOCKED)]),
    "__sub__": wrap([1], reenter=[reenter(([Key(9)],), UNLOCKED)]),
    "__rsub__": wrap([1], reenter=[reenter(([Key(9)],), LOCKED)]),
    "__xor__": wrap([1], reenter=[reenter(([Key(9)],), UNLOCKED)]),
    "__rxor__": wrap([1], reenter=[reenter(([Key(9)],), UNLOCKED)]),
    "__ior__": wrap([1], reenter=[reenter(([Key(9)],), LOCKED)]),
    "__iand__": wrap([1, 2, 3], reenter=[reenter(([Key(9)],), UNLOCKED)]),  # self - (self - other)
    "__isub__": wrap([9], reenter=[reenter(([Key(9)],), LOCKED)]),
    "__ixor__": wrap([], reenter=[reenter(([Key(9)],), by_dtype(LOCKED, UNLOCKED))]),  # converted first
    # Set only.
    "__reversed__": noargs(),
    "iter": noargs(),
    "iter_desc": noargs(),
    "iter_from": meth_o(2, reenter=[reenter((Key(2),), LOCKED)]),
    "iter_from_desc": meth_o(2, reenter=[reenter((Key(2),), LOCKED)]),
    "find": meth_o(2, reenter=[reenter((Key(2),), LOCKED)]),
}

MAP_SHAPES = {
    "key_type": GETSET,
    "value_type": GETSET,
    "__getitem__": wrap(1, reenter=[reenter((Key(1),), LOCKED)]),
    "__setitem__": Shape((1, 1), [((1,), TypeError, "__setitem__ expected 2 arguments, got 1", True),
                                  ((1, 1, 1), TypeError, "__setitem__ expected 2 arguments, got 3", True)],
                         reenter=[reenter((Key(9), 9), LOCKED), reenter((9, Key(9)), by_dtype(NONE, LOCKED))]),
    "__delitem__": wrap(1, reenter=[reenter((Key(1),), LOCKED)]),
    "__contains__": wrap(1, reenter=[reenter((Key(9),), LOCKED)]),
    "get": fast("get", (1,), 1, 2, reenter=[reenter((Key(1),), LOCKED), reenter((Key(9), 0), LOCKED)]),
    "pop": fast("pop", (1,), 1, 2, reenter=[reenter((Key(1),), LOCKED), reenter((Key(9), 0), LOCKED)]),
    "setdefault": fast("setdefault", (1,), 1, 2,
                       reenter=[reenter((Key(9), 9), LOCKED), reenter((9, Key(9)), by_dtype(NONE, LOCKED))]),
    "popitem": noargs(),
    "update": Shape(({1: 1},), [((1, 2), TypeError, "update expected at most 1 argument, got 2", False),
                                ((5,), TypeError, NOT_ITERABLE, False),
                                (([5],), TypeError, "map update sequence element is not iterable", False),
                                (([(1, 2, 3)],), ValueError,
                                 "map update sequence element has length 3; 2 is required", False)],
                    keywords=True,
                    reenter=[reenter(([(Key(9), 9)],), LOCKED), reenter(lambda k, d: (iter([(Key(9), 9)]),), LOCKED),
                             reenter(({Key(9): 9},), LOCKED), reenter(([(9, Key(9))],), by_dtype(NONE, LOCKED)),
                             reenter(lambda k, d: (k.make(d, _k(1)),), by_dtype(LOCKED, NONE))]),
    "keys": noargs(uninit=UNINIT_VIEW),
    "values": noargs(uninit=UNINIT_VIEW),
    "items": noargs(uninit=UNINIT_VIEW),
    # Only == and != compare; the orderings give NotImplemented before
    # anything else, also on an uninitialised map.
    "__eq__": wrap({1: 1}, reenter=[reenter(({Key(1): 1, Key(2): 2, Key(3): 3},), UNLOCKED),
                                    reenter(lambda k, d: (k.make(d, _k(1, 2, 3)),), by_dtype(LOCKED, NONE))]),
    "__ne__": wrap({1: 1}, reenter=[reenter(({Key(1): 1, Key(2): 2, Key(3): 3},), UNLOCKED),
                                    reenter(lambda k, d: (k.make(d, _k(1, 2, 3)),), by_dtype(LOCKED, NONE))]),
    **{op: wrap({1: 1}, uninit=UNINIT_NOTIMPLEMENTED, reenter=[reenter(({Key(1): 1},), NONE)])
       for op in ("__lt__", "__le__", "__gt__", "__ge__")},
    # Map only.
    "__reversed__": noargs(),
    "iteritems": noargs(),
    "items_desc": noargs(),
    "items_from": meth_o(2, reenter=[reenter((Key(2),), LOCKED)]),
    "items_from_desc": meth_o(2, reenter=[reenter((Key(2),), LOCKED)]),
}

# Index arguments are converted, and assigned iterables read and converted,
# before the lock is taken; elements convert and compare under it.
VECTOR_SHAPES = {
    "dtype": GETSET,
    "__getitem__": wrap(0, bad=[((1.0,), TypeError, "Vector indices must be integers or slices, not float", False)],
                        reenter=[reenter((Key(0),), UNLOCKED), reenter((slice(Key(0), Key(2)),), UNLOCKED)]),
    "__setitem__": Shape((0, 1), [((0,), TypeError, "__setitem__ expected 2 arguments, got 1", True),
                                  ((0, 1, 1), TypeError, "__setitem__ expected 2 arguments, got 3", True),
                                  ((1.0, 1), TypeError, "Vector indices must be integers or slices, not float", False),
                                  ((slice(None), 5), TypeError, NOT_ITERABLE, False)],
                         reenter=[reenter((Key(0), 1), UNLOCKED), reenter((0, Key(9)), by_dtype(NONE, LOCKED)),
                                  reenter((slice(0, 1), [Key(9)]), by_dtype(NONE, UNLOCKED))]),
    "__delitem__": wrap(0, bad=[(("a",), TypeError, "Vector indices must be integers or slices, not str", False)],
                        reenter=[reenter((Key(0),), UNLOCKED), reenter((slice(Key(0), 1),), UNLOCKED)]),
    "__contains__": wrap(1, reenter=[reenter((Key(9),), LOCKED)]),
    "__iadd__": wrap([4], bad=[((5,), TypeError, NOT_ITERABLE, False)],
                     reenter=[reenter(([Key(9)],), by_dtype(NONE, UNLOCKED))]),
    "append": meth_o(4, reenter=[reenter((Key(9),), by_dtype(NONE, LOCKED))]),
    "extend": meth_o([4], [((5,), TypeError, NOT_ITERABLE, False)],
                     reenter=[reenter(([Key(9)],), by_dtype(NONE, UNLOCKED)), reenter(lambda k, d: (k.make(d, _k(9)),), NONE)]),
    "insert": Shape((0, 4), [((0,), TypeError, "insert expected 2 arguments, got 1", False),
                             ((0, 1, 2), TypeError, "insert expected 2 arguments, got 3", False),
                             (("a", 1), TypeError, NOT_INDEX, False),
                             ((2**70, 1), OverflowError, "cannot fit 'int' into an index-sized integer", False)],
                    reenter=[reenter((Key(0), 4), UNLOCKED), reenter((0, Key(9)), by_dtype(NONE, LOCKED))]),
    "pop": Shape((), [((0, 1), TypeError, "pop expected at most 1 argument, got 2", False),
                      (("a",), TypeError, NOT_INDEX, False)],
                 reenter=[reenter((Key(0),), UNLOCKED)]),
    "remove": meth_o(1, reenter=[reenter((Key(1),), LOCKED)]),
    "index": Shape((1,), [((), TypeError, "index expected 1 to 3 arguments, got 0", False),
                          ((1, 0, 3, 4), TypeError, "index expected 1 to 3 arguments, got 4", False),
                          ((1, "a"), TypeError, NOT_INDEX, False)],
                   reenter=[reenter((Key(1),), LOCKED), reenter((1, Key(0)), UNLOCKED)]),
    "count": meth_o(1, reenter=[reenter((Key(1),), LOCKED)]),
    "reverse": noargs(),
    "sort": Shape((), [((1,), TypeError, "sort takes no positional arguments (1 given)", False)],
                  kwmsg="sort got an unexpected keyword argument 'bogus'",
                  reenter=[reenter((), by_dtype(LOCKED, NONE), stored=True)]),
    "__reversed__": noargs(),
    "__eq__": wrap([1, 2, 3], reenter=[reenter((_k(1, 2, 3),), UNLOCKED),
                                       reenter(lambda k, d: (k.make(d, _k(1, 2, 3)),), by_dtype(LOCKED, NONE))]),
    "__ne__": wrap([1, 2, 3], reenter=[reenter((_k(1, 2, 3),), UNLOCKED),
                                       reenter(lambda k, d: (k.make(d, _k(1, 2, 3)),), by_dtype(LOCKED, NONE))]),
    **{op: wrap([1, 2, 3], reenter=[reenter((_k(1, 2, 4),), UNLOCKED)]) for op in ("__lt__", "__le__", "__gt__", "__ge__")},
}

SHAPES = {"set": SET_SHAPES, "map": MAP_SHAPES, "vector": VECTOR_SHAPES}
DATA = {"__doc__", "__module__"}  # plain data in every type's dictionary


def methods_of(cls):
    """Every name of cls's own dictionary but its plain data."""
    return [name for name in cls.__dict__ if name not in DATA]


def shape_of(kind, name):
    shape = SHAPES[kind.family].get(name, COMMON_SHAPES.get(name))
    if shape is None:
        pytest.fail(f"{kind.name}.{name} has no argument shape in the tables of test_hostile.py: add one")
    return shape


def _run_cases(cases, run):
    """run(*case) for every case; fails with every case that failed."""
    failures = []
    for case in cases:
        try:
            run(*case)
        except (AssertionError, pytest.fail.Exception) as e:
            failures.append(f"{case}: {e}")
    assert not failures, "\n".join(failures)


def test_the_tables_name_only_methods_that_exist():
    # A shape left behind by a removed method is noticed as well.
    for family, shapes in SHAPES.items():
        have = {n for k in kinds_of(family) for n in methods_of(k.cls)}
        assert set(shapes) <= have, f"{family}: shapes for missing methods {sorted(set(shapes) - have)}"
    have_all = [set(methods_of(k.cls)) for k in KINDS]
    assert set(COMMON_SHAPES) <= set.intersection(*have_all)


def _kwmsg(kind, name, shape):
    if shape.kwmsg:
        return shape.kwmsg
    if isinstance(kind.cls.__dict__[name], types.WrapperDescriptorType):
        return f"wrapper {name}() takes no keyword arguments"
    return f"{kind.name}.{name}() takes no keyword arguments"


@pytest.mark.parametrize("kind", ALL)
def test_every_method_refuses_wrong_arguments(kind):
    _run_cases([(name,) for name in methods_of(kind.cls)], lambda name: _refuses_wrong_arguments(kind, name))


def _refuses_wrong_arguments(kind, name):
    shape = shape_of(kind, name)
    c = kind.make("int64", [1, 2, 3])
    before = kind.contents(c)
    if shape is INIT:
        with pytest.raises(TypeError, match=exact(ALREADY)):
            c.__init__(*kind.init_args("float64", [9]))
    elif shape is HASH:
        with pytest.raises(TypeError, match=exact(f"unhashable type: '{kind.cls.__module__}.{kind.name}'")):
            hash(c)
    elif shape is GETSET:
        msg = f"attribute '{name}' of '{kind.cls.__module__}.{kind.name}' objects is not writable"
        for change in (lambda: setattr(c, name, "int64"), lambda: delattr(c, name)):
            with pytest.raises(AttributeError, match=exact(msg)):
                change()
        assert getattr(c, name) == "int64-raise"
    else:
        calls = [(args, {}, exc, msg.format(t=kind.name, m=name)) for args, exc, msg, _ in shape.bad]
        if not shape.keywords:
            calls.append((shape.args, {"bogus": 1}, TypeError, _kwmsg(kind, name, shape)))
        for args, kwargs, exc, msg in calls:
            with pytest.raises(exc, match=exact(msg)):
                getattr(c, name)(*args, **kwargs)
    kind.check(c)
    assert kind.contents(c) == before and kind.dtypes(c) == ("int64-raise",) * len(kind.dtype_names)


@pytest.mark.parametrize("kind", ALL)
def test_every_method_of_an_uninitialised_object(kind):
    _run_cases([(name,) for name in methods_of(kind.cls)], lambda name: _on_an_uninitialised_object(kind, name))


def _on_an_uninitialised_object(kind, name):
    shape = shape_of(kind, name)
    raw = kind.cls.__new__(kind.cls)
    if shape is INIT:
        raw.__init__(*kind.init_args("int16", [5]))  # __new__ alone may be initialised later
        assert kind.dtypes(raw) == ("int16-raise",) * len(kind.dtype_names)
        assert kind.contents(raw) == kind.expect([5])
        return
    if shape is HASH:
        with pytest.raises(TypeError):
            hash(raw)
    elif shape is GETSET:
        with pytest.raises(RuntimeError, match=exact(NOT_INIT)):
            getattr(raw, name)
    elif shape.uninit is NOT_INIT:
        for args, exc, msg, by_interpreter in [(shape.args, None, None, False), *shape.bad]:
            if by_interpreter:
                with pytest.raises(exc, match=exact(msg.format(t=kind.name, m=name))):
                    getattr(raw, name)(*args)
            else:  # the test comes before the method looks at its arguments
                with pytest.raises(RuntimeError, match=exact(NOT_INIT)):
                    getattr(raw, name)(*args)
    else:
        assert shape.uninit(getattr(raw, name)(*shape.args))
    # Still uninitialised, and still ready to be initialised.
    with pytest.raises(RuntimeError, match=exact(NOT_INIT)):
        len(raw)
    raw.__init__(*kind.init_args("int64", [1]))
    assert kind.contents(raw) == kind.expect([1])


def _expectation(expect, dtype):
    return expect[dtype] if isinstance(expect, dict) else expect


def _reentry_cases(shape):
    """(entry, dtype, reach) of every reentry entry of shape, over the
    dtypes; an unlocked callback also empties its container."""
    for i, (_, expect, _) in enumerate(shape.reenter):
        for dtype in REENTRY_DTYPES:
            yield i, dtype, "len"
            if _expectation(expect, dtype) == UNLOCKED:
                yield i, dtype, "clear"


def _call_hooked(kind, c, name, args, fn, hook):
    """c.name(*args) with fn as the Keys' hook: the error it raised, or
    None; c is consistent after it."""
    hook(fn)
    try:
        getattr(c, name)(*args)
        error = None
    except Exception as e:
        error = e.with_traceback(None)  # its frames would keep what they saw alive
    hook(None)
    kind.check(c)
    return error


# What a call may raise after an unlocked callback emptied its container:
# the bounds and the elements are looked at again under the lock.
AFTER_CLEAR = {IndexError, ValueError, KeyError}


def _called_methods(kind):
    """The methods of kind that the callback tests call (every name but
    __init__, __hash__ and the attributes; a name without a shape fails)."""
    return [(n,) for n in methods_of(kind.cls) if SHAPES[kind.family].get(n, COMMON_SHAPES.get(n)) not in (INIT, HASH, GETSET)]


@pytest.mark.parametrize("kind", ALL)
def test_a_callback_reaching_back_into_its_container(kind, hook):
    _run_cases(_called_methods(kind), lambda name: _reaching_back(kind, name, hook))


def _reaching_back(kind, name, hook):
    # A callback (__lt__, __eq__, __hash__, __index__, __float__, __repr__)
    # that runs while its container is locked and uses that container gets
    # the reentrancy error, which fails the call and leaves the container as
    # it was; one that runs without the lock may use it, even empty it.  The
    # collector runs in every callback too: it traverses the container
    # without its lock, in the middle of the operation.
    shape = shape_of(kind, name)

    def run(entry, dtype, reach):
        args, expect, stored = shape.reenter[entry]
        expect = _expectation(expect, dtype)
        c = kind.make(dtype, _k(3, 1, 2) if stored else [3, 1, 2])
        args = args(kind, dtype)
        before = repr(kind.contents(c))
        reached = []

        def reach_back(key):
            hook(None)  # the hook is not run by what it does itself
            try:
                gc.collect(0)
                c.clear() if reach == "clear" else len(c)
                reached.append("ok")
            except RuntimeError as e:
                reached.append(str(e))
                raise
            finally:
                hook(reach_back)

        error = _call_hooked(kind, c, name, args, reach_back, hook)
        if expect == LOCKED:
            assert type(error) is RuntimeError and str(error) == REENTRANT, (error, reached)
            assert REENTRANT in reached
            assert repr(kind.contents(c)) == before
        elif expect == UNLOCKED:
            assert reached and set(reached) == {"ok"}, (error, reached)
            if reach == "len":
                assert error is None, error
            else:
                assert error is None or type(error) in AFTER_CLEAR or str(error) == "container mutated during iteration"
        else:
            assert error is None and reached == [], (error, reached)

    _run_cases(_reentry_cases(shape), run)


_WALKED = (list, tuple, dict, set, frozenset, type(iter([])), type(iter(())), *(k.cls for k in KINDS))


def _keys_in(obj, seen=None):
    """The Keys in obj, also inside lists, tuples, dicts, sets, their
    iterators and containers."""
    seen = set() if seen is None else seen
    if id(obj) in seen:
        return
    seen.add(id(obj))
    if isinstance(obj, Key):
        yield obj
    elif isinstance(obj, _WALKED):
        for r in gc.get_referents(obj):
            yield from _keys_in(r, seen)


@pytest.mark.parametrize("kind", ALL)
def test_a_callback_failing_at_each_point(kind, hook):
    _run_cases(_called_methods(kind), lambda name: _failing_at_each_point(kind, name, hook))


def _failing_at_each_point(kind, name, hook):
    # The n-th callback of the call raises, for every n the call reaches:
    # the error comes out unchanged, the container stays consistent, and no
    # reference to a stored or given object is lost or kept.
    shape = shape_of(kind, name)
    refs = []

    def run(entry, dtype, _):
        make_args = shape.reenter[entry][0]
        for n in range(1, 1000):
            calls = []

            def fail(key):
                calls.append(key)
                if len(calls) == n:
                    raise ZeroDivisionError("callback")

            c = kind.make(dtype, _k(3, 1, 2))
            args = copy.deepcopy(make_args(kind, dtype))  # Keys of its own
            refs.extend(weakref.ref(x) for x in (*_keys_in(c), *_keys_in(args)))
            error = _call_hooked(kind, c, name, args, fail, hook)
            if len(calls) < n:
                assert error is None, error
                return
            assert type(error) is ZeroDivisionError and str(error) == "callback", (n, error)
        pytest.fail("the call ran a callback 1000 times")

    _run_cases([(e, d, r) for e, d, r in _reentry_cases(shape)
                if r == "len" and _expectation(shape.reenter[e][1], d) != NONE], run)
    assert [r() for r in refs if r() is not None] == []  # freed by their counts: no collector needed


def test_the_sequence_item_slot_behind_the_subscript():
    # The vector's sequence item slot has no wrapper of its own in the
    # type's dictionary (the mapping subscript serves v[i]); C callers reach
    # it, with a negative index already made positive.
    capi = pytest.importorskip("_testlimitedcapi")
    v = _vyx.Vector("int64", [1, 2, 3])
    assert [capi.sequence_getitem(v, i) for i in (0, 2, -1, -3)] == [1, 3, 3, 1]
    for i in (3, -4, 2**62):
        with pytest.raises(IndexError, match=exact("Vector index out of range")):
            capi.sequence_getitem(v, i)
    with pytest.raises(RuntimeError, match=exact(NOT_INIT)):
        capi.sequence_getitem(_vyx.Vector.__new__(_vyx.Vector), 0)


@pytest.mark.parametrize("kind", ALL)
def test_every_method_of_the_iterator_refuses_wrong_arguments(kind):
    it = iter(kind.make("int64", [1, 2]))
    tp = type(it)
    assert methods_of(tp) == ["__iter__", "__next__"]
    for name in methods_of(tp):
        for args, kwargs, msg in [((1,), {}, "expected 0 arguments, got 1"),
                                  ((), {"bogus": 1}, f"wrapper {name}() takes no keyword arguments")]:
            with pytest.raises(TypeError, match=exact(msg)):
                getattr(it, name)(*args, **kwargs)
    assert sorted(it) == [1, 2]


# Every way a pair is stored: a value that fails to convert leaves no key
# behind, whatever the two dtypes.
PAIR_STORES = {
    "setitem": lambda m, k, v: m.__setitem__(k, v), "setdefault": lambda m, k, v: m.setdefault(k, v),
    "update-list": lambda m, k, v: m.update([(k, v)]), "update-dict": lambda m, k, v: m.update({k: v}),
    "update-iter": lambda m, k, v: m.update(iter([(k, v)])), "update-keyword": lambda m, k, v: m.update(k=v),
    "update-map": lambda m, k, v: m.update(type(m)(m.key_type, "object", [(k, v)])),
}


@pytest.mark.parametrize("kind", [kind_param(k) for k in kinds_of("map")])
def test_a_value_that_fails_to_convert_leaves_no_key(kind, hook):
    _run_cases([(kt, vt, store) for kt, vt in [("object", "int64"), ("object", "float64"), ("int64", "float32"),
                                               ("float32", "int16-clamp")] for store in PAIR_STORES],
               lambda kt, vt, store: _value_fails_to_convert(kind, kt, vt, store, hook))


def _value_fails_to_convert(kind, key_type, value_type, store, hook):
    m = kind.cls(key_type, value_type, [(1, 1)])
    before = repr(m)
    key = "k" if key_type == "object" and store == "update-keyword" else 12345
    for value in (Key(7), IndexRaises(), "text"):
        # An existing key keeps its value (setdefault leaves it alone anyway).
        for k in (key,) if store == "setdefault" else (key, 1):
            hook(lambda k: 1 / 0)
            with pytest.raises((ZeroDivisionError, TypeError)):
                PAIR_STORES[store](m, k, value)
            hook(None)
            MAP.check(m)
            assert repr(m) == before


# ---- construction ----

def _bad_construction(kind):
    """(args, kwargs, message) the constructor's parser refuses."""
    n = len(kind.init_names)
    first = kind.dtype_names[0]
    return [((*kind.init_args("int64"), None), {}, f"function takes at most {n} arguments ({n + 1} given)"),
            ((), {first: "int64", "bogus": 1}, "this function got an unexpected keyword argument 'bogus'"),
            (("int64",), {first: "int64"}, f"argument for function given by name ('{first}') and position (1)"),
            ((), {"items": [1], first: "int64", "x": 2},
             "this function got an unexpected keyword argument 'x'" if n >= 3 else
             f"function takes at most {n} keyword arguments (3 given)")]


@pytest.mark.parametrize("kind", ALL)
def test_construction_with_wrong_arguments(kind):
    for args, kwargs, msg in _bad_construction(kind):
        with pytest.raises(TypeError, match=exact(msg)):
            kind.cls(*args, **kwargs)
        # The object stays uninitialised and may still be initialised.
        c = kind.cls.__new__(kind.cls)
        with pytest.raises(TypeError, match=exact(msg)):
            c.__init__(*args, **kwargs)
        with pytest.raises(RuntimeError, match=exact(NOT_INIT)):
            len(c)
        c.__init__(*kind.init_args("int64", [2]))
        assert kind.contents(c) == kind.expect([2])


# ---- dtype strings ----

class WeirdStr(str):
    def __eq__(self, other):
        return True

    def __hash__(self):
        return 0

    def __str__(self):
        return "object"


def _with_dtype(kind, at, dtype):
    """Constructor arguments with dtype in the dtype parameter at, "int64" in the others."""
    return [dtype if n == at else "int64" for n in kind.dtype_names]


def _dtype_positions():
    return [kind_param(k, at) for k in KINDS for at in k.dtype_names]


ODD_DTYPES = [
    ("i" * 1_000_000, ValueError, "unknown dtype: " + "i" * 200),
    ("int64" + "\0" * 1000, ValueError, "unknown dtype: 'int64" + "\\x00" * 48 + "\\x"),
    ("\0", ValueError, "unknown dtype: '\\x00'"),
    ("\U0001f600", ValueError, "unknown dtype: \U0001f600"),
    (bytearray(b"int64"), TypeError, "dtype must be a str, got bytearray"),
    (3.5, TypeError, "dtype must be a str, got float"),
    (["int64"], TypeError, "dtype must be a str, got list"),
    (str, TypeError, "dtype must be a str, got type"),
]


@pytest.mark.parametrize("kind,at", _dtype_positions())
def test_odd_dtype_strings(kind, at):
    _run_cases(ODD_DTYPES, lambda dtype, exc, msg: _odd_dtype(kind, at, dtype, exc, msg))


def _odd_dtype(kind, at, dtype, exc, msg):
    with pytest.raises(exc) as info:
        kind.cls(*_with_dtype(kind, at, dtype))
    assert str(info.value) == msg
    with pytest.raises(exc) as info:
        kind.cls(**dict(zip(kind.dtype_names, _with_dtype(kind, at, dtype))), items=[])
    assert str(info.value) == msg


@pytest.mark.parametrize("kind,at", _dtype_positions())
def test_str_subclass_dtype_is_read_by_its_text_only(kind, at):
    c = kind.cls(*_with_dtype(kind, at, WeirdStr("int16")))
    assert kind.dtypes(c) == tuple("int16-raise" if n == at else "int64-raise" for n in kind.dtype_names)
    with pytest.raises(ValueError, match=exact("unknown dtype: int7")):
        kind.cls(*_with_dtype(kind, at, WeirdStr("int7")))


# ---- int-likes and numpy scalars ----

class OddIndex(int):
    """An int subclass whose __index__ disagrees with its value."""

    def __index__(self):
        return 999


class IndexRaises:
    def __index__(self):
        raise ZeroDivisionError("index")


class IndexToBig:
    def __index__(self):
        return 2**100


class IndexToSub:
    def __index__(self):
        return OddIndex(5)


# How an element x is stored, per family: a map stores it as a key and as
# the value of key 0 (a fresh map each time, so a failure is seen alone).
STORE_AS = {"set": ["element"], "map": ["key", "value"], "vector": ["element"]}


def _store(kind, c, as_, x):
    if as_ == "value":
        c[0] = x
    else:
        kind.add(c, x)


def _stored(kind, c, as_, x, py):
    """Whether c holds x, which converts like the plain Python value py."""
    if as_ != "value":
        return x in c
    ref = kind.cls(*kind.dtypes(c))
    ref[0] = py
    return repr(c[0]) == repr(ref[0])


@pytest.mark.parametrize("kind,dtype", kind_dtype_params(dtypes=["int64", "int16-clamp", "uint64-wrap"]))
def test_odd_index_methods(kind, dtype):
    for as_ in STORE_AS[kind.family]:
        c = kind.make(dtype, [1])
        with pytest.raises(ZeroDivisionError, match="index"):
            _store(kind, c, as_, IndexRaises())
        with pytest.raises(ZeroDivisionError):
            IndexRaises() in c  # not a TypeError or OverflowError: it propagates
        assert kind.contents(c) == kind.expect([1])
        big = IndexToBig()
        if dtype == "int64":
            with pytest.raises(OverflowError, match="int out of range for int64"):
                _store(kind, c, as_, big)
            assert big not in c
        else:
            _store(kind, c, as_, big)
            assert _stored(kind, c, as_, big, 2**100)
        with pytest.warns(DeprecationWarning):
            _store(kind, c, as_, IndexToSub())  # an int subclass from __index__ is taken by value
        assert _stored(kind, c, as_, 5, 5)
        _store(kind, c, as_, OddIndex(7))  # an int subclass itself: its value, not its __index__
        assert _stored(kind, c, as_, 7, 7) and not _stored(kind, c, as_, 999, 999)
        kind.check(c)


def test_odd_index_methods_as_vector_positions():
    v = _vyx.Vector("int64", [10, 20, 30])
    for call in (lambda i: v[i], lambda i: v.pop(i), lambda i: v.insert(i, 1), lambda i: v.index(10, i),
                 lambda i: v.__setitem__(i, 1), lambda i: v.__delitem__(i), lambda i: v[i:], lambda i: v[::i]):
        with pytest.raises(ZeroDivisionError, match="index"):
            call(IndexRaises())
    assert list(v) == [10, 20, 30]
    assert v[OddIndex(1)] == 20 and v[OddIndex(1):] == _vyx.Vector("int64", [20, 30])  # by value
    for call, exc in [(lambda i: v[i], IndexError), (lambda i: v.pop(i), OverflowError),
                      (lambda i: v.insert(i, 1), OverflowError), (lambda i: v.__delitem__(i), IndexError)]:
        with pytest.raises(exc, match=exact("cannot fit 'IndexToBig' into an index-sized integer")):
            call(IndexToBig())
    assert v[IndexToBig():] == _vyx.Vector("int64")  # slice bounds are clamped
    assert list(v) == [10, 20, 30]


# Made once: numpy scalars made and freed drift the debug interpreter's
# total reference count (see below).
@functools.cache
def _numpy_cases():
    np = pytest.importorskip("numpy")
    return np, [np.int64(-5), np.uint64(2**64 - 1), np.int8(-1), np.int32(7), np.uint8(200),
                np.float32(0.1), np.float64(2.5), np.float64("nan"), np.bool_(True), np.float16(-0.0)]


def _expected(dtype, x):
    """What a container of dtype stores for x, by the Python protocols the
    conversions use: __index__ for integer kinds, __float__ for float kinds."""
    if dtype.startswith(("int", "uint")):
        try:
            return operator.index(x)
        except TypeError:
            return TypeError
    try:
        return float(x)
    except TypeError:
        return TypeError


# numpy is built for the release interpreter: the references its own code
# takes and drops never reach sys.gettotalrefcount(), while the objects it
# makes through the interpreter do, so the total drifts with every numpy
# scalar made and freed inside numpy (float() of np.bool_ grows it by two per
# call, set() of these scalars by fourteen, with or without _vyx).  The
# integer rows only call __index__, which makes nothing inside numpy.
_NUMPY_UNCOUNTED = pytest.mark.refleak_exempt(
    "numpy's own reference counting is not counted by the debug interpreter (numpy is built for the release one): "
    "np.bool_.__float__ and numpy's comparisons drift sys.gettotalrefcount() in plain float() and set() too")


def _numpy_params():
    for p in kind_dtype_params(dtypes=["int64-clamp", "uint64-clamp", "float64", "float32", "object"]):
        marks = list(p.marks)
        if not p.values[1].startswith(("int", "uint")):
            marks.append(_NUMPY_UNCOUNTED)
        yield pytest.param(*p.values, marks=marks, id=p.id)


@pytest.mark.parametrize("kind,dtype", list(_numpy_params()))
def test_numpy_scalars_convert_like_their_python_values(kind, dtype):
    np, cases = _numpy_cases()
    for as_ in STORE_AS[kind.family]:
        c = kind.make(dtype)
        ref = kind.make(dtype)
        for x in cases:
            want = x if dtype == "object" else _expected(dtype, x)
            if want is TypeError:
                with pytest.raises(TypeError):
                    _store(kind, c, as_, x)
                assert as_ == "value" or x not in c
                continue
            _store(kind, c, as_, x)
            _store(kind, ref, as_, want)
            assert _stored(kind, c, as_, x, want)
        kind.check(c)
        assert repr(c) == repr(ref) or dtype == "object"
        assert c == ref


# ---- crafted pickles ----

class Craft:
    def __init__(self, *reduced):
        self.reduced = reduced

    def __reduce__(self):
        return self.reduced


class FailingIter:
    def __iter__(self):
        yield 1
        raise ZeroDivisionError("items")


class FailingPairs:
    def __iter__(self):
        yield (1, 1)
        raise ZeroDivisionError("items")


# (reduction after the type, exception, message or None): the arguments of
# the call that recreates the container, and for the 5-tuple form the
# items that pickle then applies (list items through extend or append, dict
# items through item assignment).
ONE_DTYPE_CRAFTED = [  # a set or a vector: (dtype, items)
    ((("bogus", [1]),), ValueError, "unknown dtype: bogus"),
    (((5, [1]),), TypeError, "dtype must be a str, got int"),
    ((("int64", 5),), TypeError, NOT_ITERABLE),
    ((("int64", ["a"]),), TypeError, None),
    ((("int16", [2**20]),), OverflowError, "int out of range for int16"),
    ((("int64", FailingIter()),), ZeroDivisionError, "items"),
    ((("int64", [1], 2),), TypeError, "function takes at most 2 arguments (3 given)"),
]
CRAFTED = {
    "set": [
        *ONE_DTYPE_CRAFTED,
        ((("int64",), None, [1]), AttributeError, None),  # neither extend nor append
        ((("int64",), None, None, [(1, 2)]), TypeError, None),  # no item assignment
    ],
    "map": [
        ((("bogus", "int64"),), ValueError, "unknown dtype: bogus"),
        ((("int64", "bogus"),), ValueError, "unknown dtype: bogus"),
        (((5, "int64"),), TypeError, "dtype must be a str, got int"),
        ((("int64", None, 5),), TypeError, NOT_ITERABLE),
        ((("int64", "int64", [5]),), TypeError, "map update sequence element is not iterable"),
        ((("int64", "int64", [(1, 2, 3)]),), ValueError, "map update sequence element has length 3; 2 is required"),
        ((("int64", "int64", [("a", 1)]),), TypeError, None),
        ((("int16", "int16", [(1, 2**20)]),), OverflowError, "int out of range for int16"),
        ((("int64", "int64", FailingPairs()),), ZeroDivisionError, "items"),
        ((("int64", "int64", [], 1),), TypeError, "function takes at most 3 arguments (4 given)"),
        ((("int64", "int64"), None, None, [("a", 1)]), TypeError, None),
        ((("int16", "int16"), None, None, [(1, 2**20)]), OverflowError, "int out of range for int16"),
        ((("object", "object"), None, None, [([], 1)]), None, None),  # unhashable in the hashed map only
        ((("int64", "int64"), None, [1]), AttributeError, None),  # neither extend nor append
    ],
    "vector": [
        *ONE_DTYPE_CRAFTED,
        ((("int64",), None, ["a"]), TypeError, None),
        ((("int16",), None, [1, 2**20]), OverflowError, "int out of range for int16"),
        ((("int64",), None, None, [(0, 5)]), IndexError, "Vector assignment index out of range"),
        ((("int64",), None, None, [("a", 5)]), TypeError, "Vector indices must be integers or slices, not str"),
    ],
}


def _crafted_blob(kind, i):
    reduced, exc, msg = CRAFTED[kind.family][i]
    if exc is None:  # the hashed map refuses the key, the sorted one takes it
        exc = TypeError if not kind.ordered else None
        msg = "unhashable type: 'list'" if exc else None
    reduced = [iter(x) if at >= 2 and x is not None else x for at, x in enumerate(reduced)]
    return pickle.dumps(Craft(kind.cls, *reduced)), exc, msg


@pytest.mark.parametrize("kind", ALL)
def test_crafted_pickles(kind):
    _run_cases([(i,) for i in range(len(CRAFTED[kind.family]))], lambda case: _crafted(kind, case))


def _crafted(kind, case):
    blob, exc, msg = _crafted_blob(kind, case)
    if exc is None:
        assert list(pickle.loads(blob).items()) == [([], 1)]
        return
    with pytest.raises(exc) as info:
        pickle.loads(blob)
    if msg is not None:
        assert str(info.value) == msg


@pytest.mark.parametrize("kind", ALL)
@pytest.mark.parametrize("state", [{"x": 1}, "state", (None, {"x": 1})])
def test_pickle_state_a_plain_container_cannot_take(kind, state):
    # A plain container has no instance dictionary: the state is refused by
    # the unpickler, never written anywhere, in either form of the reduction.
    c = kind.make("int64", [1, 2])
    _, args, _, *items = c.__reduce__()
    for reduced in [(kind.cls, args, state, *items), (kind.cls, kind.init_args("int64", [1]), state)]:
        with pytest.raises((AttributeError, TypeError, pickle.UnpicklingError)):
            pickle.loads(pickle.dumps(Craft(*reduced)))
    assert kind.contents(c) == kind.expect([1, 2])


class _Sub:
    """Subclasses with an instance dictionary, made once per kind."""

    made = {}

    @classmethod
    def of(cls, kind):
        if kind.name not in cls.made:
            cls.made[kind.name] = type(f"Sub{kind.name}", (kind.cls,), {"__module__": __name__})
            globals()[f"Sub{kind.name}"] = cls.made[kind.name]  # found by pickle
        return cls.made[kind.name]


@pytest.mark.parametrize("kind", ALL)
@pytest.mark.parametrize("state,msg", [("state", "state is not a dictionary"),
                                       ((None, 5), "slot state is not a dictionary")])
def test_pickle_state_a_subclass_cannot_take(kind, state, msg):
    sub = _Sub.of(kind)
    c = kind.make("int64", [1, 2], cls=sub)
    c.attr = 1
    reduced = c.__reduce__()
    assert reduced[0] is sub and reduced[2] == {"attr": 1}
    assert kind.contents(pickle.loads(pickle.dumps(c))) == kind.expect([1, 2])
    with pytest.raises(pickle.UnpicklingError, match=exact(msg)):
        pickle.loads(pickle.dumps(Craft(reduced[0], reduced[1], state, *reduced[3:])))


class Meddler:
    """Pickles as a plain int, after doing something to the container it is
    stored in (once)."""

    container = None
    action = None

    def __init__(self, k):
        self.k = k

    def __lt__(self, other):
        return self.k < getattr(other, "k", other)

    def __eq__(self, other):
        return self.k == getattr(other, "k", other)

    def __hash__(self):
        return hash(self.k)

    def __reduce__(self):
        action, Meddler.action = Meddler.action, None
        if action is not None:
            action(Meddler.container)
        return int, (self.k,)


@pytest.mark.parametrize("kind", ALL)
@pytest.mark.parametrize("action", ["add", "discard", "clear"])
@pytest.mark.parametrize("protocol", [0, pickle.HIGHEST_PROTOCOL])
def test_pickling_while_an_element_changes_the_container(kind, action, protocol):
    # Pickle iterates the container while the elements reduce themselves: a
    # change makes the set and map iterators raise and a vector's iterator
    # see the vector as it is; either way the pickle is whole or refused.
    c = kind.make("object", [Meddler(k) for k in range(6)])
    Meddler.container = c
    Meddler.action = {"add": lambda c: kind.add(c, Meddler(100)), "discard": lambda c: kind.discard(c, Meddler(5)),
                      "clear": lambda c: c.clear()}[action]
    try:
        blob = pickle.dumps(c, protocol)
    except RuntimeError as e:
        assert kind.family != "vector" and str(e) == "container mutated during iteration"
    else:
        r = pickle.loads(blob)
        kind.check(r)
        assert set(r) <= set(range(6)) | {100}
    finally:
        Meddler.container = Meddler.action = None
    kind.check(c)


@pytest.mark.parametrize("kind", ALL)
@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_truncated_and_corrupted_pickles(kind, protocol):
    blob = pickle.dumps(kind.make("object", ["one", "two", "three" * 20]), protocol)
    blob = pickletools.optimize(blob)
    for n in range(len(blob)):
        try:
            pickle.loads(blob[:n])
        except Exception:
            pass
    rng = random.Random(protocol)
    for _ in range(300):
        b = bytearray(blob)
        b[rng.randrange(len(b))] = rng.randrange(256)
        try:
            r = pickle.loads(bytes(b))
        except Exception:
            continue
        found = kind_of(r)
        if found is not None:
            try:
                found.check(r)
            except RuntimeError as e:
                # A pickle rewritten to call only __new__ makes an empty shell.
                assert str(e) == NOT_INIT


@counts_own_refs
@pytest.mark.parametrize("kind", ALL)
def test_hostile_pickles_leak_nothing(kind):
    blobs = [_crafted_blob(kind, i)[0] for i in range(len(CRAFTED[kind.family]))]
    blobs.append(pickle.dumps(Craft(kind.cls, *kind.make("object", [1, 2]).__reduce__()[1:])))
    good = pickle.dumps(kind.make("object", ["one", "two", "three"]))
    blobs += [good[:n] for n in range(0, len(good), 7)]

    def load_all():
        for b in blobs:
            try:
                pickle.loads(b)
            except Exception:
                pass

    assert_no_leak(load_all)
