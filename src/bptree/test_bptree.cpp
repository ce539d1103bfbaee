// Tests of the B+ tree: differential runs against std::set / std::map with
// the invariant checker after every step, plus the contract the extension
// relies on (comparator call order, throwing comparators and allocators,
// erase at a position without comparisons, inconsistent comparators, fill).
#include "bptree/bptree.hpp"
#include "testing/failing_allocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// ---- instrumentation -------------------------------------------------------

using testing_heap::heap;
template <class T>
using test_alloc = testing_heap::failing_allocator<T>;

struct comparator_error {};

// One comparator for every tree of the tests, steered by globals: it can
// throw at the k-th call, answer at random, record operand addresses, and
// count calls made where none is allowed.
struct cmp_ctl {
    // Countdown to a thrown comparator_error. The value -1 means off. A value k lets k calls
    // through and throws on the next one. After that it rests at -1 again.
    static inline long throw_in = -1;
    // When set, the answer is a bit from rng and ignores the operands, so the same pair can
    // compare both ways within one operation.
    static inline bool random = false;
    // Marks a stretch in which the tree is not expected to compare. Each call made during it adds
    // one to forbidden_calls, which the test then asserts is zero.
    static inline bool forbidden = false;
    static inline long forbidden_calls = 0;
    static inline bool record = false;
    // With record set, each call appends the addresses of its two operands in call order. This
    // lets a test tell on which side its probe was passed.
    static inline std::vector<std::pair<const void*, const void*>> calls;
    // Fixed seed, so random runs repeat. reset() leaves it alone; only the inconsistent-comparator
    // test reseeds it.
    static inline std::mt19937_64 rng{1};

    // Runs before and after every typed test, so steering left behind by a test that stopped
    // half-way cannot reach the next one.
    static void reset()
    {
        throw_in = -1;
        random = false;
        forbidden = false;
        forbidden_calls = 0;
        record = false;
        calls.clear();
    }
};

// Templated so one comparator serves every key width. It counts and records a call before deciding
// to throw, so a throwing call still shows up in forbidden_calls and calls.
struct test_less {
    template <class K>
    bool operator()(const K& a, const K& b) const
    {
        if (cmp_ctl::forbidden)
            ++cmp_ctl::forbidden_calls;
        if (cmp_ctl::record)
            cmp_ctl::calls.emplace_back(&a, &b);
        // The post-decrement consumes the countdown on every call. For example, throw_in = 2
        // passes two calls (2 to 1, 1 to 0) and throws on the third, leaving -1.
        if (cmp_ctl::throw_in >= 0 && cmp_ctl::throw_in-- == 0)
            throw comparator_error{};
        if (cmp_ctl::random)
            return (cmp_ctl::rng() & 1) != 0;
        return a < b;
    }
};

// ---- configurations ----------------------------------------------------------

template <unsigned Leaf, unsigned Inner>
struct tiny_traits {
    // Small capacities make trees of a few hundred keys several levels deep, so splits, merges and
    // root changes come often.
    static constexpr unsigned leaf_slots = Leaf;
    static constexpr unsigned inner_slots = Inner;
};

// One typed-test configuration: key, mapped type (void for a set), node traits and the size the
// differential run grows to. Every tree_type uses test_less and the failing allocator.
template <class K, class M, class Traits, std::size_t MaxSize>
struct cfg {
    using key_type = K;
    using mapped_type = M;
    using tree_type = bptree::tree<K, M, test_less, Traits, test_alloc<K>>;
    // For maps the reference is std::map and for sets std::set. The inner conditional puts char in
    // place of void so that no std::map with a void mapped type is named.
    static constexpr bool is_map = !std::is_void_v<M>;
    using ref_type = std::conditional_t<is_map, std::map<K, std::conditional_t<is_map, M, char>>, std::set<K>>;
    // Sized so that the differential runs reach three or more levels.
    static constexpr std::size_t max_size = MaxSize;
};

using configs = ::testing::Types<cfg<std::uint16_t, void, bptree::default_traits<std::uint16_t, void>, 9000>,
    cfg<std::uint32_t, void, bptree::default_traits<std::uint32_t, void>, 6000>,
    cfg<std::uint64_t, void, bptree::default_traits<std::uint64_t, void>, 3000>,
    cfg<std::uint64_t, std::uint64_t, bptree::default_traits<std::uint64_t, std::uint64_t>, 2000>,
    cfg<std::uint32_t, std::uint16_t, bptree::default_traits<std::uint32_t, std::uint16_t>, 3000>,
    cfg<std::uint32_t, void, tiny_traits<4, 4>, 400>, cfg<std::uint64_t, std::uint32_t, tiny_traits<4, 4>, 400>,
    cfg<std::uint16_t, void, tiny_traits<3, 3>, 300>, cfg<std::uint64_t, void, tiny_traits<5, 3>, 300>,
    cfg<std::uint16_t, std::uint64_t, tiny_traits<3, 5>, 300>>;

// The capacities the extension is sized for.
static_assert(bptree::default_traits<std::uint64_t, void>::leaf_slots == 32);
static_assert(bptree::default_traits<std::uint64_t, void>::inner_slots == 16);
// Narrower keys give more leaf slots: 32, 64 and 128 for 8-, 4- and 2-byte keys. An 8-byte mapped
// value halves the 8-byte set's 32 to 16.
static_assert(bptree::default_traits<std::uint32_t, void>::leaf_slots == 64);
static_assert(bptree::default_traits<std::uint32_t, void>::inner_slots == 21);
static_assert(bptree::default_traits<std::uint16_t, void>::leaf_slots == 128);
static_assert(bptree::default_traits<std::uint16_t, void>::inner_slots == 25);
static_assert(bptree::default_traits<std::uint64_t, std::uint64_t>::leaf_slots == 16);
static_assert(bptree::default_traits<std::uint64_t, std::uint64_t>::inner_slots == 16);
// Creating an empty tree and moving one must not throw, matching empty_tree_positions, where an
// empty tree allocates nothing.
static_assert(std::is_nothrow_default_constructible_v<bptree::set<std::uint64_t, std::less<std::uint64_t>>>);
static_assert(std::is_nothrow_move_constructible_v<bptree::set<std::uint64_t, std::less<std::uint64_t>>>);

// ---- helpers -------------------------------------------------------------------

template <class C>
struct harness {
    using K = typename C::key_type;
    using T = typename C::tree_type;
    using R = typename C::ref_type;
    using pos = typename T::position;

    // A deterministic value from key and salt, so re-inserting with another salt shows whether the
    // stored value was replaced. The cast truncates it to the mapped type. Sets get 0, which
    // insert never passes on.
    static auto value_for(K k, std::uint64_t salt)
    {
        if constexpr (C::is_map)
            return static_cast<typename C::mapped_type>(k * 2654435761u + salt);
        else
            return 0;
    }

    // By reference: the operand order test tells the probe by its address.
    static std::pair<pos, bool> insert(T& t, const K& k, std::uint64_t salt = 0)
    {
        // Both forms return the position of the element with key k and a flag that is true only
        // when k was new.
        if constexpr (C::is_map)
            return t.insert(k, value_for(k, salt));
        else
            return t.insert(k);
    }

