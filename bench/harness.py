"""What every benchmark here shares: interleaved best-of timings, memory as
tracemalloc sees it, the table of rows with their targets, and the command
line.

The machine this runs on is shared and noisy, so nothing here is an absolute
target. Every row is a ratio of two timings taken in the same run on the same
data; each timing is the best of several repeats, and the repeats of our side
and of the reference side are interleaved (alternating which goes first), so
that a slow patch of the machine hits both.

    ratio   = our time / reference time   (below 1: we are faster)
    speedup = reference time / our time   (above 1: we are faster)

Memory rows are bytes per element as seen by tracemalloc, which sees the
module's stores because they are allocated through PyMem.
"""
import argparse
import gc
import math
import os
import time
import timeit
import tracemalloc

DEFAULT_N = 1_000_000
QUICK_N = 100_000
DEFAULT_REPEATS = 5
QUICK_REPEATS = 3
N_BOUNDS = 1000      # random bounds for the "first 10 from a bound" rows
FIRST_K = 10         # elements taken from each bound

perf_counter = time.perf_counter


# ---------------------------------------------------------------------------
# Timing

def time_once(setup, run):
    """Times run(*setup()) once with the cyclic collector off.

    The setup and the release of whatever the run produced stay outside the
    timed region. Returns (seconds, result).
    """
    args = setup()
    enabled = gc.isenabled()
    gc.disable()
    try:
        t0 = perf_counter()
        result = run(*args)
        t1 = perf_counter()
    finally:
        if enabled:
            gc.enable()
    del args
    return t1 - t0, result


def best_pair(ours, ref, repeats, check=None):
    """Best-of-repeats times of ours and ref, each a (setup, run) pair.

    The two sides are interleaved and alternate which one runs first. When
    check is given it is called once, with the results of the first repeat,
    and must return True if our result agrees with the reference's.
    """
    best = {"ours": float("inf"), "ref": float("inf")}
    sides = {"ours": ours, "ref": ref}
    agrees = True
    for i in range(repeats):
        order = ("ours", "ref") if i % 2 == 0 else ("ref", "ours")
        results = {}
        for side in order:
            setup, run = sides[side]
            t, res = time_once(setup, run)
            best[side] = min(best[side], t)
            if i == 0 and check is not None:
                results[side] = res
            del res
        if results:
            agrees = bool(check(results["ours"], results["ref"]))
        del results
    return best["ours"], best["ref"], agrees


def traced_bytes(make):
    """Bytes held by the object that make() returns, according to tracemalloc.

    Returns (bytes, len(object)).
    """
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        obj = make()
        after = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    size = len(obj)
    del obj
    return after - before, size


# ---------------------------------------------------------------------------
# Table

COLUMNS = (("case", 52), ("ours", 13), ("reference", 13),
           ("ratio/speedup", 15), ("target", 15), ("ok", 5))


