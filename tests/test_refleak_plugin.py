"""The reference-count check itself: it must flag a test that keeps one
reference per run and pass one that only fills a cache once."""
import os

import pytest

from support import needs_debug_build

pytest_plugins = ["pytester"]

INNER = '''
KEPT = []
CACHE = {}

def test_keeps_a_reference_every_run():
    KEPT.append(object())

def test_fills_a_cache_once():
    CACHE.setdefault("k", [object() for _ in range(10)])

def test_makes_garbage_cycles():
    a = []
    a.append(a)
'''


@needs_debug_build
@pytest.mark.refleak_exempt("checks the reference-count check itself in a child pytest; "
                            "pytester's runpytest_subprocess keeps two references per call in this process")
def test_plugin_tells_leaks_from_caches_and_garbage(pytester, monkeypatch):
    monkeypatch.setenv("PYTHONPATH", os.path.dirname(__file__))
    pytester.makepyfile(test_inner=INNER)
    result = pytester.runpytest_subprocess("-p", "refleak", "--refleak=2:3", "-p", "no:cacheprovider")
    result.assert_outcomes(passed=2, failed=1)
    result.stdout.fnmatch_lines(["*test_keeps_a_reference_every_run*"])
    assert "reference leak" in result.stdout.str()