    // The tests pass keys above every stored one here, except
    // append_out_of_order_keeps_every_element, which breaks that order on purpose.
    static pos append(T& t, const K& k, std::uint64_t salt = 0)
    {
        if constexpr (C::is_map)
            return t.append(k, value_for(k, salt));
        else
            return t.append(k);
    }

    // emplace leaves an existing map entry untouched, matching the tree, where a present key keeps
    // its first value.
    static void ref_insert(R& r, K k, std::uint64_t salt = 0)
    {
        if constexpr (C::is_map)
            r.emplace(k, value_for(k, salt));
        else
            r.insert(k);
    }

    static K ref_key(typename R::const_iterator it)
    {
        if constexpr (C::is_map)
            return it->first;
        else
            return *it;
    }

    // Names an element, or is the end; never one past a non-tail leaf.
    static void expect_pos(const T& t, pos p, const R& r, typename R::const_iterator it, const char* what)
    {
        // The reference's end must match end_pos exactly, not some other position that also holds
        // no element.
        if (it == r.end()) {
            EXPECT_EQ(p, t.end_pos()) << what;
            return;
        }
        // The ASSERTs return from this helper before a null leaf or a slot past count() is
        // dereferenced.
        ASSERT_NE(p.leaf, nullptr) << what;
        ASSERT_LT(p.slot, p.leaf->count()) << what;
        EXPECT_EQ(p.leaf->key(p.slot), ref_key(it)) << what;
        if constexpr (C::is_map) {
            EXPECT_EQ(p.leaf->value(p.slot), it->second) << what;
        }
    }

    // Walks the leaf chain forwards and then backwards instead of using positions. This also
    // catches broken next or prev links and wrong counts.
    static void expect_equal(const T& t, const R& r)
    {
        ASSERT_EQ(t.size(), r.size());
        auto it = r.begin();
        for (auto* l = t.head(); l; l = l->next())
            for (unsigned i = 0; i < l->count(); ++i, ++it) {
                ASSERT_NE(it, r.end());
                ASSERT_EQ(l->key(i), ref_key(it));
                if constexpr (C::is_map) {
                    ASSERT_EQ(l->value(i), it->second);
                }
            }
        // The forward walk must use up the reference exactly, so the chain holds as many elements
        // as size() claims.
        ASSERT_EQ(it, r.end());
        // And backwards.
        auto rit = r.rbegin();
        for (auto* l = t.tail(); l; l = l->prev())
            for (unsigned i = l->count(); i-- > 0; ++rit) {
                ASSERT_NE(rit, r.rend());
                if constexpr (C::is_map) {
                    ASSERT_EQ(l->key(i), rit->first);
                } else {
                    ASSERT_EQ(l->key(i), *rit);
                }
            }
    }

    // The leaf chain as it is: nodes, counts and contents.
    struct snapshot {
        // Leaf addresses, so equal snapshots also prove that no leaf was replaced by a new one
        // holding the same data.
        std::vector<const void*> leaves;
        // For each leaf, its count followed by its keys (and values for maps), widened to 64 bits.
        std::vector<std::uint64_t> data;
        std::size_t size;
        // heap::live at snapshot time, so an operation that allocated or freed nodes compares
        // unequal even if the contents came back the same.
        long live;
        bool operator==(const snapshot&) const = default;
    };
    static snapshot snap(const T& t)
    {
        snapshot s{{}, {}, t.size(), heap::live};
        for (auto* l = t.head(); l; l = l->next()) {
            s.leaves.push_back(l);
            s.data.push_back(l->count());
            for (unsigned i = 0; i < l->count(); ++i) {
                s.data.push_back(l->key(i));
                if constexpr (C::is_map)
                    s.data.push_back(l->value(i));
            }
        }
        return s;
    }

    // Keys in chain order, unsorted. Tests in which the order is not kept sort the result
    // themselves.
    static std::vector<K> chain_keys(const T& t)
    {
        std::vector<K> v;
        for (auto* l = t.head(); l; l = l->next())
            for (unsigned i = 0; i < l->count(); ++i)
                v.push_back(l->key(i));
        return v;
    }

    // Subtracts each leaf's count until n falls inside one. With counts 4, 4, 4 and n = 9 it skips
    // two leaves (9-4-4 = 1) and returns slot 1 of the third. An n past the last element gives
    // end_pos.
    static pos nth(const T& t, std::size_t n)
    {
        for (auto* l = t.head(); l; l = l->next()) {
            if (n < l->count())
                return {l, static_cast<std::uint16_t>(n)};
            n -= l->count();
        }
        return t.end_pos();
    }

    static std::size_t leaf_count(const T& t)
    {
        std::size_t n = 0;
        for (auto* l = t.head(); l; l = l->next())
            ++n;
        return n;
    }
};

// Every typed test starts with the comparator and heap disarmed. Afterwards it must have returned
// heap::live to its starting value, so each test also checks that what it built was freed.
template <class C>
class bptree_typed : public ::testing::Test {
protected:
    using H = harness<C>;
    using K = typename C::key_type;
    using T = typename C::tree_type;
    using R = typename C::ref_type;

    void SetUp() override
    {
        cmp_ctl::reset();
        // 0 is the value that every success path and TearDown restore after a test arms fail_in.
        heap::fail_in = 0;
        // A measured baseline, so live counts compared later cover only what this test allocated.
        live_at_start = heap::live;
    }
    void TearDown() override
    {
        cmp_ctl::reset();
        heap::fail_in = 0;
        // The test body's trees are destroyed before TearDown, so any difference here is a node
        // that was never freed.
        EXPECT_EQ(heap::live, live_at_start) << "nodes leaked";
    }
    long live_at_start = 0;
};

TYPED_TEST_SUITE(bptree_typed, configs);

// check() returns null when every invariant holds, else a message. ASSERT returns from the calling
// test at the first failure.
#define CHECK_TREE(t)                                                                                                  \
    do {                                                                                                               \
        const char* e_ = (t).check();                                                                                  \
        ASSERT_EQ(e_, nullptr) << e_;                                                                                  \
    } while (0)

// The tests use this instead of check() wherever the comparator answers at random or appended keys
// are out of order, and in the middle of append runs.
#define CHECK_STRUCTURE(t)                                                                                             \
    do {                                                                                                               \
        const char* e_ = (t).check_structure();                                                                        \
        ASSERT_EQ(e_, nullptr) << e_;                                                                                  \
    } while (0)

// ---- differential ----------------------------------------------------------------

