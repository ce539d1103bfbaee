// Dense table against the usual hashed sets, 64-bit keys, same run.
//
//   bench_dense [N...]      default sizes 10^3, 10^5, 10^6 and 10^7
//                           (VYX_BENCH_SIZE replaces them with one size)
//
// Prints ns per operation, then our time over each peer's (below 1: ours is
// faster) and the bytes per element each one holds through its allocator.
// "chain" is the latency of a hit: each key depends on the element the
// previous lookup returned, so lookups cannot overlap.
#include "dense/dense.hpp"
#include "testing/failing_allocator.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#ifdef DENSE_BENCH_ABSL
#include <absl/container/flat_hash_set.h>
#endif
#ifdef DENSE_BENCH_BOOST
#include <boost/unordered/unordered_flat_set.hpp>
#endif

namespace {

using testing_heap::failing_allocator;
using testing_heap::heap;

using u64 = std::uint64_t;

// Hides a value from the optimiser.  A found element equals its probe, and
// the compiler knows it after the comparison: reading the element through a
// hidden pointer or position keeps the chain's dependency on memory.
template <class T>
T opaque(T v)
{
#if defined(__GNUC__)
    asm volatile("" : "+r"(v));
#endif
    return v;
}

// What the extension would pass for plain integers: not avalanching, so
// the table mixes it.
struct identity_hash {
    std::size_t operator()(u64 x) const noexcept { return std::size_t(x); }
};

template <class T>
void erase_key(T& t, u64 k)
{
    if constexpr (requires { t.erase(k); }) {
        t.erase(k);
    } else {  // a table without erase by key
        const std::size_t i = t.find(k);
        if (i != t.npos)
            t.erase_at(i);
    }
}

struct ours {
    static constexpr const char* name = "dense";
    dense::table<u64, void, identity_hash, std::equal_to<u64>, failing_allocator<u64>> t;
    void insert(u64 k) { t.insert(k); }
    bool contains(u64 k) const { return t.find(k) != t.npos; }
    u64 found(u64 k) const { return t.key_at(opaque(t.find(k))); }  // k is present
    void erase(u64 k) { erase_key(t, k); }
    u64 sum() const
    {
        u64 s = 0;
        const u64* d = t.data();
        for (std::size_t i = 0, n = t.size(); i < n; ++i)
            s += d[i];
        return s;
    }
};

template <class Set, const char* Name>
struct peer {
    static constexpr const char* name = Name;
    Set t;
    void insert(u64 k) { t.insert(k); }
    bool contains(u64 k) const { return t.find(k) != t.end(); }
    u64 found(u64 k) const { return *opaque(&*t.find(k)); }
    void erase(u64 k) { t.erase(k); }
    u64 sum() const
    {
        u64 s = 0;
        for (u64 k : t)
            s += k;
        return s;
    }
};

constexpr char std_name[] = "std::unordered_set";
using std_set = peer<std::unordered_set<u64, std::hash<u64>, std::equal_to<u64>, failing_allocator<u64>>, std_name>;
#ifdef DENSE_BENCH_ABSL
constexpr char absl_name[] = "absl::flat_hash_set";
using absl_set = peer<absl::flat_hash_set<u64, absl::Hash<u64>, std::equal_to<u64>, failing_allocator<u64>>, absl_name>;
#endif
#ifdef DENSE_BENCH_BOOST
constexpr char boost_name[] = "boost::unordered_flat_set";
using boost_set
    = peer<boost::unordered_flat_set<u64, boost::hash<u64>, std::equal_to<u64>, failing_allocator<u64>>, boost_name>;
#endif

enum op { op_insert, op_hit, op_miss, op_chain, op_erase, op_iter, n_ops };
const char* const op_names[n_ops] = {"insert", "find hit", "find miss", "chain", "erase", "iterate"};

struct result {
    std::string name;
    bool open_addressing;
    double ns[n_ops];
    double bytes;
    double ns_prefetched = 1e300;  // hits of a table with prefetch(k), asked for ahead
};

u64 splitmix(u64& s)
{
    u64 z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

volatile u64 sink;

double now_ns()
{
    return double(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A loop over many keys that asks for each key's group some lookups ahead.
template <class S>
double prefetched_hits(const S& s, const std::vector<u64>& hits, u64& found)
{
    constexpr std::size_t ahead = 8;
    const double t0 = now_ns();
    for (std::size_t j = 0; j < hits.size(); ++j) {
        if (j + ahead < hits.size())
            s.t.prefetch(hits[j + ahead]);
        found += s.contains(hits[j]);
    }
    return (now_ns() - t0) / double(hits.size());
}

// One set of keys with its orders.  Small tables cycle through several sets,
// and look up long random streams, so that no branch history is learnt.
struct workset {
    std::vector<u64> keys;  // insertion order
    std::vector<u64> shuffled;  // erase order
    std::vector<u64> hits;  // lookups of present keys
    std::vector<u64> misses;  // lookups of absent keys
};

std::vector<workset> make_worksets(std::size_t n)
{
    u64 seed = 0x5eed0000 + n;
    const bool small = n <= 10000;
    std::vector<workset> ws(small ? 16 : 1);
    for (workset& w : ws) {
        w.keys.resize(n);
        for (u64& k : w.keys)
            k = splitmix(seed);
        w.shuffled = w.keys;
        for (std::size_t i = n; i > 1; --i)
            std::swap(w.shuffled[i - 1], w.shuffled[splitmix(seed) % i]);
        const std::size_t len = small ? std::size_t(1) << 16 : n;
        if (small) {
            w.hits.resize(len);
            for (u64& k : w.hits)
                k = w.keys[splitmix(seed) % n];
        } else {
            w.hits = w.shuffled;
        }
        w.misses.resize(len);
        for (u64& k : w.misses)
            k = splitmix(seed);
    }
    return ws;
}

// Every measurement is repeated on fresh tables, the containers taking turns
// round by round; the best round counts (the machine is shared and noisy).
template <class S>
void one_round(const workset& w, bool lookups, result& r)
{
    const std::size_t n = w.keys.size();
    S s;
    const long before = heap::live_bytes;
    double t0 = now_ns();
    for (u64 k : w.keys)
        s.insert(k);
    double t1 = now_ns();
    r.ns[op_insert] = std::min(r.ns[op_insert], (t1 - t0) / double(n));
    r.bytes = double(heap::live_bytes - before) / double(n);
    if (lookups) {
        u64 found = 0;
        t0 = now_ns();
        for (u64 k : w.hits)
            found += s.contains(k);
        t1 = now_ns();
        r.ns[op_hit] = std::min(r.ns[op_hit], (t1 - t0) / double(w.hits.size()));
        t0 = now_ns();
        for (u64 k : w.misses)
            found += s.contains(k);
        t1 = now_ns();
        r.ns[op_miss] = std::min(r.ns[op_miss], (t1 - t0) / double(w.misses.size()));
        if constexpr (requires { s.t.prefetch(w.hits[0]); })
            r.ns_prefetched = std::min(r.ns_prefetched, prefetched_hits(s, w.hits, found));
        // The next key is the stored element xor its probe (zero) xor the
        // next hit: a data dependency the processor cannot guess past.
        u64 k = w.hits[0];
        t0 = now_ns();
        for (std::size_t j = 1; j < w.hits.size(); ++j)
            k = s.found(k) ^ k ^ w.hits[j];
        t1 = now_ns();
        found += k;
        r.ns[op_chain] = std::min(r.ns[op_chain], (t1 - t0) / double(w.hits.size() - 1));
        t0 = now_ns();
        found += s.sum();
        t1 = now_ns();
        r.ns[op_iter] = std::min(r.ns[op_iter], (t1 - t0) / double(n));
        sink = found;
    }
    t0 = now_ns();
    for (u64 k : w.shuffled)
        s.erase(k);
    t1 = now_ns();
    r.ns[op_erase] = std::min(r.ns[op_erase], (t1 - t0) / double(n));
}

template <class... S>
std::vector<result> run_all(std::size_t n, const char* const* names, const bool* open)
{
    const std::vector<workset> ws = make_worksets(n);
    std::vector<result> rs;
    for (std::size_t j = 0; j < sizeof...(S); ++j) {
        rs.push_back(result{names[j], open[j], {}, 0});
        for (double& x : rs.back().ns)
            x = 1e300;
    }
    const int rounds = n <= 10000 ? int(2000000 / n) : n <= 1000000 ? 5 : 3;
    for (int round = 0; round < rounds; ++round) {
        const workset& w = ws[std::size_t(round) % ws.size()];
        const bool lookups = n > 10000 || round % 40 == 0;
        std::size_t j = 0;
        (one_round<S>(w, lookups, rs[j++]), ...);
    }
    return rs;
}

void bench(std::size_t n)
{
    const char* names[] = {
        ours::name,
        std_set::name,
#ifdef DENSE_BENCH_ABSL
        absl_set::name,
#endif
#ifdef DENSE_BENCH_BOOST
        boost_set::name,
#endif
    };
    const bool open[] = {
        true,
        false,
#ifdef DENSE_BENCH_ABSL
        true,
#endif
#ifdef DENSE_BENCH_BOOST
        true,
#endif
    };
    const std::vector<result> rs = run_all<ours, std_set
#ifdef DENSE_BENCH_ABSL
        ,
        absl_set
#endif
#ifdef DENSE_BENCH_BOOST
        ,
        boost_set
#endif
        >(n, names, open);

    std::printf("\n== %zu random 64-bit keys: ns per operation\n", n);
    std::printf("%-26s", "");
    for (const char* o : op_names)
        std::printf("%11s", o);
    std::printf("%11s\n", "bytes/elem");
    for (const result& r : rs) {
        std::printf("%-26s", r.name.c_str());
        for (double x : r.ns)
            std::printf("%11.2f", x);
        std::printf("%11.2f\n", r.bytes);
    }
    std::printf("-- dense time / peer time (below 1: dense is faster)\n");
    for (std::size_t j = 1; j < rs.size(); ++j) {
        std::printf("%-26s", rs[j].name.c_str());
        for (int o = 0; o < n_ops; ++o)
            std::printf("%11.2f", rs[0].ns[o] / rs[j].ns[o]);
        std::printf("%11.2f\n", rs[0].bytes / rs[j].bytes);
    }

    const result& d = rs[0];
    const result& s = rs[1];
    std::printf("-- targets\n");
    auto target = [&](const result& peer, int o, double limit) {
        const double x = d.ns[o] / peer.ns[o];
        std::printf("%-9s vs %-26s %5.2fx its time (target <= %.1f)   %s\n", op_names[o], peer.name.c_str(), x, limit,
            x <= limit ? "met" : "MISSED");
    };
    for (int o : {op_hit, op_miss, op_insert})
        target(s, o, 0.5);
    for (const result& r : rs) {
        if (r.name != "boost::unordered_flat_set")
            continue;
        target(r, op_hit, 1.3);
        target(r, op_miss, 1.3);
        target(r, op_chain, 1.5);
        target(r, op_erase, 2.0);
    }
    std::printf("bytes per element: %.2f (target <= 20)   %s\n", d.bytes, d.bytes <= 20 ? "met" : "MISSED");
    for (const result& r : rs) {
        if (r.ns_prefetched < 1e300)
            std::printf("find hit, prefetch(k) 8 keys ahead: %s %.2f ns, %.2fx its plain find hit\n", r.name.c_str(),
                r.ns_prefetched, r.ns_prefetched / r.ns[op_hit]);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) {
        const char* env = std::getenv("VYX_BENCH_SIZE");
        if (env && *env)
            sizes = {std::strtoull(env, nullptr, 10)};
        else
            sizes = {1000, 100000, 1000000, 10000000};
    }
    for (std::size_t n : sizes)
        if (n > 0)
            bench(n);
}
