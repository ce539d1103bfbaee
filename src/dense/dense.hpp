// Dense hash table: the store behind the hashed sets and maps.
//
// Elements live in one contiguous array at positions 0..size-1, in insertion
// order as changed by erase_at (the last element moves into the hole).  A
// separate bucket index maps hashes to positions.  Buckets come in groups of
// sixteen; the index holds every group's positions (with 32-bit positions
// one 64-byte cache line per group), then every group's sixteen control
// bytes.  A probe asks for its group's positions line together with its
// control bytes, so a hit waits for one of them and then the element, while
// a miss seldom needs more than the control bytes, which are a fifth of the
// index and mostly stay in the cache.  A control byte is 0 (empty), 1
// (erased) or eight hash bits lifted to 2..255 (full).  Every group also has
// an overflow byte, after all control bytes: an insert that passes a full
// group sets one of its eight bits, chosen by three more hash bits, so a
// lookup that meets a full group goes on only when its own bit is set.  The
// number of groups is a power of two; groups are probed triangularly from
// the home group; a lookup matches all sixteen bytes at once and stops at a
// group with an empty byte or without its overflow bit, so its branches
// follow the answer, not the layout.
//
// Erasing leaves an empty byte when no insert ever went past the group (its
// overflow byte is zero) and an erased byte otherwise.  Erased bytes count
// towards the load factor and go at the next rebuild, as do overflow bits.
//
// Eq is called as eq(probe, stored) and only while searching; an insert
// searches first and only then appends, so a throwing Eq leaves the table as
// it was.  Growth, rehashing and erase hash stored elements only and never
// call Eq.  Eq must not modify the table it is called from: the caller guards
// against that.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "dense/dense_error.hpp"

// DENSE_NO_SIMD: the plain word arithmetic every compiler has (tested too).
#if !defined(DENSE_NO_SIMD) && (defined(__SSE2__) || defined(_M_X64))
#include <emmintrin.h>
#define DENSE_SSE2 1
#endif

namespace dense {

namespace detail {

// Multiply-xorshift mixer for hashes that are not already avalanching: the
// first fold lets high input bits reach the product, the second brings the
// product's high bits down to the low ones.
constexpr std::uint64_t mix(std::uint64_t x) noexcept
{
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ULL;
    x ^= x >> 32;
    return x;
}

template <class H>
concept avalanching = requires { typename H::is_avalanching; };

}  // namespace detail

template <class Key, class Mapped, class Hash, class Eq, class Alloc = std::allocator<Key>, class Index = std::uint32_t>
class table {
    static constexpr bool is_set = std::is_void_v<Mapped>;
    // Stands in for Mapped in set declarations that are constrained away.
    using mapped_arg = std::conditional_t<is_set, char, Mapped>;

public:
    using key_type = Key;
    using mapped_type = Mapped;
    using value_type = std::conditional_t<is_set, Key, std::pair<Key, mapped_arg>>;
    using hasher = Hash;
    using key_equal = Eq;
    using allocator_type = Alloc;
    using index_type = Index;

    static constexpr std::size_t npos = std::size_t(-1);

    static_assert(std::is_unsigned_v<Index> && !std::is_same_v<Index, bool>, "Index must be an unsigned integer type");
    static_assert(std::numeric_limits<Index>::digits < std::numeric_limits<std::size_t>::digits,
        "Index must be narrower than size_t");
    static_assert(std::is_trivially_copyable_v<Key>, "keys must be trivially copyable");
    static_assert(is_set || std::is_trivially_copyable_v<mapped_arg>, "mapped values must be trivially copyable");
    static_assert(std::is_trivially_copy_constructible_v<value_type> && std::is_trivially_destructible_v<value_type>);

    table() noexcept = default;

    table(const table& o)
        : hash_(o.hash_),
          eq_(o.eq_),
          alloc_(std::allocator_traits<Alloc>::select_on_container_copy_construction(o.alloc_))
    {
        if (o.size_ == 0)
            return;
        spare s(*this);
        prepare(s, o.size_, o.nb_);
        std::uninitialized_copy_n(o.data_, o.size_, s.data);
        std::memcpy(align_groups(s.bk), o.groups_, index_bytes(o.nb_));
        adopt_data(s);
        std::swap(bk_, s.bk);
        std::swap(nb_, s.nb);
        set_geometry(nb_);
        point_at(bk_);
        size_ = o.size_;
        erased_ = o.erased_;
    }

