"""Module attributes, types, abstract base class registration, dtype strings
and start-up with or without the optional sorted-collections module."""
import collections.abc as cabc
import json
import os
import re
import subprocess
import sys
import textwrap
import tracemalloc

import pytest

from quimbel.collections.vyx import _vyx
from quimbel.collections.vyx._vyx import Set, UnorderedSet
from support import SET_TYPES, SUBCLASS_OF

CANONICAL = (
    "uint64-raise", "uint64-clamp", "uint64-wrap",
    "int64-raise", "int64-clamp", "int64-wrap",
    "int32-raise", "int32-clamp", "int32-wrap",
    "int16-raise", "int16-clamp", "int16-wrap",
    "float64", "float32", "object",
)

MODULE_NAME = "quimbel.collections.vyx._vyx"


@pytest.fixture(params=SET_TYPES, ids=lambda c: c.__name__)
def cls(request):
    return request.param


def raises_exact(exc, msg):
    return pytest.raises(exc, match="^" + re.escape(msg) + "$")


# ---------------------------------------------------------------------------
# Module attributes and types.


def test_dtypes_tuple():
    assert type(_vyx.DTYPES) is tuple
    assert _vyx.DTYPES == CANONICAL
    assert all(type(d) is str for d in _vyx.DTYPES)
    for short in ("uint64", "int64", "int32", "int16"):
        assert short not in _vyx.DTYPES


def test_module_attributes():
    for name in ("Set", "UnorderedSet", "DTYPES"):
        assert hasattr(_vyx, name), name
    assert not hasattr(_vyx, "ColIter")
    assert _vyx.__name__ == MODULE_NAME
    assert isinstance(_vyx.__doc__, str) and _vyx.__doc__


def test_type_names(cls):
    assert cls.__module__ == MODULE_NAME
    assert cls.__qualname__ == cls.__name__
    assert getattr(_vyx, cls.__name__) is cls


def test_iterator_type_is_hidden_and_not_instantiable():
    it_type = type(iter(Set()))
    assert it_type.__name__ == "ColIter"
    assert it_type.__module__ == MODULE_NAME
    # One iterator type serves every container and direction.
    assert type(iter(UnorderedSet())) is it_type
    assert type(reversed(Set())) is it_type
    msg = f"cannot create '{MODULE_NAME}.ColIter' instances"
    with raises_exact(TypeError, msg):
        it_type()
    with raises_exact(TypeError, msg):
        it_type.__new__(it_type)
    with raises_exact(TypeError, f"type '{MODULE_NAME}.ColIter' is not an acceptable base type"):
        type("SubIter", (it_type,), {})
    it = iter(Set("int64", [1]))
    assert iter(it) is it


def test_containers_are_unhashable(cls):
    assert cls.__hash__ is None
    with pytest.raises(TypeError):
        hash(cls())
    with pytest.raises(TypeError):
        {cls()}

    with pytest.raises(TypeError):
        hash(SUBCLASS_OF[cls]())


def test_container_types_are_immutable(cls):
    with raises_exact(TypeError, f"cannot set 'extra' attribute of immutable type '{MODULE_NAME}.{cls.__name__}'"):
        cls.extra = 1
    assert not hasattr(cls, "extra")


def test_subclassing_works(cls):
    class Tagged(cls):
        def __init__(self, dtype=None, items=None, tag="t"):
            super().__init__(dtype, items)
            self.tag = tag

        def total(self):
            return sum(self)

    s = Tagged("int64", [3, 1, 2], tag="x")
    assert isinstance(s, cls)
    assert s.tag == "x" and s.dtype == "int64-raise"
    assert s.total() == 6 and sorted(s) == [1, 2, 3]
    Tagged.more = 5  # the subclass itself is an ordinary mutable class
    assert s.more == 5

    class Deeper(Tagged):
        pass

    d = Deeper("float32", [0.5])
    assert list(d) == [0.5] and d.tag == "t"


def test_registered_as_mutable_set(cls):
    assert isinstance(cls(), cabc.MutableSet)
    assert issubclass(cls, cabc.MutableSet)
    assert issubclass(cls, cabc.Set)
    assert cabc.MutableSet not in cls.__mro__  # registered, not inherited
    assert not issubclass(cls, cabc.MutableSequence)
    assert not issubclass(cls, cabc.Mapping)
    assert not issubclass(cls, cabc.Hashable)

    assert isinstance(SUBCLASS_OF[cls](), cabc.MutableSet)


