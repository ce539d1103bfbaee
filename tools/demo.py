"""A short tour of what the module offers so far."""
from quimbel.collections.vyx._vyx import DTYPES, Map, Set, UnorderedMap, UnorderedSet, Vector

print("dtypes:", ", ".join(DTYPES))

s = Set("int64", [5, -3, 12, 7, 5])
print("\nSorted set:", s)
print("  smallest first:", list(s), " descending:", list(reversed(s)))
print("  from 6 upwards:", list(s.iter_from(6)), " from 6 down:", list(s.iter_from_desc(6)))
print("  find(7.0) on an int set:", s.find(7.0), "(a float is not an integer element)")
print("  pop() ->", s.pop(), " now", s)

c = Set("int16-clamp", [40000, -40000, 1])
print("\nClamping int16:", c)
w = UnorderedSet("uint64-wrap", [-1, 2**64 + 5])
print("Wrapping uint64:", w)

f = Set("float64", [float("nan"), 1.5, -0.0, float("-inf"), float("nan")])
print("\nFloats in order, one NaN, -0.0 as 0.0:", list(f))

u = UnorderedSet("int64", [3, 1, 2, 4])
u.discard(1)  # the last element moves into the hole
print("\nHashed set keeps dense order:", u)

a = Set("int64", range(0, 10, 2))
b = UnorderedSet("int64", range(0, 10, 3))
print("\na =", a, "\nb =", b)
print("a | b =", a | b)
print("a & b =", a & b)
print("a - b =", a - b)
print("b ^ a =", b ^ a)
print("a == {0, 2, 4, 6, 8}:", a == {0, 2, 4, 6, 8})

o = Set("object", ["pear", "apple", "fig"])
print("\nObject set ordered by <:", o)
try:
    Set("int32").add(2**31)
except OverflowError as e:
    print("int32 overflow:", e)

m = Map("int64", "float32", {3: 0.5, 1: 0.1, 2: 2.0})
print("\nSorted map:", m)
print("  from key 2:", list(m.items_from(2)), " descending:", list(m.items_desc()))
print("  m.get('x') on int keys:", m.get("x"), " popitem() ->", m.popitem())
h = UnorderedMap("object", "int16-clamp", [("b", 1), ("a", 2)])
h.update(c=10**6)
print("Hashed map in insertion order, value clamped to int16:", h)
print("  equal to a dict:", h == {"a": 2, "b": 1, "c": 32767})
v = Vector("int32", [5, -3, 12, 7])
print("\nVector:", v, " v[::-1] =", v[::-1], " v[1:3] =", list(v[1:3]))
v[1:3] = [0, 0, 0]
v += v
v.sort(reverse=True)
print("  after v[1:3] = [0, 0, 0], v += v, sort(reverse=True):", list(v))
f = Vector("float64", [float("nan"), 2.5, -0.0, float("-inf")])
f.sort()
print("  float codes sort NaN last, -0.0 is 0.0:", list(f))
try:
    Vector("int16", [1, 2]).extend([3, 40000])
except OverflowError as e:
    print("  extend is all or nothing:", e)
