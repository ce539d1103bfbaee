"""Memory exhaustion: every allocation of representative operations fails in
turn; the result is success or MemoryError, never a crash or another error,
the containers keep what the error paths promise, and (debug interpreter)
no reference leaks.  Each operation runs in its own subprocess
(nomem_worker.py)."""
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from nomem_ops import OPS

HERE = os.path.dirname(__file__)
_runs = {}


def _worker(op_id):
    return subprocess.run([sys.executable, os.path.join(HERE, "nomem_worker.py"), op_id],
                          capture_output=True, text=True, timeout=1200, cwd=HERE,
                          env={**os.environ, "PYTHONPATH": HERE + os.pathsep + os.environ.get("PYTHONPATH", "")})


def _result(op_id, session):
    """The workers of every selected operation run a few at a time, started
    by the first test that needs one."""
    if not _runs:
        ids = [item.callspec.params["op_id"] for item in session.items
               if item.originalname == "test_allocation_failures"
               and OPS[item.callspec.params["op_id"]].kind.available]
        pool = ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1))
        for i in ids:
            _runs[i] = pool.submit(_worker, i)
        pool.shutdown(wait=False)
    return _runs[op_id].result()


def _params():
    for op_id, op in OPS.items():
        marks = [] if op.kind.available else [pytest.mark.skip(reason=f"_vyx has no {op.kind.name} yet")]
        yield pytest.param(op_id, marks=marks, id=op_id)


@pytest.mark.refleak_exempt("runs in a subprocess, which checks its own reference counts")
@pytest.mark.parametrize("op_id", list(_params()))
def test_allocation_failures(op_id, request):
    proc = _result(op_id, request.session)
    lines = proc.stdout.strip().splitlines()
    report = json.loads(lines[-1]) if lines and lines[-1].startswith("{") else None
    assert proc.returncode in (0, 1) and report is not None, (
        f"worker died with {proc.returncode}\n{proc.stdout[-3000:]}\n{proc.stderr[-6000:]}")
    assert not report["problems"], "\n".join(report["problems"])
    assert not report["leaks"], f"reference leaks at allocation (k, deltas): {report['leaks']}"
    assert report["points"] is not None, report
