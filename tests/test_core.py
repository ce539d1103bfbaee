"""The container core: initialisation, locking, deferred release, garbage
collection, iterators and reference counts, over every kind where the rule
is shared and through the sets where one family shows it."""
import copy
import copyreg
import gc
import pickle
import threading
import time
import weakref

import pytest

from quimbel.collections.vyx._vyx import Set, UnorderedSet
from kinds import kind_params
from support import (
    CHANGES, CHANGING, MUTATED, NOT_INIT, REENTRANT, SET_TYPES, STATE_SHAPES, STATEFUL, SUBCLASS_OF, MyMap, MyVector,
    assert_no_leak, counts_own_refs, exact, needs_debug_build,
)

ALL_KINDS = kind_params()
# The kinds whose iterators check the stamp (a vector's hold an index).
STAMPED_KINDS = kind_params("set", "map")


# ---- initialisation ----

UNINIT_CALLS = [
    ("len", len),
    ("iter", iter),
    ("repr", repr),
    ("dtype", lambda s: s.dtype),
    ("clear", lambda s: s.clear()),
    ("copy", lambda s: s.copy()),
    ("add", lambda s: s.add(1)),
    ("discard", lambda s: s.discard(1)),
    ("remove", lambda s: s.remove(1)),
    ("pop", lambda s: s.pop()),
    ("update", lambda s: s.update([1])),
    ("contains", lambda s: 1 in s),
    ("eq", lambda s: s == {1}),
    ("or", lambda s: s | {1}),
    ("ior", lambda s: s.__ior__({1})),
    ("isdisjoint", lambda s: s.isdisjoint([1])),
    ("reduce", lambda s: s.__reduce__()),
]


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("name,call", UNINIT_CALLS, ids=[c[0] for c in UNINIT_CALLS])
def test_uninitialised_object_raises(cls, name, call):
    s = cls.__new__(cls)
    with pytest.raises(RuntimeError, match=f"^{NOT_INIT}$"):
        call(s)


# Every method of every kind on an uninitialised object: test_hostile.py,
# from the types' own tables.

@pytest.mark.parametrize("kind", ALL_KINDS)
def test_uninitialised_object_is_collected_and_can_be_initialised_later(kind):
    s = kind.cls.__new__(kind.cls)
    gc.collect()
    for bad in ("int8", 5):  # a failure before publication leaves it uninitialised
        with pytest.raises((ValueError, TypeError)):
            s.__init__(*kind.init_args(bad, [1]))
        with pytest.raises(RuntimeError, match=f"^{NOT_INIT}$"):
            len(s)
    s.__init__(*kind.init_args("int16", [2, 1]))
    assert kind.contents(s) == kind.expect([2, 1]) and kind.dtypes(s) == ("int16-raise",) * len(kind.dtype_names)
    del s
    gc.collect()


@pytest.mark.parametrize("kind", ALL_KINDS)
@pytest.mark.parametrize("args", [lambda k: k.init_args("float64", [9]), lambda k: (), lambda k: ("bogus", 1, 2, 3)],
                         ids=["other-dtype", "no-arguments", "bad-arguments"])
def test_second_init_is_refused_and_keeps_contents(kind, args):
    # Refused before the arguments are looked at.
    s = kind.make("int32", [1, 2])
    with pytest.raises(TypeError, match="^container is already initialized$"):
        s.__init__(*args(kind))
    assert kind.contents(s) == kind.expect([1, 2]) and kind.dtypes(s) == ("int32-raise",) * len(kind.dtype_names)


# What a construction that fails on its items leaves: sets and maps keep
# what they added before the failure, a vector is all or nothing.
KEPT_BEFORE_FAILURE = {"set": [1], "map": [1], "vector": []}


@pytest.mark.parametrize("kind", ALL_KINDS)
def test_failing_items_leave_an_initialised_container(kind):
    s = kind.cls.__new__(kind.cls)
    with pytest.raises(TypeError):
        s.__init__(*kind.init_args("int64", [1, "a", 2]))
    assert kind.contents(s) == kind.expect(KEPT_BEFORE_FAILURE[kind.family])
    with pytest.raises(TypeError, match="^container is already initialized$"):
        s.__init__(*kind.init_args("int64"))
    assert kind.dtypes(s) == ("int64-raise",) * len(kind.dtype_names)


