"""Vector benchmark: Vector against list, array.array and numpy in one run.

Every row is a ratio ours / peer of two timings taken in the same run on
the same data (below 1: we are faster); each timing is the best of several
interleaved repeats.  Memory is bytes per element as tracemalloc sees it
(the vector's array is allocated through PyMem).

    build/venv/bin/python bench/bench_vector.py [--quick] [--n N] [--repeats R]
"""
import array
import random
import tracemalloc

import numpy as np

from harness import best_of, parse_args, traced_bytes
from quimbel.collections.vyx._vyx import Vector

def append_loop(c, data):
    app = c.append
    for x in data:
        app(x)


def index_loop(c, idx):
    for i in idx:
        c[i]


def setitem_loop(c, pairs):
    for i in pairs:
        c[i] = i


def iterate(c):
    for _ in c:
        pass


def bytes_per_element(make, n):
    return traced_bytes(make)[0] / n


def main(argv=None):
    a = parse_args(argv, "Benchmark Vector against list, array('q') and numpy (ratios measured in one run).")
    n, reps = a.n, a.repeats
    rng = random.Random(a.seed)
    ints = [rng.getrandbits(62) - 2**61 for _ in range(n)]
    floats = [rng.uniform(-1e9, 1e9) for _ in range(n)]
    idx = [rng.randrange(n) for _ in range(n)]
    m = max(n // 10, 1)
    rows = []

    def row(name, ours, peers):
        t = best_of([ours] + [p for _, p in peers], reps)
        rows.append((name, [(pn, t[0] / tp) for (pn, _), tp in zip(peers, t[1:])]))

    row("append loop", (lambda: Vector("int64"), lambda c: append_loop(c, ints)),
        [("list", (list, lambda c: append_loop(c, ints))),
         ("array('q')", (lambda: array.array("q"), lambda c: append_loop(c, ints)))])
    v, lst, arr = Vector("int64", ints), list(ints), array.array("q", ints)
    nd = np.array(ints, dtype=np.int64)
    row("v[i] random", (lambda: v, lambda c: index_loop(c, idx)),
        [("list", (lambda: lst, lambda c: index_loop(c, idx))),
         ("array('q')", (lambda: arr, lambda c: index_loop(c, idx)))])
    row("v[i] = x random", (lambda: v, lambda c: setitem_loop(c, idx)),
        [("list", (lambda: lst, lambda c: setitem_loop(c, idx))),
         ("array('q')", (lambda: arr, lambda c: setitem_loop(c, idx)))])
    row("iteration", (lambda: v, iterate), [("list", (lambda: lst, iterate))])
    row("construct from list", (lambda: ints, lambda d: Vector("int64", d)),
        [("array('q', list)", (lambda: ints, lambda d: array.array("q", d)))])
    row("extend from same kind", (lambda: Vector("int64"), lambda c: c.extend(v)),
        [("list.extend", (list, lambda c: c.extend(lst)))])
    for name, dtype, data, npt in [("sort int64", "int64", ints, np.int64), ("sort float64", "float64", floats, np.float64)]:
        row(name, (lambda: Vector(dtype, data), lambda c: c.sort()),
            [("list.sort", (lambda: list(data), lambda c: c.sort())),
             ("numpy.sort", (lambda: np.array(data, dtype=npt), lambda c: c.sort()))])
    sv = Vector("int64", ints[:m])
    snd = np.array(ints[:m], dtype=np.int64)
    slst = ints[:m]
    row(f"slice read {m}", (lambda: sv, lambda c: c[1:-1]), [("numpy [..].copy()", (lambda: snd, lambda c: c[1:-1].copy()))])
    src_v, src_nd = sv[: m // 2], snd[: m // 2].copy()
    row("slice assign step 1", (lambda: sv, lambda c: c.__setitem__(slice(0, m // 2), src_v)),
        [("numpy", (lambda: snd, lambda c: c.__setitem__(slice(0, m // 2), src_nd)))])
    row("v[::3]", (lambda: sv, lambda c: c[::3]), [("list[::3]", (lambda: slst, lambda c: c[::3]))])

    print(f"Vector benchmark, n = {n}, best of {reps}; ratio = ours / peer (below 1: faster)")
    for name, ratios in rows:
        print(f"  {name:24s}" + "  ".join(f"{r:6.2f}x {pn}" for pn, r in ratios))
    mem = [("Vector('int64')", lambda: Vector("int64", ints)), ("list", lambda: list(range(2**40, 2**40 + n))),
           ("array('q')", lambda: array.array("q", ints))]
    print("  bytes per element (appended one by one, growth slack included):")
    grown = Vector("int64")
    tracemalloc.start()
    append_loop(grown, ints)
    size, _ = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    print(f"    Vector append loop {size / n:6.2f}")
    for name, make in mem:
        print(f"    {name:18s} {bytes_per_element(make, n):6.2f}")


if __name__ == "__main__":
    main()
