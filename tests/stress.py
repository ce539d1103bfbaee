"""Threads over shared containers (make stress; a short run is part of the
test suite through test_stress.py).

Every container type the module has, in several dtypes, is shared by all
threads.  Thread t owns the values congruent to t modulo the thread count and
keeps a model of which of them it put into each container; it mixes changes
of its own values with reads of the whole container (iteration, copy,
pickling, comparisons, operators between two shared containers).  Elements of
the "slow" containers call back into Python and sometimes sleep there, so
threads queue on container locks.  A shared pool is drained by pop() from
every thread: nothing may be popped twice, lost or invented.

At the end: every container keeps its invariants, each thread's values are
exactly its model, and every iterator either walked consistently or raised
"container mutated during iteration".  A watchdog ends the process with every
thread's traceback when the run does not finish in time (a deadlock).

    python stress.py [--threads N] [--seconds S] [--ops N]
"""
import argparse
import faulthandler
import pickle
import random
import sys
import threading
import time

from kinds import SET, UNORDERED_SET, kinds_of

MUTATED = "container mutated during iteration"
UNIVERSE = 4096
DTYPES = ["int64", "int16-wrap", "float64", "object", "slow"]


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
    if dtype == "slow":
        return Slow(v)
    if dtype == "float64":
        return float(v)
    return v


def store_dtype(dtype):
    return "object" if dtype == "slow" else dtype


class Shared:
    """The shared containers: two per (kind, dtype), so that operators and
    comparisons run between two containers that other threads change."""

    def __init__(self):
        self.slots = []
        for kind in kinds_of("set"):
            if not kind.available:
                continue
            for dtype in DTYPES:
                a = kind.make(store_dtype(dtype))
                b = kind.make(store_dtype(dtype))
                self.slots.append((kind, dtype, a, b))
        pool_values = list(range(2000))
        self.pool = SET.make("int64", pool_values) if SET.available else None
        self.pool_values = pool_values


class Worker(threading.Thread):
    def __init__(self, shared, index, count, deadline, max_ops, seed):
        super().__init__(name=f"stress-{index}", daemon=True)
        self.shared, self.index, self.count = shared, index, count
        self.deadline, self.max_ops = deadline, max_ops
        self.rng = random.Random(seed)
        self.own = [v for v in range(UNIVERSE) if v % count == index]
        # What this thread put into each container (a and b apart).
        self.model = {(i, w): set() for i in range(len(shared.slots)) for w in "ab"}
        self.popped = []
        self.ops = 0
        self.walks = self.broken_walks = 0
        self.error = None

    def mine(self, walk, dtype):
        return {int(x) for x in walk if int(x) % self.count == self.index}

    def check_walk(self, kind, dtype, walk, model):
        """A walk that ended normally saw no change: it is the container."""
        keys = [int(x) for x in walk]
        assert len(set(keys)) == len(keys), "duplicate in a walk"
        if kind.ordered:
            assert keys == sorted(keys), "walk not ascending"
        assert self.mine(walk, dtype) == model, "own elements differ from the model"

    def step(self):
        rng = self.rng
        i = rng.randrange(len(self.shared.slots))
        kind, dtype, a, b = self.shared.slots[i]
        which = rng.choice("ab")
        c = a if which == "a" else b
        model = self.model[(i, which)]
        v = rng.choice(self.own)
        x = value(dtype, v)
        r = rng.random()
        if r < 0.25:
            c.add(x)
            model.add(v)
        elif r < 0.40:
            c.discard(x)
            model.discard(v)
        elif r < 0.48:
            vs = rng.sample(self.own, 8)
            c.update([value(dtype, w) for w in vs])
            model.update(vs)
        elif r < 0.52:
            vs = rng.sample(self.own, 4)
            c -= [value(dtype, w) for w in vs]
            model.difference_update(vs)
        elif r < 0.60:
            self.walks += 1
            try:
                walk = list(c)
            except RuntimeError as e:
                assert str(e) == MUTATED, e
                self.broken_walks += 1
                return
            self.check_walk(kind, dtype, walk, model)
        elif r < 0.65:
            # A partial walk by hand: what it yielded is consistent so far.
            self.walks += 1
            it = iter(c)
            got = []
            try:
                for n in range(rng.randrange(1, 64)):
                    got.append(next(it))
                    if n % 8 == 0:
                        time.sleep(0)  # let the others change c meanwhile
            except StopIteration:
                self.check_walk(kind, dtype, got, model)
                return
            except RuntimeError as e:
                assert str(e) == MUTATED, e
                self.broken_walks += 1
            keys = [int(g) for g in got]
            assert len(set(keys)) == len(keys)
            if kind.ordered:
                assert keys == sorted(keys)
        elif r < 0.72:
            cp = c.copy()
            kind.check(cp)
            assert self.mine(cp, dtype) == model
        elif r < 0.76:
            try:
                back = pickle.loads(pickle.dumps(c))
            except RuntimeError as e:
                assert str(e) == MUTATED, e
                return
            kind.check(back)
            assert self.mine(back, dtype) == model
        elif r < 0.84:
            op = rng.choice(["|", "&", "-", "^"])
            try:
                res = {"|": lambda: a | b, "&": lambda: a & b, "-": lambda: a - b, "^": lambda: a ^ b}[op]()
            except RuntimeError as e:
                assert str(e) == MUTATED, e
                return
            kind.check(res)
        elif r < 0.90:
            assert isinstance(a == b, bool)
            assert c == c
            try:
                assert isinstance(a <= b, bool)
            except RuntimeError as e:
                assert str(e) == MUTATED, e
            other = self.shared.slots[rng.randrange(len(self.shared.slots))][2]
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
        elif self.shared.pool is not None:
            try:
                self.popped.append(self.shared.pool.pop())
            except KeyError:
                pass

    def run(self):
        try:
            while self.ops < self.max_ops and time.monotonic() < self.deadline:
                self.step()
                self.ops += 1
        except BaseException as e:  # reported by the main thread
            self.error = e


def run(threads=8, seconds=5.0, max_ops=200_000, seed=1, watchdog=None, out=sys.stdout):
    """Runs the stress; returns a summary dict, raises AssertionError."""
    shared = Shared()
    assert shared.slots, "no container type to stress"
    watchdog = watchdog if watchdog is not None else seconds * 4 + 60
    faulthandler.dump_traceback_later(watchdog, exit=True, file=sys.__stderr__)
    try:
        start = time.monotonic()
        deadline = start + seconds
        workers = [Worker(shared, t, threads, deadline, max_ops, seed * 1000 + t) for t in range(threads)]
        for w in workers:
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
    for i, (kind, dtype, a, b) in enumerate(shared.slots):
        for which, c in (("a", a), ("b", b)):
            walk = kind.check(c)
            keys = [int(x) for x in walk]
            want = set().union(*(w.model[(i, which)] for w in workers))
            assert set(keys) == want, f"{kind.name}/{dtype}: elements lost or invented"
    if shared.pool is not None:
        popped = [p for w in workers for p in w.popped]
        rest = list(shared.pool)
        assert len(popped) == len(set(popped)), "an element was popped twice"
        assert sorted(popped + rest) == shared.pool_values, "pool elements lost or invented"
    summary = {
        "threads": threads,
        "containers": 2 * len(shared.slots) + (shared.pool is not None),
        "ops": sum(w.ops for w in workers),
        "walks": sum(w.walks for w in workers),
        "walks_interrupted": sum(w.broken_walks for w in workers),
        "seconds": round(elapsed, 2),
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
