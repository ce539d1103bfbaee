"""Set benchmark: our Set and UnorderedSet against the built-in set and
sortedcontainers.SortedSet.

Every row is a ratio of two timings taken in the same run (harness.py).

Run through `make bench`, or directly:
    build/venv/bin/python bench/bench_sets.py [--quick] [--n N] [--repeats R]
The size can also come from the environment variable VYX_BENCH_SIZE.
"""
import itertools
import operator
import pickle
import platform
import random
import sys

from sortedcontainers import SortedSet

from harness import FIRST_K, N_BOUNDS, Table, best_pair, fmt_b, parse_args, perf_counter, traced_bytes
from quimbel.collections.vyx._vyx import Set, UnorderedSet

islice = itertools.islice


# ---------------------------------------------------------------------------
# Loops being measured. Ours and the reference always run the very same
# function, so the interpreter overhead of the loop itself is identical and
# only the container differs.

def add_loop(s, data):
    add = s.add
    for x in data:
        add(x)
    return s


def discard_loop(s, data):
    discard = s.discard
    for x in data:
        discard(x)
    return s


def contains_loop(s, data):
    for x in data:
        x in s
    return s


def iterate(s):
    for x in s:
        pass
    return s


def build(factory, data):
    return factory(data)


def first_k_ours(s, bounds):
    iter_from = s.iter_from
    for b in bounds:
        for x in islice(iter_from(b), FIRST_K):
            pass
    return s


def first_k_sorted(ss, bounds):
    irange = ss.irange
    for b in bounds:
        for x in islice(irange(minimum=b), FIRST_K):
            pass
    return ss


def walk_from_ours(s, base):
    for x in s.iter_from(base):
        pass
    return s


def walk_from_sorted(ss, base):
    for x in ss.irange(minimum=base):
        pass
    return ss


def binop(op, a, b):
    return op(a, b)


# ---------------------------------------------------------------------------
# Data

def make_data(n, seed):
    rng = random.Random(seed)
    ints = [rng.getrandbits(62) for _ in range(n)]
    floats = [rng.random() for _ in range(n)]

    # Misses: fresh random values that are certainly not in the data.
    rng_miss = random.Random(seed + 1)
    present = set(ints)
    int_misses = [x for x in (rng_miss.getrandbits(62) for _ in range(n))
                  if x not in present]
    present = set(floats)
    float_misses = [x for x in (rng_miss.random() for _ in range(n))
                    if x not in present]
    del present

    bounds = [rng_miss.getrandbits(62) for _ in range(N_BOUNDS)]

    # Second operand of the set operators: the upper half of the data plus
    # as many new values, so the two sets overlap by half.
    half = n // 2
    other = ints[half:] + int_misses[:half]
    return ints, floats, int_misses, float_misses, bounds, other


# ---------------------------------------------------------------------------
# Sections

def bench_unordered(table, dtype, data, misses, repeats):
    ours_t = lambda items=(): UnorderedSet(dtype, items)
    table.section(f"UnorderedSet('{dtype}') vs built-in set, n = {len(data)}")
    label = f"UnorderedSet {dtype}"
    ref_len = len(set(data))

    def same_contents(o, r):
        return len(o) == len(r) == ref_len and set(o) == r

    o, r, ok = best_pair((lambda: (ours_t(), data), add_loop),
                         (lambda: (set(), data), add_loop),
                         repeats, same_contents)
    table.ratio(f"{label}: add loop", o, r, 0.8, ok)

    full_o = ours_t(data)
    full_r = set(data)
    ok = all(x in full_o for x in data) and not any(x in full_o for x in misses)
    o, r, _ = best_pair((lambda: (full_o, data), contains_loop),
                        (lambda: (full_r, data), contains_loop), repeats)
    table.ratio(f"{label}: in, hits", o, r, 0.8, ok)
    # Fresh objects equal to the inserted ones: the built-in set can no
    # longer settle a probe by identity and compares values, as a program
    # does whose keys come from parsing or arithmetic.
    fresh = pickle.loads(pickle.dumps(data))
    o, r, _ = best_pair((lambda: (full_o, fresh), contains_loop),
                        (lambda: (full_r, fresh), contains_loop), repeats)
    table.ratio(f"{label}: in, hits, fresh equal objects", o, r, 0.8,
                ok and all(x in full_o for x in fresh))
    o, r, _ = best_pair((lambda: (full_o, misses), contains_loop),
                        (lambda: (full_r, misses), contains_loop), repeats)
    table.ratio(f"{label}: in, misses", o, r, 0.8, ok)

    o, r, ok = best_pair((lambda: (ours_t, data), build),
                         (lambda: (set, data), build),
                         repeats, same_contents)
    table.ratio(f"{label}: construction from a list", o, r, 0.8, ok)

    o, r, ok = best_pair((lambda: (ours_t(data), data), discard_loop),
                         (lambda: (set(data), data), discard_loop),
                         repeats, lambda o, r: len(o) == len(r) == 0)
    table.ratio(f"{label}: discard loop", o, r, 0.8, ok)
    o, r, ok = best_pair((lambda: (ours_t(data), fresh), discard_loop),
                         (lambda: (set(data), fresh), discard_loop),
                         repeats, lambda o, r: len(o) == len(r) == 0)
    table.ratio(f"{label}: discard loop, fresh equal objects", o, r, 0.8, ok)
    del fresh

    ok = sorted(full_o) == sorted(full_r)
    o, r, _ = best_pair((lambda: (full_o,), iterate),
                        (lambda: (full_r,), iterate), repeats)
    table.ratio(f"{label}: iteration", o, r, 2.0, ok)


