import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

import pytest
from hypothesis import settings

import support

pytest_plugins = ["lsan_check", "refleak"]

# The debug interpreter is several times slower: fewer examples there.
settings.register_profile("debug", max_examples=30, deadline=None)
settings.register_profile("default", max_examples=150, deadline=None)
settings.load_profile("debug" if hasattr(sys, "gettotalrefcount") else "default")

# Repeated runs of the reference-count check must replay the same examples.
if os.environ.get("VYX_REFLEAK") or any(a.startswith("--refleak") for a in sys.argv):
    settings.register_profile("refleak", max_examples=30, deadline=None, derandomize=True, database=None)
    settings.load_profile("refleak")
    # Once numpy is imported, hypothesis saves and restores numpy's global
    # random state around every example.  numpy is built for the release
    # interpreter, and each such round trip grows the debug interpreter's
    # total by thousands of references that numpy's own code never counts
    # back.  No test here draws from numpy.random, so hypothesis is told its
    # wrapper already exists and never registers one.
    from hypothesis.internal import entropy

    if getattr(entropy, "NP_RANDOM", False) is None:
        entropy.NP_RANDOM = object()


@pytest.fixture(autouse=True)
def _quiet_keys():
    # A test that set a hook or a countdown on the shared key must not leave
    # it to the next one.
    yield
    support.Key.hook = support.Key.armed = None
