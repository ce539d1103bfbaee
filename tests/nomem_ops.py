"""Representative operations for the memory-exhaustion tests.

Each operation has a setup (run with memory available), the call that runs
while allocations fail, and a check of what the containers hold afterwards:
what the error paths promise (unchanged, or the applied prefix kept for the
bulk updates of sets and maps), or the full result on success.
"""
import pickle
from dataclasses import dataclass
from typing import Callable

from kinds import MAP, SET, UNORDERED_MAP, UNORDERED_SET, VECTOR, sample

SET_DTYPES = ["int64", "int16-wrap", "float32", "object"]


@dataclass(frozen=True)
class Op:
    name: str
    kind: object
    dtype: str
    setup: Callable  # () -> state dict
    run: Callable  # state -> result
    check: Callable  # (state, result or None, failed: bool) -> None

    @property
    def id(self):
        return f"{self.kind.name}-{self.dtype}-{self.name}"


def _prefix_union(kind, base, source, got):
    """got is base plus some prefix of source (in source order)."""
    for n in range(len(source) + 1):
        if got == kind.expect(base + source[:n]):
            return
    raise AssertionError(f"{got!r} is not {base!r} plus a prefix of {source!r}")


def need(cond, what="unexpected result"):
    assert cond, what


def _unchanged_or(kind, c, before, after):
    got = kind.contents(c)
    assert got in (kind.expect(before), kind.expect(after)), f"{got!r}: neither {before!r} nor {after!r}"


