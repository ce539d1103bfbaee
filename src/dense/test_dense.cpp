/*
 * Tests a hash table that keeps its elements contiguous in insertion order, beside a separate
 * bucket index, and fills an erased position by moving the last element into it. A randomised
 * differential test runs each configuration alongside a std::unordered_map or set and a vector of
 * the expected order, and compares them after every step. Edge tests use counting hash and
 * equality functors, a failing allocator and narrow index types to pin down exception safety,
 * allocation counts, rehashing, capacity rules and overflow at max_size. The counters in calls and
 * heap are static and shared by every test, so the dense_edge fixture resets them before and after
 * each test and checks that no arrays leak.
 */
#include "dense/dense.hpp"
#include "testing/failing_allocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// ---------------------------------------------------------------- helpers

std::string why(const char* s) { return s ? s : "sound"; }

// Counts calls and, when armed, throws on the n-th one.
struct calls {
    // Comparisons made since the last reset.
    static inline long eq = 0;
    // Compared with the count after it is incremented, so a value of k makes the k-th call throw,
    // and calls::eq then reads exactly k.
    static inline long eq_throw_at = 0;  // 0: never
    static inline long hash = 0;
    static inline std::vector<std::uint64_t>* hashed = nullptr;  // keys hashed, when set
    // When set, called with the addresses of both operands before each comparison, including one
    // that then throws.
    static inline void (*eq_hook)(const void* probe, const void* stored) = nullptr;
    // Tests call this between phases because the static state would otherwise carry over from
    // earlier calls and tests.
    static void reset()
    {
        eq = eq_throw_at = hash = 0;
        hashed = nullptr;
        eq_hook = nullptr;
    }
};

// A type of its own, so EXPECT_THROW cannot mistake it for bad_alloc or dense::overflow_error.
struct eq_error {};

struct counting_eq {
    template <class K>
    bool operator()(const K& a, const K& b) const
    {
        if (calls::eq_hook)
            calls::eq_hook(&a, &b);
        // The count is raised before the throw, so the throwing call is counted too.
        if (++calls::eq == calls::eq_throw_at)
            throw eq_error{};
        return a == b;
    }
};

// Already avalanching: used by the table as is.
struct mixed_hash {
    using is_avalanching = void;
    std::size_t operator()(std::uint64_t x) const noexcept
    {
        x += 0x9e3779b97f4a7c15ULL;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
        return std::size_t(x ^ (x >> 31));
    }
};

// Not avalanching: the table mixes it.
struct plain_hash {
    std::size_t operator()(std::uint64_t x) const noexcept { return std::size_t(x); }
};

// Two home groups only, the first and the one three quarters along, with
// varied control bytes: long probe paths that wrap around the array end,
// cross each other and fill whole groups, so erasing leaves erased buckets.
struct clumped_hash {
    using is_avalanching = void;
    // Odd keys set the top two bits and even keys clear them; the low byte comes from x >> 1. For
    // example, x = 5 gives 0xC000000000000002 and x = 4 gives 2.
    std::size_t operator()(std::uint64_t x) const noexcept
    {
        return std::size_t((x % 2) * (std::uint64_t(3) << 62) | ((x >> 1) & 0xff));
    }
};

// Every key collides.
struct const_hash {
    using is_avalanching = void;
    // With one hash for all keys, a search for an absent key compares it with every stored key.
    std::size_t operator()(std::uint64_t) const noexcept { return 0x1234; }
};

// Inheriting from H also inherits its is_avalanching member, so wrapping a hash does not change
// whether the table mixes it.
template <class H>
struct counting_hash : H {
    std::size_t operator()(std::uint64_t x) const noexcept
    {
        ++calls::hash;
        if (calls::hashed)
            calls::hashed->push_back(x);
        return H::operator()(x);
    }
};

using testing_heap::heap;
template <class T>
using tracked = testing_heap::failing_allocator<T>;

template <class T>
using table_of = typename T::table;

// A set's value_type is the key itself; a map's is a pair. The result is returned by value.
template <class Table>
auto key_of(const typename Table::value_type& v)
{
    if constexpr (std::is_void_v<typename Table::mapped_type>)
        return v;
    else
        return v.first;
}

// The map insert takes key and value separately; both forms return the position and whether an
// element was added.
template <class Table>
std::pair<std::size_t, bool> insert_value(Table& t, const typename Table::value_type& v)
{
    if constexpr (std::is_void_v<typename Table::mapped_type>)
        return t.insert(v);
    else
        return t.insert(v.first, v.second);
}

// Compares position by position, so order matters as well as membership. An ASSERT here returns
// only from this helper, which is why the caller wraps it in ASSERT_NO_FATAL_FAILURE.
template <class Table>
void expect_same_elements(const Table& t, const std::vector<typename Table::value_type>& want)
{
    ASSERT_EQ(t.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(key_of<Table>(t.data()[i]), key_of<Table>(want[i])) << "position " << i;
        if constexpr (!std::is_void_v<typename Table::mapped_type>) {
            ASSERT_EQ(t.value_at(i), want[i].second) << "position " << i;
        }
    }
}

// Everything observable about a table, to show that a failed call changed nothing.
template <class Table>
struct snapshot {
    std::vector<typename Table::value_type> elems;
    std::size_t cap, nb;
    // Recording the array address also catches a failed call that reallocated the array and copied
    // the elements back.
    const void* data;
    explicit snapshot(const Table& t)
        : elems(t.data(), t.data() + t.size()), cap(t.capacity()), nb(t.bucket_count()), data(t.data())
    {
    }
    // Finding every element again at its old position shows that the bucket index still matches
    // the array.
    void expect_unchanged(const Table& t) const
    {
        EXPECT_EQ(why(t.check()), "sound");
        EXPECT_EQ(t.capacity(), cap);
        EXPECT_EQ(t.bucket_count(), nb);
        EXPECT_EQ(static_cast<const void*>(t.data()), data);
        expect_same_elements(t, elems);
        for (std::size_t i = 0; i < elems.size(); ++i)
            EXPECT_EQ(t.find(key_of<Table>(elems[i])), i);
    }
};

