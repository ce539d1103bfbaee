"""The reference-count check itself: it must flag a test that keeps one
reference per run and pass one that only fills a cache once, or a
hypothesis state machine with an initialize rule, which adds to
hypothesis's caches on every run."""
import os

import pytest

from support import needs_debug_build

pytest_plugins = ["pytester"]

INNER = '''
import gc
import math

from hypothesis import settings, strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, rule

# Without the collector's own runs every measured run grows, so only what
# is left after collecting decides.
gc.disable()

KEPT = []
CACHE = {}

def test_keeps_a_reference_every_run():
    KEPT.append(object())

def test_fills_a_cache_once():
    CACHE.setdefault("k", [object() for _ in range(10)])

def test_makes_garbage_cycles():
    a = []
    a.append(a)


class Machine(RuleBasedStateMachine):
    # Every example caches a new strategy for each initialize rule; a NaN,
    # hashed by identity, gives every new sampled_from a new label.
    @initialize(x=st.integers(), data=st.data())
    def setup(self, x, data):
        data.draw(st.sampled_from([0.5, -math.nan]))

    @rule(x=st.integers())
    def step(self, x):
        pass


TestMachine = Machine.TestCase
TestMachine.settings = settings(max_examples=10, derandomize=True, database=None)
'''


@needs_debug_build
@pytest.mark.refleak_exempt("checks the reference-count check itself in a child pytest; "
                            "pytester's runpytest_subprocess keeps two references per call in this process")
def test_plugin_tells_leaks_from_caches_and_garbage(pytester, monkeypatch):
    monkeypatch.setenv("PYTHONPATH", os.path.dirname(__file__))
    pytester.makepyfile(test_inner=INNER)
    result = pytester.runpytest_subprocess("-p", "refleak", "--refleak=2:3", "-p", "no:cacheprovider")
    result.assert_outcomes(passed=3, failed=1)
    result.stdout.fnmatch_lines(["*test_keeps_a_reference_every_run*"])
    assert "reference leak" in result.stdout.str()
