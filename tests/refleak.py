"""Reference-count check around every test (VYX_REFLEAK=W:N, or --refleak=W:N).

Each test, with its setup and teardown, runs W times to warm up and N more
times while sys.gettotalrefcount() is taken before and after each run; the
test leaks when every one of the N runs left references behind (the rule of
CPython's own -R option: caches fill during warm-up and then stay, a leak
grows every time).  Then the test runs once more and is reported as usual,
failed when it leaked.  Needs the debug interpreter.

A test that cannot be measured this way is marked
@pytest.mark.refleak_exempt("<why>"): the reason names what keeps the
count from settling (what the interpreter or a library caches or does not
count), or that the test counts its own references.
"""
import gc
import os
import sys

import pytest
from _pytest.runner import runtestprotocol

_KEY = pytest.StashKey[str]()


def pytest_addoption(parser):
    parser.addoption("--refleak", default=os.environ.get("VYX_REFLEAK") or None, metavar="W:N",
                     help="reference-count check: W warm-up runs, then N measured runs of every test")


def _plan(config):
    value = config.getoption("--refleak")
    if not value:
        return None
    warmup, _, runs = value.partition(":")
    return int(warmup), int(runs or 3)


def pytest_configure(config):
    config.addinivalue_line("markers", "refleak_exempt(reason): not measured by the reference-count check; "
                            "the reason names what keeps the count from settling")
    if _plan(config) is not None and not hasattr(sys, "gettotalrefcount"):
        raise pytest.UsageError("--refleak needs the debug interpreter (python3.14d)")


def _clear_hypothesis_caches():
    # Hypothesis caches strategies (up to 1024 per thread) under keys that
    # hold other strategy objects; a state machine builds fresh ones for
    # every initialize rule of every run, so the cache grows with each run
    # until full.  Strategies built afresh then bring new labels, and
    # hypothesis keeps one coverage tag per label it has seen.
    utils = sys.modules.get("hypothesis.strategies._internal.utils")
    clear = getattr(utils, "clear_strategy_cache", None)
    if clear is not None:
        clear()
    data = sys.modules.get("hypothesis.internal.conjecture.data")
    tags = getattr(data, "STRUCTURAL_COVERAGE_CACHE", None)
    if isinstance(tags, dict):
        tags.clear()


def _total(collect):
    if collect:
        # As CPython's -R does: the type attribute cache and the optimizer's
        # executors keep references that come and go with the code that ran.
        sys._clear_internal_caches()
        _clear_hypothesis_caches()
        gc.collect()
    return sys.gettotalrefcount()


def _passes(item):
    reports = runtestprotocol(item, nextitem=None, log=False)
    return all(r.passed for r in reports)


def _deltas(item, warmup, runs):
    """Reference-count growth of each measured run, taken without the
    collector (cheap), or None when a run did not pass (the reported run
    shows why)."""
    deltas = []
    for i in range(warmup + runs):
        before = _total(False)
        # A full teardown each time: the next run sets everything up again.
        if not _passes(item):
            return None
        if i >= warmup:
            deltas.append(_total(False) - before)
    return deltas


def _growth_collected(item, runs):
    """Growth over runs with the collector and the caches cleared around
    them, or None when a run did not pass."""
    before = _total(True)
    for _ in range(runs):
        if not _passes(item):
            return None
    return _total(True) - before


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_protocol(item, nextitem):
    plan = _plan(item.config)
    if plan is None:
        return None
    mark = item.get_closest_marker("refleak_exempt")
    if mark is not None:
        if not (mark.args and str(mark.args[0]).strip()):
            item.stash[_KEY] = "refleak_exempt needs a reason that names what keeps the count from settling"
        return None
    warmup, runs = plan
    # Without collecting first: uncollected cycles can only add references,
    # so a run without growth means no leak.  When every run grew, the
    # growth is measured again over the same number of runs with the
    # collector and the caches cleared around them.
    deltas = _deltas(item, warmup, runs)
    if deltas and runs and all(d >= 1 for d in deltas):
        grown = _growth_collected(item, runs)
        if grown is not None and grown >= runs:
            item.stash[_KEY] = f"reference leak: total reference count grew by {grown} over {runs} runs ({deltas} uncollected)"
    return None


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    problem = item.stash.get(_KEY, None)
    if problem is not None and call.when == "call" and report.passed:
        report.outcome = "failed"
        report.longrepr = problem
