"""tools/dev's own bookkeeping: the step scheduler of `make test` and the
parts of a run, over stand-in commands, so that a failure anywhere fails
the run and is named.  Each test runs a copy of tools/dev in a temporary
directory, whose build/ is its own."""

import os
import pathlib
import shutil
import subprocess

import pytest

DEV = pathlib.Path(__file__).resolve().parent.parent / "tools" / "dev"


@pytest.fixture
def dev(tmp_path):
    (tmp_path / "tools").mkdir()
    shutil.copy(DEV, tmp_path / "tools" / "dev")
    # A sanitizer's runtime preloaded into this interpreter stays out of bash.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

    def run(*args):
        return subprocess.run(
            ["bash", str(tmp_path / "tools" / "dev"), *args],
            cwd=tmp_path,
            env=env,
            capture_output=True,
            text=True,
            timeout=120,
        )

    return run


def script(path, body):
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(0o755)
    return str(path)


def test_steps_stop_at_the_first_failure(dev, tmp_path):
    # "slow" runs beside "fail" until it is stopped; "fail" waits until it
    # has started, so that the stop always finds it running.
    slow = script(tmp_path / "slow", f"echo slow began; touch {tmp_path}/slow.began; sleep 60; touch {tmp_path}/slow.ended\n")
    fail = script(
        tmp_path / "fail",
        f"while [ ! -e {tmp_path}/slow.began ]; do sleep 0.01; done; echo fail ran; exit 3\n",
    )
    after = script(tmp_path / "after", f"touch {tmp_path}/after.ran\n")
    r = dev("__steps", "2", "fail", "", fail, "slow", "", slow, "after", "fail", after)
    assert r.returncode == 1, r.stdout + r.stderr
    lines = r.stdout.splitlines()
    assert "fail ran" in lines
    assert any(line.startswith("==== ") and "FAILED: fail (exit status 3, " in line for line in lines)
    assert "== stopped: slow (its output so far: build/steps/slow.log)" in lines
    assert "== not started: after" in lines
    assert lines[-1] == "== make test FAILED at step fail"
    assert not (tmp_path / "slow.ended").exists()
    assert not (tmp_path / "after.ran").exists()
    assert (tmp_path / "build" / "steps" / "fail.log").read_text() == "fail ran\n"


def test_steps_that_pass(dev, tmp_path):
    first = script(tmp_path / "first", "echo first ran\n")
    second = script(tmp_path / "second", "echo second ran\n")
    r = dev("__steps", "2", "first", "", first, "second", "first", second)
    assert r.returncode == 0, r.stdout + r.stderr
    lines = r.stdout.splitlines()
    # The second needs the first: it starts only once the first has passed.
    passed = next(i for i, line in enumerate(lines) if "passed: first" in line)
    started = next(i for i, line in enumerate(lines) if "started: second" in line)
    assert passed < started
    assert "second ran" in lines
    assert lines[-1].startswith("== every step passed, in ")


@pytest.mark.parametrize(
    "codes, verdict",
    [
        ((0, 0, 0), ["run: passed every part: one, two, three"]),
        ((0, 5, 0), ["run: FAILED part: two (exit status 5)"]),
        ((4, 0, 1), ["run: FAILED part: one (exit status 4)", "run: FAILED part: three (exit status 1)"]),
    ],
)
def test_parts(dev, tmp_path, codes, verdict):
    # Every part runs whatever the others did, and each failure is named.
    args = []
    for name, code in zip(["one", "two", "three"], codes):
        args += [name, script(tmp_path / name, f"echo {name} ran; exit {code}\n")]
    r = dev("__parts", "run", *args)
    assert r.returncode == (1 if any(codes) else 0), r.stdout + r.stderr
    assert r.stdout.splitlines() == ["one ran", "two ran", "three ran", *verdict]


def test_a_part_fails_where_its_status_is_tested(dev, tmp_path):
    # A function run as a part keeps set -e though tools/dev tests its
    # status: a command that fails before its last one fails it.
    text = (tmp_path / "tools" / "dev").read_text()
    stand_in = 'stand_in() {\n    false\n    echo "went on"\n}\n\ncase "${1:-}" in'
    (tmp_path / "tools" / "dev").write_text(text.replace('case "${1:-}" in', stand_in, 1))
    r = dev("__parts", "run", "the stand-in", "stand_in")
    assert r.returncode == 1, r.stdout + r.stderr
    assert r.stdout.splitlines() == ["run: FAILED part: the stand-in (exit status 1)"]