@pytest.mark.parametrize("kind", ALL_KINDS)
def test_concurrent_init_publishes_exactly_one(kind):
    for _ in range(50):
        s = kind.cls.__new__(kind.cls)
        barrier = threading.Barrier(4)
        results = []

        def init(dtype):
            barrier.wait()
            try:
                s.__init__(*kind.init_args(dtype))
                results.append(dtype)
            except TypeError as e:
                assert str(e) == "container is already initialized"

        threads = [threading.Thread(target=init, args=(d,)) for d in ("int64", "int32", "float64", "object")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert len(results) == 1
        name = {"int64": "int64-raise", "int32": "int32-raise"}.get(results[0], results[0])
        assert kind.dtypes(s) == (name,) * len(kind.dtype_names)


# ---- re-entry ----

class CallsBack:
    """Orders like its key; runs hook[0], when set, whenever compared or hashed."""

    def __init__(self, key, hook):
        self.key = key
        self.hook = hook

    def _call(self):
        if self.hook:
            self.hook[0]()

    def __lt__(self, other):
        self._call()
        return self.key < other.key

    def __eq__(self, other):
        self._call()
        return self.key == other.key

    def __hash__(self):
        self._call()
        return hash(self.key)


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("reach", [len, list, lambda s: 5 in s, lambda s: s.add(9), repr])
def test_reentry_from_a_callback_fails_and_leaves_the_set_unchanged(cls, reach):
    hook = []
    s = cls("object", [CallsBack(1, hook), CallsBack(2, hook)])
    before = [x.key for x in s]
    intruder = CallsBack(2 if cls is UnorderedSet else 3, hook)  # equal hash: __eq__ runs
    hook.append(lambda: reach(s))
    with pytest.raises(RuntimeError, match=f"^{REENTRANT}$"):
        s.add(intruder)
    hook.clear()
    assert [x.key for x in s] == before


def test_reentry_through_an_index_conversion():
    s = Set("int64", [1])

    class Idx:
        def __index__(self):
            return len(s)

    with pytest.raises(RuntimeError, match=f"^{REENTRANT}$"):
        s.add(Idx())
    assert list(s) == [1]


@pytest.mark.parametrize("cls", SET_TYPES)
def test_self_update_and_self_comparison_lock_once(cls):
    s = cls("int64", [1, 2, 3])
    s.update(s)
    assert s == s and not (s != s) and s <= s
    o = cls("object", [1, 2])
    o.update(o)
    assert o == o and len(o) == 2


# ---- deferred release ----

class Noisy:
    """Logs its release; ordered by key."""

    def __init__(self, key, log, on_del=None):
        self.key, self.log, self.on_del = key, log, on_del

    def __lt__(self, other):
        return self.key < other.key

    def __eq__(self, other):
        return self.key == other.key

    def __hash__(self):
        return hash(self.key)

    def __del__(self):
        self.log.append(self.key)
        if self.on_del is not None:
            self.on_del()


@pytest.mark.parametrize("cls", SET_TYPES)
def test_clear_releases_first_second_then_the_rest_backwards(cls):
    log = []
    s = cls("object")
    for k in "abcd":  # sorted and insertion order agree
        s.add(Noisy(k, log))
    s.clear()
    assert log == ["a", "b", "d", "c"]


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("remove", [
    lambda s: s.discard(Noisy("x", [])),
    lambda s: s.remove(Noisy("x", [])),
    lambda s: s.pop(),
    lambda s: s.clear(),
])
def test_destructor_of_a_released_element_may_use_the_container(cls, remove):
    seen = []
    s = cls("object")
    s.add(Noisy("x", [], on_del=lambda: seen.append(len(s))))
    result = remove(s)
    del result
    gc.collect()
    assert seen == [0]


# ---- threads ----

@pytest.mark.parametrize("cls", SET_TYPES)
def test_a_thread_waiting_for_the_lock_gets_it_after_the_holder(cls):
    entered = threading.Event()

    class Key:
        def __init__(self, k, slow=False):
            self.k, self.slow = k, slow

        def _pause(self, other=None):
            if self.slow or (other is not None and other.slow):
                entered.set()
                time.sleep(0.2)  # inside the container's lock: the other thread must wait

        def __lt__(self, other):
            self._pause(other)
            return self.k < other.k

        def __eq__(self, other):
            return self.k == other.k

        def __hash__(self):
            self._pause()
            return hash(self.k)

    s = cls("object", [Key(0)])
    errors = []

    def other_thread():
        entered.wait(10)
        try:
            s.add(Key(2))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    t = threading.Thread(target=other_thread)
    t.start()
    s.add(Key(1, slow=True))
    t.join()
    assert errors == [] and entered.is_set()
    assert sorted(x.k for x in s) == [0, 1, 2]


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("dtype", ["int64", "object"])
def test_many_threads_on_one_set(cls, dtype):
    s = cls(dtype)
    n_threads, per = 4, 2000
    barrier = threading.Barrier(n_threads + 1)
    errors = []

    def work(k):
        barrier.wait()
        try:
            for i in range(per):
                s.add(k * per + i)
                if i % 3 == 0:
                    s.discard(k * per + i)
                if i % 500 == 0:
                    try:
                        sum(1 for _ in s)
                    except RuntimeError as e:
                        assert str(e) == MUTATED
        except Exception as e:  # pragma: no cover
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(n_threads)]
    for t in threads:
        t.start()
    barrier.wait()
    for t in threads:
        t.join()
    assert errors == []
    expected = {k * per + i for k in range(n_threads) for i in range(per) if i % 3 != 0}
    assert set(s) == expected and len(s) == len(expected)