// ------------------------------------------------- differential against std

template <class K, class M, class H, class I = std::uint32_t, int Steps = 20000, int Range = 3000>
struct cfg {
    using key = K;
    using mapped = M;
    using table = dense::table<K, M, H, std::equal_to<K>, tracked<K>, I>;
    // Number of random operations per run.
    static constexpr int steps = Steps;
    // Keys come from key(r) for r below range. The fill target is capped at range * 17 / 20; with
    // a uint8_t index and range 400 that is 340, above max_size 256, so that run reaches the
    // overflow branch.
    static constexpr std::uint64_t range = Range;
};

using differential_cfgs = ::testing::Types<cfg<std::uint16_t, void, mixed_hash>,  //
    cfg<std::uint32_t, void, plain_hash>,  //
    cfg<std::uint64_t, void, plain_hash, std::uint32_t, 30000, 6000>,  //
    cfg<std::uint64_t, void, clumped_hash, std::uint32_t, 6000, 1200>,  //
    cfg<std::uint32_t, void, const_hash, std::uint32_t, 2500, 600>,  //
    cfg<std::uint16_t, std::uint64_t, plain_hash>,  //
    cfg<std::uint32_t, std::uint16_t, mixed_hash>,  //
    cfg<std::uint64_t, std::uint64_t, mixed_hash, std::uint32_t, 30000, 6000>,  //
    cfg<std::uint64_t, std::uint32_t, clumped_hash, std::uint16_t, 6000, 1200>,  //
    cfg<std::uint32_t, std::uint8_t, plain_hash, std::uint8_t, 20000, 400>>;

template <class C>
class differential : public ::testing::Test {};
TYPED_TEST_SUITE(differential, differential_cfgs);

