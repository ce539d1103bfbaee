// Benchmark of the B+ tree against std::set and absl::btree_set, 64-bit keys,
// in one run: times are only meaningful as ratios on a shared machine.
//
//   bench_bptree [reps]      reps: repetitions per measurement, best taken
//
// Prints ns per operation for each container, then ours / peer ratios, and
// bytes per element counted by the allocator (raw, and rounded up to 16 as
// a size-class allocator would).
#include "bptree/bptree.hpp"
#include "testing/failing_allocator.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <vector>

#ifdef BPTREE_BENCH_ABSL
#include "absl/container/btree_set.h"
#endif

namespace {

using testing_heap::failing_allocator;
using testing_heap::heap;

using key = std::uint64_t;

// The same few operations over each container.
struct ours {
    static constexpr const char* name = "bptree";
    using type = bptree::set<key, std::less<key>, bptree::default_traits<key, void>, failing_allocator<key>>;
    static void insert(type& t, key k) { t.insert(k); }
    static bool find(const type& t, key k) { return t.find(k) != t.end_pos(); }
    static void erase(type& t, key k) { t.erase(k); }
    // Visits every element by walking the leaf chain from head() through next() and reading each
    // leaf's slots directly, so the iterate figure for the tree involves no position stepping and
    // no comparator calls.
    static key sum(const type& t)
    {
        key s = 0;
        for (auto* l = t.head(); l; l = l->next())
            for (unsigned i = 0, n = l->count(); i < n; ++i)
                s += l->key(i);
        return s;
    }
};

// A peer with the standard set interface.
template <class Set>
struct std_like {
    using type = Set;
    static void insert(type& t, key k) { t.insert(k); }
    static bool find(const type& t, key k) { return t.find(k) != t.end(); }
    static void erase(type& t, key k) { t.erase(k); }
    static key sum(const type& t)
    {
        key s = 0;
        for (key k : t)
            s += k;
        return s;
    }
};

struct stdset : std_like<std::set<key, std::less<key>, failing_allocator<key>>> {
    static constexpr const char* name = "std::set";
};

#ifdef BPTREE_BENCH_ABSL
struct abslset : std_like<absl::btree_set<key, std::less<key>, failing_allocator<key>>> {
    static constexpr const char* name = "absl::btree_set";
};
#endif

using clock_type = std::chrono::steady_clock;
inline double seconds(clock_type::time_point a, clock_type::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// The checksum of the finds and sums is stored here after the rounds so that the timed loops have
// an observable result and cannot be dropped as dead code.
volatile key sink;

struct result {
    // Times start at 1e30 so that the first std::min in measure() always takes the first
    // repetition's figure; the byte fields are overwritten, not minimised.
    double insert = 1e30, find_hit = 1e30, find_miss = 1e30, erase = 1e30, iterate = 1e30;  // ns per element
    double bytes_random = 0, rounded_random = 0, bytes_seq = 0, rounded_seq = 0;
};

// One repetition of every measurement; keeps the best time seen.
template <class C>
void measure(result& r, const std::vector<key>& keys, const std::vector<key>& misses, const std::vector<key>& lookup,
    unsigned rounds)
{
    using T = typename C::type;
    // Each timed phase handles keys.size() elements per round, because run() builds misses and
    // lookup to the same length as keys. With N = 1000 and 2000 rounds, n is 2,000,000, so each
    // total in seconds times 1e9 / n gives nanoseconds per element.
    const double n = static_cast<double>(keys.size()) * rounds;
    double t_ins = 0, t_hit = 0, t_miss = 0, t_it = 0, t_er = 0;
    key s = 0;
    for (unsigned round = 0; round < rounds; ++round) {
        // A fresh container is built each round. The reverse erase loop below empties it before
        // the next round begins.
        T t;
        auto a = clock_type::now();
        for (key k : keys)
            C::insert(t, k);
        auto b = clock_type::now();
        t_ins += seconds(a, b);
        // Memory is read only in round 0, right after the inserts, while every key is stored. Each
        // repetition writes the same figure again.
        if (round == 0) {
            r.bytes_random = static_cast<double>(heap::live_bytes) / keys.size();
            r.rounded_random = static_cast<double>(heap::live_rounded) / keys.size();
        }
        a = clock_type::now();
        for (key k : lookup)
            s += C::find(t, k);
        b = clock_type::now();
        t_hit += seconds(a, b);
        a = clock_type::now();
        for (key k : misses)
            s += C::find(t, k);
        b = clock_type::now();
        t_miss += seconds(a, b);
        a = clock_type::now();
        s += C::sum(t);
        b = clock_type::now();
        t_it += seconds(a, b);
        a = clock_type::now();
        // Runs i from keys.size() - 1 down to 0: the test uses i before the post-decrement, so the
        // unsigned index never wraps.
        for (std::size_t i = keys.size(); i-- > 0;)
            C::erase(t, keys[i]);
        b = clock_type::now();
        t_er += seconds(a, b);
    }
    sink = s;
    // Keeps the best repetition: each figure is the minimum over reps of the average over rounds.
    r.insert = std::min(r.insert, t_ins * 1e9 / n);
    r.find_hit = std::min(r.find_hit, t_hit * 1e9 / n);
    r.find_miss = std::min(r.find_miss, t_miss * 1e9 / n);
    r.iterate = std::min(r.iterate, t_it * 1e9 / n);
    r.erase = std::min(r.erase, t_er * 1e9 / n);
}

// A ratio below 1 means the tree was faster or smaller than that peer. Without absl, its column
// and ratio print as "-" instead of the untouched 1e30.
void print_row(const char* what, double o, double s, double a, bool have_absl)
{
    if (have_absl)
        std::printf("  %-12s %10.2f %10.2f %10.2f   %8.3f %8.3f\n", what, o, s, a, o / s, o / a);
    else
        std::printf("  %-12s %10.2f %10.2f %10s   %8.3f %8s\n", what, o, s, "-", o / s, "-");
}

void run(std::size_t n, unsigned reps)
{
    // Seeding with n makes the key sets repeat from run to run, and every container sees the same
    // keys.
    std::mt19937_64 rng(n);
    // Keys and misses drawn from the same range, so misses land anywhere.
    std::vector<key> keys, misses;
    {
        // One set serves both loops, so keys are distinct and no miss equals a key. Misses are
        // random 64-bit values, so they fall between stored keys rather than only past the ends.
        std::set<key> seen;
        while (keys.size() < n) {
            const key k = rng();
            if (seen.insert(k).second)
                keys.push_back(k);
        }
        while (misses.size() < n) {
            const key k = rng();
            if (seen.insert(k).second)
                misses.push_back(k);
        }
    }
    // Find order: a shuffle of the keys, unrelated to the insert order.
    std::vector<key> lookup = keys;
    // The shuffle draws from the same generator, continuing its stream after the key draws.
    std::shuffle(lookup.begin(), lookup.end(), rng);
    std::vector<key> sorted = keys;
    std::sort(sorted.begin(), sorted.end());

    // Aims at about two million element operations per phase: N = 1000 gives 2000 rounds, N =
    // 1000000 gives 2, and max keeps at least one round for larger N.
    const unsigned rounds = static_cast<unsigned>(std::max<std::size_t>(1, 2000000 / n));
    result o, s, a;
    for (unsigned rep = 0; rep < reps; ++rep) {
        measure<ours>(o, keys, misses, lookup, rounds);
        measure<stdset>(s, keys, misses, lookup, rounds);
#ifdef BPTREE_BENCH_ABSL
        measure<abslset>(a, keys, misses, lookup, rounds);
#endif
    }
    // Sequential figures need the sorted order.
    for (int c = 0; c < 3; ++c) {
        // Counters are reset before each build so that only this container's nodes are counted.
        // Each container is destroyed at the end of its branch, before the next reset.
        heap::live_bytes = heap::live_rounded = 0;
        if (c == 0) {
            ours::type t;
            // Ascending inserts always land past the tail's last key, so a full tail takes the
            // tree's append path and starts a new leaf instead of splitting, which packs leaves
            // fuller than random order does.
            for (key k : sorted)
                ours::insert(t, k);
            o.bytes_seq = static_cast<double>(heap::live_bytes) / n;
            o.rounded_seq = static_cast<double>(heap::live_rounded) / n;
        } else if (c == 1) {
            stdset::type t;
            for (key k : sorted)
                stdset::insert(t, k);
            s.bytes_seq = static_cast<double>(heap::live_bytes) / n;
            s.rounded_seq = static_cast<double>(heap::live_rounded) / n;
        } else {
#ifdef BPTREE_BENCH_ABSL
            abslset::type t;
            for (key k : sorted)
                abslset::insert(t, k);
            a.bytes_seq = static_cast<double>(heap::live_bytes) / n;
            a.rounded_seq = static_cast<double>(heap::live_rounded) / n;
#endif
        }
    }
#ifdef BPTREE_BENCH_ABSL
    const bool have_absl = true;
#else
    const bool have_absl = false;
#endif
    std::printf("\nN = %zu (%u rounds x %u reps, best rep)\n", n, rounds, reps);
    std::printf("  %-12s %10s %10s %10s   %8s %8s\n", "ns/element", "bptree", "std::set", "absl", "/std", "/absl");
    print_row("insert", o.insert, s.insert, a.insert, have_absl);
    print_row("find hit", o.find_hit, s.find_hit, a.find_hit, have_absl);
    print_row("find miss", o.find_miss, s.find_miss, a.find_miss, have_absl);
    print_row("erase", o.erase, s.erase, a.erase, have_absl);
    print_row("iterate", o.iterate, s.iterate, a.iterate, have_absl);
    std::printf("  %-12s %10s %10s %10s\n", "bytes/elem", "bptree", "std::set", "absl");
    std::printf("  %-12s %10.2f %10.2f %10.2f\n", "random", o.bytes_random, s.bytes_random, a.bytes_random);
    std::printf("  %-12s %10.2f %10.2f %10.2f\n", "random /16", o.rounded_random, s.rounded_random, a.rounded_random);
    std::printf("  %-12s %10.2f %10.2f %10.2f\n", "sequential", o.bytes_seq, s.bytes_seq, a.bytes_seq);
    std::printf("  %-12s %10.2f %10.2f %10.2f\n", "seq /16", o.rounded_seq, s.rounded_seq, a.rounded_seq);
}

}  // namespace

int main(int argc, char** argv)
{
    const unsigned reps = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 3;
#ifndef BPTREE_BENCH_ABSL
    std::printf("absl::btree_set not found at build time: that peer is skipped\n");
#endif
    // Two sizes, each measured with the same rounds-and-reps scheme.
    run(1000, reps);
    run(1000000, reps);
    return 0;
}