# ---- garbage collection ----

@pytest.mark.parametrize("cls", SET_TYPES)
def test_a_cycle_through_an_object_set_is_collected(cls):
    class Node:
        pass

    s = cls("object")
    n = Node()
    n.owner = s
    s.add(n)
    ref = weakref.ref(n)
    del s, n
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("cls", SET_TYPES)
def test_a_cycle_through_an_iterator_is_collected(cls):
    class Node:
        pass

    s = cls("object")
    n = Node()
    s.add(n)
    n.it = iter(s)
    ref = weakref.ref(n)
    del s, n
    gc.collect()
    assert ref() is None


# ---- iterators ----

@pytest.mark.parametrize("kind", STAMPED_KINDS)
def test_stamp_rule(kind):
    c = kind.make("int64", [1, 2])
    it = iter(c)
    assert sorted(it) == [1, 2]
    with pytest.raises(StopIteration):
        next(it)
    kind.add(c, 1)  # present: no structural change (a map replaces the value)
    with pytest.raises(StopIteration):
        next(it)
    kind.add(c, 3)
    for _ in range(2):  # raises on every later call
        with pytest.raises(RuntimeError, match=f"^{MUTATED}$"):
            next(it)


@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("change", [
    lambda s: s.add(10), lambda s: s.discard(1), lambda s: s.pop(),
    lambda s: s.clear(), lambda s: s.update([10]), lambda s: s.__ior__(cls_of(s)("int64", [10])),
])
def test_every_structural_change_invalidates_iterators(cls, change):
    s = cls("int64", [1, 2, 3])
    it = iter(s)
    next(it)
    change(s)
    with pytest.raises(RuntimeError, match=f"^{MUTATED}$"):
        next(it)


def cls_of(s):
    return type(s)


def _updates_adding_nothing(kind, c):
    # Every bulk path: a list, a tuple and a container of the same layout.
    if kind.family == "set":
        c.update([1], (1,), kind.make("int64-clamp", [1]))
    else:
        for src in ([(1, 1)], ((1, 1),), kind.make("int64-clamp", [1])):
            c.update(src)


@pytest.mark.parametrize("kind", STAMPED_KINDS)
@pytest.mark.parametrize("dtype", ["int64", "object"])
def test_clear_of_an_empty_container_invalidates_and_noop_updates_do_not(kind, dtype):
    c = kind.make("int64", [1])
    it = iter(c)
    _updates_adding_nothing(kind, c)  # nothing new: a reserve at most
    assert list(it) == [1]
    e = kind.make(dtype)
    it = iter(e)
    e.clear()
    with pytest.raises(RuntimeError, match=f"^{MUTATED}$"):
        next(it)


@pytest.mark.parametrize("cls", SET_TYPES)
def test_iterator_keeps_its_container_and_iterators_are_independent(cls):
    s = cls("int16", [3, 1, 2])
    a, b = iter(s), iter(s)
    first = next(a)
    del s
    gc.collect()
    rest_a = list(a)
    assert [first] + rest_a == list(b)
    assert sorted([first] + rest_a) == [1, 2, 3]


def test_iterator_type_is_private():
    it = iter(Set())
    tp = type(it)
    assert tp.__name__ == "ColIter" and iter(it) is it
    with pytest.raises(TypeError):
        tp()


# ---- copies and reference counts ----

@pytest.mark.parametrize("kind", ALL_KINDS)
@pytest.mark.parametrize("dtype,canonical", [("int16", "int16-raise"), ("int16-clamp", "int16-clamp")])
def test_copy_of_a_subclass_is_the_base_type(kind, dtype, canonical):
    m = kind.make(dtype, [2, 1], cls=SUBCLASS_OF[kind.cls])
    m.attr = 5
    c = m.copy()
    assert type(c) is kind.cls and kind.dtypes(c) == (canonical,) * len(kind.dtype_names)
    assert kind.contents(c) == kind.expect([2, 1])
    assert not hasattr(c, "attr")