def set_ops(kind, dtype):
    # Enough elements that sorted stores split nodes and hashed ones grow.
    base = sample(dtype, 34)
    more = sample(dtype, 12, start=100)  # disjoint from base
    mixed = base[::3] + more  # overlaps base
    K = kind

    def fresh():
        return {"s": K.make(dtype, base)}

    def keep(st):
        K.check(st["s"])
        assert K.contents(st["s"]) == K.expect(base)

    def same_or_result(expected):
        def check(st, r, failed):
            keep(st)
            if not failed:
                K.check(r)
                assert K.contents(r) == K.expect(expected)

        return check

    other_kind = UNORDERED_SET if K is SET else SET
    ops = [
        Op("construct", K, dtype, dict, lambda st: K.make(dtype, mixed + base),
           lambda st, r, failed: failed or (K.check(r), need(K.contents(r) == K.expect(mixed + base)))),
        Op("add", K, dtype, fresh, lambda st: st["s"].add(more[0]),
           lambda st, r, failed: (K.check(st["s"]), _unchanged_or(K, st["s"], base, base + more[:1]),
                                  need(failed or K.contents(st["s"]) == K.expect(base + more[:1])))),
        Op("pop", K, dtype, fresh, lambda st: st["s"].pop(),
           lambda st, r, failed: (K.check(st["s"]),
                                  need(len(st["s"]) == len(base) - (0 if failed else 1)),
                                  need(failed or r not in st["s"]))),
        Op("discard", K, dtype, fresh, lambda st: st["s"].discard(base[5]),
           lambda st, r, failed: _unchanged_or(K, st["s"], base, [x for x in base if x != base[5]])),
        Op("clear", K, dtype, fresh, lambda st: st["s"].clear(),
           lambda st, r, failed: _unchanged_or(K, st["s"], base, [])),
        Op("copy", K, dtype, fresh, lambda st: st["s"].copy(), same_or_result(base)),
        Op("repr", K, dtype, lambda: {**fresh(), "want": repr(K.make(dtype, base))},
           lambda st: repr(st["s"]), lambda st, r, failed: (keep(st), need(failed or r == st["want"]))),
        Op("iterate", K, dtype, fresh, lambda st: list(st["s"]),
           lambda st, r, failed: (keep(st), need(failed or sorted(r, key=str) == sorted(base, key=str)))),
        Op("pickle.dumps", K, dtype, fresh, lambda st: pickle.dumps(st["s"]),
           lambda st, r, failed: (keep(st), need(failed or K.contents(pickle.loads(r)) == K.expect(base)))),
        Op("pickle.loads", K, dtype, lambda: {**fresh(), "blob": pickle.dumps(K.make(dtype, base))},
           lambda st: pickle.loads(st["blob"]), same_or_result(base)),
        Op("equal-same-layout", K, dtype, lambda: {**fresh(), "o": K.make(dtype, base)},
           lambda st: st["s"] == st["o"], lambda st, r, failed: (keep(st), need(failed or r is True))),
        Op("le-builtin", K, dtype, lambda: {**fresh(), "o": set(base + more)},
           lambda st: st["s"] <= st["o"], lambda st, r, failed: (keep(st), need(failed or r is True))),
    ]
    if K.ordered:
        ops.append(Op("iter_from", K, dtype, fresh, lambda st: list(st["s"].iter_from(base[10])),
                      lambda st, r, failed: (keep(st), need(failed or r == base[10:]))))

    sources = {
        "list": lambda: list(mixed),
        "tuple": lambda: tuple(mixed),
        "iterator": lambda: iter(list(mixed)),
        "same-layout": lambda: K.make(dtype, mixed),
        "other-kind": lambda: other_kind.make(dtype, mixed),
        "builtin-set": lambda: set(mixed),
    }
    for src_name, make_src in sources.items():
        def setup(make_src=make_src):
            st = fresh()
            st["src"] = make_src()
            st["order"] = list(st["src"]) if not hasattr(st["src"], "__next__") else list(mixed)
            if hasattr(st["src"], "__next__"):
                st["src"] = iter(list(mixed))
            return st

        def check(st, r, failed):
            K.check(st["s"])
            got = K.contents(st["s"])
            if failed:
                _prefix_union(K, base, st["order"], got)
            else:
                assert got == K.expect(base + mixed)

        ops.append(Op(f"update-{src_name}", K, dtype, setup, lambda st: st["s"].update(st["src"]), check))

    other = {"set": lambda: K.make(dtype, mixed), "list": lambda: list(mixed)}
    algebra = {
        "|": (lambda a, b: a | b, lambda a, b: a + b),
        "&": (lambda a, b: a & b, lambda a, b: [x for x in a if x in b]),
        "-": (lambda a, b: a - b, lambda a, b: [x for x in a if x not in b]),
        "^": (lambda a, b: a ^ b, lambda a, b: [x for x in a if x not in b] + [x for x in b if x not in a]),
    }
    for o_name, make_o in other.items():
        for sym, (apply, model) in algebra.items():
            ops.append(Op(f"{sym}{o_name}", K, dtype, lambda make_o=make_o: {**fresh(), "o": make_o()},
                          lambda st, apply=apply: apply(st["s"], st["o"]),
                          same_or_result(model(base, mixed))))
    inplace = {
        "|=": (lambda a, b: a.__ior__(b), lambda a, b: a + b),
        "-=": (lambda a, b: a.__isub__(b), lambda a, b: [x for x in a if x not in b]),
        "&=": (lambda a, b: a.__iand__(b), lambda a, b: [x for x in a if x in b]),
        "^=": (lambda a, b: a.__ixor__(b), lambda a, b: [x for x in a if x not in b] + [x for x in b if x not in a]),
    }
    for sym, (apply, model) in inplace.items():
        def check(st, r, failed, model=model, sym=sym):
            K.check(st["s"])
            got = K.contents(st["s"])
            want = K.expect(model(base, mixed))
            if not failed:
                assert got == want
                return
            # Element by element: what was done before the failure stays.
            if sym == "|=":
                _prefix_union(K, base, mixed, got)
            elif sym == "^=":
                assert set(map(repr, got)) <= set(map(repr, K.expect(base + mixed)))
            else:  # only removals: between the result and the original
                assert set(map(repr, want)) <= set(map(repr, got)) <= set(map(repr, K.expect(base)))

        ops.append(Op(sym, K, dtype, lambda: {**fresh(), "o": list(mixed)},
                      lambda st, apply=apply: apply(st["s"], st["o"]), check))
    return ops