    table& operator=(const table& o)
    {
        if (this != &o) {
            table tmp(o);
            swap(tmp);
        }
        return *this;
    }

    table(table&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)),
          bk_(std::exchange(o.bk_, nullptr)),
          groups_(std::exchange(o.groups_, nullptr)),
          ctrl_(std::exchange(o.ctrl_, nullptr)),
          size_(std::exchange(o.size_, 0)),
          cap_(std::exchange(o.cap_, 0)),
          nb_(std::exchange(o.nb_, 0)),
          gmask_(std::exchange(o.gmask_, 0)),
          erased_(std::exchange(o.erased_, 0)),
          shift_(std::exchange(o.shift_, 0)),
          hash_(o.hash_),
          eq_(o.eq_),
          alloc_(std::move(o.alloc_))
    {
    }

    table& operator=(table&& o) noexcept
    {
        if (this != &o) {
            table tmp(std::move(o));
            swap(tmp);
        }
        return *this;
    }

    ~table() { release(); }

    void swap(table& o) noexcept
    {
        using std::swap;
        swap(data_, o.data_);
        swap(bk_, o.bk_);
        swap(groups_, o.groups_);
        swap(ctrl_, o.ctrl_);
        swap(size_, o.size_);
        swap(cap_, o.cap_);
        swap(nb_, o.nb_);
        swap(gmask_, o.gmask_);
        swap(erased_, o.erased_);
        swap(shift_, o.shift_);
        swap(hash_, o.hash_);
        swap(eq_, o.eq_);
        swap(alloc_, o.alloc_);
    }