TYPED_TEST(bptree_typed, differential_against_std)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    using T = typename TestFixture::T;
    using R = typename TestFixture::R;
    constexpr std::size_t max_size = TypeParam::max_size;
    // Keys come from twice the peak size, so near the peak about half the inserts hit a present
    // key and half are new.
    const std::uint64_t range = 2 * max_size;

    std::mt19937_64 rng(12345 + max_size);
    T t;
    R r;
    auto rand_key = [&] { return static_cast<K>(rng() % range); };
    bool growing = true;
    const int steps = 80000;
    for (int step = 0; step < steps; ++step) {
        // Hysteresis: grow until max_size, then shrink until max_size/20 (9000 down to 450 for
        // 16-bit keys). The run passes through splits, merges and root changes many times.
        if (growing && r.size() >= max_size)
            growing = false;
        else if (!growing && r.size() <= max_size / 20)
            growing = true;
        const unsigned p_insert = growing ? 65 : 25;
        // While growing the bands are insert 0-64, erase by key 65-79, erase at a position 80-94
        // and find 95-99. The bounds, copy and clear bands lie within 0-99 only while shrinking,
        // where p_insert is 25: bounds 70-84, copy 85, clear 86.
        const unsigned dice = static_cast<unsigned>(rng() % 100);
        const K k = rand_key();
        if (dice < p_insert) {
            // Read before either container changes, so the expected flag reflects the state before
            // the insert.
            const bool present = r.count(k) != 0;
            auto [p, ins] = H::insert(t, k, step);
            H::ref_insert(r, k, step);
            ASSERT_EQ(ins, !present) << "insert flag";
            // Whether k was new or already present, the returned position must name the element
            // with key k.
            H::expect_pos(t, p, r, r.find(k), "insert position");
        } else if (dice < p_insert + 15) {
            const bool erased = t.erase(k);
            ASSERT_EQ(erased, r.erase(k) == 1) << "erase by key";
        } else if (dice < p_insert + 30) {
            // Erase at the position of a random element: no comparator call.
            if (!r.empty()) {
                const std::size_t i = rng() % r.size();
                auto p = H::nth(t, i);
                // The key is read before the erase, because afterwards the position no longer
                // names that element.
                const K victim = p.leaf->key(p.slot);
                cmp_ctl::forbidden = true;
                t.erase(p);
                cmp_ctl::forbidden = false;
                ASSERT_EQ(cmp_ctl::forbidden_calls, 0) << "erase(position) called the comparator";
                ASSERT_EQ(r.erase(victim), 1u);
            }
        } else if (dice < p_insert + 45) {
            H::expect_pos(t, t.find(k), r, r.find(k), "find");
        } else if (dice < p_insert + 60) {
            H::expect_pos(t, t.lower_bound(k), r, r.lower_bound(k), "lower_bound");
            H::expect_pos(t, t.upper_bound(k), r, r.upper_bound(k), "upper_bound");
        } else if (dice < p_insert + 61 && step % 7 == 0) {
            // Copies: continue with the copy, or assign over a non-empty tree.
            if (rng() % 2) {
                // Copy construction is checked on its own, then the copy replaces t. The rest of
                // the run works on nodes the copy built, and t's old nodes are freed by the move.
                T c(t);
                CHECK_TREE(c);
                H::expect_equal(c, r);
                t = std::move(c);
            } else {
                // other first gets 50 keys of its own, so copy assignment must dispose of existing
                // nodes. After the swap, t's old nodes die with other at the end of this scope.
                T other;
                for (int j = 0; j < 50; ++j)
                    H::insert(other, rand_key());
                other = t;
                CHECK_TREE(other);
                H::expect_equal(other, r);
                t.swap(other);
            }
        } else if (dice < p_insert + 62 && step % 97 == 0) {
            t.clear();
            r.clear();
            EXPECT_EQ(t.head(), nullptr);
            EXPECT_EQ(t.tail(), nullptr);
        }
        CHECK_TREE(t);
        ASSERT_EQ(t.size(), r.size());
        // A full two-way comparison on every step is costly, so it runs only while small or on
        // every 50th step. The invariant check and size check still run each time.
        if (r.size() < 200 || step % 50 == 0)
            H::expect_equal(t, r);
    }
    H::expect_equal(t, r);
    // Drain by key, checking all the way down to no nodes at all.
    while (!r.empty()) {
        // Picks a random present key, so the drain empties the tree in random order rather than
        // from one end.
        const K k = H::ref_key(std::next(r.begin(), static_cast<long>(rng() % r.size())));
        ASSERT_TRUE(t.erase(k));
        r.erase(k);
        CHECK_TREE(t);
    }
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.head(), nullptr);
    // Unlike TearDown, this runs while t is still alive, so it shows that draining alone freed
    // every node.
    EXPECT_EQ(heap::live, this->live_at_start);
}

// Present keys keep their value.
TYPED_TEST(bptree_typed, insert_of_present_key_changes_nothing)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    typename TestFixture::T t;
    // Keys 0, 3, ... 597 with salt 1. The second pass uses salt 99, so a map value that was
    // overwritten would change the snapshot.
    for (K k = 0; k < 200; ++k)
        H::insert(t, static_cast<K>(k * 3), 1);
    const auto before = H::snap(t);
    for (K k = 0; k < 200; ++k) {
        auto [p, ins] = H::insert(t, static_cast<K>(k * 3), 99);
        EXPECT_FALSE(ins);
        ASSERT_LT(p.slot, p.leaf->count());
        EXPECT_EQ(p.leaf->key(p.slot), static_cast<K>(k * 3));
    }
    // The snapshot also compares leaf addresses and heap::live, so re-inserting present keys must
    // neither move nor allocate anything.
    EXPECT_EQ(H::snap(t), before);
}

// ---- positions -------------------------------------------------------------

TYPED_TEST(bptree_typed, empty_tree_positions)
{
    using H = typename TestFixture::H;
    using T = typename TestFixture::T;
    using pos = typename T::position;
    const long live = heap::live;
    T t;
    EXPECT_EQ(heap::live, live) << "an empty tree allocates nothing";
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.head(), nullptr);
    EXPECT_EQ(t.tail(), nullptr);
    // With no leaves, both ends are the null position.
    EXPECT_EQ(t.begin_pos(), (pos{nullptr, 0}));
    EXPECT_EQ(t.end_pos(), (pos{nullptr, 0}));
    EXPECT_EQ(t.find(5), t.end_pos());
    EXPECT_EQ(t.lower_bound(5), t.end_pos());
    EXPECT_EQ(t.upper_bound(5), t.end_pos());
    EXPECT_FALSE(t.erase(5));
    t.clear();
    CHECK_TREE(t);
    // Copying an empty tree must also produce an empty tree with no leaves.
    T c(t);
    CHECK_TREE(c);
    EXPECT_EQ(c.head(), nullptr);

    // One element, then none again: no leaves left behind.
    H::insert(t, 7);
    EXPECT_EQ(t.begin_pos(), (pos{t.head(), 0}));
    // With elements, end is one past the last slot of the tail leaf, here slot 1 of the only leaf.
    // The empty tree's end is the null position.
    EXPECT_EQ(t.end_pos(), (pos{t.tail(), 1}));
    EXPECT_EQ(t.upper_bound(7), t.end_pos());
    EXPECT_EQ(t.lower_bound(8), t.end_pos());
    EXPECT_EQ(t.lower_bound(0), t.begin_pos());
    // Erasing the only element frees the last leaf, so the tree is back to the null position and
    // the starting live count.
    t.erase(t.begin_pos());
    CHECK_TREE(t);
    EXPECT_EQ(t.head(), nullptr);
    EXPECT_EQ(t.end_pos(), (pos{nullptr, 0}));
    EXPECT_EQ(heap::live, live);
}