// Each step performs one random operation on both the table and the model, then checks soundness,
// size and the order of elements.
TYPED_TEST(differential, random_operations_match_std_containers)
{
    using C = TypeParam;
    using K = typename C::key;
    using M = typename C::mapped;
    using T = typename C::table;
    using V = typename T::value_type;
    constexpr bool is_map = !std::is_void_v<M>;
    using model_map
        = std::conditional_t<is_map, std::unordered_map<K, std::conditional_t<is_map, M, int>>, std::unordered_set<K>>;

    // The table lives in the inner block, so its arrays are freed before the leak check at the
    // end.
    const long live_before = heap::live;
    {
        // The seed depends on the configuration, so each type gets its own sequence, and every run
        // of that type repeats it.
        std::mt19937_64 rng(0xd5e + C::steps + sizeof(K) * 7 + sizeof(V));
        // rnd(n) is uniform over [0, n-1].
        auto rnd = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
        // Distinct keys spread over the whole key type.
        auto key = [](std::uint64_t r) { return K(r * 0x9e3779b97f4a7c15ULL + 1); };
        // Map values are drawn below 2^20 and converted to M, which wraps them modulo the width of
        // narrow types.
        auto make = [&](K k) {
            if constexpr (is_map)
                return V{k, M(rnd(1u << 20))};
            else
                return V(k);
        };
        auto model_key = [](const V& v) { return key_of<T>(v); };

        T t;
        // contents answers membership; order mirrors the positions the table should hold.
        model_map contents;
        std::vector<V> order;
        // Swing between random fill targets, up to the index limit where there is one.
        const std::size_t most = std::min<std::size_t>(C::range * 17 / 20, T::max_size());
        std::size_t target = most;
        bool growing = true;
        std::size_t peak = 0;

        for (int step = 0; step < C::steps; ++step) {
            // Hysteresis: on reaching the target while growing, pick a lower target at random; on
            // reaching it while shrinking, pick a higher one up to most.
            if (growing && order.size() >= target) {
                growing = false;
                target = rnd(order.size() + 1);
            } else if (!growing && order.size() <= target) {
                growing = true;
                target = order.size() + 1 + rnd(most - order.size());
            }
            const auto op = rnd(100);
            SCOPED_TRACE("step " + std::to_string(step));
            // Operation mix while growing: insert 45%, find 25%, erase 18%, value update 10%,
            // other 2%. While shrinking: 20%, 50%, 26%, 2%, 2%.
            if (op < (growing ? 45u : 20u)) {
                const V v = make(key(rnd(C::range)));
                const K k = model_key(v);
                const bool had = contents.count(k) != 0;
                // A new key at max_size must throw. A present key still takes the else branch and
                // succeeds.
                if (!had && order.size() == T::max_size()) {
                    EXPECT_THROW(insert_value(t, v), dense::overflow_error);
                } else {
                    const auto r = insert_value(t, v);
                    ASSERT_EQ(r.second, !had);
                    if (!had) {
                        // A new element is appended, so its position is the old size.
                        ASSERT_EQ(r.first, order.size());
                        order.push_back(v);
                        if constexpr (is_map)
                            contents.emplace(k, v.second);
                        else
                            contents.insert(k);
                    }
                    // For a present key, r.first is the position it already holds.
                    ASSERT_LT(r.first, order.size());
                    ASSERT_EQ(model_key(order[r.first]), k);
                }
            } else if (op < 70) {
                const K k = key(rnd(C::range + C::range / 4));  // some never inserted
                const std::size_t i = t.find(k);
                if (contents.count(k)) {
                    ASSERT_LT(i, order.size());
                    ASSERT_EQ(model_key(order[i]), k);
                } else {
                    ASSERT_EQ(i, T::npos);
                }
            } else if (op < (growing ? 88u : 96u)) {
                // Nothing changed, so skipping the end-of-step checks loses nothing.
                if (order.empty())
                    continue;
                // Favour the ends, where the move-last rule has its corner cases.
                const auto pick = rnd(10);
                // Position 0 and the last position each get 10% of picks; the rest are uniform.
                const std::size_t i = pick == 0 ? 0 : pick == 1 ? order.size() - 1 : rnd(order.size());
                const V gone = order[i];
                contents.erase(model_key(gone));
                // Mirrors the table's move-last rule. When i is the last position, this
                // self-assigns and then pops, which also matches.
                order[i] = order.back();
                order.pop_back();
                if (rnd(2) == 0) {
                    t.erase_at(i);
                } else {
                    // By key: the same hole, and the erased element handed out.
                    V out{};
                    ASSERT_TRUE(t.erase(model_key(gone), &out));
                    ASSERT_EQ(model_key(out), model_key(gone));
                    if constexpr (is_map) {
                        ASSERT_EQ(out.second, gone.second);
                    }
                    // The key is gone, so a second erase must report false.
                    ASSERT_FALSE(t.erase(model_key(gone)));
                }
            } else if (op < 98) {
                if constexpr (is_map) {
                    if (!order.empty()) {
                        const std::size_t i = rnd(order.size());
                        const M m = M(rnd(1u << 20));
                        t.value_at(i) = m;
                        order[i].second = m;
                        contents[order[i].first] = m;
                    }
                }
            } else {
                // which 0-1: clear; 2-9: reserve; 10-13: copy then move back; 14-19: copy-assign
                // then swap.
                const auto which = rnd(20);
                // For example, with 20000 steps clear goes ahead with chance 1 in 200 when picked.
                if (which < 2 && rnd(C::steps / 100) != 0) {
                    // clear() only a few times a run: the rest make room for big tables
                    continue;
                } else if (which < 2) {
                    const std::size_t cap = t.capacity(), nb = t.bucket_count();
                    t.clear();
                    order.clear();
                    contents.clear();
                    // clear keeps both arrays.
                    ASSERT_EQ(t.capacity(), cap);
                    ASSERT_EQ(t.bucket_count(), nb);
                } else if (which < 10) {
                    // n lies in [0, 2 * size + 15], so many calls ask for less than the current
                    // capacity.
                    const std::size_t n = rnd(2 * order.size() + 16);
                    const std::size_t cap = t.capacity();
                    t.reserve(n);
                    const std::size_t want = std::min(n, T::max_size());
                    // Capacity never shrinks and is clamped to max_size.
                    ASSERT_EQ(t.capacity(), std::max(cap, want));
                    // Buckets are kept at most four fifths full: 32 buckets hold 25, 64 hold 51,
                    // 128 hold 102.
                    ASSERT_LE(want, t.bucket_count() * 4 / 5);
                } else if (which < 14) {
                    // Copy, then move back: the moved-from copy must be empty and still sound.
                    T copy(t);
                    ASSERT_EQ(why(copy.check()), "sound");
                    t = std::move(copy);
                    ASSERT_EQ(why(copy.check()), "sound");
                    ASSERT_TRUE(copy.empty());
                } else {
                    // Copy-assign over a table that holds something else, then swap it in.
                    T other;
                    insert_value(other, make(key(C::range + 1 + rnd(5))));
                    other = t;
                    ASSERT_EQ(why(other.check()), "sound");
                    expect_same_elements(other, order);
                    other.swap(t);
                }
            }
            ASSERT_EQ(why(t.check()), "sound");
            ASSERT_EQ(t.size(), contents.size());
            ASSERT_NO_FATAL_FAILURE(expect_same_elements(t, order));
            peak = std::max(peak, order.size());
            // Every 101 steps, every model key is looked up in full, which costs more than the
            // per-step checks.
            if (step % 101 == 0) {
                for (const auto& c : contents) {
                    K k;
                    if constexpr (is_map)
                        k = c.first;
                    else
                        k = c;
                    const std::size_t i = t.find(k);
                    ASSERT_LT(i, order.size());
                    ASSERT_EQ(model_key(order[i]), k);
                }
            }
        }
        // Shows that the random walk really reached big tables.
        EXPECT_GT(peak, most / 2) << "the run never grew a big table";
    }
    EXPECT_EQ(heap::live, live_before) << "leaked arrays";
}

// ------------------------------------------------------------- edge cases

using u64 = std::uint64_t;

// Edge tables: u64 keys, counting equality and the failing allocator, with the hash, mapped type
// and index type varied.
template <class H, class M = void, class I = std::uint32_t>
using tbl = dense::table<u64, M, H, counting_eq, tracked<u64>, I>;

// Resets the shared counters and failure injection around each test and checks that the count of
// live arrays comes back.
class dense_edge : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls::reset();
        heap::fail_in = 0;
        live_ = heap::live;
    }
    void TearDown() override
    {
        calls::reset();
        heap::fail_in = 0;
        EXPECT_EQ(heap::live, live_) << "leaked arrays";
    }
    long live_ = 0;
};

// Each key must be new. Map values are k * 3, which later tests rely on.
template <class T>
void fill(T& t, u64 from, u64 to)
{
    for (u64 k = from; k < to; ++k) {
        if constexpr (std::is_void_v<typename T::mapped_type>)
            ASSERT_TRUE(t.insert(k).second);
        else
            ASSERT_TRUE(t.insert(k, typename T::mapped_type(k * 3)).second);
    }
}

