"""Runs one operation of nomem_ops with allocations failing (a subprocess of
test_nomemory.py: a failing allocation can hit the test runner itself).

For k = 0, 1, ...: the operation runs with every allocation from the k-th on
failing, until it succeeds; that bounds how many allocations it makes.  Then
for every k below that bound it runs with only the k-th allocation failing
(_testcapi.set_nomemory(k, k + 1)).  Each run must end in success or
MemoryError, and the containers must then hold what the operation promises.
Under the debug interpreter the total reference count must come back after
each run.  Prints one JSON line with the figures; exits 1 on a fault.
"""
import gc
import json
import sys
import traceback

import _testcapi

from nomem_ops import OPS, Op, Raised

DEBUG = hasattr(sys, "gettotalrefcount")
LIMIT = 20000


def total():
    if not DEBUG:
        return 0
    # As CPython's -R does: the type attribute cache keeps references to
    # the names of recent lookups, and a failure sends the lookups down other
    # paths, so its contents differ from run to run.
    sys._clear_internal_caches()
    gc.collect()
    return sys.gettotalrefcount()


def trial(op, start, stop):
    """One run; returns (failed, problem or None, reference delta, whether an
    exception was raised: MemoryError, or the error the shape promises)."""
    before = total()
    st = op.setup()
    if DEBUG:
        gc.collect()
    result = exc = None
    _testcapi.set_nomemory(start, stop)
    try:
        result = op.run(st)
    except BaseException as e:  # noqa: B036 - anything but MemoryError is a fault
        exc = e
    finally:
        _testcapi.remove_mem_hooks()
    problem = None
    if exc is not None and type(exc) is not MemoryError:
        problem = "".join(traceback.format_exception(exc))
    else:
        try:
            op.check(st, result, exc is not None)
        except BaseException as e:
            problem = "after " + ("MemoryError" if exc is not None else "success") + ": " + \
                "".join(traceback.format_exception(e))
    failed = exc is not None
    raised = failed or isinstance(result, Raised)
    if exc is not None:
        exc.__traceback__ = None
    del st, result, exc
    return failed, problem, total() - before, raised


def memory_error_cost():
    """What one MemoryError raised and dropped adds to the total reference
    count in this interpreter, whoever raised it: measured with a built-in
    operation run the way trial() runs every operation."""
    calib = Op("calibration", None, "", (), dict, lambda st: tuple([None] * 50), lambda st, r, failed: None)
    costs = [trial(calib, 0, 1) for _ in range(4)]
    assert all(failed for failed, _, _, _ in costs)
    return min(delta for _, _, delta, _ in costs[1:])


def main(op_id):
    # What the imports made stays: the collections around every trial need
    # not walk it again (they dominate the debug interpreter's run).
    gc.freeze()
    op = OPS[op_id]
    problems = []
    cost = memory_error_cost()
    trial(op, LIMIT * 10, 0)  # warm up the interpreter's caches
    trial(op, LIMIT * 10, 0)
    bound = None
    for k in range(LIMIT):
        failed, problem, _, _ = trial(op, k, 0)
        if problem:
            problems.append(f"allocations {k}.. failing: {problem}")
            break
        if not failed:
            bound = k
            break
    leaks = []
    failures = 0
    for k in range(bound or 0):
        failed, problem, delta, raised = trial(op, k, k + 1)
        failures += failed
        if problem:
            problems.append(f"allocation {k} failing: {problem}")
            if len(problems) > 3:
                break
        # One reference of slack: a failure that lands in one of the
        # interpreter's own caches leaves it there (built-in pickling shows
        # the same), so a leak shows here as two or more per failure; a run
        # that succeeds all the same (a failure that something recovered
        # from) costs one too, with built-in containers as well.  A promised
        # error (KeyError...) raised instead costs what a MemoryError does.
        # Below the start, references were released that were still held.
        allowed = cost + 1 if raised else 1

        def wrong(d, allowed=allowed):
            return d > allowed or d < -1

        if wrong(delta):
            # Caches the failure left half-filled take one more run to settle.
            deltas = [delta] + [trial(op, k, k + 1)[2] for _ in range(2)]
            if all(map(wrong, deltas)):
                leaks.append((k, deltas))
    print(json.dumps({"op": op_id, "points": bound, "memory_errors": failures, "memory_error_refs": cost,
                      "problems": problems, "leaks": leaks[:10]}))
    return 1 if problems or leaks or bound is None else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
