"""The container kinds the reliability tests run over.

One entry per container type: how to make one, sample elements of each dtype
family, what iteration must look like (the invariant checker), and the kind's
representative operations.
"""
import math
from dataclasses import dataclass, field

from quimbel.collections.vyx import _vyx

# One dtype per family, plus a narrow integer kind.
DTYPE_FAMILIES = ["int64", "int16-wrap", "uint64-clamp", "float32", "object"]


def sample(dtype, n, start=0):
    """n distinct values that every container of dtype stores unchanged."""
    if dtype.startswith("float"):
        return [float(start + i) + 0.5 for i in range(n)]
    if dtype == "object":
        # Strings: their hashes and comparisons are exact, and each is a
        # separate object whose reference the container must hold.
        return [f"o{start + i:06d}" for i in range(n)]
    if dtype.startswith("uint"):
        return [start + i for i in range(n)]
    return [start + i - n // 2 for i in range(n)]


def _sort_key(x):
    return (1, 0) if isinstance(x, float) and math.isnan(x) else (0, x)


@dataclass(frozen=True)
class Kind:
    name: str  # the attribute of the module
    family: str  # "set", "map" or "vector"
    ordered: bool  # iterates in ascending order
    extra: dict = field(default_factory=dict, compare=False, hash=False)

    @property
    def cls(self):
        return getattr(_vyx, self.name)

    def make(self, dtype, items=(), cls=None, value_dtype=None):
        """A container of dtype holding items; a map maps each item to itself
        (dtype for keys and values), or given value_dtype holds items as
        (key, value) pairs.  cls: a subclass to make instead."""
        return (cls or self.cls)(*self.init_args(dtype, items, value_dtype))

    def contents(self, c):
        """What the container holds, in a form that compares across kinds."""
        if self.family == "map":
            return sorted(((k, c[k]) for k in c), key=lambda kv: _sort_key(kv[0]))
        if self.family == "vector":
            return list(c)
        return sorted(c, key=_sort_key)

    def expect(self, items):
        """contents() of a fresh container made from items."""
        if self.family == "map":
            return sorted(((k, k) for k in set(items)), key=lambda kv: _sort_key(kv[0]))
        if self.family == "vector":
            return list(items)
        return sorted(set(items), key=_sort_key)

    def check(self, c):
        """The invariants every container keeps, whatever happened to it:
        len() is the number of elements iterated, a sorted kind iterates in
        ascending order, sets and maps hold no duplicate.  Returns the list
        iterated."""
        walk = list(c)
        assert len(c) == len(walk), f"{self.name}: len {len(c)} but {len(walk)} iterated"
        if self.family != "vector":
            keys = [_sort_key(x) for x in walk]
            assert len(set(keys)) == len(keys), f"{self.name}: duplicate elements in {walk!r}"
            if self.ordered:
                assert keys == sorted(keys), f"{self.name}: not in ascending order: {walk!r}"
        return walk

    # ---- construction and single-element operations, alike for every kind ----

    @property
    def dtype_names(self):
        """The dtype parameters of the constructor, which are also the
        read-only attributes that report them."""
        return ("key_type", "value_type") if self.family == "map" else ("dtype",)

    @property
    def init_names(self):
        """Every parameter of the constructor, in order."""
        return (*self.dtype_names, "items")

    def init_args(self, dtype, items=(), value_dtype=None):
        """Positional constructor arguments: dtype for every dtype parameter,
        then items (for a map, each item mapped to itself; given value_dtype,
        the values' dtype, with items as (key, value) pairs)."""
        items = list(items)
        if self.family == "map":
            if value_dtype is not None:
                return dtype, value_dtype, items
            return dtype, dtype, [(k, k) for k in items]
        return dtype, items

    def dtypes(self, c):
        return tuple(getattr(c, n) for n in self.dtype_names)

    def add(self, c, x):
        """Stores x: a set adds it, a map maps it to itself, a vector appends it."""
        if self.family == "set":
            c.add(x)
        elif self.family == "map":
            c[x] = x
        else:
            c.append(x)

    def discard(self, c, x):
        """Removes x (a map: the key x; a vector: its first occurrence) if present."""
        if self.family == "set":
            c.discard(x)
        elif self.family == "map":
            c.pop(x, None)
        elif x in c:
            c.remove(x)

    def make_held(self, dtype, factory, n):
        """A container holding n objects made by factory (a map: n keys, each
        mapped to one more object), and the list of every object it holds."""
        if self.family == "map":
            pairs = [(factory(), factory()) for _ in range(n)]
            return self.cls(dtype, dtype, pairs), [x for kv in pairs for x in kv]
        objs = [factory() for _ in range(n)]
        return self.cls(dtype, objs), objs


SET = Kind("Set", "set", True)
UNORDERED_SET = Kind("UnorderedSet", "set", False)
MAP = Kind("Map", "map", True)
UNORDERED_MAP = Kind("UnorderedMap", "map", False)
VECTOR = Kind("Vector", "vector", False)

KINDS = [SET, UNORDERED_SET, MAP, UNORDERED_MAP, VECTOR]


def kind_of(obj):
    """The kind whose type obj is an instance of, or None."""
    return next((k for k in KINDS if isinstance(obj, k.cls)), None)


def kind_param(kind, *values):
    """A pytest parameter for kind (and values), named after them."""
    # Imported here: every allocation-failure worker imports this module,
    # and importing pytest would be most of its start-up.
    import pytest

    return pytest.param(kind, *values, id="-".join([kind.name, *map(str, values)]))


def kinds_of(*families):
    return [k for k in KINDS if not families or k.family in families]


def kind_params(*families):
    return [kind_param(k) for k in kinds_of(*families)]


def kind_dtype_params(*families, dtypes=DTYPE_FAMILIES):
    return [kind_param(k, d) for k in kinds_of(*families) for d in dtypes]
