"""The sanitizer run's leak check reads the report LeakSanitizer writes."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

import lsan_check

pytestmark = pytest.mark.skipif(not lsan_check.ENABLED,
                                reason="only under the sanitizer run")

# A block nothing points to, allocated by the interpreter alone.
INNER = """
import ctypes

def test_leak():
    malloc = ctypes.CDLL(None).malloc
    malloc.restype = ctypes.c_void_p
    for _ in range(8):
        malloc(4096)
"""


def test_leak_report_is_read(tmp_path):
    (tmp_path / "test_inner.py").write_text(INNER)
    env = dict(os.environ,
               PYTHONPATH=str(pathlib.Path(__file__).parent))
    out = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
         "-p", "lsan_check", "test_inner.py"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    m = re.search(r"LeakSanitizer: (\d+) leak\(s\) from the module, "
                  r"(\d+) from the interpreter alone", out.stdout)
    assert m, out.stdout + out.stderr
    assert m.group(1) == "0" and int(m.group(2)) >= 1, out.stdout
    assert out.returncode == 0, out.stdout + out.stderr