# ---------------------------------------------------------------------------
# Dtype strings.

ACCEPTED = [
    ("uint64", "uint64-raise"),
    ("uint64-raise", "uint64-raise"),
    ("uint64-clamp", "uint64-clamp"),
    ("uint64-wrap", "uint64-wrap"),
    ("int64", "int64-raise"),
    ("int64-raise", "int64-raise"),
    ("int64-clamp", "int64-clamp"),
    ("int64-wrap", "int64-wrap"),
    ("int32", "int32-raise"),
    ("int32-raise", "int32-raise"),
    ("int32-clamp", "int32-clamp"),
    ("int32-wrap", "int32-wrap"),
    ("int16", "int16-raise"),
    ("int16-raise", "int16-raise"),
    ("int16-clamp", "int16-clamp"),
    ("int16-wrap", "int16-wrap"),
    ("float64", "float64"),
    ("float32", "float32"),
    ("object", "object"),
]


def test_accepted_table_is_complete():
    assert len(ACCEPTED) == 19
    assert {c for _, c in ACCEPTED} == set(CANONICAL)


@pytest.mark.parametrize("spelling,canonical", ACCEPTED)
def test_accepted_spellings(cls, spelling, canonical):
    for s in (cls(dtype=spelling), cls(spelling), cls(spelling, []), cls(dtype=spelling, items=())):
        assert s.dtype == canonical
        assert type(s.dtype) is str
        assert len(s) == 0


@pytest.mark.parametrize("dtype", CANONICAL)
def test_every_canonical_name_parses_to_itself(cls, dtype):
    assert cls(dtype).dtype == dtype
    assert cls(cls(dtype).dtype).dtype == dtype


def test_dtype_is_read_only(cls):
    s = cls("int32")
    with pytest.raises(AttributeError):
        s.dtype = "int64"
    assert s.dtype == "int32-raise"


def test_missing_or_none_dtype_means_object(cls):
    for s in (cls(), cls(None), cls(dtype=None), cls(None, [1]), cls(items=[1]), cls(None, None)):
        assert s.dtype == "object"
    assert list(cls(items=["a"])) == ["a"]


REJECTED = ["Int64", " int64", "int64 ", "int8", "uint8", "float16", "float32-clamp", "object-raise", "",
            "INT64", "int64-", "-raise", "int64-raise-raise", "float", "int", "object ", "int64é", "i\u0307nt64"]


@pytest.mark.parametrize("text", REJECTED, ids=repr)
def test_unknown_dtype_strings(cls, text):
    with raises_exact(ValueError, f"unknown dtype: {text}"):
        cls(text)
    with raises_exact(ValueError, f"unknown dtype: {text}"):
        cls(dtype=text, items=[1])


class ReprStr(str):
    def __repr__(self):
        return "int64"


# A string with a NUL shows whole, as its repr (str's own), never cut at the
# NUL into another name; any message is cut at 200 characters.
@pytest.mark.parametrize("text,shown", [
    ("int64\x00", "'int64\\x00'"),
    ("int64\x00junk", "'int64\\x00junk'"),
    ("\x00", "'\\x00'"),
    ("bogus\x00int64", "'bogus\\x00int64'"),
    ("it's\x00", '"it\'s\\x00"'),
    (ReprStr("int64\x00"), "'int64\\x00'"),
    ("x" * 300 + "\x00", "'" + "x" * 199),
    ("x" * 300, "x" * 200),
], ids=["nul-at-end", "nul-after-name", "only-nul", "nul-before-name", "quote", "str-subclass", "long-nul", "long"])
def test_unknown_dtype_message(cls, text, shown):
    with raises_exact(ValueError, f"unknown dtype: {shown}"):
        cls(text)


# Past 200 characters the message shows the start of the whole string's
# repr, quotes and escapes as they are: a quote or a NUL beyond the shown
# part still chooses the quotes, and an escape may be cut.
@pytest.mark.parametrize("text", [
    "x" * 199 + "\x00",
    "x" * 200 + "\x00",
    "x" * 300 + "\x00'",
    "x" * 300 + "\x00'\"",
    "'" + "x" * 300 + "\x00\"",
    "\x00" * 300,
    "x" * 198 + "\x00" * 10,
    "\u00e9\U0001f600\u200b" * 100 + "\x00",
    "\x00" + "'" * 400,
], ids=["199", "200", "quote-after", "both-after", "quote-before", "escapes", "escape-cut", "wide", "quotes"])
def test_unknown_dtype_message_of_a_long_string_with_a_nul(cls, text):
    with raises_exact(ValueError, "unknown dtype: " + repr(text)[:200]):
        cls(text)