// Keys in array order.
template <class T>
std::vector<u64> keys(const T& t)
{
    std::vector<u64> out;
    for (std::size_t i = 0; i < t.size(); ++i)
        out.push_back(t.key_at(i));
    return out;
}

// Erasing position 0 of [10,20,30,40] moves 40 there, giving [40,20,30], then [30,20], then [20];
// hence the order seen is 10, 40, 30, 20.
TEST_F(dense_edge, erase_at_moves_the_last_element_into_the_hole)
{
    tbl<mixed_hash> s;
    tbl<mixed_hash, std::uint32_t> m;
    for (u64 k : {10, 20, 30, 40}) {
        s.insert(k);
        m.insert(k, std::uint32_t(k + 1));
    }
    std::vector<u64> seen_s, seen_m;
    while (!s.empty()) {
        seen_s.push_back(s.key_at(0));
        seen_m.push_back(m.key_at(0));
        EXPECT_EQ(m.value_at(0), m.key_at(0) + 1);
        s.erase_at(0);
        m.erase_at(0);
        ASSERT_EQ(why(s.check()), "sound");
        ASSERT_EQ(why(m.check()), "sound");
    }
    EXPECT_EQ(seen_s, (std::vector<u64>{10, 40, 30, 20}));
    EXPECT_EQ(seen_m, seen_s);

    // The last position just goes; a middle one takes the last element.
    fill(s, 1, 6);
    // fill gives [1,2,3,4,5]. Erasing the last position just drops 5; erasing position 1 then
    // moves 4 into it.
    s.erase_at(4);
    EXPECT_EQ(keys(s), (std::vector<u64>{1, 2, 3, 4}));
    s.erase_at(1);
    EXPECT_EQ(keys(s), (std::vector<u64>{1, 4, 3}));
    EXPECT_EQ(s.find(4), 1u);
    EXPECT_EQ(s.find(2), s.npos);
    EXPECT_EQ(why(s.check()), "sound");
    EXPECT_TRUE(s.erase(1));  // by key: the same move
    EXPECT_EQ(keys(s), (std::vector<u64>{3, 4}));
    EXPECT_FALSE(s.erase(1));
    EXPECT_EQ(why(s.check()), "sound");

    // m is empty again, so this gives [(1,3),(2,6),(3,9)]. Erasing key 1 moves (3,9) to position
    // 0.
    fill(m, 1, 4);
    std::pair<u64, std::uint32_t> out{};
    EXPECT_TRUE(m.erase(1, &out));
    EXPECT_EQ(out, std::make_pair(u64(1), std::uint32_t(3)));
    EXPECT_EQ(keys(m), (std::vector<u64>{3, 2}));
    EXPECT_EQ(m.value_at(0), 9u);
    EXPECT_EQ(why(m.check()), "sound");
}

TEST_F(dense_edge, map_insert_keeps_the_present_value)
{
    tbl<plain_hash, u64> m;
    EXPECT_EQ(m.insert(7, 70), std::make_pair(std::size_t(0), true));
    EXPECT_EQ(m.insert(8, 80), std::make_pair(std::size_t(1), true));
    // Inserting a present key returns its position and false, and leaves the value as it was.
    EXPECT_EQ(m.insert(7, 71), std::make_pair(std::size_t(0), false));
    EXPECT_EQ(m.value_at(0), 70u);
    // value_at returns a reference into the array.
    m.value_at(1) = 81;
    EXPECT_EQ(m.data()[1].second, 81u);
    EXPECT_EQ(m.find(8), 1u);
    EXPECT_EQ(why(m.check()), "sound");
}

// Table sizes around growth points, and one whose colliding keys fill many groups.
class dense_eq : public dense_edge, public ::testing::WithParamInterface<int> {};

// With const_hash every key collides, so the number of comparisons depends only on where the probe
// sits on the one probe path.
TEST_P(dense_eq, throwing_eq_leaves_the_table_unchanged)
{
    using T = tbl<const_hash, std::uint32_t>;
    const u64 n = u64(GetParam());
    T t;
    fill(t, 0, n);
    const u64 fresh = 1000;
    // Probes: an absent key, the first, a middle and the last key stored.
    for (u64 probe : {fresh, u64(0), n / 2, n - 1}) {
        SCOPED_TRACE("probe " + std::to_string(probe));
        calls::reset();
        const std::size_t found = t.find(probe);
        const long needed = calls::eq;
        if (probe == fresh) {
            EXPECT_EQ(needed, long(n)) << "every colliding key is compared";
        } else {
            // found == probe because fill puts key k at position k.
            EXPECT_TRUE(found == probe && needed >= 1 && needed <= long(n));
        }
        // Makes each comparison of the search throw in turn, in insert, find and erase. Each time
        // the table must be untouched and no allocation left behind.
        for (long k = 1; k <= needed; ++k) {
            const snapshot<T> before(t);
            const long live = heap::live;
            calls::reset();
            calls::eq_throw_at = k;
            EXPECT_THROW(t.insert(probe, 5), eq_error);
            // Insert stops at the throwing comparison and makes no more.
            EXPECT_EQ(calls::eq, k);
            calls::eq_throw_at = 0;
            before.expect_unchanged(t);
            EXPECT_EQ(heap::live, live);
            calls::eq = 0;
            calls::eq_throw_at = k;
            EXPECT_THROW((void)t.find(probe), eq_error);
            calls::eq = 0;
            calls::eq_throw_at = k;
            EXPECT_THROW((void)t.erase(probe), eq_error);
            calls::eq_throw_at = 0;
            before.expect_unchanged(t);
        }
    }
    // Then it goes in, with exactly the comparisons of the search, even
    // when the insert grows the table.
    calls::reset();
    // After all the throws the insert goes through. For sizes 25 and 51 (the most 32 and 64
    // buckets hold) it also grows the table.
    const auto r = t.insert(fresh, 9);
    EXPECT_EQ(r, std::make_pair(std::size_t(n), true));
    EXPECT_EQ(calls::eq, long(n));
    EXPECT_EQ(why(t.check()), "sound");
}

