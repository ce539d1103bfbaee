"""Memory exhaustion: every allocation of every method and slot of every
container fails in turn; the result is success or MemoryError, never a crash
or another error, the containers keep what the error paths promise, and
(debug interpreter) no reference leaks.  Each operation runs in its own
subprocess (nomem_worker.py)."""
import collections.abc
import json
import os
import subprocess
import sys
import threading
import types
from concurrent.futures import ThreadPoolExecutor

import pytest

from kinds import KINDS
from nomem_ops import MAP_DTYPES, OPS, SET_DTYPES, VECTOR_DTYPES

HERE = os.path.dirname(__file__)
_runs = {}


def _worker_env():
    env = {**os.environ, "PYTHONPATH": HERE + os.pathsep + os.environ.get("PYTHONPATH", "")}
    # Under the sanitizers: the workers check no leaks, and the stacks of
    # the blocks they allocate, which a report shows, are found by frame
    # pointers; the full unwinding of every allocation would take most of
    # their time.
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] = env["ASAN_OPTIONS"].replace("fast_unwind_on_malloc=0", "fast_unwind_on_malloc=1")
    return env


def _worker(op_id, env):
    return subprocess.run([sys.executable, os.path.join(HERE, "nomem_worker.py"), op_id],
                          capture_output=True, text=True, timeout=1200, cwd=HERE, env=env)


def _result(op_id, session):
    """The workers of every selected operation run a few at a time, started
    by the first test that needs one."""
    if not _runs:
        ids = [item.callspec.params["op_id"] for item in session.items
               if item.originalname == "test_allocation_failures"]
        # Built here, in the main thread, before any worker starts: the test
        # runner sets and deletes PYTEST_CURRENT_TEST at every phase of every
        # test, and a copy of os.environ taken in a pool thread meanwhile
        # can lose a key between listing and reading it.
        env = _worker_env()
        pool = ThreadPoolExecutor(max_workers=min(4, os.process_cpu_count() or 1))
        for i in ids:
            _runs[i] = pool.submit(_worker, i, env)
        pool.shutdown(wait=False)
    return _runs[op_id].result()


@pytest.mark.refleak_exempt("runs in a subprocess, which checks its own reference counts")
@pytest.mark.parametrize("op_id", list(OPS))
def test_allocation_failures(op_id, request):
    proc = _result(op_id, request.session)
    lines = proc.stdout.strip().splitlines()
    report = json.loads(lines[-1]) if lines and lines[-1].startswith("{") else None
    assert proc.returncode in (0, 1) and report is not None, (
        f"worker died with {proc.returncode}\n{proc.stdout[-3000:]}\n{proc.stderr[-6000:]}")
    # The figures, for a junit report (--junitxml).
    for key in ("points", "memory_errors"):
        request.node.user_properties.append((key, report[key]))
    assert not report["problems"], "\n".join(report["problems"])
    assert not report["leaks"], f"reference counts that do not come back at allocation (k, deltas): {report['leaks']}"
    assert report["points"] is not None, report


class _Watched(collections.abc.MutableMapping):
    """A stand-in for os.environ that notes every read from a thread other
    than the main one."""

    def __init__(self, env):
        self.env, self.strays = env, []

    def _read(self):
        if threading.current_thread() is not threading.main_thread():
            self.strays.append(threading.current_thread().name)

    def __getitem__(self, key):
        self._read()
        return self.env[key]

    def __iter__(self):
        self._read()
        return iter(list(self.env))

    def __len__(self):
        self._read()
        return len(self.env)

    def __setitem__(self, key, value):
        self.env[key] = value

    def __delitem__(self, key):
        del self.env[key]


@pytest.mark.refleak_exempt("a thread pool whose threads outlive the test")
def test_the_pool_reads_the_environment_in_the_main_thread_only(monkeypatch):
    # The runner changes os.environ between (and around) tests while the
    # pool's threads run on; they must not read it.
    watched = _Watched(os.environ)
    monkeypatch.setattr(os, "environ", watched)
    monkeypatch.setattr(sys.modules[__name__], "_runs", {})
    item = types.SimpleNamespace(originalname="test_allocation_failures",
                                 callspec=types.SimpleNamespace(params={"op_id": "no such operation"}))
    proc = _result("no such operation", types.SimpleNamespace(items=[item]))
    assert watched.strays == []
    # The worker ran, with the environment it was given.
    assert proc.returncode == 1 and "KeyError: 'no such operation'" in proc.stderr


_TABLE_ENTRIES = (types.WrapperDescriptorType, types.MethodDescriptorType, types.ClassMethodDescriptorType,
                  types.GetSetDescriptorType, types.MemberDescriptorType)
_HAVE_GC = 1 << 14


def _own(cls, prefix=""):
    return {prefix + n for n, v in vars(cls).items()
            if isinstance(v, _TABLE_ENTRIES) or (isinstance(v, types.FunctionType) and not n.startswith("_abc")
                                                 and (n.startswith("__") or not n.startswith("_")))}


def surface(kind, dtypes):
    """What the type's tables define: its methods, slots and attributes, the
    collector's clear when it takes part in collection, its iterator's, and
    for maps those of the views."""
    names = _own(kind.cls)
    if kind.cls.__flags__ & _HAVE_GC and "object" in dtypes:
        names.add("tp_clear")  # only a container of objects can be in a cycle
    c = kind.make(dtypes[0], (), value_dtype=dtypes[1]) if kind.family == "map" else kind.make(dtypes)
    names |= _own(type(iter(c)), "iter.")
    inherited = set()
    if kind.family == "map":
        for view in ("keys", "values", "items"):
            v = getattr(c, view)()
            names |= _own(type(v), view + ".") | {view + ".__len__"}
            # The set operations come from collections.abc.Set, through the
            # view's own iteration and membership: a few are tried.
            for base in type(v).__mro__[1:-1]:
                inherited |= _own(base, view + ".")
    return names, inherited


def _full_dtypes(kind):
    return {"set": SET_DTYPES, "map": MAP_DTYPES, "vector": VECTOR_DTYPES}[kind.family]


def _label(kind, dtypes):
    return "-".join(dtypes) if kind.family == "map" else dtypes


@pytest.mark.parametrize("kind, dtypes", [pytest.param(k, d, id=f"{k.name}-{_label(k, d)}")
                                          for k in KINDS for d in _full_dtypes(k)])
def test_every_method_and_slot_has_an_operation(kind, dtypes):
    label = _label(kind, dtypes)
    covered = set()
    for op in OPS.values():
        if op.kind is kind and op.dtype == label:
            covered.update(op.covers)
    have, inherited = surface(kind, dtypes)
    assert not have - covered, f"no allocation-failure operation for {sorted(have - covered)}"
    stale = covered - have - inherited
    assert not stale, f"operations for what {kind.name} does not define: {sorted(stale)}"