    friend void swap(table& a, table& b) noexcept { a.swap(b); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t capacity() const noexcept { return cap_; }
    std::size_t bucket_count() const noexcept { return nb_; }
    static constexpr std::size_t max_size() noexcept { return std::size_t(std::numeric_limits<Index>::max()) + 1; }

    value_type* data() noexcept { return data_; }
    const value_type* data() const noexcept { return data_; }
    const Key& key_at(std::size_t i) const noexcept { return key_of(data_[i]); }

    mapped_arg& value_at(std::size_t i) noexcept
        requires(!is_set)
    {
        return data_[i].second;
    }
    const mapped_arg& value_at(std::size_t i) const noexcept
        requires(!is_set)
    {
        return data_[i].second;
    }

    std::size_t find(const Key& k) const
    {
        if (size_ == 0)
            return npos;
        return search(k, hash_key(k), [](std::size_t, const ctrl_word&) {}).pos;
    }

    // Asks for k's home group ahead of a find or insert of k, so that a loop
    // over many keys can have the next lookups' memory on the way.
    void prefetch(const Key& k) const
    {
        if (bk_ != nullptr)
            prefetch_group(home(hash_key(k)));
    }

    std::pair<std::size_t, bool> insert(const Key& k)
        requires is_set
    {
        return insert_impl(k);
    }

    std::pair<std::size_t, bool> insert(const Key& k, const mapped_arg& v)
        requires(!is_set)
    {
        return insert_impl(k, v);
    }

    // Precondition: i < size().
    void erase_at(std::size_t i) noexcept
    {
        const std::uint64_t hl = ask_for_last();
        remove(slot_of(i, hash_key(key_of(data_[i]))), i, hl);
    }

    // Finds k and erases it as erase_at does, the erased element copied to
    // *out first when out is given; false when k is absent.  The moved
    // element's group is fetched while k is searched, so this is cheaper
    // than find and erase_at.  A throwing Eq leaves the table as it was.
    bool erase(const Key& k, value_type* out = nullptr)
    {
        if (size_ == 0)
            return false;
        const std::uint64_t hl = ask_for_last();
        const found f = search(k, hash_key(k), [](std::size_t, const ctrl_word&) {});
        if (f.pos == npos)
            return false;
        if (out != nullptr)
            *out = data_[f.pos];
        remove(f.at, f.pos, hl);
        return true;
    }

    void clear() noexcept
    {
        if (bk_)
            clear_ctrl();
        size_ = 0;
        erased_ = 0;
    }

    void reserve(std::size_t n)
    {
        n = std::min(n, max_size());
        const std::size_t new_cap = std::max(cap_, n);
        const bool grow = limit(nb_) < n;
        // Erased buckets would leave too little room: rebuild at the same size.
        const bool clean = !grow && erased_ != 0 && limit(nb_) - erased_ < n;
        if (new_cap == cap_ && !grow && !clean)
            return;
        spare s(*this);
        prepare(s, new_cap, grow ? buckets_for(n) : clean ? nb_ : 0);
        if (s.data)
            std::uninitialized_copy_n(data_, size_, s.data);
        if (s.bk)
            rehash_into(s);
        if (s.data)
            adopt_data(s);
    }

    // Invariant checker: nullptr when sound, otherwise what is broken.
    const char* check() const
    {
        if (size_ > cap_)
            return "size exceeds capacity";
        if (cap_ > max_size())
            return "capacity exceeds max_size";
        if ((cap_ == 0) != (data_ == nullptr))
            return "dense array and capacity disagree";
        if ((nb_ == 0) != (bk_ == nullptr))
            return "bucket array and bucket count disagree";
        if (groups_ != align_groups(bk_) || ctrl_ != (bk_ ? groups_ + nb_ * sizeof(Index) : nullptr))
            return "groups not where the bucket array puts them";
        if (nb_ == 0)
            return size_ == 0 && erased_ == 0 ? nullptr : "elements without buckets";
        if (nb_ % lanes != 0 || !std::has_single_bit(nb_ / lanes) || nb_ < min_buckets)
            return "group count not a power of two";
        if (gmask_ != nb_ / lanes - 1 || shift_ != 64 - unsigned(std::countr_zero(nb_ / lanes)))
            return "group mask or shift out of step with the bucket count";
        if (size_ > limit(nb_))
            return "load factor above 0.8";
        if (size_ + erased_ > limit(nb_))
            return "elements and erased buckets above 0.8";
        std::vector<std::size_t> where(size_, npos);
        std::size_t full = 0, erased = 0;
        for (std::size_t g = 0; g < nb_ / lanes; ++g) {
            for (std::size_t l = 0; l < lanes; ++l) {
                const unsigned b = ctrl_byte(g, l);
                if (b == empty_byte) {
                    if (*over_at(g) != 0)
                        return "empty bucket in a group an insert went past";
                    continue;
                }
                if (b == erased_byte) {
                    ++erased;
                    continue;
                }
                ++full;
                const std::size_t i = index(g, l);
                if (i >= size_)
                    return "bucket points past the elements";
                if (where[i] != npos)
                    return "two buckets point at one element";
                where[i] = g;
                if (b != tag_of(hash_key(key_of(data_[i]))))
                    return "control byte differs from the element's hash";
            }
        }
        if (full != size_)
            return "full buckets and size differ";
        if (erased != erased_)
            return "erased buckets miscounted";
        for (std::size_t i = 0; i < size_; ++i) {
            // Every group before the element's on its probe path has no empty
            // byte and has the element's overflow bit.
            const std::uint64_t h = hash_key(key_of(data_[i]));
            for (probe_seq p = probe(h); p.group() != where[i]; p.next()) {
                if (has_empty(ctrl(p.group())) || p.steps() > gmask_)
                    return "element not reachable from its hash";
                if ((*over_at(p.group()) & over_bit(h)) == 0)
                    return "overflow bit not set on the element's probe path";
            }
        }
        return nullptr;
    }

private:
    static constexpr std::size_t lanes = 16;
    // Per group: the positions, the control bytes, one overflow byte.
    static constexpr std::size_t group_bytes = lanes * (sizeof(Index) + 1) + 1;
    static constexpr std::size_t line_bytes = 64;
    // Positions that fill whole cache lines per group are worth aligning to
    // them: one group more is allocated, and the index starts at the first
    // line in it.
    static constexpr std::size_t slack_groups = lanes * sizeof(Index) % line_bytes == 0 ? 1 : 0;
    struct bucket {  // the allocation unit: the bytes of one group
        unsigned char raw[group_bytes];
    };
    using value_alloc = typename std::allocator_traits<Alloc>::template rebind_alloc<value_type>;
    using bucket_alloc = typename std::allocator_traits<Alloc>::template rebind_alloc<bucket>;
    using value_traits = std::allocator_traits<value_alloc>;
    using bucket_traits = std::allocator_traits<bucket_alloc>;

    // Lanes of a group as bits 0..15.
    using lane_mask = std::uint32_t;
    static constexpr lane_mask all_lanes = (lane_mask(1) << lanes) - 1;
    static_assert(lanes == 16, "a group's control bytes are one SSE2 word, or two 64-bit words");
#ifdef DENSE_SSE2
    using ctrl_word = __m128i;
#else
    struct ctrl_word {  // the sixteen control bytes, byte l in bits 8l.. of lo, then of hi
        std::uint64_t lo, hi;
    };
    static constexpr std::uint64_t ones = 0x0101010101010101ULL;
    static constexpr std::uint64_t highs = 0x8080808080808080ULL;
#endif
    static constexpr unsigned char empty_byte = 0;
    static constexpr unsigned char erased_byte = 1;
    static constexpr std::size_t min_buckets = 2 * lanes;  // one group would need a shift by 64
    static constexpr std::size_t min_capacity = 4;

    struct slot {
        std::size_t group;
        std::size_t lane;
    };

    // The groups a hash visits, triangularly from its home group: with a
    // power-of-two group count every group comes once in the first
    // group-count steps.
    class probe_seq {
    public:
        probe_seq(std::size_t home, std::size_t gmask) noexcept : g_(home), mask_(gmask) {}
        std::size_t group() const noexcept { return g_; }
        std::size_t steps() const noexcept { return step_; }
        void next() noexcept { g_ = (g_ + ++step_) & mask_; }

    private:
        std::size_t g_;
        std::size_t mask_;
        std::size_t step_ = 0;
    };

    // Arrays allocated ahead of a commit; whatever is left in here is freed,
    // so a failed allocation or an exception leaves the table untouched.
    struct spare {
        table& t;
        value_type* data = nullptr;
        std::size_t cap = 0;
        bucket* bk = nullptr;
        std::size_t nb = 0;
        explicit spare(table& owner) noexcept : t(owner) {}
        spare(const spare&) = delete;
        spare& operator=(const spare&) = delete;
        ~spare()
        {
            if (data)
                t.free_data(data, cap);
            if (bk)
                t.free_buckets(bk, nb);
        }
    };

    static const Key& key_of(const value_type& v) noexcept
    {
        if constexpr (is_set)
            return v;
        else
            return v.first;
    }

    std::uint64_t hash_key(const Key& k) const
    {
        const auto h = static_cast<std::uint64_t>(hash_(k));
        if constexpr (detail::avalanching<Hash>)
            return h;
        else
            return detail::mix(h);
    }

    // Home group from the top bits, control byte from the low seven.
    std::size_t home(std::uint64_t h) const noexcept { return std::size_t(h >> shift_); }
    probe_seq probe(std::uint64_t h) const noexcept { return probe_seq(home(h), gmask_); }
    // Eight bits rather than seven: half as many misses read an element.
    static constexpr unsigned char tag_of(std::uint64_t h) noexcept
    {
        const unsigned t = unsigned(h & 0xff);
        return static_cast<unsigned char>(t < 2 ? t + 2 : t);
    }

#ifdef DENSE_SSE2
    static lane_mask matches(ctrl_word w, unsigned char tag) noexcept
    {
        return lane_mask(_mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_set1_epi8(char(tag))))) & all_lanes;
    }
    static bool has_empty(ctrl_word w) noexcept
    {
        return (lane_mask(_mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_setzero_si128()))) & all_lanes) != 0;
    }
    static lane_mask free_lanes(ctrl_word w) noexcept
    {  // bytes 0 and 1
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(1)), w);
        return lane_mask(_mm_movemask_epi8(low)) & all_lanes;
    }