# ---- the state of a subclass through pickle and copy ----

BUILTIN_OF = {"set": set, "map": dict, "vector": list}
ITEMS = [3, 1, 2]
WAYS = [pytest.param(lambda x, p=p: pickle.loads(pickle.dumps(x, p)), id=f"pickle{p}") for p in range(2, 6)]
WAYS += [pytest.param(copy.copy, id="copy"), pytest.param(copy.deepcopy, id="deepcopy")]
# The attributes each shape keeps: the hooks' __getstate__ hands over its own
# state in place of the tag in __dict__.
KEPT = {"slots": {"tag": ["kept"]}, "dict": {"tag": ["kept"]}, "both": {"tag": ["kept"], "note": "n"},
        "hooks": {"got": {"st": 42}}}


def _plain(kind, x):
    builtin = BUILTIN_OF[kind.family]
    return builtin(x.items()) if kind.family == "map" else builtin(x)


def _holding_items(kind, base, sub):
    """An instance of sub, a subclass of base (kind's type or its built-in
    peer), holding ITEMS (a map: each mapped to itself)."""
    if base is kind.cls:
        return kind.make("int64", ITEMS, cls=sub)
    return sub({k: k for k in ITEMS} if kind.family == "map" else ITEMS)


def _kept(kind, base, shape, way):
    """What way keeps of an instance of base's subclass of that shape, holding
    ITEMS with its attributes set: its type, elements (as the built-in type),
    attributes, and whether it shares the tag."""
    sub = STATEFUL[base, shape]
    x = _holding_items(kind, base, sub)
    x.tag = ["kept"]
    if shape == "both":
        x.note = "n"
    back = way(x)
    attrs = {a: getattr(back, a) for a in ("tag", "note", "got") if hasattr(back, a)}
    return type(back) is sub, _plain(kind, back), attrs, getattr(back, "tag", None) is x.tag


@pytest.mark.parametrize("kind", ALL_KINDS)
@pytest.mark.parametrize("shape", list(STATE_SHAPES))
@pytest.mark.parametrize("way", WAYS)
def test_a_subclass_keeps_its_state_through_pickle_and_copy(kind, shape, way):
    seen = _kept(kind, kind.cls, shape, way)
    assert seen == _kept(kind, BUILTIN_OF[kind.family], shape, way)
    items = _plain(kind, kind.make("int64", ITEMS))
    assert seen == (True, items, KEPT[shape], way is copy.copy and shape != "hooks")


def _changed(kind, base, change, way):
    """What way makes of an instance of base's subclass whose __getstate__
    makes change, holding ITEMS: whether it is of the subclass, its elements
    and the original's afterwards (as the built-in type)."""
    sub = CHANGING[base, change]
    x = _holding_items(kind, base, sub)
    back = way(x)
    return type(back) is sub, _plain(kind, back), _plain(kind, x)


# A map and a vector keep what __getstate__ leaves, a set what it held
# before, each as its built-in peer does.
@pytest.mark.parametrize("kind", ALL_KINDS)
@pytest.mark.parametrize("change", list(CHANGES))
@pytest.mark.parametrize("way", WAYS)
def test_a_getstate_that_changes_the_container_copies_as_the_builtin_peer(kind, change, way):
    assert _changed(kind, kind.cls, change, way) == _changed(kind, BUILTIN_OF[kind.family], change, way)


@pytest.mark.parametrize("kind", ALL_KINDS)
def test_without_attributes_the_state_is_none(kind):
    emptied = kind.make("int64", ITEMS, cls=STATEFUL[kind.cls, "both"])
    emptied.tag = emptied.note = 1
    del emptied.tag, emptied.note
    for x in (kind.make("int64", ITEMS), kind.make("int64", ITEMS, cls=STATEFUL[kind.cls, "slots"]),
              kind.make("int64", ITEMS, cls=SUBCLASS_OF[kind.cls]), emptied):
        assert x.__reduce__()[2] is None


@pytest.mark.parametrize("kind", ALL_KINDS)
def test_a_plain_container_gives_none_without_asking_for_its_slots(kind, monkeypatch):
    # The default __getstate__ asks copyreg for the slot names of a type
    # that has not cached them; a subclass's caches them after that one call.
    asked = []
    slotnames = copyreg._slotnames
    monkeypatch.setattr(copyreg, "_slotnames", lambda cls: asked.append(cls) or slotnames(cls))
    sub = type("Fresh", (kind.cls,), {})
    for cls in (kind.cls, sub, kind.cls, sub):
        assert kind.make("int64", ITEMS, cls=cls).__reduce__()[2] is None
    assert asked == [sub]