def test_unknown_dtype_message_of_a_huge_string_costs_no_copy(cls):
    text = "x" * 20_000_000 + "\x00"
    tracemalloc.start()
    try:
        with pytest.raises(ValueError) as info:
            cls(text)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert str(info.value) == "unknown dtype: '" + "x" * 199
    assert peak < 1 << 20


class Named:
    pass


@pytest.mark.parametrize("value,type_name", [
    (b"int64", "bytes"),
    (bytearray(b"int64"), "bytearray"),
    (64, "int"),
    (1.5, "float"),
    (["int64"], "list"),
    (str, "type"),
    (Named(), "Named"),
    (type("A" * 150, (), {})(), "A" * 100),
], ids=["bytes", "bytearray", "int", "float", "list", "type", "class", "long-name"])
def test_dtype_must_be_a_str(cls, value, type_name):
    with raises_exact(TypeError, f"dtype must be a str, got {type_name}"):
        cls(value)
    with raises_exact(TypeError, f"dtype must be a str, got {type_name}"):
        cls(dtype=value)


def test_lone_surrogate_gives_the_encoders_error(cls):
    text = "\udc80"
    with pytest.raises(UnicodeEncodeError) as ref:
        text.encode("utf-8")
    with pytest.raises(UnicodeEncodeError) as info:
        cls(text)
    got, want = info.value, ref.value
    assert (got.encoding, got.object, got.start, got.end, got.reason) == \
        (want.encoding, want.object, want.start, want.end, want.reason)
    assert str(got) == str(want)


def test_str_subclass_is_parsed_by_its_text(cls):
    class Text(str):
        pass

    s = cls(Text("float32"))
    assert s.dtype == "float32" and type(s.dtype) is str

    class Liar(str):
        def __eq__(self, other):
            return True

        __hash__ = str.__hash__

        def __str__(self):
            return "int64"

    with raises_exact(ValueError, "unknown dtype: nope"):
        cls(Liar("nope"))


@pytest.mark.parametrize("bad,exc", [("int8", ValueError), (b"int64", TypeError), ("\udc80", UnicodeEncodeError)])
def test_failed_parse_leaves_object_uninitialised(cls, bad, exc):
    obj = cls.__new__(cls)
    with pytest.raises(exc):
        obj.__init__(bad, [1])
    with raises_exact(RuntimeError, "container is not initialized"):
        len(obj)
    obj.__init__("int16", [5])
    assert obj.dtype == "int16-raise" and list(obj) == [5]
    with raises_exact(TypeError, "container is already initialized"):
        obj.__init__("int64")
    assert obj.dtype == "int16-raise" and list(obj) == [5]


# ---------------------------------------------------------------------------
# Start-up with a stand-in for the optional module quimbel.collections.sorted.
#
# Each case runs a fresh interpreter whose path starts with a directory that
# holds only quimbel/collections/sorted/__init__.py: quimbel and
# quimbel.collections are namespace packages, so the stand-in joins the
# installed package instead of hiding it.

CHILD = r"""
import abc, collections.abc, gc, json, sys
import _abc
out = {"sorted_spec_missing": None}
try:
    from quimbel.collections.vyx import _vyx
except BaseException as e:
    out["error"] = [type(e).__name__, str(e), getattr(e, "name", None)]
    srt = sys.modules.get("quimbel.collections.sorted")
    if srt is not None:
        try:
            srt.SortedCollection
        except AttributeError as e2:
            out["missing_attr_error"] = str(e2)
    out["vyx_loaded"] = "quimbel.collections.vyx._vyx" in sys.modules
else:
    out["error"] = None

    def registered_with(t):
        return sorted(f"{c.__module__}.{c.__qualname__}" for c in gc.get_objects()
                      if isinstance(c, abc.ABCMeta) and any(r() is t for r in _abc._get_dump(c)[0]))

    out["registered"] = {n: registered_with(getattr(_vyx, n)) for n in ("Set", "UnorderedSet")}
    out["mutable_set"] = [isinstance(_vyx.Set(), collections.abc.MutableSet),
                          isinstance(_vyx.UnorderedSet(), collections.abc.MutableSet)]
    srt = sys.modules.get("quimbel.collections.sorted")
    out["sorted_file"] = getattr(srt, "__file__", None)
    if srt is None:
        import importlib.util
        out["sorted_spec_missing"] = importlib.util.find_spec("quimbel.collections.sorted") is None
    elif hasattr(srt, "SortedCollection"):
        sc = srt.SortedCollection
        out["issubclass"] = [issubclass(_vyx.Set, sc), issubclass(_vyx.UnorderedSet, sc)]
        out["isinstance"] = [isinstance(_vyx.Set("int64", [1]), sc), isinstance(_vyx.UnorderedSet(), sc)]
print(json.dumps(out))
"""