#else
    // Bit 8l+7 of x for every lane l, gathered into bit l.
    static constexpr lane_mask gather(std::uint64_t x) noexcept
    {
        return lane_mask((((x & highs) >> 7) * 0x0102040810204080ULL) >> 56);
    }
    // Lanes whose byte is zero.  A lane just above a true zero may show up
    // too (a borrow only starts at a zero byte): matches then checks the key,
    // and has_empty and free_lanes only use the lowest lane or whether any is
    // set.
    static constexpr lane_mask zeros(ctrl_word w) noexcept
    {
        return gather((w.lo - ones) & ~w.lo) | gather((w.hi - ones) & ~w.hi) << 8;
    }
    static constexpr lane_mask matches(ctrl_word w, unsigned char tag) noexcept
    {
        const std::uint64_t want = tag * ones;
        return zeros({w.lo ^ want, w.hi ^ want}) & all_lanes;
    }
    static constexpr bool has_empty(ctrl_word w) noexcept { return (zeros(w) & all_lanes) != 0; }
    static constexpr lane_mask free_lanes(ctrl_word w) noexcept
    {  // bytes 0 and 1
        return zeros({w.lo & ~ones, w.hi & ~ones}) & all_lanes;
    }
#endif
    static constexpr std::size_t lane_of(lane_mask m) noexcept { return std::size_t(std::countr_zero(m)); }

    static constexpr std::size_t limit(std::size_t nb) noexcept { return nb * 4 / 5; }

    static std::size_t buckets_for(std::size_t n) noexcept
    {
        std::size_t nb = min_buckets;
        while (limit(nb) < n)
            nb *= 2;
        return nb;
    }

    static constexpr std::size_t index_bytes(std::size_t nb) noexcept { return nb / lanes * group_bytes; }

    void set_geometry(std::size_t nb) noexcept
    {
        nb_ = nb;
        gmask_ = nb ? nb / lanes - 1 : 0;
        shift_ = nb ? 64 - unsigned(std::countr_zero(nb / lanes)) : 0;
    }

    static unsigned char* align_groups(bucket* raw) noexcept
    {
        auto* p = reinterpret_cast<unsigned char*>(raw);
        if constexpr (slack_groups != 0) {
            if (p != nullptr)
                p += (line_bytes - reinterpret_cast<std::uintptr_t>(p) % line_bytes) % line_bytes;
        }
        return p;
    }
    void point_at(bucket* raw) noexcept
    {
        groups_ = align_groups(raw);
        ctrl_ = raw ? groups_ + nb_ * sizeof(Index) : nullptr;
    }
    unsigned char* ctrl_at(std::size_t g) const noexcept { return ctrl_ + g * lanes; }
    // Group g's overflow byte: bit over_bit(h) is set once an element of hash
    // h was placed past g, so a miss can stop at a full group without it.
    unsigned char* over_at(std::size_t g) const noexcept { return ctrl_ + nb_ + g; }
    // Every control byte empty and every overflow byte zero.
    void clear_ctrl() noexcept { std::memset(ctrl_, 0, nb_ + nb_ / lanes); }
    static constexpr unsigned char over_bit(std::uint64_t h) noexcept
    {
        return static_cast<unsigned char>(1u << ((h >> 8) & 7));
    }
    unsigned char* index_at(std::size_t g, std::size_t l) const noexcept
    {
        return groups_ + (g * lanes + l) * sizeof(Index);
    }
    // Asked for as group g's control bytes load: a hit needs both, and
    // asking for them in turn would cost a trip to memory more.  The
    // positions' address follows from g alone, not from a match.
    void prefetch_positions(std::size_t g) const noexcept
    {
#if defined(__GNUC__)
        __builtin_prefetch(index_at(g, 0));
#else
        (void)g;
#endif
    }
    void prefetch_group(std::size_t g) const noexcept
    {
#if defined(__GNUC__)
        __builtin_prefetch(ctrl_at(g));
#endif
        prefetch_positions(g);
    }
    ctrl_word ctrl(std::size_t g) const noexcept
    {
#ifdef DENSE_SSE2
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(ctrl_at(g)));
#else
        ctrl_word w;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&w.lo, ctrl_at(g), 8);
            std::memcpy(&w.hi, ctrl_at(g) + 8, 8);
        } else {
            w = {0, 0};
            for (std::size_t l = 0; l < 8; ++l) {
                w.lo |= std::uint64_t(ctrl_at(g)[l]) << (8 * l);
                w.hi |= std::uint64_t(ctrl_at(g)[8 + l]) << (8 * l);
            }
        }
        return w;
