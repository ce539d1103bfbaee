"""match statements: a Vector is the subject of sequence patterns, the maps of
mapping patterns, the sets of neither; matching only reads the container."""
import types

import pytest

from kinds import DTYPE_FAMILIES, sample
from quimbel.collections.vyx._vyx import Map, Set, UnorderedMap, UnorderedSet, Vector
from support import NOT_INIT, REENTRANT, Key, MyMap, MySet, MyUnorderedMap, MyUnorderedSet, MyVector, exact


P = types.SimpleNamespace()  # the value patterns' values: a pattern names them as P.x


def sequence_shape(subject):
    match subject:
        case []:
            return "empty"
        case [x]:
            return "one", x
        case [x, y] if x == y:
            return "equal pair", x
        case [[x, y], z]:
            return "nested", x, y, z
        case [x, y]:
            return "two", x, y
        case [x, y, z]:
            return "three", x, y, z
        case [first, *middle, last] if len(middle) == 2:
            return "four", first, middle, last
        case [first, *rest]:
            return "many", first, rest
        case _:
            return "other"


def mapping_shape(subject):
    match subject:
        case {P.present: v, P.absent: w}:
            return "both", v, w
        case {P.present: v, **rest}:
            return "present", v, rest
        case {P.absent: w}:
            return "absent", w
        case {}:
            return "mapping"
        case _:
            return "other"


def keys_foreign_to(dtype):
    """Keys that a numeric dtype cannot take: absent, as from a dict."""
    if dtype == "object":
        return []
    keys = ["x", None, b"1"]
    if not dtype.startswith("float"):
        keys.append(0.25)
    if "-" not in dtype:
        keys.append(2**70)  # out of range: clamped or wrapped, it might be found
    return keys


@pytest.mark.parametrize("cls", [Vector, MyVector])
@pytest.mark.parametrize("dtype", DTYPE_FAMILIES)
@pytest.mark.parametrize("n", range(7))
def test_a_vector_matches_sequence_patterns_as_a_list_does(cls, dtype, n):
    values = sample(dtype, n)
    v = cls(dtype, values)
    assert sequence_shape(v) == sequence_shape(values) != "other"
    assert list(v) == values and v == cls(dtype, values)
    assert mapping_shape(v) == "other"


def test_a_vector_matches_nested_and_equal_patterns():
    inner = Vector("int16", [3, 4])
    assert sequence_shape(Vector("object", [inner, 5])) == ("nested", 3, 4, 5)
    assert sequence_shape(Vector("float64", [float("nan")] * 2))[0] == "two"  # the guard's == sees two floats
    assert sequence_shape(Vector("int64", [7, 7])) == ("equal pair", 7)
    match Vector("int64", [1, 2, 3]):
        case [1, 2]:
            assert False, "a length that does not fit"
        case [1, 2, 3, 4]:
            assert False, "a length that does not fit"
        case (1, *rest):
            assert rest == [2, 3] and type(rest) is list
        case _:
            assert False, "a star takes the rest"


@pytest.mark.parametrize("cls", [Map, UnorderedMap, MyMap, MyUnorderedMap])
@pytest.mark.parametrize("dtype", DTYPE_FAMILIES)
def test_a_map_matches_mapping_patterns_as_a_dict_does(cls, dtype):
    keys = sample(dtype, 4)
    m = cls(dtype, "object", [(k, str(k)) for k in keys])
    before = list(m.items())
    d = dict(before)
    absent = sample(dtype, 1, start=100)[0]
    for P.present, P.absent in [(keys[1], absent), (absent, keys[2]), (keys[0], keys[3]),
                                *((keys[1], k) for k in keys_foreign_to(dtype))]:
        assert mapping_shape(m) == mapping_shape(d), (P.present, P.absent)
    P.present = P.absent = absent
    assert mapping_shape(m) == "mapping" and mapping_shape(cls(dtype, dtype)) == "mapping"
    assert sequence_shape(m) == "other"
    assert list(m.items()) == before


@pytest.mark.parametrize("cls", [Map, UnorderedMap])
def test_a_rest_pattern_copies_what_the_keys_leave(cls):
    m = cls("int64", "float32", {1: 0.5, 2: 1.5, 3: 2.5})
    match m:
        case {2: v, **rest}:
            assert v == 1.5 and rest == {1: 0.5, 3: 2.5} and type(rest) is dict
        case _:
            assert False
    assert len(m) == 3 and m[2] == 1.5


@pytest.mark.parametrize("cls", [Set, UnorderedSet, MySet, MyUnorderedSet])
@pytest.mark.parametrize("dtype", DTYPE_FAMILIES)
def test_a_set_matches_neither_kind_of_pattern(cls, dtype):
    s = cls(dtype, sample(dtype, 2))
    P.present = P.absent = sample(dtype, 1)[0]
    assert sequence_shape(s) == "other" and mapping_shape(s) == "other"


def test_an_object_map_pattern_key_is_looked_up_as_get_does():
    # The sorted map orders its keys by <: a key that does not compare with
    # the stored ones raises, in the pattern as in get(); the hashed map finds
    # it absent.
    m = Map("object", "int64", {"a": 1, "b": 2})
    message = "^'<' not supported between instances of 'str' and 'int'$"
    with pytest.raises(TypeError, match=message):
        m.get(1)
    with pytest.raises(TypeError, match=message):
        match m:
            case {1: _}:
                pass
    assert list(m.items()) == [("a", 1), ("b", 2)]
    match UnorderedMap("object", "int64", {"a": 1, "b": 2}):
        case {1: _}:
            assert False
        case {"b": v}:
            assert v == 2


@pytest.mark.parametrize("cls", [Map, UnorderedMap])
def test_a_callback_reaching_back_from_a_pattern_key_gets_the_reentry_error(cls):
    m = cls("object", "int64", [(Key(k), k) for k in range(8)])
    P.present, P.absent = Key(3), Key(100)
    Key.hook = lambda key: len(m)
    with pytest.raises(RuntimeError, match=exact(REENTRANT)):
        mapping_shape(m)
    Key.hook = None
    assert sorted((k.v, v) for k, v in m.items()) == [(k, k) for k in range(8)]
    assert mapping_shape(m)[:2] == ("present", 3)


def test_a_vector_changed_by_a_pattern_value_reads_as_a_list_does():
    # The elements' comparisons run after the vector is read, outside its
    # lock: one that empties the vector leaves the next subscript of the
    # pattern to find it empty, as it would find a list.
    for subject in (Vector("object", [Key(1), Key(2), Key(3)]), [Key(1), Key(2), Key(3)]):
        P.present = 1
        Key.hook = lambda key, subject=subject: subject.clear()
        with pytest.raises(IndexError):
            match subject:
                case [P.present, *_, 3]:
                    pass
        Key.hook = None
        assert len(subject) == 0


@pytest.mark.parametrize("cls,pattern", [(Vector, "[_]"), (Map, "{1: _}"), (UnorderedMap, "{1: _}")])
def test_a_length_or_key_pattern_on_an_uninitialized_container_raises(cls, pattern):
    # The length a sequence pattern reads and the key a mapping pattern looks
    # up refuse the container; [*_] and {} read neither and match it.
    c = cls.__new__(cls)
    code = f"match c:\n    case {pattern}:\n        pass\n"
    with pytest.raises(RuntimeError, match=exact(NOT_INIT)):
        exec(code, {"c": c})
