"""The README's examples, its ```pycon blocks, run as doctest sessions in
the order they stand and sharing their names, so that a shown result that
stops being true fails here."""
import doctest
import io
import pathlib
import re

import pytest

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
BLOCK = re.compile(r"^```pycon\n(.*?)^```$", re.M | re.S)


def sessions():
    """(line number of the block's first line, its text) of every block."""
    text = README.read_text(encoding="utf-8")
    return [(text.count("\n", 0, m.start(1)), m.group(1)) for m in BLOCK.finditer(text)]


def uses_numpy(block):
    return "import numpy" in block


def run(blocks):
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.REPORT_NDIFF)
    report = io.StringIO()
    globs = {"__name__": "README"}
    for lineno, block in blocks:
        test = parser.get_doctest(block, globs, "README.md", str(README), lineno)
        runner.run(test, out=report.write, clear_globs=False)
        globs = test.globs
    results = runner.summarize(verbose=False)
    assert results.failed == 0, report.getvalue()
    assert results.attempted > 0


def test_every_example_is_in_a_session():
    # A ">>>" outside a pycon block would never be checked.
    text = README.read_text(encoding="utf-8")
    assert ">>>" not in BLOCK.sub("", text)
    # doctest itself (python -m doctest README.md, pytest --doctest-glob)
    # takes a closing fence right after a result for part of the result.
    assert [lineno for lineno, block in sessions() if not block.endswith("\n\n")] == []
    assert any(uses_numpy(block) for _, block in sessions())


def test_the_readme_shows_what_the_module_does():
    run([s for s in sessions() if not uses_numpy(s[1])])


@pytest.mark.refleak_exempt("numpy is built for the release interpreter: the debug "
                            "interpreter's total counts references that its code never gives back")
def test_the_readme_shows_how_data_moves_to_numpy():
    pytest.importorskip("numpy")
    run(sessions())
