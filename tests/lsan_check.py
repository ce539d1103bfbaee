"""Leak check of the sanitizer run (VYX_LSAN_CHECK=1, tools/dev check-asan).

LeakSanitizer runs once the session is over but while the interpreter is
still alive: everything the interpreter holds is reachable then, so a block
that nothing points to was lost by whoever allocated it.  The report names
the allocating frames.
"""
import ctypes
import gc
import os

import pytest

ENABLED = os.environ.get("VYX_LSAN_CHECK") == "1"


def pytest_sessionfinish(session, exitstatus):
    if not ENABLED:
        return
    for _ in range(3):
        gc.collect()
    check = ctypes.CDLL(None).__lsan_do_recoverable_leak_check
    check.restype = ctypes.c_int
    if check() != 0:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
        print("\nLeakSanitizer: leaks found (report above)")
    else:
        print("\nLeakSanitizer: no leaks")