INSTANTIATE_TEST_SUITE_P(sizes, dense_eq, ::testing::Values(1, 3, 4, 6, 12, 25, 26, 51, 300));

// Static state because eq_hook is a plain function pointer and cannot capture.
struct watch {
    static inline const tbl<const_hash>* t = nullptr;
    static inline const void* probe = nullptr;
    static inline std::size_t size = 0;
    static inline long bad = 0;
    static void check(const void* a, const void* b)
    {
        const auto* lo = static_cast<const void*>(t->data());
        const auto* hi = static_cast<const void*>(t->data() + t->size());
        // The probe must be passed by its own address, not as a copy.
        if (a != probe)
            ++bad;  // probe first
        // The stored operand must lie inside the element array.
        if (std::less<>()(b, lo) || !std::less<>()(b, hi))
            ++bad;  // stored second
        // No element may be appended before the search ends.
        if (t->size() != size)
            ++bad;  // nothing appended yet
    }
};

TEST_F(dense_edge, eq_sees_the_probe_first_and_nothing_appended)
{
    tbl<const_hash> t;
    // 51 fills 64 buckets, so the insert of 100 grows; 25 is present; 101 is new. That leaves 53
    // elements.
    fill(t, 0, 51);  // 51 fills 64 buckets: the next insert grows
    watch::t = &t;
    for (u64 probe : {u64(100), u64(25), u64(101)}) {
        watch::probe = &probe;
        watch::size = t.size();
        watch::bad = 0;
        calls::eq = 0;
        calls::eq_hook = &watch::check;
        t.insert(probe);
        // The find that follows must see the size after the insert.
        watch::size = t.size();
        (void)t.find(probe);
        calls::eq_hook = nullptr;
        EXPECT_GT(calls::eq, 0);
        EXPECT_EQ(watch::bad, 0) << "probe " << probe;
    }
    EXPECT_EQ(t.size(), 53u);
}

