"""Map benchmark: UnorderedMap('int64', 'float64') against dict, and
Map('int64', 'float64') against sortedcontainers.SortedDict; == between maps
of the two layouts against == with a dict.

Timing, interleaving and the table are those of bench_sets.py: every row is a
ratio of two timings taken in the same run on the same data.

Run through `make bench`, or directly:
    build/venv/bin/python bench/bench_maps.py [--quick] [--n N] [--repeats R]
"""
import itertools
import platform
import random
import sys
import time

from sortedcontainers import SortedDict

from harness import FIRST_K, N_BOUNDS, Table, best_pair, parse_args, traced_bytes
from quimbel.collections.vyx._vyx import Map, UnorderedMap

islice = itertools.islice
KD, VD = "int64", "float64"


def assign_loop(m, keys, values):
    for k, v in zip(keys, values):
        m[k] = v
    return m


def subscript_loop(m, keys):
    for k in keys:
        m[k]
    return m


def contains_loop(m, keys):
    for k in keys:
        k in m
    return m


def del_loop(m, keys):
    for k in keys:
        del m[k]
    return m


def iterate(it):
    for x in it:
        pass
    return it


def first_k(make_iter, bounds):
    n = 0
    for b in bounds:
        for _ in islice(make_iter(b), FIRST_K):
            n += 1
    return n