#endif
    }
    unsigned ctrl_byte(std::size_t g, std::size_t l) const noexcept { return ctrl_at(g)[l]; }
    void put_ctrl(slot s, std::uint64_t b) noexcept { ctrl_at(s.group)[s.lane] = static_cast<unsigned char>(b); }
    std::size_t index(std::size_t g, std::size_t l) const noexcept
    {
        Index i;
        std::memcpy(&i, index_at(g, l), sizeof(Index));
        return i;
    }
    void put_index(slot s, std::size_t i) noexcept
    {
        const auto ix = static_cast<Index>(i);
        std::memcpy(index_at(s.group, s.lane), &ix, sizeof(Index));
    }

    // The bucket holding position i, whose element hashes to h.
    slot slot_of(std::size_t i, std::uint64_t h) const noexcept
    {
        const unsigned char tag = tag_of(h);
        for (probe_seq p = probe(h);; p.next()) {
            const std::size_t g = p.group();
            prefetch_positions(g);
            for (lane_mask m = matches(ctrl(g), tag); m != 0; m &= m - 1) {
                if (index(g, lane_of(m)) == i)
                    return {g, lane_of(m)};
            }
        }
    }

    struct found {
        slot at;
        std::size_t pos;  // npos: absent
    };

    // Looks for k, whose hash is h, calling passed(g, w) for every group
    // the search goes on from or ends at without a match.
    template <class Passed>
    found search(const Key& k, std::uint64_t h, Passed&& passed) const
    {
        const unsigned char tag = tag_of(h);
        // Below three fifths full, groups are seldom full: their empty byte
        // ends most misses without reading the overflow byte.
        const bool sparse = (size_ + erased_) * 5 < nb_ * 3;
        for (probe_seq p = probe(h);; p.next()) {
            const std::size_t g = p.group();
            prefetch_positions(g);
            const ctrl_word w = ctrl(g);
            for (lane_mask m = matches(w, tag); m != 0; m &= m - 1) {
                const std::size_t i = index(g, lane_of(m));
                if (eq_(k, key_of(data_[i])))
                    return {{g, lane_of(m)}, i};
            }
            passed(g, w);
            // A group with an empty byte was never passed, so its overflow
            // byte is zero.  Fuller tables test that byte alone: taken almost
            // always, it settles a miss where the test for an empty byte
            // would often mispredict.
            if (sparse && has_empty(w))
                return {{npos, 0}, npos};
            if ((*over_at(g) & over_bit(h)) == 0)
                return {{npos, 0}, npos};
        }
    }

    // The hash of the last element, whose group an erase will need: asked
    // for now, so that it loads while the hole's bucket is found.
    std::uint64_t ask_for_last() const noexcept
    {
        const std::uint64_t hl = hash_key(key_of(data_[size_ - 1]));
        prefetch_group(home(hl));
        return hl;
    }

    // Erases position i, held by bucket s; hl: the last element's hash.
    void remove(slot s, std::size_t i, std::uint64_t hl) noexcept
    {
        const std::size_t last = size_ - 1;
        if (*over_at(s.group) == 0) {
            put_ctrl(s, empty_byte);
        } else {
            put_ctrl(s, erased_byte);
            ++erased_;
        }
        if (i != last) {
            put_index(slot_of(last, hl), i);
            data_[i] = data_[last];
        }
        size_ = last;
    }

    // First empty or erased bucket on the probe path of h; the groups passed
    // on the way get h's overflow bit.
    slot free_slot(std::uint64_t h) noexcept
    {
        for (probe_seq p = probe(h);; p.next()) {
            if (const lane_mask f = free_lanes(ctrl(p.group())))
                return {p.group(), lane_of(f)};
            *over_at(p.group()) |= over_bit(h);
        }
    }

    // Sets h's overflow bit in the groups before g on its probe path.
    void mark_passed(std::uint64_t h, std::size_t g) noexcept
    {
        for (probe_seq p = probe(h); p.group() != g; p.next())
            *over_at(p.group()) |= over_bit(h);
    }

    template <class... V>
    std::pair<std::size_t, bool> insert_impl(const Key& k, const V&... v)
    {
        const std::uint64_t h = hash_key(k);
        slot s{npos, 0};
        if (nb_ != 0) {
            // The search, noting the first free bucket on the way.
            const found f = search(k, h, [&](std::size_t g, const ctrl_word& w) {
                if (s.group == npos) {
                    if (const lane_mask fl = free_lanes(w))
                        s = {g, lane_of(fl)};
                }
            });
            if (f.pos != npos)
                return {f.pos, false};
        }
        if (size_ == max_size())
            throw overflow_error("dense::table: no element index left");
        const std::size_t need = size_ + 1;
        const bool takes_empty = s.group == npos || ctrl_byte(s.group, s.lane) == empty_byte;
        const bool rebuild = nb_ == 0 || (takes_empty && need + erased_ > limit(nb_));
        if (cap_ < need || rebuild) {
            spare sp(*this);
            // Many erased buckets: rebuild at the same size rather than grow.
            const std::size_t new_nb = !rebuild ? 0
                : need > limit(nb_) / 2         ? std::max(nb_ * 2, buckets_for(need))
                                                : nb_;
            prepare(sp, cap_ < need ? std::min(std::max(cap_ * 2, min_capacity), max_size()) : cap_, new_nb);
            value_type* dst = sp.data ? sp.data : data_;
            if (sp.data)
                std::uninitialized_copy_n(data_, size_, sp.data);
            // k and v may point into the old array, which is still alive here.
            std::construct_at(dst + size_, k, v...);
            if (sp.bk) {
                rehash_into(sp);
                s = {npos, 0};
            }
            if (sp.data)
                adopt_data(sp);
        } else {
            std::construct_at(data_ + size_, k, v...);
        }
        // The search may stop at a full group whose overflow bit is clear.
        if (s.group == npos)
            s = free_slot(h);
        else
            mark_passed(h, s.group);
        if (ctrl_byte(s.group, s.lane) == erased_byte)
            --erased_;
        put_ctrl(s, tag_of(h));
        put_index(s, size_);
        return {size_++, true};
    }

    // Allocates what differs from the current arrays (new_nb 0: no buckets).
    void prepare(spare& s, std::size_t new_cap, std::size_t new_nb)
    {
        if (new_cap != cap_) {
            s.data = alloc_data(new_cap);
            s.cap = new_cap;
        }
        if (new_nb != 0) {
            s.bk = alloc_buckets(new_nb);
            s.nb = new_nb;
        }
    }

    void adopt_data(spare& s) noexcept
    {
        std::swap(data_, s.data);
        std::swap(cap_, s.cap);
    }

    // Rebuilds the index into s's bucket array from the dense array and makes
    // it current; the old array goes to s to be freed.  If a hash throws, the
    // old array stays.
    void rehash_into(spare& s)
    {
        bucket* old_bk = bk_;
        const std::size_t old_nb = nb_;
        bk_ = s.bk;
        set_geometry(s.nb);
        point_at(bk_);
        clear_ctrl();
        try {
            for (std::size_t i = 0; i < size_; ++i) {
                const std::uint64_t h = hash_key(key_of(data_[i]));
                const slot f = free_slot(h);
                put_ctrl(f, tag_of(h));
                put_index(f, i);
            }
        } catch (...) {
            bk_ = old_bk;
            set_geometry(old_nb);
            point_at(bk_);
            throw;
        }
        erased_ = 0;
        s.bk = old_bk;
        s.nb = old_nb;
    }

    value_type* alloc_data(std::size_t n)
    {
        value_alloc a(alloc_);
        return value_traits::allocate(a, n);
    }
    void free_data(value_type* p, std::size_t n) noexcept
    {
        value_alloc a(alloc_);
        value_traits::deallocate(a, p, n);
    }
    bucket* alloc_buckets(std::size_t nb)
    {
        bucket_alloc a(alloc_);
        return bucket_traits::allocate(a, nb / lanes + slack_groups);
    }
    void free_buckets(bucket* p, std::size_t nb) noexcept
    {
        bucket_alloc a(alloc_);
        bucket_traits::deallocate(a, p, nb / lanes + slack_groups);
    }

    void release() noexcept
    {
        if (data_)
            free_data(data_, cap_);
        if (bk_)
            free_buckets(bk_, nb_);
    }

    value_type* data_ = nullptr;
    bucket* bk_ = nullptr;
    unsigned char* groups_ = nullptr;  // the positions of the first group in bk_
    unsigned char* ctrl_ = nullptr;  // the control bytes, after all positions
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
    std::size_t nb_ = 0;
    std::size_t gmask_ = 0;  // group count - 1
    std::size_t erased_ = 0;  // buckets holding erased_byte
    unsigned shift_ = 0;  // 64 - log2(group count)
    [[no_unique_address]] Hash hash_{};
    [[no_unique_address]] Eq eq_{};
    [[no_unique_address]] Alloc alloc_{};
};

}  // namespace dense