// Runs op with the k-th allocation failing, for k = 1, 2, ... until op goes
// through; each failure must leave t as it was and leak nothing.  Returns
// how many allocations op made.
template <class T, class Op>
long under_failing_allocations(T& t, Op op)
{
    // heap::fail_in = k makes the k-th allocation fail, so the first k that succeeds means op made
    // k - 1 allocations.
    for (long k = 1;; ++k) {
        const snapshot<T> before(t);
        const long live = heap::live;
        heap::fail_in = k;
        bool failed = false;
        try {
            op(t);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        heap::fail_in = 0;
        if (!failed)
            return k - 1;
        before.expect_unchanged(t);
        EXPECT_EQ(heap::live, live);
        // Bounds the loop should op keep failing.
        if (k > 10) {
            ADD_FAILURE() << "operation never goes through";
            return k;
        }
    }
}

TEST_F(dense_edge, failed_allocation_in_insert_changes_nothing)
{
    tbl<plain_hash, std::uint32_t> t;
    long grew_data = 0, grew_buckets = 0, grew_both = 0;
    for (u64 k = 0; k < 300; ++k) {
        // Predicts one allocation for the element array when it is full, and one for buckets when
        // the next element would pass four fifths of bucket_count.
        const bool data = t.size() == t.capacity();
        const bool buckets = t.size() + 1 > t.bucket_count() * 4 / 5;
        const long allocs = under_failing_allocations(t, [&](auto& x) { x.insert(k, 1); });
        EXPECT_EQ(allocs, long(data) + long(buckets)) << "insert " << k;
        grew_data += data && !buckets;
        grew_buckets += buckets && !data;
        grew_both += data && buckets;
        ASSERT_EQ(t.size(), k + 1);
        ASSERT_EQ(why(t.check()), "sound");
    }
    // All three cases must occur among the 300 inserts.
    EXPECT_GT(grew_data, 0);
    EXPECT_GT(grew_buckets, 0);
    EXPECT_GT(grew_both, 0);

    // Growth of a table whose capacity came from reserve: both at once.
    tbl<plain_hash, std::uint32_t> r;
    r.reserve(25);  // two groups, 32 buckets, hold 25
    fill(r, 0, 25);
    // reserve(25) gave capacity 25 and 32 buckets, so the 26th element needs both a new array and
    // new buckets.
    EXPECT_EQ(under_failing_allocations(r, [](auto& x) { x.insert(99, 1); }), 2);
    EXPECT_EQ(why(r.check()), "sound");
}

TEST_F(dense_edge, failed_allocation_in_reserve_and_copy_changes_nothing)
{
    using T = tbl<mixed_hash, std::uint32_t>;
    T t;
    fill(t, 0, 48);
    const std::vector<u64> order = keys(t);
    // cap 64, 64 buckets holding at most 51, then 128 holding 102.
    struct step {
        std::size_t n;
        long allocs;
    };
    // From cap 64 and 64 buckets: 10 and 51 fit; 52 needs 128 buckets (1 allocation); 64 fits; 65
    // needs a larger array (1); 103 and 1000 need both (2).
    for (step s : {step{10, 0}, step{51, 0}, step{52, 1}, step{64, 0}, step{65, 1}, step{103, 2}, step{1000, 2}}) {
        SCOPED_TRACE("reserve " + std::to_string(s.n));
        const std::size_t cap = t.capacity();
        EXPECT_EQ(under_failing_allocations(t, [&](auto& x) { x.reserve(s.n); }), s.allocs);
        EXPECT_EQ(t.capacity(), std::max(cap, s.n));
        EXPECT_LE(s.n, t.bucket_count() * 4 / 5);
        EXPECT_EQ(keys(t), order);
        EXPECT_EQ(why(t.check()), "sound");
    }

    T target;
    fill(target, 500, 520);
    for (int round = 0; round < 2; ++round) {
        const long live = heap::live;
        // Copying a non-empty table allocates both arrays. The second round copy-assigns over a
        // target that holds ten extra keys.
        EXPECT_EQ(under_failing_allocations(t, [&](auto& x) { T copy(x); }), 2);
        EXPECT_EQ(heap::live, live);
        EXPECT_EQ(under_failing_allocations(target, [&](auto& x) { x = t; }), 2);
        EXPECT_EQ(keys(target), order);
        EXPECT_EQ(why(target.check()), "sound");
        fill(target, 600, 610);
    }
}

// Filling the whole index space of a narrow Index type.
template <class H, class I>
struct limit_cfg {
    using table = tbl<H, std::uint16_t, I>;
};

template <class C>
class dense_limit : public dense_edge {};
using limit_cfgs = ::testing::Types<limit_cfg<mixed_hash, std::uint8_t>, limit_cfg<plain_hash, std::uint16_t>,
    limit_cfg<const_hash, std::uint8_t>>;
TYPED_TEST_SUITE(dense_limit, limit_cfgs);

TYPED_TEST(dense_limit, full_index_space_then_overflow)
{
    using T = typename TypeParam::table;
    // One more than the index type's largest value: 256 for uint8_t and 65536 for uint16_t.
    constexpr std::size_t max = T::max_size();
    static_assert(max == std::size_t(std::numeric_limits<typename T::index_type>::max()) + 1);
    // Multiplying spreads the keys over the whole key range.
    const u64 spread = 0x9e3779b97f4a7c15ULL;
    T t;
    for (std::size_t i = 0; i < max; ++i) {
        ASSERT_EQ(t.insert(i * spread, std::uint16_t(i)), std::make_pair(i, true));
        // Checks periodically and at the last two inserts.
        if (i % 4099 == 0 || max - i < 3) {
            ASSERT_EQ(why(t.check()), "sound") << i;
        }
    }
    EXPECT_EQ(t.size(), max);
    EXPECT_EQ(t.capacity(), max);
    EXPECT_LE(max, t.bucket_count() * 4 / 5);
    for (std::size_t i = 0; i < max; ++i)
        ASSERT_EQ(t.find(i * spread), i);

    const snapshot<T> full(t);
    // A new key at full size throws and leaves the table as it was.
    EXPECT_THROW(t.insert(max * spread, 0), dense::overflow_error);
    full.expect_unchanged(t);
    EXPECT_EQ(t.insert(5 * spread, 1), std::make_pair(std::size_t(5), false)) << "present keys still answer";
    // reserve past max_size clamps, so nothing is reallocated.
    t.reserve(max + 1000);
    full.expect_unchanged(t);

    // Erasing position 7 moves element max - 1 into it, so the new key takes position max - 1 and
    // the table is full again.
    t.erase_at(7);
    EXPECT_EQ(t.insert(max * spread, 2), std::make_pair(max - 1, true));
    EXPECT_EQ(t.find(7 * spread), t.npos);
    EXPECT_EQ(t.find((max - 1) * spread), 7u);
    EXPECT_THROW(t.insert(7 * spread, 0), dense::overflow_error);
    EXPECT_EQ(why(t.check()), "sound");

    T r;
    r.reserve(max * 3);
    EXPECT_EQ(r.capacity(), max);
    EXPECT_LE(max, r.bucket_count() * 4 / 5);
    // reserve clamps to max_size, and the bucket array is the smallest whose four-fifths load
    // still holds it.
    EXPECT_LT(r.bucket_count() * 4 / 5, 2 * max) << "smallest bucket array that holds max_size";
}

// 51 fills 64 buckets, so inserting 1000 grows the index to 128.
TEST_F(dense_edge, growth_and_erase_hash_stored_elements_only)
{
    tbl<counting_hash<mixed_hash>> t;
    fill(t, 0, 51);  // 64 buckets are full: the next insert rehashes
    std::vector<u64> hashed;
    const std::vector<u64> stored = keys(t);

    calls::eq = 0;
    (void)t.find(1000);
    const long eq_search = calls::eq;
    calls::eq = 0;
    calls::hashed = &hashed;
    t.insert(1000);
    calls::hashed = nullptr;
    ASSERT_EQ(t.bucket_count(), 128u);
    ASSERT_FALSE(hashed.empty());
    EXPECT_EQ(hashed.front(), 1000u) << "the probe is hashed first, once";
    std::vector<u64> rest(hashed.begin() + 1, hashed.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, stored) << "then every stored element once";
    // The rehash during growth makes no comparisons beyond those of the search.
    EXPECT_EQ(calls::eq, eq_search) << "growth compares nothing beyond the search";

    for (int which = 0; which < 3; ++which) {
        // Erase at the first, a middle and the last position; only the erased key and the moved
        // last key may be hashed.
        const std::size_t i = which == 0 ? 0 : which == 1 ? 10 : t.size() - 1;
        const u64 gone = t.key_at(i), last = t.key_at(t.size() - 1);
        hashed.clear();
        calls::eq = 0;
        calls::hashed = &hashed;
        t.erase_at(i);
        calls::hashed = nullptr;
        EXPECT_EQ(calls::eq, 0) << "erase never compares";
        for (u64 k : hashed)
            EXPECT_TRUE(k == gone || k == last) << k;
        EXPECT_EQ(why(t.check()), "sound");
    }

    hashed.clear();
    calls::eq = 0;
    calls::hashed = &hashed;
    // Reserving past 102 rehashes every element once; copy construction and copy assignment hash
    // nothing.
    t.reserve(1000);
    tbl<counting_hash<mixed_hash>> copy(t);
    copy = t;
    calls::hashed = nullptr;
    EXPECT_EQ(calls::eq, 0) << "reserve and copy never compare";
    std::sort(hashed.begin(), hashed.end());
    std::vector<u64> now = keys(t);
    std::sort(now.begin(), now.end());
    EXPECT_EQ(hashed, now) << "reserve hashes every stored element once, copy none";
}

// Keys come in generations of G sharing a home group, the next generation
// the next group (of eight, with a 128-bucket index).  With G above sixteen
// each generation overflows into the next group.
template <std::uint64_t G>
struct generation_hash {
    using is_avalanching = void;
    // For example, with G = 17, x = 20 is in generation 1 and hashes to (1 << 61) | 20.
    // Generations wrap after eight.
    std::size_t operator()(std::uint64_t x) const noexcept { return std::size_t(((x / G) % 8) << 61 | (x & 0x7f)); }
};

// Inserts 300 keys, one generation after another, erasing the oldest key
// after each so that 48 stay; returns how many inserts rebuilt the index.
template <std::uint64_t G>
long churn_through_generations()
{
    tbl<generation_hash<G>> t;
    // reserve(102) gives capacity 102 and 128 buckets.
    t.reserve(102);  // 128 buckets hold 102
    EXPECT_EQ(t.bucket_count(), 128u);
    fill(t, 0, 48);
    std::vector<u64> in = keys(t);
    long rebuilds = 0;
    for (u64 k = 48; k < 48 + 300; ++k) {
        // Neither capacity nor bucket count changes, so any allocation during an insert is a
        // rebuild of the index at the same size.
        const long allocs = heap::allocations;
        EXPECT_TRUE(t.insert(k).second);
        rebuilds += heap::allocations - allocs;
        // Erases oldest first, so 48 keys stay.
        const u64 gone = in.front();
        const std::size_t i = t.find(gone);
        EXPECT_NE(i, t.npos);
        if (i == t.npos)
            return -1;
        t.erase_at(i);
        in.erase(in.begin());
        in.push_back(k);
        EXPECT_EQ(why(t.check()), "sound") << k;
        EXPECT_EQ(t.bucket_count(), 128u) << "48 elements never need a bigger index";
        for (u64 x : in)
            EXPECT_NE(t.find(x), t.npos);
        EXPECT_EQ(t.find(gone), t.npos);
        // Stops at the first failure.
        if (::testing::Test::HasFailure())
            return -1;
    }
    EXPECT_EQ(t.capacity(), 102u);
    return rebuilds;
}

TEST_F(dense_edge, erased_buckets_are_reused_then_cleared_by_a_rebuild)
{
    // Generations of sixteen fill their groups, but no insert goes past one:
    // erasing empties their buckets, and no rebuild is ever needed.
    EXPECT_EQ(churn_through_generations<16>(), 0);
    // Generations of seventeen pass their home groups: erasing the oldest
    // keys leaves erased buckets that newer keys, homed further on, never
    // pass; they pile up until an insert rebuilds the index at the same size.
    const long rebuilds = churn_through_generations<17>();
    EXPECT_GT(rebuilds, 0) << "no rebuild cleared the erased buckets";
    EXPECT_LT(rebuilds, 60) << "rebuilds must be rare";

    // reserve rebuilds at the same size when erased buckets would eat the room.
    tbl<const_hash> c;
    c.reserve(51);  // 64 buckets hold 51
    fill(c, 0, 32);  // one probe path: the first two groups on it are full
    c.erase_at(0);  // a full group: leaves an erased bucket
    const long before = heap::allocations;
    c.reserve(51);
    // The repeated reserve rebuilds the index once at the same size to clear the erased bucket.
    EXPECT_EQ(heap::allocations, before + 1);
    EXPECT_EQ(c.bucket_count(), 64u);
    EXPECT_EQ(why(c.check()), "sound");
    c.reserve(51);
    EXPECT_EQ(heap::allocations, before + 1) << "nothing left to clear";
    // Adding 20 to the 31 left reaches 51 without any allocation.
    fill(c, 100, 120);
    EXPECT_EQ(heap::allocations, before + 1) << "reserved room is used without growing";
    EXPECT_EQ(c.size(), 51u);
    EXPECT_EQ(why(c.check()), "sound");
}

TEST_F(dense_edge, default_table_allocates_nothing)
{
    using T = tbl<mixed_hash, std::uint32_t>;
    // Default construction, moves and swap are noexcept; max_size is 2 to the power of the index
    // width.
    static_assert(std::is_nothrow_default_constructible_v<T>);
    static_assert(std::is_nothrow_move_constructible_v<T>);
    static_assert(std::is_nothrow_move_assignable_v<T>);
    static_assert(noexcept(std::declval<T&>().swap(std::declval<T&>())));
    static_assert(T::max_size() == std::size_t(1) << 32);
    static_assert(tbl<mixed_hash, void, std::uint8_t>::max_size() == 256);
    static_assert(tbl<mixed_hash, void, std::uint16_t>::max_size() == 65536);
    static_assert(std::is_same_v<T::value_type, std::pair<u64, std::uint32_t>>);
    static_assert(std::is_same_v<tbl<mixed_hash>::value_type, u64>);

    // An empty table allocates nothing, even when copied, moved, cleared or reserved to zero, and
    // find on it compares nothing.
    const long allocs = heap::allocations;
    {
        T t;
        EXPECT_TRUE(t.empty());
        EXPECT_EQ(t.size(), 0u);
        EXPECT_EQ(t.capacity(), 0u);
        EXPECT_EQ(t.bucket_count(), 0u);
        EXPECT_EQ(t.data(), nullptr);
        EXPECT_EQ(t.find(3), T::npos);
        EXPECT_EQ(why(t.check()), "sound");
        t.clear();
        t.reserve(0);
        T copy(t);
        T moved(std::move(copy));
        moved = t;
        EXPECT_EQ(why(moved.check()), "sound");
    }
    EXPECT_EQ(heap::allocations, allocs);
    EXPECT_EQ(calls::eq, 0);
}

TEST_F(dense_edge, clear_keeps_both_capacities)
{
    tbl<mixed_hash, std::uint32_t> t;
    fill(t, 0, 100);
    const std::size_t cap = t.capacity(), nb = t.bucket_count();
    t.clear();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.capacity(), cap);
    EXPECT_EQ(t.bucket_count(), nb);
    EXPECT_EQ(why(t.check()), "sound");
    for (u64 k = 0; k < 100; ++k)
        EXPECT_EQ(t.find(k), t.npos);
    const long allocs = heap::allocations;
    fill(t, 200, 300);
    EXPECT_EQ(heap::allocations, allocs) << "refilling reuses the arrays";
    // Keys 200 to 299 go in order, so 250 sits at position 50.
    EXPECT_EQ(t.find(250), 50u);
    EXPECT_EQ(why(t.check()), "sound");
}