# Made before the state came from __getstate__: a MyVector and a MyMap of
# int64 holding [1, 2] (the map: {1: 2}) with note = "x" in their __dict__.
OLD_PICKLES = [
    (MyVector, (b"\x80\x02csupport\nMyVector\nq\x00X\x0b\x00\x00\x00int64-raiseq\x01\x85q\x02Rq\x03(K\x01K\x02e}q\x04"
                b"X\x04\x00\x00\x00noteq\x05X\x01\x00\x00\x00xq\x06sb."), [1, 2]),
    (MyMap, (b"\x80\x02csupport\nMyMap\nq\x00X\x0b\x00\x00\x00int64-raiseq\x01X\x0b\x00\x00\x00int64-raiseq\x02"
              b"\x86q\x03Rq\x04K\x01K\x02s}q\x05X\x04\x00\x00\x00noteq\x06X\x01\x00\x00\x00xq\x07sb."), {1: 2}),
]


@pytest.mark.parametrize("cls,data,items", OLD_PICKLES, ids=["vector", "map"])
def test_pickles_made_with_the_dict_as_state_still_load(cls, data, items):
    x = pickle.loads(data)
    assert type(x) is cls and x.note == "x"
    assert (dict(x.items()) if isinstance(items, dict) else list(x)) == items


@pytest.mark.parametrize("kind", ALL_KINDS)
def test_a_failing_getstate_propagates(kind):
    class Refusing(kind.cls):
        def __getstate__(self):
            raise ValueError("no state")

    x = kind.make("int64", ITEMS, cls=Refusing)
    calls = [x.__reduce__, lambda: x.__reduce_ex__(2), lambda: pickle.dumps(x), lambda: copy.copy(x),
             lambda: copy.deepcopy(x)]
    for call in calls:
        with pytest.raises(ValueError, match=exact("no state")):
            call()
    assert kind.contents(x) == kind.expect(ITEMS)


def _object_workload(cls):
    def run():
        s = cls("object", [(i,) for i in range(20)])
        s.add((99,))
        s.add((99,))
        s.discard((3,))
        s.discard((1000,))
        try:
            s.remove((1000,))
        except KeyError:
            pass
        s.pop()
        list(s)
        c = s.copy()
        c == s
        s | c, s & [(5,), (6,)], s - [(5,)], s ^ [(5,), (77,)]
        s |= [(123,)]
        s &= c
        s -= [(7,)]
        s ^= [(8,)]
        s.isdisjoint([(1,)])
        repr(s)
        pickle.loads(pickle.dumps(s))
        if cls is Set:
            list(s.iter_from((5,)))
            list(s.iter_from_desc((5,)))
            s.find((6,))
            list(reversed(s))
        try:
            s.add([])  # unhashable / not comparable with tuples
        except TypeError:
            pass
        s.clear()
    return run


def _numeric_workload(cls):
    def run():
        s = cls("int64", range(50))
        s.add(2**40)
        s.discard(3)
        s.pop()
        list(s)
        s.copy() == s
        s | {1, 2}, s & [1, "a"], s - [1], s ^ [1, 1000]
        try:
            s.add("x")
        except TypeError:
            pass
        try:
            s.add(2**70)
        except OverflowError:
            pass
        "x" in s
        pickle.loads(pickle.dumps(s))
    return run


@counts_own_refs
@needs_debug_build
@pytest.mark.parametrize("cls", SET_TYPES)
@pytest.mark.parametrize("workload", [_object_workload, _numeric_workload])
def test_no_reference_leaks(cls, workload):
    assert_no_leak(workload(cls))


@pytest.mark.parametrize("cls", SET_TYPES)
def test_a_merge_failing_midway_keeps_its_insertions_and_invalidates_iterators(cls):
    armed = []

    class Touchy:
        def __init__(self, k):
            self.k = k

        def __lt__(self, other):
            if armed and (self.k == 5 or other.k == 5):
                raise ValueError("no order")
            return self.k < other.k

        def __eq__(self, other):
            if armed and (self.k == 5 or other.k == 5):
                raise ValueError("no order")
            return self.k == other.k

        def __hash__(self):
            return 0  # one bucket: every insertion compares

    target = cls("object", [Touchy(0)])
    src = cls("object", [Touchy(1), Touchy(2), Touchy(5), Touchy(7)])
    it = iter(target)
    armed.append(True)
    with pytest.raises(ValueError, match="^no order$"):
        target.update(src)  # same layout: merged under both locks
    armed.clear()
    assert {x.k for x in target} == {0, 1, 2}
    with pytest.raises(RuntimeError, match=f"^{MUTATED}$"):
        next(it)