// Every probe between and around the keys, on sequential and random shapes.
TYPED_TEST(bptree_typed, next_and_prev_walk_every_element_in_order)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    using T = typename TestFixture::T;
    using R = typename TestFixture::R;
    std::mt19937_64 rng(99);
    T t;
    R r;
    // Three quarters of max_size draws from twice that range, so duplicates leave gaps of varying
    // width between keys.
    for (std::size_t i = 0; i < 3 * TypeParam::max_size / 4; ++i) {
        K k = static_cast<K>(rng() % (2 * TypeParam::max_size));
        H::insert(t, k);
        H::ref_insert(r, k);
    }
    auto it = r.begin();
    // next and prev are static and work from the position alone, without the tree.
    for (auto p = t.begin_pos(); p != t.end_pos(); p = T::next(p), ++it) {
        ASSERT_NE(it, r.end());
        EXPECT_EQ(T::key_at(p), H::ref_key(it));
    }
    EXPECT_EQ(it, r.end());
    auto back = r.rbegin();
    for (auto p = t.end_pos(); p != t.begin_pos(); ++back) {
        // prev is applied before each read because end_pos names no element. The loop stops once p
        // reaches begin_pos.
        p = T::prev(p);
        ASSERT_NE(back, r.rend());
        // std::prev(back.base()) is the element the reverse iterator refers to, as a forward
        // const_iterator that ref_key accepts.
        EXPECT_EQ(T::key_at(p), H::ref_key(std::prev(back.base())));
    }
    EXPECT_EQ(back, r.rend());
}

TYPED_TEST(bptree_typed, bounds_at_leaf_boundaries_and_ends)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    using T = typename TestFixture::T;
    using R = typename TestFixture::R;
    // Keys are 10 + 3i. For n = 2000 they run from 10 to 6007, and every probe from 0 to 6014 is
    // tried, gaps included.
    const unsigned n = std::min<std::size_t>(TypeParam::max_size, 2000);
    std::mt19937_64 rng(7);
    for (int shape = 0; shape < 3; ++shape) {
        T t;
        R r;
        std::vector<K> keys;
        for (unsigned i = 0; i < n; ++i)
            keys.push_back(static_cast<K>(10 + 3 * i));
        // Ascending, descending and shuffled insertion give different split histories for the same
        // key set.
        if (shape == 1)
            std::reverse(keys.begin(), keys.end());
        if (shape == 2)
            std::shuffle(keys.begin(), keys.end(), rng);
        for (K k : keys) {
            H::insert(t, k);
            H::ref_insert(r, k);
        }
        CHECK_TREE(t);
        for (K b = 0; b < static_cast<K>(10 + 3 * n + 5); ++b) {
            H::expect_pos(t, t.lower_bound(b), r, r.lower_bound(b), "lower_bound");
            H::expect_pos(t, t.upper_bound(b), r, r.upper_bound(b), "upper_bound");
            H::expect_pos(t, t.find(b), r, r.find(b), "find");
        }
        // The answers right past each leaf's last key are in the next leaf.
        for (auto* l = t.head(); l->next(); l = l->next()) {
            const K last = l->key(l->count() - 1u);
            // A probe just past a leaf's last key must give slot 0 of the next leaf, never the
            // position {l, count} after the last slot.
            EXPECT_EQ(t.upper_bound(last), (typename T::position{l->next(), 0}));
            EXPECT_EQ(t.lower_bound(static_cast<K>(last + 1)), (typename T::position{l->next(), 0}));
        }
        EXPECT_EQ(t.lower_bound(0), t.begin_pos());
        // The largest key is 10 + 3(n-1), so nothing lies past it.
        EXPECT_EQ(t.upper_bound(static_cast<K>(10 + 3 * (n - 1))), t.end_pos());
    }
}

// ---- comparator contract -----------------------------------------------------

// A comparator that throws at the k-th call, for every k, leaves the tree as
// it was; the first k that lets the operation finish gives the right answer.
TYPED_TEST(bptree_typed, throwing_comparator_leaves_tree_unchanged)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    using T = typename TestFixture::T;
    using R = typename TestFixture::R;
    std::mt19937_64 rng(99);
    const std::size_t n = std::min<std::size_t>(TypeParam::max_size, 1500);
    T t;
    R r;
    // Sequential then random keys: full leaves (splits) and partial ones.
    for (std::size_t i = 0; i < n; ++i) {
        // The first half are 0, 4, 8, ... in order. The second half are random multiples of 4
        // below 4n, many of them repeats that insert ignores.
        const K k = static_cast<K>(i < n / 2 ? 4 * i : 4 * (rng() % n));
        H::insert(t, k);
        H::ref_insert(r, k);
    }
    CHECK_TREE(t);
    // One operation per round, taken in turn by round % op_count.
    enum { op_insert, op_find, op_lower, op_upper, op_erase, op_count };
    for (int round = 0; round < 150; ++round) {
        // Probes up to 4n + 8: multiples of 4 may be present, the others are always absent.
        const K k = static_cast<K>(rng() % (4 * n + 8));
        const int op = round % op_count;
        // Each attempt lets fail_at calls through and throws on the next. The loop ends at the
        // first attempt whose operation needs no more than fail_at comparisons and so completes.
        for (long fail_at = 0;; ++fail_at) {
            const auto before = H::snap(t);
            cmp_ctl::throw_in = fail_at;
            bool threw = false;
            try {
                switch (op) {
                case op_insert: {
                    auto [p, ins] = H::insert(t, k);
                    // Disarmed right after the tree's own call, so that only the operation under
                    // test can throw.
                    cmp_ctl::throw_in = -1;
                    H::ref_insert(r, k);
                    // The flag must be true exactly when the size grew by one.
                    EXPECT_EQ(ins, before.size + 1 == t.size());
                    H::expect_pos(t, p, r, r.find(k), "insert");
                    break;
                }
                case op_find:
                    H::expect_pos(t, t.find(k), r, r.find(k), "find");
                    break;
                case op_lower:
                    H::expect_pos(t, t.lower_bound(k), r, r.lower_bound(k), "lower_bound");
                    break;
                case op_upper:
                    H::expect_pos(t, t.upper_bound(k), r, r.upper_bound(k), "upper_bound");
                    break;
                case op_erase: {
                    const bool e = t.erase(k);
                    cmp_ctl::throw_in = -1;
                    EXPECT_EQ(e, r.erase(k) == 1);
                    break;
                }
                }
            } catch (const comparator_error&) {
                threw = true;
            }
            // A read operation leaves a countdown that was never reached armed. It must not fire
            // later outside the operation under test.
            cmp_ctl::throw_in = -1;
            CHECK_TREE(t);
            if (!threw)
                break;
            // On a throw, leaves, counts, contents, size and live count must all match the
            // snapshot taken before the attempt.
            ASSERT_EQ(H::snap(t), before) << "op " << op << " fail at call " << fail_at;
        }
        H::expect_equal(t, r);
    }
}