TEST_F(dense_edge, reserve_sizes_exactly_and_keeps_order)
{
    tbl<plain_hash> t;
    fill(t, 0, 10);
    // Erasing leaves 9 elements; the reserves below must keep their order.
    t.erase_at(2);
    const std::vector<u64> order = keys(t);
    t.reserve(100);
    EXPECT_EQ(t.capacity(), 100u);
    EXPECT_EQ(t.bucket_count(), 128u);
    EXPECT_EQ(keys(t), order);
    const long allocs = heap::allocations;
    // A smaller request never shrinks.
    t.reserve(50);
    EXPECT_EQ(t.capacity(), 100u);
    // Only the element array grows: one allocation.
    t.reserve(102);  // 128 buckets still hold 102
    EXPECT_EQ(t.capacity(), 102u);
    EXPECT_EQ(t.bucket_count(), 128u);
    EXPECT_EQ(heap::allocations, allocs + 1);
    // 9 + 93 = 102, exactly the reserved capacity.
    fill(t, 10, 103);
    EXPECT_EQ(t.size(), 102u);
    EXPECT_EQ(heap::allocations, allocs + 1) << "reserved room is used without growing";
    EXPECT_EQ(why(t.check()), "sound");
    // 103 passes what 128 buckets hold, so the index doubles to 256.
    t.reserve(103);
    EXPECT_EQ(t.bucket_count(), 256u);
    EXPECT_EQ(t.capacity(), 103u);
    EXPECT_EQ(why(t.check()), "sound");
}

