"""A short run of the thread stress (stress.py; make stress runs it longer)."""
import io
import os

import pytest

import stress
from kinds import KINDS

SECONDS = float(os.environ.get("VYX_STRESS_SECONDS", "1.0"))


@pytest.mark.parametrize("threads", [2, 8])
def test_shared_containers_under_threads(threads):
    out = io.StringIO()
    summary = stress.run(threads, SECONDS, max_ops=20_000, seed=threads, out=out)
    # Every container type took its part.
    assert {k.name for k in KINDS} <= {name for name, (ops, _, _) in summary["by_type"].items() if ops}