TWO_ABCS = """
import abc

class SortedCollection(abc.ABC):
    pass

class SortedMutableMapping(abc.ABC):
    pass
"""

ONLY_MAPPING = """
import abc

class SortedMutableMapping(abc.ABC):
    pass
"""

ONLY_COLLECTION = """
import abc

class SortedCollection(abc.ABC):
    pass
"""

REFUSING_REGISTER = """
import abc

class SortedCollection(abc.ABC):
    @classmethod
    def register(cls, subclass):
        raise RuntimeError("registration refused")

class SortedMutableMapping(abc.ABC):
    pass
"""


def run_child(tmp_path, standin=None):
    if standin is not None:
        pkg = tmp_path / "quimbel" / "collections" / "sorted"
        pkg.mkdir(parents=True)
        (pkg / "__init__.py").write_text(textwrap.dedent(standin))
    path = [str(tmp_path)] + ([os.environ["PYTHONPATH"]] if os.environ.get("PYTHONPATH") else [])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path))
    proc = subprocess.run([sys.executable, "-c", CHILD], env=env, cwd=tmp_path, capture_output=True, text=True,
                          timeout=600)
    assert proc.returncode == 0, proc.stderr
    out = json.loads(proc.stdout.strip().splitlines()[-1])
    if standin is not None and out["error"] is None:
        # The stand-in must be the module that was found, next to the installed package.
        assert out["sorted_file"] == str(pkg / "__init__.py")
    return out


MUTABLE_SET = "collections.abc.MutableSet"
SORTED_COLLECTION = "quimbel.collections.sorted.SortedCollection"


def test_startup_without_sorted_module(tmp_path):
    out = run_child(tmp_path)
    if out["sorted_file"] is not None:
        pytest.skip("a real quimbel.collections.sorted is installed here")
    assert out["error"] is None
    assert out["sorted_spec_missing"] is True
    assert out["mutable_set"] == [True, True]
    assert out["registered"] == {"Set": [MUTABLE_SET], "UnorderedSet": [MUTABLE_SET]}


def test_startup_registers_set_with_sorted_collection(tmp_path):
    out = run_child(tmp_path, TWO_ABCS)
    assert out["error"] is None
    assert out["issubclass"] == [True, False]
    assert out["isinstance"] == [True, False]
    assert out["registered"] == {"Set": [MUTABLE_SET, SORTED_COLLECTION], "UnorderedSet": [MUTABLE_SET]}


def test_startup_fails_without_sorted_collection(tmp_path):
    out = run_child(tmp_path, ONLY_MAPPING)
    name, msg, _ = out["error"]
    assert name == "AttributeError"
    assert msg == out["missing_attr_error"]
    assert "SortedCollection" in msg
    assert out["vyx_loaded"] is False


def test_startup_with_only_sorted_collection(tmp_path):
    out = run_child(tmp_path, ONLY_COLLECTION)
    if hasattr(_vyx, "Map"):
        # Once maps exist the mapping class is required as well.
        name, msg, _ = out["error"]
        assert name == "AttributeError" and "SortedMutableMapping" in msg
    else:
        assert out["error"] is None
        assert out["issubclass"] == [True, False]
        assert out["registered"]["Set"] == [MUTABLE_SET, SORTED_COLLECTION]


@pytest.mark.parametrize("standin,expected", [
    ('raise ValueError("boom")\n', ["ValueError", "boom", None]),
    ('raise ImportError("half installed")\n', ["ImportError", "half installed", None]),
    ("import some_missing_dependency_xyz\n",
     ["ModuleNotFoundError", "No module named 'some_missing_dependency_xyz'", "some_missing_dependency_xyz"]),
    (REFUSING_REGISTER, ["RuntimeError", "registration refused", None]),
], ids=["raising-module", "import-error", "missing-dependency", "refusing-register"])
def test_startup_fails_when_sorted_module_is_broken(tmp_path, standin, expected):
    out = run_child(tmp_path, standin)
    assert out["error"] == expected
    assert out["vyx_loaded"] is False