TEST_F(dense_edge, copies_keep_order_and_are_independent)
{
    tbl<plain_hash, u64> t;
    fill(t, 0, 40);
    // Erases positions 0, 3, ..., 18; each erase moves the last element in.
    for (int i = 0; i < 7; ++i)
        t.erase_at(std::size_t(i * 3));
    const std::vector<u64> order = keys(t);
    tbl<plain_hash, u64> c(t);
    EXPECT_EQ(keys(c), order);
    // A copy allocates exactly its size.
    EXPECT_EQ(c.capacity(), c.size());
    for (std::size_t i = 0; i < c.size(); ++i)
        EXPECT_EQ(c.value_at(i), c.key_at(i) * 3);
    c.value_at(0) = 1;
    c.erase_at(1);
    c.insert(1000, 1);
    EXPECT_EQ(keys(t), order);
    EXPECT_EQ(t.value_at(0), t.key_at(0) * 3);
    EXPECT_EQ(t.find(1000), t.npos);
    EXPECT_EQ(why(c.check()), "sound");

    tbl<plain_hash, u64> m(std::move(c));
    // A moved-from table is empty and holds no bucket array.
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.bucket_count(), 0u);
    EXPECT_EQ(why(c.check()), "sound");
    c.insert(5, 5);  // a moved-from table is usable
    EXPECT_EQ(c.find(5), 0u);
    m.swap(c);
    EXPECT_EQ(m.size(), 1u);
    // After the swap, c holds the copy, where 1000 was appended last.
    EXPECT_EQ(c.find(1000), c.size() - 1);
    // Self-assignment leaves the contents intact.
    t = t;
    EXPECT_EQ(keys(t), order);
}

TEST_F(dense_edge, check_reports_broken_tables)
{
    tbl<mixed_hash> t;
    fill(t, 0, 100);
    EXPECT_EQ(why(t.check()), "sound");
    const u64 saved = t.data()[5];
    // The element now has a key that does not hash to its bucket.
    t.data()[5] = 12345;  // no longer where its hash says
    EXPECT_NE(t.check(), nullptr);
    t.data()[5] = saved;
    EXPECT_EQ(why(t.check()), "sound");
    // Swapping two elements leaves their buckets pointing at the wrong positions.
    std::swap(t.data()[3], t.data()[70]);  // buckets point at the wrong elements
    EXPECT_NE(t.check(), nullptr);
    std::swap(t.data()[3], t.data()[70]);
    EXPECT_EQ(why(t.check()), "sound");
}

}  // namespace