def bench_sorted(table, data, misses, bounds, repeats):
    dtype = "int64"
    ours_t = lambda items=(): Set(dtype, items)
    table.section(f"Set('{dtype}') vs SortedSet and built-in set, n = {len(data)}")
    label = f"Set {dtype}"
    expected = sorted(set(data))

    def same_sorted(o, r):
        return list(o) == list(r) == expected

    o, r, ok = best_pair((lambda: (ours_t(), data), add_loop),
                         (lambda: (SortedSet(), data), add_loop),
                         repeats, same_sorted)
    table.speedup(f"{label}: add loop (vs SortedSet)", o, r, 5, ok)

    o, r, ok = best_pair((lambda: (ours_t, data), build),
                         (lambda: (SortedSet, data), build),
                         repeats, same_sorted)
    table.speedup(f"{label}: construction from a list (vs SortedSet)", o, r, 3, ok)

    full_o = ours_t(data)
    full_b = set(data)
    ok = all(x in full_o for x in data) and not any(x in full_o for x in misses)
    o, r, _ = best_pair((lambda: (full_o, data), contains_loop),
                        (lambda: (full_b, data), contains_loop), repeats)
    table.ratio(f"{label}: in, hits (vs built-in set)", o, r, 1.5, ok)
    o, r, _ = best_pair((lambda: (full_o, misses), contains_loop),
                        (lambda: (full_b, misses), contains_loop), repeats)
    table.ratio(f"{label}: in, misses (vs built-in set)", o, r, 1.5, ok)
    del full_b

    full_s = SortedSet(data)
    ok = all(list(islice(full_o.iter_from(b), FIRST_K))
             == list(islice(full_s.irange(minimum=b), FIRST_K)) for b in bounds)
    o, r, _ = best_pair((lambda: (full_o, bounds), first_k_ours),
                        (lambda: (full_s, bounds), first_k_sorted), repeats)
    table.speedup(f"{label}: first {FIRST_K} from {len(bounds)} bounds (vs SortedSet)",
                  o, r, 3, ok)

    median = expected[len(expected) // 2]
    ok = list(full_o.iter_from(median)) == expected[len(expected) // 2:]
    o, r, _ = best_pair((lambda: (full_o, median), walk_from_ours),
                        (lambda: (full_s, median), walk_from_sorted), repeats)
    table.ratio(f"{label}: walk half from the median (vs SortedSet)", o, r, 1.5, ok)


def bench_memory(table, data, seed):
    n = len(data)
    table.section(f"memory, bytes per element including the elements, n = {n}")

    # The built-in set with its own int objects: the same values drawn again
    # from the same seed, so every int is a fresh object made in the traced
    # region, and no list of pointers is counted.
    def builtin():
        rng = random.Random(seed)
        return set(rng.getrandbits(62) for _ in range(n))

    b, size = traced_bytes(builtin)
    ref = b / size
    table.info("built-in set + its int objects (reference)", "-", fmt_b(ref),
               "about 70 B")

    b, size = traced_bytes(lambda: Set("int64", data))
    table.memory("Set int64, from random input", b / size, ref, 12, 8)

    ordered = sorted(data)
    b, size = traced_bytes(lambda: Set("int64", ordered))
    table.memory("Set int64, from sorted input", b / size, ref, 9.5, 8)
    del ordered

    b, size = traced_bytes(lambda: UnorderedSet("int64", data))
    table.memory("UnorderedSet int64", b / size, ref, 28, 8)


OPS = (("|", operator.or_, 1.2), ("&", operator.and_, 4.0),
       ("-", operator.sub, 4.0), ("^", operator.xor, 4.0))


def bench_operators(table, data, other, repeats):
    ref_a, ref_b = set(data), set(other)
    for cls in (Set, UnorderedSet):
        name = cls.__name__
        table.section(f"{name}('int64') operators vs built-in set, "
                      f"{len(ref_a)} and {len(ref_b)} elements")
        ours_a, ours_b = cls("int64", data), cls("int64", other)
        for sym, op, limit in OPS:
            o, r, ok = best_pair(
                (lambda: (op, ours_a, ours_b), binop),
                (lambda: (op, ref_a, ref_b), binop),
                repeats,
                lambda o, r: type(o) is cls and len(o) == len(r) and set(o) == r)
            table.ratio(f"{name} int64: a {sym} b", o, r, limit, ok)
        del ours_a, ours_b


# ---------------------------------------------------------------------------

def main(argv=None):
    args = parse_args(argv, "Benchmark Set and UnorderedSet against the built-in set "
                            "and sortedcontainers.SortedSet (ratios measured in one run).")
    start = perf_counter()
    ints, floats, int_misses, float_misses, bounds, other = make_data(args.n, args.seed)

    print(f"set benchmark: n = {args.n:_}, best of {args.repeats}, seed {args.seed}, "
          f"Python {platform.python_version()} ({sys.implementation.name})")
    print("ratio = ours / reference (below 1: ours faster); "
          "speedup = reference / ours (above 1: ours faster)")
    print()
    table = Table()
    table.header()

    bench_unordered(table, "int64", ints, int_misses, args.repeats)
    bench_unordered(table, "float64", floats, float_misses, args.repeats)
    bench_sorted(table, ints, int_misses, bounds, args.repeats)
    bench_memory(table, ints, args.seed)
    bench_operators(table, ints, other, args.repeats)

    print()
    print(f"{table.held} of {table.checked} targets hold; "
          f"total {perf_counter() - start:.1f} s")
    if table.unseen:
        print("?: fewer bytes than the elements themselves need, so tracemalloc "
              "does not see the store (not counted): " + "; ".join(table.unseen))
    if table.wrong:
        print("WRONG results (ours disagreed with the reference): "
              + "; ".join(table.wrong))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