// lower bound calls Less(stored, bound), upper bound Less(bound, stored);
// find and insert search like lower bound and end with one Less(k, candidate).
TYPED_TEST(bptree_typed, comparator_operand_order)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    using T = typename TestFixture::T;
    std::mt19937_64 rng(5);
    T t;
    // Even keys only, so odd probes are always absent and probes above 2 * max_size lie past the
    // largest key.
    for (std::size_t i = 0; i < TypeParam::max_size; ++i)
        H::insert(t, static_cast<K>(2 * (rng() % TypeParam::max_size)));
    // Returns a copy of the recorded pairs, so later runs cannot change what an earlier result
    // holds.
    auto run = [&](auto&& op, const K& probe) {
        cmp_ctl::calls.clear();
        cmp_ctl::record = true;
        op(probe);
        cmp_ctl::record = false;
        return cmp_ctl::calls;
    };
    for (int round = 0; round < 300; ++round) {
        const K probe = static_cast<K>(rng() % (2 * TypeParam::max_size + 4));
        auto lower = run([&](const K& b) { t.lower_bound(b); }, probe);
        ASSERT_FALSE(lower.empty());
        for (auto [a, b] : lower) {
            // The probe is always the right operand and never compared with itself.
            EXPECT_EQ(b, &probe);
            EXPECT_NE(a, &probe);
        }
        auto upper = run([&](const K& b) { t.upper_bound(b); }, probe);
        ASSERT_FALSE(upper.empty());
        for (auto [a, b] : upper) {
            EXPECT_EQ(a, &probe);
            EXPECT_NE(b, &probe);
        }
        // When lower_bound finds an element, find, insert and erase end with one extra Less(probe,
        // candidate) to decide equality. With no candidate, every call is a search call.
        const bool candidate = t.lower_bound(probe) != t.end_pos();
        const bool present = t.find(probe) != t.end_pos();
        for (int which = 0; which < 3; ++which) {
            auto calls = which == 0 ? run([&](const K& k) { t.find(k); }, probe)
                : which == 1        ? run([&](const K& k) { H::insert(t, k); }, probe)
                                    : run([&](const K& k) { t.erase(k); }, probe);
            ASSERT_FALSE(calls.empty());
            // Example: with 5 recorded calls and a candidate, calls 0 to 3 have the probe on the
            // right and call 4 has it on the left.
            const std::size_t searches = calls.size() - (candidate ? 1 : 0);
            for (std::size_t i = 0; i < searches; ++i) {
                EXPECT_EQ(calls[i].second, &probe) << which;
                EXPECT_NE(calls[i].first, &probe) << which;
            }
            if (candidate) {
                EXPECT_EQ(calls.back().first, &probe) << which;
                EXPECT_NE(calls.back().second, &probe) << which;
            }
            // Undo, so that each run sees the same membership.
            if (which == 1 && !present)
                t.erase(probe);
            if (which == 2 && present)
                H::insert(t, probe);
        }
        // Erasing the probe on odd rounds shrinks the tree between rounds.
        if (round % 2)
            t.erase(probe);
        CHECK_TREE(t);
    }
}

// A random '<': every walk ends, the structure stays sound, elements are
// neither lost nor duplicated by the tree itself, and erase at a position
// removes exactly that element.
TYPED_TEST(bptree_typed, inconsistent_comparator_keeps_every_element)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    using T = typename TestFixture::T;
    std::mt19937_64 rng(31);
    // Reseeded so the sequence of random answers is the same on every run.
    cmp_ctl::rng.seed(77);
    T t;
    // Start from a sound tree, then turn the comparator into noise.
    for (std::size_t i = 0; i < TypeParam::max_size / 4; ++i)
        H::insert(t, static_cast<K>(rng()));
    cmp_ctl::random = true;
    // A sorted multiset of the stored keys. Once the comparator is noise, the tree may store the
    // same value twice, and each copy is tracked.
    std::vector<K> keys = H::chain_keys(t);
    std::sort(keys.begin(), keys.end());
    // Compares the sorted chain with the expected multiset, then adopts it as the new expected
    // state.
    auto expect_keys = [&](std::vector<K> want, const char* what) {
        std::sort(want.begin(), want.end());
        std::vector<K> got = H::chain_keys(t);
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, want) << what;
        keys = std::move(got);
    };
    for (int step = 0; step < 6000; ++step) {
        // One draw in four picks a stored key if there is one, which makes duplicate and
        // equal-judged probes common.
        const K k = static_cast<K>(rng() % 4 == 0 && !keys.empty() ? keys[rng() % keys.size()] : rng());
        const unsigned dice = static_cast<unsigned>(rng() % 10);
        if (dice < 5) {
            auto [p, ins] = H::insert(t, k);
            // Even with noise, insert must return a real element: the new one or the one it judged
            // equal.
            ASSERT_NE(p, t.end_pos());
            ASSERT_LT(p.slot, p.leaf->count());
            std::vector<K> want = keys;
            // Only a true flag adds an element, and its slot must hold k. A false flag adds
            // nothing and may name any element judged equal.
            if (ins) {
                EXPECT_EQ(p.leaf->key(p.slot), k);
                want.push_back(k);
            }
            expect_keys(want, "insert");
        } else if (dice < 7) {
            const bool erased = t.erase(k);
            std::vector<K> got = H::chain_keys(t);
            std::sort(got.begin(), got.end());
            // Erase by key removes at most one element, and what is left must be a sub-multiset of
            // what was there.
            ASSERT_EQ(got.size() + (erased ? 1 : 0), keys.size());
            ASSERT_TRUE(std::includes(keys.begin(), keys.end(), got.begin(), got.end()));
            keys = std::move(got);
        } else if (dice < 9) {
            // Read operations may land anywhere, but each result must be end_pos or a slot inside
            // a leaf.
            for (auto p : {t.find(k), t.lower_bound(k), t.upper_bound(k)})
                if (p != t.end_pos()) {
                    ASSERT_NE(p.leaf, nullptr);
                    ASSERT_LT(p.slot, p.leaf->count());
                }
        } else if (!keys.empty()) {
            // Erasing at a position must remove exactly the element read there. std::find drops
            // one copy of that value from the expected multiset.
            auto p = H::nth(t, rng() % keys.size());
            const K victim = p.leaf->key(p.slot);
            t.erase(p);
            std::vector<K> want = keys;
            want.erase(std::find(want.begin(), want.end(), victim));
            expect_keys(want, "erase at position");
        }
        // Key order cannot hold with a random comparator, so only the structure is checked.
        CHECK_STRUCTURE(t);
        ASSERT_EQ(t.size(), keys.size());
    }
    // Everything comes out exactly once.
    while (!t.empty()) {
        auto p = H::nth(t, rng() % t.size());
        const K victim = p.leaf->key(p.slot);
        // The random comparator is still on, yet draining by position must not call it at all.
        cmp_ctl::forbidden = true;
        t.erase(p);
        cmp_ctl::forbidden = false;
        std::vector<K> want = keys;
        want.erase(std::find(want.begin(), want.end(), victim));
        expect_keys(want, "drain");
        CHECK_STRUCTURE(t);
    }
    EXPECT_EQ(cmp_ctl::forbidden_calls, 0);
    EXPECT_EQ(t.head(), nullptr);
    EXPECT_EQ(heap::live, this->live_at_start);
}

// ---- allocation failures -----------------------------------------------------------