class Table:
    def __init__(self):
        self.held = 0
        self.checked = 0
        self.wrong = []
        self.unseen = []

    def _line(self, cells):
        parts = []
        for (_, width), cell in zip(COLUMNS, cells):
            parts.append(f"{cell:<{width}}")
        print(" ".join(parts).rstrip(), flush=True)

    def header(self):
        self._line([name for name, _ in COLUMNS])
        self._line(["-" * width for _, width in COLUMNS])

    def section(self, title):
        print(f"[{title}]", flush=True)

    def _verdict(self, holds, agrees, case):
        if not agrees:
            self.wrong.append(case)
            return "WRONG"
        self.checked += 1
        if holds:
            self.held += 1
            return "ok"
        return "MISS"

    def ratio(self, case, ours, ref, limit, agrees=True):
        """A row whose target is our time / reference time <= limit."""
        r = ours / ref if ref > 0 else float("inf")
        verdict = self._verdict(r <= limit, agrees, case)
        self._line([case, fmt_s(ours), fmt_s(ref), f"{r:.2f}x",
                    f"<= {limit:g}x", verdict])

    def speedup(self, case, ours, ref, limit, agrees=True):
        """A row whose target is reference time / our time >= limit."""
        sp = ref / ours if ours > 0 else float("inf")
        verdict = self._verdict(sp >= limit, agrees, case)
        self._line([case, fmt_s(ours), fmt_s(ref), f"speedup {sp:.2f}",
                    f"speedup >= {limit:g}", verdict])

    def memory(self, case, ours, ref, limit, elem_size):
        """Bytes per element; the target is absolute, the ratio is shown
        against the built-in set for scale.

        Less than elem_size bytes per element cannot hold the elements at
        all: the store's memory is not going through PyMem, so tracemalloc
        does not see it and the row proves nothing.
        """
        if ours < elem_size:
            self.unseen.append(case)
            verdict = "?"
        else:
            verdict = self._verdict(ours <= limit, True, case)
        self._line([case, fmt_b(ours), fmt_b(ref), f"{ours / ref:.2f}x",
                    f"<= {limit:g} B", verdict])

    def info(self, case, ours, ref, target):
        self._line([case, ours, ref, "-", target, "-"])


def fmt_s(t):
    # Three significant digits, never in exponent form.
    if t <= 0:
        return "0 s"
    return f"{t:.{max(0, 2 - math.floor(math.log10(t)))}f} s"


def fmt_b(b):
    return f"{b:.1f} B"


def best_of(fns, repeats):
    """Best time of each (setup, run) pair, interleaved, reversing the order
    on every other repeat; run(setup()) is timed after a collection."""
    times = [float("inf")] * len(fns)
    for r in range(repeats):
        order = range(len(fns)) if r % 2 == 0 else reversed(range(len(fns)))
        for i in order:
            setup, run = fns[i]
            arg = setup()
            gc.collect()
            t = perf_counter()
            run(arg)
            times[i] = min(times[i], perf_counter() - t)
    return times


def best_ns(stmts, env, number, repeats):
    """Best ns per execution of each timeit statement, interleaved."""
    timers = [timeit.Timer(s, globals=env) for s in stmts]
    out = [float("inf")] * len(timers)
    for r in range(repeats):
        order = range(len(timers)) if r % 2 == 0 else reversed(range(len(timers)))
        for i in order:
            gc.collect()
            out[i] = min(out[i], timers[i].timeit(number) / number * 1e9)
    return out


# ---------------------------------------------------------------------------
# Command line

def parse_args(argv, description, repeats=(DEFAULT_REPEATS, QUICK_REPEATS)):
    """--n (or VYX_BENCH_SIZE), --quick, --repeats and --seed; repeats is
    the default (full, quick)."""
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--n", type=int, default=None,
                   help=f"number of elements (default {DEFAULT_N:_}, or "
                        f"VYX_BENCH_SIZE when set)")
    p.add_argument("--quick", action="store_true",
                   help=f"n = {QUICK_N:_} and {repeats[1]} repeats")
    p.add_argument("--repeats", type=int, default=None,
                   help=f"repeats per timing, the best is kept "
                        f"(default {repeats[0]})")
    p.add_argument("--seed", type=int, default=20240601,
                   help="seed of the random data (default %(default)s)")
    args = p.parse_args(argv)

    if args.n is None:
        env = os.environ.get("VYX_BENCH_SIZE", "")
        if args.quick:
            args.n = QUICK_N
        elif env.strip():
            try:
                args.n = int(env)
            except ValueError:
                p.error(f"VYX_BENCH_SIZE must be an integer, got {env!r}")
        else:
            args.n = DEFAULT_N
    if args.repeats is None:
        args.repeats = repeats[1] if args.quick else repeats[0]
    if args.n < 2:
        p.error("the size must be at least 2")
    if args.repeats < 1:
        p.error("--repeats must be at least 1")
    return args
