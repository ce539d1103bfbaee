"""Leak check of the sanitizer run (VYX_LSAN_CHECK=1, tools/dev check-asan).

LeakSanitizer runs once the session is over, while the interpreter is still
alive: everything it holds is reachable then, so a block nothing points to
was lost.  Allocation stacks are recorded in full (fast_unwind_on_malloc=0),
and a leak counts when the module's shared object is on its stack: the
module allocated it, directly or through the C API (a Python object it made).
Blocks allocated by the interpreter alone are listed but not counted: LSan
does not scan the interpreter's own mmap'd frame stacks, so frame objects
referenced only from there look lost.  The report goes to the file that
ASAN_OPTIONS log_path names.
"""
import ctypes
import gc
import glob
import os
import re

import pytest

ENABLED = os.environ.get("VYX_LSAN_CHECK") == "1"
MODULE_MARK = "_vyx."


def _log_path():
    m = re.search(r"(?:^|:)log_path=([^:]+)", os.environ.get("ASAN_OPTIONS", ""))
    return m.group(1) if m else None


def pytest_sessionfinish(session, exitstatus):
    if not ENABLED:
        return
    for _ in range(3):
        gc.collect()
    check = ctypes.CDLL(None).__lsan_do_recoverable_leak_check
    check.restype = ctypes.c_int
    found = check()
    base = _log_path()
    text = ""
    for name in glob.glob(f"{base}.{os.getpid()}") if base else []:
        with open(name) as f:
            text += f.read()
    blocks = re.split(r"\n(?=(?:Direct|Indirect) leak of )", text)
    leaks = [b for b in blocks if b.startswith(("Direct leak", "Indirect leak"))]
    mine = [b for b in leaks if MODULE_MARK in b]
    print(f"\nLeakSanitizer: {len(mine)} leak(s) from the module, "
          f"{len(leaks) - len(mine)} from the interpreter alone (not counted)")
    if mine:
        print("\n".join(mine))
    # A leak LSan found but whose report was not read would count as none.
    lost = found and not leaks
    if lost:
        print(f"LeakSanitizer found leaks, but no report at {base}.{os.getpid()}")
    if mine or lost:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