TYPED_TEST(bptree_typed, failing_allocation_in_insert_leaves_tree_unchanged)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    using T = typename TestFixture::T;
    using R = typename TestFixture::R;
    std::mt19937_64 rng(3);
    const std::size_t n = std::min<std::size_t>(TypeParam::max_size, 2000);
    for (int shape = 0; shape < 2; ++shape) {
        T t;
        R r;
        // Sequential keys fill every node, so a middle insert splits up to
        // a new root; random ones give the common shapes.
        for (std::size_t i = 0; i < n; ++i) {
            // Shape 0 inserts 4, 8, ... 4n in order, which fills nodes. Shape 1 inserts random
            // multiples of 4.
            const K k = static_cast<K>(shape == 0 ? 4 * i + 4 : 4 * (rng() % n) + 4);
            H::insert(t, k);
            H::ref_insert(r, k);
        }
        for (int round = 0; round < 60; ++round) {
            K k;
            switch (round % 4) {
            case 0:  // middle
                // 4m + 6 is 2 more than a multiple of 4, so it is never present at first and lands
                // between two stored keys.
                k = static_cast<K>(4 * (rng() % n) + 6);
                break;
            case 1:  // append
                // Above every stored key, and different in each round, so each of these rounds
                // extends the end.
                k = static_cast<K>(4 * n + 8 + round);
                break;
            case 2:  // front
                // Keys 0-3 lie below the smallest key 4 that the first loop can insert, though an
                // earlier round may already have added them.
                k = static_cast<K>(rng() % 4);
                break;
            default:
                k = static_cast<K>(rng() % (4 * n + 8));
                break;
            }
            for (long fail_at = 0;; ++fail_at) {
                const auto before = H::snap(t);
                // Each attempt arms the next larger count, until an insert goes through.
                heap::fail_in = fail_at + 1;
                bool threw = false;
                try {
                    auto [p, ins] = H::insert(t, k);
                    // Disarmed before the reference and the checks run, so only the tree's insert
                    // can fail.
                    heap::fail_in = 0;
                    H::ref_insert(r, k);
                    H::expect_pos(t, p, r, r.find(k), "insert");
                    (void)ins;
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                heap::fail_in = 0;
                CHECK_TREE(t);
                if (!threw)
                    break;
                ASSERT_EQ(H::snap(t), before) << "failing allocation " << fail_at;
                // Bounds the attempts, so an insert that never succeeds ends the test instead of
                // looping forever.
                ASSERT_LT(fail_at, 80) << "insert keeps failing";
            }
        }
        H::expect_equal(t, r);
    }
}

TYPED_TEST(bptree_typed, failing_allocation_in_copy_leaks_nothing)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    using T = typename TestFixture::T;
    std::mt19937_64 rng(4);
    // target starts non-empty, so a failed assignment must keep its own 50 keys and nodes.
    T src, target;
    const std::size_t n = std::min<std::size_t>(TypeParam::max_size, 600);
    for (std::size_t i = 0; i < n; ++i)
        H::insert(src, static_cast<K>(rng()));
    for (std::size_t i = 0; i < 50; ++i)
        H::insert(target, static_cast<K>(rng()));
    const auto src_before = H::snap(src);
    const auto target_before = H::snap(target);
    for (long fail_at = 0;; ++fail_at) {
        heap::fail_in = fail_at + 1;
        bool threw = false;
        try {
            T c(src);
            heap::fail_in = 0;
            CHECK_TREE(c);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        heap::fail_in = 0;
        // A failed copy must leave the source untouched. The fixture's leak check catches any
        // partial copy that was not freed.
        ASSERT_EQ(H::snap(src), src_before);
        if (!threw)
            break;
    }
    for (long fail_at = 0;; ++fail_at) {
        heap::fail_in = fail_at + 1;
        bool threw = false;
        try {
            target = src;
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        heap::fail_in = 0;
        if (!threw)
            break;
        // A failed assignment must leave both trees exactly as they were.
        ASSERT_EQ(H::snap(src), src_before);
        ASSERT_EQ(H::snap(target), target_before) << "failing allocation " << fail_at;
    }
    CHECK_TREE(target);
    // Only the data is compared: target now holds equal contents in its own newly allocated
    // leaves.
    EXPECT_EQ(H::snap(src).data, src_before.data);
    EXPECT_EQ(H::snap(target).data, src_before.data);
}

// ---- copies and moves ------------------------------------------------------------

TYPED_TEST(bptree_typed, structural_copy_move_and_swap)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    using T = typename TestFixture::T;
    std::mt19937_64 rng(8);
    T src;
    for (std::size_t i = 0; i < TypeParam::max_size / 2; ++i)
        H::insert(src, static_cast<K>(rng()), i);
    // Erase some, so that shapes are not the ones re-insertion would give.
    for (std::size_t i = 0; i < TypeParam::max_size / 8; ++i)
        src.erase(H::nth(src, rng() % src.size()));
    CHECK_TREE(src);
    const auto s = H::snap(src);
    const long live = heap::live;
    T c(src);
    CHECK_TREE(c);
    // The copy allocates as many nodes as src owns. If src owned 120 nodes above the baseline,
    // live rises by another 120 to 2 * live - live_at_start.
    EXPECT_EQ(heap::live, 2 * live - this->live_at_start) << "the copy has the same number of nodes";
    const auto cs = H::snap(c);
    EXPECT_EQ(cs.data, s.data) << "same leaves, same counts, same contents";
    // Same contents but different addresses, so no leaf is shared.
    for (std::size_t i = 0; i < cs.leaves.size(); ++i)
        EXPECT_NE(cs.leaves[i], s.leaves[i]);
    // Independent of each other.
    const K extra = static_cast<K>(rng());
    // Changing and draining the copy must leave src's snapshot, addresses included, unchanged.
    H::insert(c, extra);
    while (!c.empty())
        c.erase(c.begin_pos());
    EXPECT_EQ(H::snap(src), s);
    CHECK_TREE(c);

    T moved(std::move(src));
    EXPECT_EQ(src.size(), 0u);
    EXPECT_EQ(src.head(), nullptr);
    CHECK_TREE(src);
    // Moving keeps the source's leaves at the same addresses and leaves the source empty and
    // valid.
    EXPECT_EQ(H::snap(moved).leaves, s.leaves) << "a move keeps the nodes";
    T other;
    H::insert(other, 1);
    // swap exchanges the nodes: other takes src's leaves and moved takes the one-element tree.
    other.swap(moved);
    EXPECT_EQ(H::snap(other).leaves, s.leaves);
    EXPECT_EQ(moved.size(), 1u);
    moved = std::move(other);
    EXPECT_EQ(H::snap(moved).leaves, s.leaves);
    CHECK_TREE(moved);
    // Self-assignment must keep the same leaf addresses, so it neither rebuilds nor frees the
    // tree.
    moved = moved;  // self-assignment
    CHECK_TREE(moved);
    EXPECT_EQ(H::snap(moved).leaves, s.leaves);
}

// ---- fill ------------------------------------------------------------------------

// Nodes per level when every node but the last of its level is full.
inline std::size_t packed_nodes(std::size_t n, unsigned leaf_slots, unsigned inner_slots)
{
    // Divides up one level at a time. With n = 100, 32 leaf slots and 16 inner slots: 4 leaves,
    // then 1 root, 5 nodes in all. n = 0 gives 0.
    std::size_t level = (n + leaf_slots - 1) / leaf_slots, total = level;
    while (level > 1) {
        level = (level + inner_slots - 1) / inner_slots;
        total += level;
    }
    return total;
}