def make_data(n, seed):
    rng = random.Random(seed)
    keys = list({rng.getrandbits(62): None for _ in range(n)})
    values = [rng.random() for _ in keys]
    shuffled = keys[:]
    rng.shuffle(shuffled)
    present = set(keys)
    misses = [x for x in (rng.getrandbits(62) for _ in range(len(keys) // 2)) if x not in present]
    half_misses = shuffled[: len(keys) - len(misses)] + misses
    rng.shuffle(half_misses)
    bounds = [rng.getrandbits(62) for _ in range(N_BOUNDS)]
    return keys, values, shuffled, half_misses, bounds


def bench_hashed(table, keys, values, shuffled, half, repeats):
    n = len(keys)
    pairs = list(zip(keys, values))
    ref = dict(pairs)
    ours = UnorderedMap(KD, VD, pairs)
    table.section(f"UnorderedMap('{KD}', '{VD}') vs dict, n = {n}")
    same = lambda o, r: len(o) == len(r) and dict(o.items()) == r

    o, r, ok = best_pair((lambda: (UnorderedMap(KD, VD), keys, values), assign_loop),
                         (lambda: ({}, keys, values), assign_loop), repeats, same)
    table.ratio("m[k] = v in a loop", o, r, 0.9, ok)
    o, r, ok = best_pair((lambda: (ours, shuffled), subscript_loop), (lambda: (ref, shuffled), subscript_loop),
                         repeats)
    table.ratio("m[k], hits in random order", o, r, 0.9, ok)
    o, r, ok = best_pair((lambda: (ours, half), contains_loop), (lambda: (ref, half), contains_loop), repeats)
    table.ratio("k in m, half misses", o, r, 0.9, ok)
    o, r, ok = best_pair((lambda: (UnorderedMap(KD, VD, pairs), shuffled), del_loop),
                         (lambda: (dict(pairs), shuffled), del_loop), repeats, lambda o, r: len(o) == len(r) == 0)
    table.ratio("del m[k] of every key", o, r, 0.9, ok)
    o, r, ok = best_pair((lambda: (pairs,), lambda p: UnorderedMap(KD, VD, p)), (lambda: (pairs,), dict), repeats,
                         same)
    table.ratio("construction from a list of pairs", o, r, 1.0, ok)
    o, r, ok = best_pair((lambda: (ref,), lambda d: UnorderedMap(KD, VD, d)), (lambda: (ref,), dict), repeats, same)
    table.ratio("construction from a dict", o, r, 1.2, ok)
    o, r, ok = best_pair((lambda: (ours.items(),), iterate), (lambda: (ref.items(),), iterate), repeats)
    table.info("items() view (abc, a lookup per key) vs dict.items()", f"{o:.3f} s", f"{r:.3f} s",
               f"ratio {o / r:.2f}x")


def bench_sorted(table, keys, values, shuffled, bounds, repeats):
    n = len(keys)
    pairs = list(zip(keys, values))
    ours = Map(KD, VD, pairs)
    ref = SortedDict(pairs)
    plain = dict(pairs)
    table.section(f"Map('{KD}', '{VD}') vs SortedDict, n = {n}")
    same = lambda o, r: len(o) == len(r) and list(o.iteritems()) == list(r.items())

    o, r, ok = best_pair((lambda: (Map(KD, VD), keys, values), assign_loop),
                         (lambda: (SortedDict(), keys, values), assign_loop), repeats, same)
    table.speedup("m[k] = v in a loop", o, r, 5, ok)
    o, r, ok = best_pair((lambda: (pairs,), lambda p: Map(KD, VD, p)), (lambda: (pairs,), SortedDict), repeats, same)
    table.speedup("construction from a list of pairs", o, r, 3, ok)
    o, r, ok = best_pair((lambda: (ours.iteritems(),), iterate), (lambda: (ref.items(),), iterate), repeats)
    table.speedup("iteritems() vs SortedDict.items()", o, r, 10, ok)
    o, r, ok = best_pair((lambda: (ours.items(),), iterate), (lambda: (ref.items(),), iterate), repeats)
    table.speedup("items() view vs SortedDict.items()", o, r, 2, ok)
    o, r, ok = best_pair((lambda: (ours.items_from, bounds), first_k),
                         (lambda: (lambda b: ref.irange(b), bounds), first_k), repeats, lambda o, r: o == r)
    table.speedup(f"first {FIRST_K} items from {len(bounds)} bounds vs irange", o, r, 3, ok)
    o, r, ok = best_pair((lambda: (ours, shuffled), subscript_loop), (lambda: (plain, shuffled), subscript_loop),
                         repeats)
    table.ratio("m[k], hits in random order, vs dict", o, r, 1.5, ok)


EQ_N = 10_000
# (left layout and dtypes, right layout and dtypes, target ratio): == between
# maps of two layouts, which looks every key of the left up in the right.
EQ_PAIRS = [
    ((UnorderedMap, "object", "object"), (Map, "object", "object"), 6.2),
    ((Map, "object", "object"), (UnorderedMap, "object", "object"), 1.1),
    ((UnorderedMap, "int64", "int64"), (Map, "int64", "int64"), 1.9),
]


def bench_equality(table, keys, repeats):
    keys = keys[:EQ_N]
    table.section(f"== with a map of the other layout vs with a dict, values of the key dtype, n = {len(keys)}")
    for (lcls, lkd, lvd), (rcls, rkd, rvd), limit in EQ_PAIRS:
        pairs = [(k, k >> 1) if lvd == "int64" else (k, float(k)) for k in keys]
        left, right, plain = lcls(lkd, lvd, pairs), rcls(rkd, rvd, pairs), dict(pairs)
        o, r, ok = best_pair((lambda: (left, right), lambda a, b: a == b),
                             (lambda: (left, plain), lambda a, b: a == b), repeats, lambda o, r: o is r is True)
        table.ratio(f"{lcls.__name__}('{lkd}') == {rcls.__name__}('{rkd}')", o, r, limit, ok)


def bench_memory(table, keys, values):
    pairs = list(zip(keys, values))
    table.section(f"memory per entry, n = {len(keys)}, random order")
    ref, size = traced_bytes(lambda: {k: float(v) for k, v in zip((k + 0 for k in keys), values)})
    ours, _ = traced_bytes(lambda: UnorderedMap(KD, VD, pairs))
    table.memory("UnorderedMap('int64', 'float64') vs dict with its objects", ours / size, ref / size, 40, 16)
    ours, _ = traced_bytes(lambda: Map(KD, VD, pairs))
    table.memory("Map('int64', 'float64') vs dict with its objects", ours / size, ref / size, 24, 16)


def main(argv=None):
    args = parse_args(argv, "Benchmark Map and UnorderedMap against dict and "
                            "sortedcontainers.SortedDict (ratios measured in one run).")
    start = time.perf_counter()
    keys, values, shuffled, half, bounds = make_data(args.n, args.seed)
    print(f"map benchmark: n = {len(keys):_}, best of {args.repeats}, seed {args.seed}, "
          f"Python {platform.python_version()} ({sys.implementation.name})")
    print("ratio = ours / reference (below 1: ours faster); speedup = reference / ours (above 1: ours faster)")
    print()
    table = Table()
    table.header()
    bench_hashed(table, keys, values, shuffled, half, args.repeats)
    bench_sorted(table, keys, values, shuffled, bounds, args.repeats)
    bench_equality(table, keys, max(args.repeats, 15))
    bench_memory(table, keys, values)
    print()
    print(f"{table.held} of {table.checked} targets hold; total {time.perf_counter() - start:.1f} s")
    if table.wrong:
        print("WRONG results (ours disagreed with the reference): " + "; ".join(table.wrong))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
