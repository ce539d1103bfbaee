"""The fixed cost of one call: every container at 16 elements of 62-bit ints
against the built-in that does the same, the pickling of such a container
(its __reduce_ex__, copy.copy and a pickle round trip) against the built-in
set, list or dict, and iteration per element against array('q'), set and
dict.

Every row is a ratio ours / built-in of two timings taken in the same run,
each the best of several interleaved repeats of a loop of calls (the loop's
own cost included on both sides); the ns columns only show the scale.

    build/venv/bin/python bench/bench_fixed.py [--quick] [--repeats R]
"""
import array
import copy
import pickle
import random

from harness import best_ns, parse_args
from quimbel.collections.vyx._vyx import Map, Set, UnorderedMap, UnorderedSet, Vector

SMALL = 16
CALLS = 100_000


def containers(keys):
    """The same distinct keys in every container, ours and the built-ins."""
    pairs = dict.fromkeys(keys, 1)
    return {
        "lst": list(keys), "st": set(keys), "dc": pairs, "arr": array.array("q", keys),
        "s": Set("int64", keys), "u": UnorderedSet("int64", keys), "v": Vector("int64", keys),
        "m": Map("int64", "int64", pairs), "um": UnorderedMap("int64", "int64", pairs),
    }


def measure(table, env, number, repeats, per=1):
    """(name, peer, ns ours, ns built-in) for each (name, ours, built-in, peer)
    of table, divided by per (the elements of an iteration)."""
    rows = []
    for name, ours, ref, peer in table:
        t_ours, t_ref = best_ns([ours, ref], env, number, repeats)
        rows.append((name, peer, t_ours / per, t_ref / per))
    return rows


def fixed_rows(repeats, calls):
    rng = random.Random(1)
    keys = [rng.getrandbits(62) - 2**61 for _ in range(SMALL)]
    return measure([
        ("len(Set)", "len(s)", "len(lst)", "list"),
        ("len(UnorderedSet)", "len(u)", "len(lst)", "list"),
        ("len(Map)", "len(m)", "len(lst)", "list"),
        ("len(UnorderedMap)", "len(um)", "len(lst)", "list"),
        ("len(Vector)", "len(v)", "len(lst)", "list"),
        ("k in UnorderedSet", "k in u", "k in st", "set"),
        ("k in Set", "k in s", "k in st", "set"),
        ("m[k] UnorderedMap", "um[k]", "dc[k]", "dict"),
        ("m[k] Map", "m[k]", "dc[k]", "dict"),
        ("v[7]", "v[7]", "arr[7]", "array('q')"),
        ("v.append(k); v.pop()", "v.append(k); v.pop()", "arr.append(k); arr.pop()", "array('q')"),
        # Last: both grow by every repeat.
        ("v.append(k)", "v.append(k)", "arr.append(k)", "array('q')"),
    ], containers(keys) | {"k": keys[7]}, calls, repeats)


# The five against their built-in peers, for the pickling rows.
PEERS = [("Set", "s", "st", "set"), ("UnorderedSet", "u", "st", "set"), ("Vector", "v", "lst", "list"),
         ("Map", "m", "dc", "dict"), ("UnorderedMap", "um", "dc", "dict")]


def pickle_rows(repeats, calls):
    """__reduce_ex__(4), copy.copy and a pickle round trip of a plain
    container; the two whole copies loop fewer times, being slower."""
    rng = random.Random(3)
    keys = [rng.getrandbits(62) - 2**61 for _ in range(SMALL)]
    env = containers(keys) | {"copy": copy, "pickle": pickle}
    reduce = [(f"{name}.__reduce_ex__(4)", f"{x}.__reduce_ex__(4)", f"{ref}.__reduce_ex__(4)", peer)
              for name, x, ref, peer in PEERS]
    whole = [(f"copy.copy({name})", f"copy.copy({x})", f"copy.copy({ref})", peer) for name, x, ref, peer in PEERS]
    whole += [(f"pickle dumps+loads {name}", f"pickle.loads(pickle.dumps({x}))", f"pickle.loads(pickle.dumps({ref}))",
               peer) for name, x, ref, peer in PEERS]
    return measure(reduce, env, calls, repeats) + measure(whole, env, max(1, calls // 20), repeats)


def iteration_rows(n, repeats):
    rng = random.Random(2)
    keys = list({rng.getrandbits(62) - 2**61 for _ in range(n)})
    table = [(f"iterate {name}", f"for _ in {ours}: pass", f"for _ in {ref}: pass", peer) for name, ours, ref, peer in [
        ("Vector", "v", "arr", "array('q')"),
        ("UnorderedSet", "u", "st", "set"),
        ("Set", "s", "st", "set"),
        ("UnorderedMap", "um", "dc", "dict"),
        ("Map", "m", "dc", "dict"),
    ]]
    return measure(table, containers(keys), max(1, 2_000_000 // len(keys)), repeats, per=len(keys))


def main(argv=None):
    a = parse_args(argv, "The fixed cost of one call against the built-ins (ratios measured in one run).",
                   repeats=(15, 5))
    reps = a.repeats
    calls = CALLS // 4 if a.quick else CALLS
    print(f"Fixed cost per call, {SMALL} elements of 62-bit ints, best of {reps}; ratio = ours / built-in")

    def show(rows):
        for name, peer, t_ours, t_ref in rows:
            print(f"  {name:31s} {t_ours / t_ref:5.2f}x {peer:11s} ({t_ours:6.1f} / {t_ref:6.1f} ns)")

    show(fixed_rows(reps, calls))
    print(f"Pickling a plain container of {SMALL} elements")
    show(pickle_rows(reps, calls))
    for n in (10**3, 10**4 if a.quick else 10**6):
        print(f"Iteration per element, {n} elements")
        show(iteration_rows(n, reps))


if __name__ == "__main__":
    main()