def map_ops(kind, dtype):
    base = sample(dtype, 30)
    more = sample(dtype, 20, start=100)
    K = kind

    def fresh():
        return {"m": K.make(dtype, base)}

    def check_update(st, r, failed):
        K.check(st["m"])
        got = K.contents(st["m"])
        if failed:
            _prefix_union(K, base, more, got)
        else:
            assert got == K.expect(base + more)

    pairs = [(k, k) for k in more]

    # The source is made beforehand: only the update runs while allocations
    # fail (and the debug interpreter's own list building aborts it when an
    # append fails, _vyx or not).
    def with_source(make):
        return lambda: {**fresh(), "src": make()}

    def update(st):
        return st["m"].update(st["src"])

    return [
        Op("assign-new", K, dtype, fresh, lambda st: st["m"].__setitem__(more[0], more[0]),
           lambda st, r, failed: _unchanged_or(K, st["m"], base, base + more[:1])),
        Op("assign-present", K, dtype, fresh, lambda st: st["m"].__setitem__(base[0], base[0]),
           lambda st, r, failed: _unchanged_or(K, st["m"], base, base)),
        Op("update-dict", K, dtype, with_source(lambda: dict(pairs)), update, check_update),
        Op("update-list", K, dtype, with_source(lambda: list(pairs)), update, check_update),
        Op("update-same-layout", K, dtype, with_source(lambda: K.make(dtype, more)), update, check_update),
        Op("copy", K, dtype, fresh, lambda st: st["m"].copy(),
           lambda st, r, failed: (K.check(st["m"]), need(failed or K.contents(r) == K.expect(base)))),
        Op("pickle.dumps", K, dtype, fresh, lambda st: pickle.dumps(st["m"]),
           lambda st, r, failed: need(failed or K.contents(pickle.loads(r)) == K.expect(base))),
    ]


def vector_ops(kind, dtype):
    base = sample(dtype, 40)
    K = kind

    def fresh():
        return {"v": K.make(dtype, base)}

    def unchanged_or(after):
        return lambda st, r, failed: _unchanged_or(K, st["v"], base, after)

    rev = list(reversed(base))
    return [
        Op("append", K, dtype, fresh, lambda st: st["v"].append(base[0]), unchanged_or(base + base[:1])),
        Op("insert", K, dtype, fresh, lambda st: st["v"].insert(3, base[0]),
           unchanged_or(base[:3] + base[:1] + base[3:])),
        Op("extend", K, dtype, fresh, lambda st: st["v"].extend(list(base)), unchanged_or(base + base)),
        Op("slice-read", K, dtype, fresh, lambda st: st["v"][2:30:3],
           lambda st, r, failed: (unchanged_or(base)(st, r, failed), need(failed or list(r) == base[2:30:3]))),
        Op("slice-assign", K, dtype, fresh, lambda st: st["v"].__setitem__(slice(2, 5), base[10:20]),
           unchanged_or(base[:2] + base[10:20] + base[5:])),
        Op("slice-delete", K, dtype, fresh, lambda st: st["v"].__delitem__(slice(1, 30, 2)),
           unchanged_or([x for i, x in enumerate(base) if not (1 <= i < 30 and i % 2)])),
        Op("sort", K, dtype, lambda: {"v": K.make(dtype, rev)}, lambda st: st["v"].sort(),
           lambda st, r, failed: _unchanged_or(K, st["v"], rev, base)),
        Op("copy", K, dtype, fresh, lambda st: st["v"].copy(),
           lambda st, r, failed: (unchanged_or(base)(st, r, failed), need(failed or list(r) == base))),
    ]


def all_ops():
    ops = []
    for kind in (SET, UNORDERED_SET):
        for dtype in SET_DTYPES:
            ops += set_ops(kind, dtype)
    for kind in (MAP, UNORDERED_MAP):
        for dtype in ("int64", "object"):
            ops += map_ops(kind, dtype)
    for dtype in ("int64", "float32", "object"):
        ops += vector_ops(VECTOR, dtype)
    return ops


OPS = {op.id: op for op in all_ops()}