TYPED_TEST(bptree_typed, sequential_insertion_fills_nodes)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    using T = typename TestFixture::T;
    // 3 * max_size + 7 keys, so the last leaf is generally partial and the tree has several
    // levels.
    const std::size_t n = TypeParam::max_size * 3 + 7;
    for (int descending = 0; descending < 2; ++descending) {
        const long live = heap::live;
        T t;
        for (std::size_t i = 0; i < n; ++i)
            H::insert(t, static_cast<K>(descending ? n - i : i + 1));
        CHECK_TREE(t);
        // All leaves full but the one the run ends in.
        const auto* open = descending ? t.head() : t.tail();
        for (auto* l = t.head(); l; l = l->next())
            if (l != open) {
                ASSERT_EQ(l->count(), T::leaf_slots);
            }
        // Exact equality with the packed count means the inner levels are also filled, not just
        // the leaves.
        EXPECT_EQ(static_cast<std::size_t>(heap::live - live), packed_nodes(n, T::leaf_slots, T::inner_slots))
            << "inner nodes are full too";
    }
}

// append: ascending runs without a comparator call, onto any shape (also
// one left by random inserts and erases), packing what it builds; the tree
// stays usable by every other operation afterwards.
TYPED_TEST(bptree_typed, append_matches_insert_of_greater_keys)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    using T = typename TestFixture::T;
    using R = typename TestFixture::R;
    const std::size_t n = TypeParam::max_size;
    std::mt19937_64 rng(7);
    for (int shape = 0; shape < 3; ++shape) {
        T t;
        R r;
        // 0: empty; 1: random inserts; 2: random inserts, then most erased.
        std::uint64_t top = 0;
        if (shape > 0) {
            for (std::size_t i = 0; i < n / 2; ++i) {
                const K k = static_cast<K>(rng() % n);
                H::insert(t, k);
                H::ref_insert(r, k);
            }
            if (shape == 2)
                for (std::size_t i = 0; i < n; ++i) {
                    const K k = static_cast<K>(rng() % n);
                    if (r.erase(k))
                        t.erase(k);
                }
            top = r.empty() ? 0 : H::ref_key(std::prev(r.end())) + 1u;
        }
        cmp_ctl::forbidden = true;
        // Steps of 1 to 3 leave gaps between appended keys, and the limit top + n keeps keys in
        // range for each key type.
        for (std::uint64_t k = top; k < top + n; k += 1 + rng() % 3) {
            auto p = H::append(t, static_cast<K>(k), 5);
            H::ref_insert(r, static_cast<K>(k), 5);
            H::expect_pos(t, p, r, r.find(static_cast<K>(k)), "append position");
            // A structure check every few appends catches damage close to the append that caused
            // it.
            if (k % 17 == 0)
                CHECK_STRUCTURE(t);
        }
        cmp_ctl::forbidden = false;
        EXPECT_EQ(cmp_ctl::forbidden_calls, 0) << "append compared";
        CHECK_TREE(t);
        H::expect_equal(t, r);
        // Appending from empty must leave every leaf but the tail full.
        if (shape == 0) {
            for (auto* l = t.head(); l; l = l->next())
                if (l != t.tail()) {
                    ASSERT_EQ(l->count(), T::leaf_slots) << "appended leaves are full";
                }
        }
        // Random work on the appended tree.
        for (std::size_t i = 0; i < n; ++i) {
            // Random inserts and erases over the whole key range show that appended nodes behave
            // like inserted ones.
            const K k = static_cast<K>(rng() % (top + n));
            if (i % 2) {
                H::insert(t, k);
                H::ref_insert(r, k);
            } else if (r.erase(k)) {
                ASSERT_TRUE(t.erase(k));
            }
        }
        CHECK_TREE(t);
        H::expect_equal(t, r);
    }
}

TYPED_TEST(bptree_typed, failing_allocation_in_append_leaves_tree_unchanged)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    using T = typename TestFixture::T;
    using R = typename TestFixture::R;
    const std::size_t n = std::min<std::size_t>(TypeParam::max_size, 2000);
    T t;
    R r;
    // Every append that fills the tail needs a new leaf and, now and then,
    // new inner nodes up to a new root.
    for (std::size_t i = 0; i < n; ++i) {
        // Ascending keys 1..n. Each key is retried until its append succeeds and then added to the
        // reference.
        const K k = static_cast<K>(i + 1);
        for (long fail_at = 0;; ++fail_at) {
            const auto before = H::snap(t);
            heap::fail_in = fail_at + 1;
            bool threw = false;
            try {
                H::append(t, k);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            heap::fail_in = 0;
            // Checked after every attempt, so a failed append that damaged the structure is caught
            // at once.
            CHECK_STRUCTURE(t);
            if (!threw)
                break;
            ASSERT_EQ(H::snap(t), before) << "failing allocation " << fail_at;
            ASSERT_LT(fail_at, 80) << "append keeps failing";
        }
        // The reference changes only after the append finally succeeds.
        H::ref_insert(r, k);
    }
    CHECK_TREE(t);
    H::expect_equal(t, r);
}

// A key that is not greater (the caller broke the promise) loses the order,
// never an element or the structure.
TYPED_TEST(bptree_typed, append_out_of_order_keeps_every_element)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    using T = typename TestFixture::T;
    const std::size_t n = TypeParam::max_size;
    std::mt19937_64 rng(9);
    T t;
    std::vector<K> want;
    for (std::size_t i = 0; i < n; ++i) {
        // Random keys with repeats, so the order and uniqueness assumed by append both fail.
        const K k = static_cast<K>(rng() % n);
        H::append(t, k);
        want.push_back(k);
    }
    CHECK_STRUCTURE(t);
    // Every call adds exactly one element at the end, duplicates included.
    EXPECT_EQ(H::chain_keys(t), want) << "appended in call order";
    while (t.size() > 0) {
        // Drained by position only, since a search needs an order that no longer holds.
        t.erase(H::nth(t, rng() % t.size()));
        if (t.size() % 7 == 0)
            CHECK_STRUCTURE(t);
    }
}

// A full leaf passes elements along the chain to a leaf with room up to
// spill_reach leaves away (across parents too) instead of splitting; k may
// travel with them.
TYPED_TEST(bptree_typed, full_leaf_spills_into_neighbours)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    using T = typename TestFixture::T;
    using R = typename TestFixture::R;
    constexpr unsigned L = T::leaf_slots;
    constexpr unsigned reach = T::spill_reach;
    // reach leaves on each side of a middle leaf. With reach 2 that makes 5 full leaves.
    constexpr unsigned leaves = 2 * reach + 1;
    for (unsigned room : {1u, L / 2})
        for (int side = 0; side < 2; ++side)
            for (unsigned at : {0u, 1u, L / 2, L - 2, L - 1}) {
                T t;
                R r;
                // Sequential keys 10, 20, ... exactly fill leaves * L slots; the next assert
                // checks that they form that many leaves.
                for (unsigned i = 0; i < leaves * L; ++i) {
                    H::insert(t, static_cast<K>(10 * i + 10));
                    H::ref_insert(r, static_cast<K>(10 * i + 10));
                }
                ASSERT_EQ(H::leaf_count(t), leaves);
                // Element reach * L is slot 0 of the middle leaf. With reach 2 and L = 4 that is
                // element 8, the first of the third leaf.
                auto* mid = H::nth(t, reach * L).leaf;
                // Room at the far end on one side only, then fill the middle.
                for (unsigned i = 0; i < room; ++i) {
                    // Removes room elements from the farthest leaf on one side only, so the free
                    // slots lie reach leaves from the middle.
                    auto* far = side == 0 ? t.head() : t.tail();
                    r.erase(far->key(0));
                    t.erase(typename T::position{far, 0});
                }
                const long live = heap::live;
                // One less than a stored key, so k is absent and falls just before slot at: key 90
                // gives 89.
                const K k = static_cast<K>(mid->key(at) - 1);
                auto [p, ins] = H::insert(t, k);
                H::ref_insert(r, k);
                ASSERT_TRUE(ins);
                ASSERT_EQ(p.leaf->key(p.slot), k);
                CHECK_TREE(t);
                H::expect_equal(t, r);
                // The insert must be absorbed by moving elements, without allocating a node.
                EXPECT_EQ(heap::live, live) << "no split";
                EXPECT_EQ(H::leaf_count(t), leaves);
                // With room 1 the middle leaf stays full. With L = 32 and room 16 it keeps 32 -
                // (17 / 2 - 1) = 25 elements.
                EXPECT_EQ(mid->count(), L - (room > 1 ? (room + 1) / 2 - 1 : 0));
                // With more than one free slot the leaves are not all full, so the split step only
                // runs for room 1.
                if (room > 1)
                    continue;
                // The single free slot was used by the insert, so every leaf is full.
                for (auto* l = t.head(); l; l = l->next())
                    EXPECT_EQ(l->count(), L);
                // No room left within reach: now the middle leaf splits.
                ASSERT_TRUE(H::insert(t, static_cast<K>(mid->key(L / 2) + 3)).second);
                CHECK_TREE(t);
                EXPECT_GT(heap::live, live);
                EXPECT_EQ(H::leaf_count(t), leaves + 1);
            }
}

// Erase keeps nodes at least half full, so memory follows the size down.
TYPED_TEST(bptree_typed, erase_gives_memory_back)
{
    using H = typename TestFixture::H;
    using K = typename TestFixture::K;
    using T = typename TestFixture::T;
    std::mt19937_64 rng(11);
    T t;
    // Grows to twice max_size, then erases at random positions down to 2% of that.
    const std::size_t n = TypeParam::max_size * 2;
    for (std::size_t i = 0; i < n; ++i)
        H::insert(t, static_cast<K>(rng()));
    while (t.size() > n / 50)
        t.erase(H::nth(t, rng() % t.size()));
    CHECK_TREE(t);
    const std::size_t nodes = static_cast<std::size_t>(heap::live - this->live_at_start);
    // At least half-full nodes, except the two spines.
    const std::size_t leaves_max = t.size() / T::min_leaf + 2;
    EXPECT_LE(H::leaf_count(t), leaves_max);
    // Allows one inner node per leaf plus a small constant on top of the leaves themselves.
    EXPECT_LE(nodes, 2 * leaves_max + 8);
}

// ---- pointer keys ------------------------------------------------------------------

// Keys that point at objects the caller frees as soon as they leave the tree,
// the way the extension stores Python objects: the tree must never compare
// one after its erase (a stale separator would).  Erased objects are marked
// dead instead of freed, so the comparator can tell.
struct obj {
    std::uint64_t v;
    // Set instead of freeing, so the comparator can detect use of an erased key.
    bool dead;
};

struct obj_less {
    // Counts comparisons that touched a dead object. Reset at the start of each run.
    static inline long dead_compared = 0;
    bool operator()(const obj* a, const obj* b) const
    {
        if (a->dead || b->dead)
            ++dead_compared;
        return a->v < b->v;
    }
};

// pool owns every object for the whole run, so pointers to dead objects still dereference and only
// their flag changes. r tracks the values present.
template <class Traits>
void run_pointer_keys(std::uint64_t seed)
{
    using T = bptree::tree<obj*, void, obj_less, Traits, test_alloc<obj*>>;
    std::mt19937_64 rng(seed);
    std::vector<std::unique_ptr<obj>> pool;
    auto make = [&](std::uint64_t v) {
        pool.push_back(std::make_unique<obj>(obj{v, false}));
        return pool.back().get();
    };
    obj_less::dead_compared = 0;
    T t;
    std::set<std::uint64_t> r;
    for (int step = 0; step < 30000; ++step) {
        const std::uint64_t v = rng() % 3000;
        const unsigned dice = static_cast<unsigned>(rng() % 10);
        // The first 1000 steps always insert, so the tree has several levels before erases begin.
        if (dice < 5 || step < 1000) {
            obj* o = make(v);
            const bool ins = t.insert(o).second;
            ASSERT_EQ(ins, r.insert(v).second);
            // A rejected object is dead at once. Any pointer to it kept by the failed insert would
            // show up in later comparisons.
            if (!ins)
                o->dead = true;  // never stored: the caller drops it
        } else if (dice < 8) {
            // A stack probe with the same value finds the stored object, which is a different
            // object.
            obj probe{v, false};
            auto p = t.find(&probe);
            if (p == t.end_pos()) {
                ASSERT_EQ(r.count(v), 0u);
                continue;
            }
            obj* stored = p.leaf->key(p.slot);
            // Dice 5 and 6 erase at the found position, dice 7 by the stored pointer. Either way
            // the object is marked dead right after.
            if (dice < 7)
                t.erase(p);
            else
                ASSERT_TRUE(t.erase(stored));
            stored->dead = true;
            r.erase(v);
        } else if (!r.empty()) {
            obj probe{v, false};
            auto p = t.lower_bound(&probe);
            auto it = r.lower_bound(v);
            // Both must agree on whether any element is at or above v, and on which value
            // lower_bound finds.
            ASSERT_EQ(p == t.end_pos(), it == r.end());
            if (it != r.end()) {
                ASSERT_EQ(p.leaf->key(p.slot)->v, *it);
            }
            p = t.upper_bound(&probe);
            it = r.upper_bound(v);
            ASSERT_EQ(p == t.end_pos(), it == r.end());
        }
        // Checked after every step, so the failing step is reported.
        ASSERT_EQ(obj_less::dead_compared, 0) << "compared an erased object at step " << step;
        if (step % 16 == 0) {
            CHECK_TREE(t);
            ASSERT_EQ(obj_less::dead_compared, 0) << "a separator points at an erased object";
        }
        ASSERT_EQ(t.size(), r.size());
    }
}

TEST(bptree_pointer_keys, erased_objects_are_never_compared)
{
    // Default and two tiny capacities, each with its own seed, so both wide and deep trees are
    // exercised.
    run_pointer_keys<bptree::default_traits<obj*, void>>(1);
    run_pointer_keys<tiny_traits<4, 4>>(2);
    run_pointer_keys<tiny_traits<3, 3>>(3);
}

}  // namespace
