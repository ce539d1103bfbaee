// A B+ tree with a doubly linked leaf chain: the store of the sorted sets and
// sorted maps.  Header only, standard library only.
//
// Elements live in the leaves only, ascending by Less; keys are unique.  An
// inner node with n children holds n - 1 separators: separator i is a copy
// of the greatest key of child i's subtree (the last key of its rightmost
// leaf).  That is a structural fact, kept without comparing anything, so a
// separator is always a key that is stored in a leaf right now.  Keys may be
// non-owning pointers whose object dies as soon as it leaves the tree; a
// stale separator would be compared after being freed.
//
// Comparator calls, in this order and in no other form:
//   lower_bound(b)       Less(stored, b) only
//   upper_bound(b)       Less(b, stored) only
//   find(k), insert(k)   the lower-bound search with Less(stored, k), then one
//                        equality check Less(k, candidate) if there is a
//                        candidate
//   erase(k)             find(k), then erase at the position
//   erase(position)      no comparator call at all
//   append(k)            no comparator call at all: the caller knows k is
//                        greater than every stored key
// Every comparison happens before the tree is touched, so a comparator that
// throws leaves the tree as it was.  With an inconsistent comparator the
// order is lost but never the elements: the structure stays sound and every
// element stays reachable through the leaf chain.
//
// Exceptions: insert and append give the strong guarantee on bad_alloc (it allocates
// every node a split needs before changing anything); copying frees what it
// made and throws; erase and clear never allocate and never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace bptree {

namespace detail {

template <class Key, class Mapped>
struct value_of {
    using type = std::pair<Key, Mapped>;
};
template <class Key>
struct value_of<Key, void> {
    using type = Key;
};

constexpr unsigned at_least_8(std::size_t n) { return n > 8 ? static_cast<unsigned>(n) : 8u; }

inline void prefetch(const void* p) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Touches every cache line of an object so that the lines load in parallel
// instead of one after the other as the binary search needs them.
template <std::size_t Bytes>
inline void prefetch_range(const void* p) noexcept
{
    const char* c = static_cast<const char*>(p);
    for (std::size_t off = 0; off < Bytes; off += 64)
        prefetch(c + off);
}

}  // namespace detail

// Node capacities: about 256 bytes of payload per node.
template <class Key, class Mapped>
struct default_traits {
    static constexpr unsigned leaf_slots
        = detail::at_least_8(256 / sizeof(typename detail::value_of<Key, Mapped>::type));
    static constexpr unsigned inner_slots = detail::at_least_8(256 / (sizeof(Key) + 8));
};

template <class Key, class Mapped, class Less, class Traits = default_traits<Key, Mapped>,
    class Alloc = std::allocator<Key>>
class tree {
    static constexpr bool is_map = !std::is_void_v<Mapped>;
    // Stands in for Mapped in signatures a set never enables.
    using mapped_type = std::conditional_t<is_map, Mapped, char>;

public:
    // leaf_slots: elements per leaf; inner_slots: children per inner node.
    static constexpr unsigned leaf_slots = Traits::leaf_slots;
    static constexpr unsigned inner_slots = Traits::inner_slots;
    // Erase keeps every node but the root (and the spines append mode grows,
    // see check()) at least this full.
    static constexpr unsigned min_leaf = (leaf_slots + 1) / 2;
    static constexpr unsigned min_inner = (inner_slots + 1) / 2;
    // How far along the chain a full leaf looks for room before splitting.
    static constexpr unsigned spill_reach = 2;

    static_assert(leaf_slots >= 3 && leaf_slots <= 65535, "a slot index is 16 bits and a split needs 3 slots");
    static_assert(inner_slots >= 3 && inner_slots <= 65535, "an inner node needs at least 3 children");
    static_assert(
        std::is_trivially_copyable_v<Key> && std::is_trivially_default_constructible_v<Key>, "keys are moved as bytes");
    static_assert(std::is_trivially_copyable_v<mapped_type> && std::is_trivially_default_constructible_v<mapped_type>,
        "values are moved as bytes");

private:
    struct inner_node;
    struct node_base {
        inner_node* parent_;
        std::uint16_t count_;  // elements of a leaf, children of an inner node
    };
    struct no_values {};
    using value_array = std::conditional_t<is_map, mapped_type[leaf_slots], no_values>;

public:
    class leaf_type : protected node_base {
        friend class tree;

    public:
        std::uint16_t count() const noexcept { return this->count_; }
        leaf_type* prev() const noexcept { return prev_; }
        leaf_type* next() const noexcept { return next_; }
        const Key& key(unsigned slot) const noexcept { return keys_[slot]; }
        mapped_type& value(unsigned slot) noexcept
            requires is_map
        {
            return vals_[slot];
        }
        const mapped_type& value(unsigned slot) const noexcept
            requires is_map
        {
            return vals_[slot];
        }

    private:
        leaf_type* prev_;
        leaf_type* next_;
        Key keys_[leaf_slots];
        [[no_unique_address]] value_array vals_;
    };

    struct position {
        leaf_type* leaf;
        std::uint16_t slot;
        bool operator==(const position&) const = default;
    };

private:
    struct inner_node : node_base {
        Key keys_[inner_slots - 1];
        node_base* children_[inner_slots];
    };

    using alloc_traits = std::allocator_traits<Alloc>;
    using leaf_alloc = typename alloc_traits::template rebind_alloc<leaf_type>;
    using inner_alloc = typename alloc_traits::template rebind_alloc<inner_node>;
    using leaf_alloc_traits = std::allocator_traits<leaf_alloc>;
    using inner_alloc_traits = std::allocator_traits<inner_alloc>;

    node_base* root_ = nullptr;
    leaf_type* head_ = nullptr;
    leaf_type* tail_ = nullptr;
    std::size_t size_ = 0;
    unsigned height_ = 0;  // inner levels above the leaves
    [[no_unique_address]] Less less_{};
    [[no_unique_address]] Alloc alloc_{};

public:
    tree() noexcept(std::is_nothrow_default_constructible_v<Less> && std::is_nothrow_default_constructible_v<Alloc>) {}
    explicit tree(const Less& less, const Alloc& alloc = Alloc()) : less_(less), alloc_(alloc) {}

    tree(const tree& other)
        : less_(other.less_), alloc_(alloc_traits::select_on_container_copy_construction(other.alloc_))
    {
        copy_from(other);
    }

    tree& operator=(const tree& other)
    {
        if (this != &other) {
            tree copy(other);
            swap(copy);
        }
        return *this;
    }

    tree(tree&& other) noexcept : less_(std::move(other.less_)), alloc_(std::move(other.alloc_)) { steal(other); }

    tree& operator=(tree&& other) noexcept
    {
        if (this != &other) {
            tree gone(std::move(other));
            swap(gone);
        }
        return *this;
    }

    ~tree() { clear(); }

    void swap(tree& other) noexcept
    {
        using std::swap;
        swap(root_, other.root_);
        swap(head_, other.head_);
        swap(tail_, other.tail_);
        swap(size_, other.size_);
        swap(height_, other.height_);
        swap(less_, other.less_);
        swap(alloc_, other.alloc_);
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    leaf_type* head() const noexcept { return head_; }
    leaf_type* tail() const noexcept { return tail_; }
    position begin_pos() const noexcept { return {head_, 0}; }
    position end_pos() const noexcept { return tail_ ? position{tail_, tail_->count_} : position{nullptr, 0}; }

    // Walking the leaf chain: next of the last element is end_pos(), prev of
    // end_pos() is the last element.  Neither is defined past the ends.
    static position next(position p) noexcept
    {
        if (p.slot + 1u < p.leaf->count_ || p.leaf->next_ == nullptr)
            return {p.leaf, static_cast<std::uint16_t>(p.slot + 1u)};
        return {p.leaf->next_, 0};
    }
    static position prev(position p) noexcept
    {
        if (p.slot > 0)
            return {p.leaf, static_cast<std::uint16_t>(p.slot - 1u)};
        leaf_type* l = p.leaf->prev_;
        return {l, static_cast<std::uint16_t>(l->count_ - 1u)};
    }
    static const Key& key_at(position p) noexcept { return p.leaf->keys_[p.slot]; }
    static mapped_type& value_at(position p) noexcept
        requires is_map
    {
        return p.leaf->vals_[p.slot];
    }

    position find(const Key& k) const
    {
        if (!root_)
            return {nullptr, 0};
        position p = lower_pos(k);
        if (p.slot < p.leaf->count_ && !less_(k, p.leaf->keys_[p.slot]))
            return p;
        return end_pos();
    }

    position lower_bound(const Key& b) const
    {
        if (!root_)
            return {nullptr, 0};
        return lower_pos(b);
    }

    position upper_bound(const Key& b) const
    {
        if (!root_)
            return {nullptr, 0};
        const node_base* n = root_;
        for (unsigned h = height_; h > 0; --h) {
            const inner_node* in = as_inner(n);
            detail::prefetch_range<sizeof(inner_node)>(in);
            n = in->children_[upper_in(in->keys_, in->count_ - 1u, b)];
        }
        leaf_type* leaf = as_leaf(const_cast<node_base*>(n));
        detail::prefetch_range<sizeof(Key) * leaf_slots>(leaf->keys_);
        return normalized(leaf, upper_in(leaf->keys_, leaf->count_, b));
    }

    std::pair<position, bool> insert(const Key& k)
        requires(!is_map)
    {
        return insert_impl(k, nullptr);
    }

    std::pair<position, bool> insert(const Key& k, const mapped_type& v)
        requires is_map
    {
        return insert_impl(k, &v);
    }

    // Stores k after the last element without searching: building from
    // ascending keys costs no descent and leaves full nodes behind.  A k
    // that is not greater than every stored key breaks the order, never the
    // structure (as an inconsistent comparator does).
    position append(const Key& k)
        requires(!is_map)
    {
        return append_impl(k, nullptr);
    }

    position append(const Key& k, const mapped_type& v)
        requires is_map
    {
        return append_impl(k, &v);
    }

    void erase(position p) noexcept
    {
        leaf_type* leaf = p.leaf;
        const unsigned s = p.slot;
        move_elems(leaf, s, leaf, s + 1, leaf->count_ - 1u - s);
        --leaf->count_;
        --size_;
        if (leaf == root_) {
            if (leaf->count_ == 0)
                forget_all(leaf);
            return;
        }
        if (s == leaf->count_ && s > 0 && leaf != tail_)
            fix_separator(leaf);
        if (leaf->count_ < min_leaf)
            rebalance(leaf, true);
    }

    bool erase(const Key& k)
    {
        position p = find(k);
        if (p == end_pos())
            return false;
        erase(p);
        return true;
    }

    void clear() noexcept
    {
        if (root_)
            free_subtree(root_, height_);
        root_ = nullptr;
        head_ = tail_ = nullptr;
        size_ = 0;
        height_ = 0;
    }

    // nullptr when the tree is sound, else the name of the broken invariant.
    // Includes the order of the keys, so it calls Less.
    const char* check() const
    {
        if (const char* e = check_structure())
            return e;
        const Key* prev = nullptr;
        for (const leaf_type* l = head_; l; l = l->next_)
            for (unsigned i = 0; i < l->count_; ++i) {
                if (prev && !less_(*prev, l->keys_[i]))
                    return "keys are not strictly ascending along the leaf chain";
                prev = &l->keys_[i];
            }
        return nullptr;
    }

    // Everything check() verifies but the order: no comparator call, so it
    // also holds under an inconsistent comparator.  Nodes on the leftmost
    // and rightmost paths may be under half full (appending and prepending
    // start new nodes there); every other node but the root is at least half
    // full.
    const char* check_structure() const
    {
        if (!root_)
            return size_ || head_ || tail_ || height_ ? "an empty tree keeps leaves, a height or a size" : nullptr;
        if (!head_ || !tail_)
            return "a non-empty tree has no head or no tail";
        if (root_->parent_)
            return "the root has a parent";
        if (height_ > 0 && root_->count_ < 2)
            return "an inner root has fewer than two children";
        walk w;
        if (const char* e = check_node(root_, height_, true, true, w))
            return e;
        if (w.last != tail_)
            return "the tail is not the last leaf";
        if (head_->prev_ || tail_->next_)
            return "the chain runs past the head or the tail";
        if (w.elements != size_)
            return "size differs from the number of elements in the leaves";
        std::size_t n = 0;
        for (const leaf_type* l = head_; l; l = l->next_)
            if (++n > w.leaves)
                return "the forward chain has more leaves than the tree";
        if (n != w.leaves)
            return "the forward chain misses leaves";
        n = 0;
        for (const leaf_type* l = tail_; l; l = l->prev_)
            if (++n > w.leaves)
                return "the backward chain has more leaves than the tree";
        if (n != w.leaves)
            return "the backward chain misses leaves";
        return nullptr;
    }

private:
    static leaf_type* as_leaf(node_base* n) noexcept { return static_cast<leaf_type*>(n); }
    static const leaf_type* as_leaf(const node_base* n) noexcept { return static_cast<const leaf_type*>(n); }
    static inner_node* as_inner(node_base* n) noexcept { return static_cast<inner_node*>(n); }
    static const inner_node* as_inner(const node_base* n) noexcept { return static_cast<const inner_node*>(n); }

    // ---- search -----------------------------------------------------------

    // First i in [0, n) with !Less(a[i], k), else n.  Calls Less(stored, k).
    unsigned lower_in(const Key* a, unsigned n, const Key& k) const
    {
        if (n == 0)
            return 0;
        const Key* base = a;
        while (n > 1) {
            const unsigned half = n / 2;
            base = less_(base[half], k) ? base + half : base;
            n -= half;
        }
        return static_cast<unsigned>(base - a) + (less_(*base, k) ? 1u : 0u);
    }

    // First i in [0, n) with Less(k, a[i]), else n.  Calls Less(k, stored).
    unsigned upper_in(const Key* a, unsigned n, const Key& k) const
    {
        if (n == 0)
            return 0;
        const Key* base = a;
        while (n > 1) {
            const unsigned half = n / 2;
            base = less_(k, base[half]) ? base : base + half;
            n -= half;
        }
        return static_cast<unsigned>(base - a) + (less_(k, *base) ? 0u : 1u);
    }

    // Lower bound as (leaf, slot), slot possibly the leaf's count.
    std::pair<leaf_type*, unsigned> descend_lower(const Key& k) const
    {
        const node_base* n = root_;
        for (unsigned h = height_; h > 0; --h) {
            const inner_node* in = as_inner(n);
            detail::prefetch_range<sizeof(inner_node)>(in);
            n = in->children_[lower_in(in->keys_, in->count_ - 1u, k)];
        }
        leaf_type* leaf = as_leaf(const_cast<node_base*>(n));
        detail::prefetch_range<sizeof(Key) * leaf_slots>(leaf->keys_);
        return {leaf, lower_in(leaf->keys_, leaf->count_, k)};
    }

    position lower_pos(const Key& k) const
    {
        auto [leaf, s] = descend_lower(k);
        return normalized(leaf, s);
    }

    // One past the last slot names the end only in the tail leaf.
    static position normalized(leaf_type* leaf, unsigned s) noexcept
    {
        if (s == leaf->count_ && leaf->next_)
            return {leaf->next_, 0};
        return {leaf, static_cast<std::uint16_t>(s)};
    }

    // ---- nodes ------------------------------------------------------------

    leaf_type* new_leaf()
    {
        leaf_alloc a(alloc_);
        leaf_type* p = leaf_alloc_traits::allocate(a, 1);
        return ::new (static_cast<void*>(p)) leaf_type;
    }

    inner_node* new_inner()
    {
        inner_alloc a(alloc_);
        inner_node* p = inner_alloc_traits::allocate(a, 1);
        return ::new (static_cast<void*>(p)) inner_node;
    }

    void free_leaf(leaf_type* p) noexcept
    {
        leaf_alloc a(alloc_);
        leaf_alloc_traits::deallocate(a, p, 1);
    }

    void free_inner(inner_node* p) noexcept
    {
        inner_alloc a(alloc_);
        inner_alloc_traits::deallocate(a, p, 1);
    }

    void free_subtree(node_base* n, unsigned h) noexcept
    {
        if (h == 0) {
            free_leaf(as_leaf(n));
            return;
        }
        inner_node* in = as_inner(n);
        for (unsigned i = 0; i < in->count_; ++i)
            free_subtree(in->children_[i], h - 1);
        free_inner(in);
    }

    void forget_all(leaf_type* last_leaf) noexcept
    {
        free_leaf(last_leaf);
        root_ = nullptr;
        head_ = tail_ = nullptr;
        height_ = 0;
    }

    void steal(tree& other) noexcept
    {
        root_ = std::exchange(other.root_, nullptr);
        head_ = std::exchange(other.head_, nullptr);
        tail_ = std::exchange(other.tail_, nullptr);
        size_ = std::exchange(other.size_, 0);
        height_ = std::exchange(other.height_, 0);
    }

    // Same shapes as the source; on a throw, everything made so far is freed.
    void copy_from(const tree& other)
    {
        if (!other.root_)
            return;
        leaf_type* last = nullptr;
        node_base* r = copy_node(other.root_, other.height_, nullptr, last);
        node_base* n = r;
        for (unsigned h = other.height_; h > 0; --h)
            n = as_inner(n)->children_[0];
        root_ = r;
        head_ = as_leaf(n);
        tail_ = last;
        size_ = other.size_;
        height_ = other.height_;
    }

    node_base* copy_node(const node_base* src, unsigned h, inner_node* parent, leaf_type*& last)
    {
        if (h == 0) {
            const leaf_type* s = as_leaf(src);
            leaf_type* d = new_leaf();
            d->parent_ = parent;
            d->count_ = s->count_;
            d->prev_ = last;
            d->next_ = nullptr;
            std::memcpy(d->keys_, s->keys_, sizeof(Key) * s->count_);
            if constexpr (is_map)
                std::memcpy(d->vals_, s->vals_, sizeof(mapped_type) * s->count_);
            if (last)
                last->next_ = d;
            last = d;
            return d;
        }
        const inner_node* s = as_inner(src);
        inner_node* d = new_inner();
        d->parent_ = parent;
        d->count_ = 0;
        std::memcpy(d->keys_, s->keys_, sizeof(Key) * (s->count_ - 1u));
        try {
            for (unsigned i = 0; i < s->count_; ++i) {
                d->children_[i] = copy_node(s->children_[i], h - 1, d, last);
                d->count_ = static_cast<std::uint16_t>(i + 1);
            }
        } catch (...) {
            free_subtree(d, h);
            throw;
        }
        return d;
    }

    static unsigned child_index(const inner_node* p, const node_base* c) noexcept
    {
        unsigned i = 0;
        while (p->children_[i] != c)
            ++i;
        return i;
    }

    // Moves n elements; the ranges may overlap.
    static void move_elems(leaf_type* dst, unsigned d, leaf_type* src, unsigned s, unsigned n) noexcept
    {
        if (n == 0)
            return;
        std::memmove(&dst->keys_[d], &src->keys_[s], sizeof(Key) * n);
        if constexpr (is_map)
            std::memmove(&dst->vals_[d], &src->vals_[s], sizeof(mapped_type) * n);
    }

    static void set_elem(leaf_type* leaf, unsigned s, const Key& k, const mapped_type* v) noexcept
    {
        leaf->keys_[s] = k;
        if constexpr (is_map)
            leaf->vals_[s] = *v;
    }

    static void link_after(leaf_type* l, leaf_type* r) noexcept
    {
        r->prev_ = l;
        r->next_ = l->next_;
        if (l->next_)
            l->next_->prev_ = r;
        l->next_ = r;
    }

    // Rewrites the separator that copies the leaf's last key: it sits in the
    // lowest ancestor of which the leaf is not on the rightmost path.
    static void fix_separator(leaf_type* leaf) noexcept
    {
        node_base* n = leaf;
        inner_node* p = n->parent_;
        while (p && p->children_[p->count_ - 1u] == n) {
            n = p;
            p = p->parent_;
        }
        if (p)
            p->keys_[child_index(p, n)] = leaf->keys_[leaf->count_ - 1u];
    }

    // ---- insert -----------------------------------------------------------

    // The first element of an empty tree.
    position insert_root(const Key& k, const mapped_type* v)
    {
        leaf_type* leaf = new_leaf();
        leaf->parent_ = nullptr;
        leaf->prev_ = leaf->next_ = nullptr;
        leaf->count_ = 1;
        set_elem(leaf, 0, k, v);
        root_ = head_ = tail_ = leaf;
        height_ = 0;
        size_ = 1;
        return {leaf, 0};
    }

    std::pair<position, bool> insert_impl(const Key& k, const mapped_type* v)
    {
        if (!root_)
            return {insert_root(k, v), true};
        auto [leaf, s] = descend_lower(k);
        if (s < leaf->count_) {
            if (!less_(k, leaf->keys_[s]))
                return {{leaf, static_cast<std::uint16_t>(s)}, false};
        } else if (leaf->next_) {
            if (!less_(k, leaf->next_->keys_[0]))
                return {{leaf->next_, 0}, false};
        }
        // No comparison from here on.  The arguments may live in the tree
        // itself, so take copies before moving anything.
        const Key key = k;
        mapped_type val{};
        if constexpr (is_map)
            val = *v;
        position p = leaf->count_ < leaf_slots ? place(leaf, s, key, &val) : insert_full(leaf, s, key, &val);
        ++size_;
        return {p, true};
    }

    position append_impl(const Key& k, const mapped_type* v)
    {
        if (!root_)
            return insert_root(k, v);
        const Key key = k;
        mapped_type val{};
        if constexpr (is_map)
            val = *v;
        // At the end of the tail: place() fixes no separator there, and a
        // full tail takes insert_full's append path (a new leaf on the spine).
        leaf_type* leaf = tail_;
        const unsigned s = leaf->count_;
        position p = s < leaf_slots ? place(leaf, s, key, &val) : insert_full(leaf, s, key, &val);
        ++size_;
        return p;
    }

    // Into a leaf with room.
    position place(leaf_type* leaf, unsigned s, const Key& k, const mapped_type* v) noexcept
    {
        move_elems(leaf, s + 1, leaf, s, leaf->count_ - s);
        set_elem(leaf, s, k, v);
        ++leaf->count_;
        // A new last key only comes with an inconsistent order, or in the
        // tail, whose greatest key no separator copies.
        if (s + 1u == leaf->count_ && leaf != tail_)
            fix_separator(leaf);
        return {leaf, static_cast<std::uint16_t>(s)};
    }

    position insert_full(leaf_type* leaf, unsigned s, const Key& k, const mapped_type* v)
    {
        // Appending past the tail or prepending before the head starts a new
        // leaf, so sequential runs leave full nodes behind.
        const bool append = leaf == tail_ && s == leaf_slots;
        const bool prepend = !append && leaf == head_ && s == 0;
        if (!append && !prepend) {
            // Room in a leaf close by on the chain saves a split: each leaf
            // on the way passes one element towards it.  This is what keeps
            // random insertion near 90% full instead of near 70%.
            leaf_type* lp = leaf;
            leaf_type* rp = leaf;
            for (unsigned d = 0; d < spill_reach; ++d) {
                lp = lp ? lp->prev_ : nullptr;
                rp = rp ? rp->next_ : nullptr;
                if (lp && lp->count_ < leaf_slots)
                    return spill_left(leaf, lp, s, k, v);
                if (rp && rp->count_ < leaf_slots)
                    return spill_right(leaf, rp, s, k, v);
            }
        }

        // A new leaf, one new inner node per full ancestor, and a new root if
        // they are all full: allocate all of them before changing anything.
        unsigned need = 0;
        for (inner_node* p = leaf->parent_;; p = p->parent_) {
            if (!p) {
                ++need;
                break;
            }
            if (p->count_ < inner_slots)
                break;
            ++need;
        }
        leaf_type* fresh = new_leaf();
        inner_node* spares = nullptr;  // linked through parent_
        try {
            for (unsigned i = 0; i < need; ++i) {
                inner_node* in = new_inner();
                in->parent_ = spares;
                spares = in;
            }
        } catch (...) {
            while (spares)
                free_inner(std::exchange(spares, spares->parent_));
            free_leaf(fresh);
            throw;
        }

        position result;
        if (append || prepend) {
            fresh->count_ = 1;
            set_elem(fresh, 0, k, v);
            result = {fresh, 0};
            if (append) {
                link_after(leaf, fresh);
                tail_ = fresh;
                add_child(leaf, leaf->keys_[leaf_slots - 1], fresh, true, true, spares);
            } else {
                fresh->prev_ = nullptr;
                fresh->next_ = leaf;
                leaf->prev_ = fresh;
                head_ = fresh;
                add_child(leaf, k, fresh, false, true, spares);
            }
            return result;
        }

        // Split in halves, the left one getting the odd element.
        constexpr unsigned m = (leaf_slots + 2) / 2;
        bool new_last = false;
        if (s < m) {
            move_elems(fresh, 0, leaf, m - 1, leaf_slots - (m - 1));
            move_elems(leaf, s + 1, leaf, s, m - 1 - s);
            set_elem(leaf, s, k, v);
            result = {leaf, static_cast<std::uint16_t>(s)};
        } else {
            move_elems(fresh, 0, leaf, m, s - m);
            set_elem(fresh, s - m, k, v);
            move_elems(fresh, s - m + 1, leaf, s, leaf_slots - s);
            result = {fresh, static_cast<std::uint16_t>(s - m)};
            new_last = s == leaf_slots;
        }
        leaf->count_ = m;
        fresh->count_ = leaf_slots + 1 - m;
        link_after(leaf, fresh);
        if (tail_ == leaf)
            tail_ = fresh;
        add_child(leaf, leaf->keys_[m - 1], fresh, true, false, spares);
        if (new_last && fresh != tail_)
            fix_separator(fresh);
        return result;
    }

    // Moves from's first t elements to the end of to, its left neighbour.
    static void pass_first(leaf_type* from, leaf_type* to, unsigned t) noexcept
    {
        move_elems(to, to->count_, from, 0, t);
        to->count_ = static_cast<std::uint16_t>(to->count_ + t);
        move_elems(from, 0, from, t, from->count_ - t);
        from->count_ = static_cast<std::uint16_t>(from->count_ - t);
        fix_separator(to);
    }

    // Moves from's last t elements to the front of to, its right neighbour.
    static void pass_last(leaf_type* from, leaf_type* to, unsigned t) noexcept
    {
        move_elems(to, t, to, 0, to->count_);
        move_elems(to, 0, from, from->count_ - t, t);
        to->count_ = static_cast<std::uint16_t>(to->count_ + t);
        from->count_ = static_cast<std::uint16_t>(from->count_ - t);
        fix_separator(from);
    }

    // Half the room, so that the next inserts here find room without
    // spilling again.
    static unsigned spill_amount(const leaf_type* target) noexcept { return (leaf_slots - target->count_ + 1u) / 2; }

    // target is left of the full leaf and has room: the least t of the
    // leaf's elements and k travel towards it.
    position spill_left(leaf_type* leaf, leaf_type* target, unsigned s, const Key& k, const mapped_type* v) noexcept
    {
        const unsigned t = spill_amount(target);
        leaf_type* to = target;
        for (; to->next_ != leaf; to = to->next_)
            pass_first(to->next_, to, t);
        if (s >= t) {
            pass_first(leaf, to, t);
            return place(leaf, s - t, k, v);
        }
        // k is among the elements that go.
        const unsigned at = to->count_ + s;
        move_elems(to, to->count_, leaf, 0, s);
        set_elem(to, at, k, v);
        move_elems(to, at + 1, leaf, s, t - 1 - s);
        to->count_ = static_cast<std::uint16_t>(to->count_ + t);
        move_elems(leaf, 0, leaf, t - 1, leaf_slots - (t - 1));
        leaf->count_ = static_cast<std::uint16_t>(leaf_slots - (t - 1));
        fix_separator(to);
        return {to, static_cast<std::uint16_t>(at)};
    }

    // target is right of the full leaf and has room: the greatest t of the
    // leaf's elements and k travel towards it.
    position spill_right(leaf_type* leaf, leaf_type* target, unsigned s, const Key& k, const mapped_type* v) noexcept
    {
        const unsigned t = spill_amount(target);
        leaf_type* to = target;
        for (; to->prev_ != leaf; to = to->prev_)
            pass_last(to->prev_, to, t);
        const unsigned keep = leaf_slots + 1 - t;  // of the leaf_slots + 1
        if (s < keep) {
            pass_last(leaf, to, t);
            return place(leaf, s, k, v);
        }
        // k is among the elements that go.
        const unsigned at = s - keep;
        move_elems(to, t, to, 0, to->count_);
        move_elems(to, 0, leaf, keep, at);
        set_elem(to, at, k, v);
        move_elems(to, at + 1, leaf, s, leaf_slots - s);
        to->count_ = static_cast<std::uint16_t>(to->count_ + t);
        leaf->count_ = static_cast<std::uint16_t>(keep);
        fix_separator(leaf);
        return {to, static_cast<std::uint16_t>(at)};
    }

    // Puts c into x's parent right after x (after) or right before it.  key
    // is the greatest key of whichever of the two comes first.  Full parents
    // split (or, on a spine, get a new sibling holding just c), taking their
    // nodes from spares.
    void add_child(node_base* x, Key key, node_base* c, bool after, bool spine, inner_node*& spares) noexcept
    {
        for (;;) {
            inner_node* p = x->parent_;
            if (!p) {
                p = std::exchange(spares, spares->parent_);
                p->parent_ = nullptr;
                p->count_ = 1;
                p->children_[0] = x;
                x->parent_ = p;
                root_ = p;
                ++height_;
            }
            const unsigned idx = child_index(p, x);
            const unsigned cpos = after ? idx + 1 : idx;
            const unsigned n = p->count_;
            if (n < inner_slots) {
                std::memmove(&p->keys_[idx + 1], &p->keys_[idx], sizeof(Key) * (n - 1 - idx));
                p->keys_[idx] = key;
                std::memmove(&p->children_[cpos + 1], &p->children_[cpos], sizeof(node_base*) * (n - cpos));
                p->children_[cpos] = c;
                c->parent_ = p;
                p->count_ = static_cast<std::uint16_t>(n + 1);
                return;
            }
            inner_node* q = std::exchange(spares, spares->parent_);
            if (spine) {
                // p stays full; the key is still the greatest of p (append)
                // or of q (prepend).
                q->count_ = 1;
                q->children_[0] = c;
                c->parent_ = q;
                x = p;
                c = q;
                continue;
            }
            Key tk[inner_slots];
            node_base* tc[inner_slots + 1];
            std::memcpy(tk, p->keys_, sizeof(Key) * idx);
            tk[idx] = key;
            std::memcpy(tk + idx + 1, p->keys_ + idx, sizeof(Key) * (n - 1 - idx));
            std::memcpy(tc, p->children_, sizeof(node_base*) * cpos);
            tc[cpos] = c;
            std::memcpy(tc + cpos + 1, p->children_ + cpos, sizeof(node_base*) * (n - cpos));
            constexpr unsigned total = inner_slots + 1;
            constexpr unsigned m = (total + 1) / 2;
            std::memcpy(p->keys_, tk, sizeof(Key) * (m - 1));
            std::memcpy(p->children_, tc, sizeof(node_base*) * m);
            p->count_ = m;
            std::memcpy(q->keys_, tk + m, sizeof(Key) * (total - m - 1));
            std::memcpy(q->children_, tc + m, sizeof(node_base*) * (total - m));
            q->count_ = total - m;
            for (unsigned i = 0; i < m; ++i)
                p->children_[i]->parent_ = p;
            for (unsigned i = 0; i < total - m; ++i)
                q->children_[i]->parent_ = q;
            key = tk[m - 1];
            x = p;
            c = q;
            after = true;
        }
    }

    // ---- erase ------------------------------------------------------------

    // n (a leaf if leaf) may be under half full: merge it with a sibling or
    // share a sibling's elements, then go up as merges empty the parents.
    void rebalance(node_base* n, bool leaf) noexcept
    {
        for (;;) {
            if (n == root_) {
                shrink_root();
                return;
            }
            if (n->count_ >= (leaf ? min_leaf : min_inner))
                return;
            inner_node* p = n->parent_;
            if (p->count_ == 1) {
                // An only child (on a spine) has no sibling: mend the parent
                // first, which gives n a sibling or makes it the root.
                rebalance(p, false);
                continue;
            }
            const unsigned idx = child_index(p, n);
            const unsigned li = idx > 0 ? idx - 1 : 0;
            const unsigned both = p->children_[li]->count_ + p->children_[li + 1]->count_;
            if (both > (leaf ? leaf_slots : inner_slots)) {
                if (leaf)
                    share_leaves(p, li);
                else
                    share_inner(p, li);
                return;
            }
            if (leaf)
                merge_leaves(p, li);
            else
                merge_inner(p, li);
            n = p;
            leaf = false;
        }
    }

    void shrink_root() noexcept
    {
        while (height_ > 0 && root_->count_ == 1) {
            inner_node* r = as_inner(root_);
            root_ = r->children_[0];
            root_->parent_ = nullptr;
            free_inner(r);
            --height_;
        }
        if (height_ == 0 && root_->count_ == 0)
            forget_all(as_leaf(root_));
    }

    // Drops separator li and child li + 1.
    static void remove_child(inner_node* p, unsigned li) noexcept
    {
        const unsigned n = p->count_;
        std::memmove(&p->keys_[li], &p->keys_[li + 1], sizeof(Key) * (n - 2 - li));
        std::memmove(&p->children_[li + 1], &p->children_[li + 2], sizeof(node_base*) * (n - 2 - li));
        p->count_ = static_cast<std::uint16_t>(n - 1);
    }

    void merge_leaves(inner_node* p, unsigned li) noexcept
    {
        leaf_type* a = as_leaf(p->children_[li]);
        leaf_type* b = as_leaf(p->children_[li + 1]);
        move_elems(a, a->count_, b, 0, b->count_);
        a->count_ = static_cast<std::uint16_t>(a->count_ + b->count_);
        a->next_ = b->next_;
        if (b->next_)
            b->next_->prev_ = a;
        else
            tail_ = a;
        remove_child(p, li);
        free_leaf(b);
        // b's separator (or the one above, if b was last) now belongs to a
        // and already copies its last key: b is empty only when it was the
        // tail (the one leaf with no separator), a one-element leaf being
        // under half full only on a spine.
    }

    void merge_inner(inner_node* p, unsigned li) noexcept
    {
        inner_node* a = as_inner(p->children_[li]);
        inner_node* b = as_inner(p->children_[li + 1]);
        const unsigned na = a->count_, nb = b->count_;
        a->keys_[na - 1] = p->keys_[li];
        std::memcpy(&a->keys_[na], b->keys_, sizeof(Key) * (nb - 1));
        for (unsigned i = 0; i < nb; ++i) {
            a->children_[na + i] = b->children_[i];
            b->children_[i]->parent_ = a;
        }
        a->count_ = static_cast<std::uint16_t>(na + nb);
        remove_child(p, li);
        free_inner(b);
    }

    void share_leaves(inner_node* p, unsigned li) noexcept
    {
        leaf_type* a = as_leaf(p->children_[li]);
        leaf_type* b = as_leaf(p->children_[li + 1]);
        const unsigned total = a->count_ + b->count_;
        const unsigned na = (total + 1) / 2;
        // Neither is empty (an empty leaf always fits into its sibling), so
        // only the separator between them changes.
        if (a->count_ > na) {
            const unsigned t = a->count_ - na;
            move_elems(b, t, b, 0, b->count_);
            move_elems(b, 0, a, na, t);
            b->count_ = static_cast<std::uint16_t>(b->count_ + t);
            a->count_ = static_cast<std::uint16_t>(na);
        } else {
            const unsigned t = na - a->count_;
            move_elems(a, a->count_, b, 0, t);
            move_elems(b, 0, b, t, b->count_ - t);
            b->count_ = static_cast<std::uint16_t>(b->count_ - t);
            a->count_ = static_cast<std::uint16_t>(na);
        }
        p->keys_[li] = a->keys_[na - 1];
    }

    void share_inner(inner_node* p, unsigned li) noexcept
    {
        inner_node* a = as_inner(p->children_[li]);
        inner_node* b = as_inner(p->children_[li + 1]);
        const unsigned ca = a->count_, cb = b->count_;
        const unsigned na = (ca + cb + 1) / 2;
        if (ca > na) {
            // a's last t children go to the front of b, rotating through p.
            const unsigned t = ca - na;
            std::memmove(&b->keys_[t], b->keys_, sizeof(Key) * (cb - 1));
            std::memcpy(b->keys_, &a->keys_[na], sizeof(Key) * (t - 1));
            b->keys_[t - 1] = p->keys_[li];
            p->keys_[li] = a->keys_[na - 1];
            std::memmove(&b->children_[t], b->children_, sizeof(node_base*) * cb);
            for (unsigned i = 0; i < t; ++i) {
                b->children_[i] = a->children_[na + i];
                b->children_[i]->parent_ = b;
            }
            a->count_ = static_cast<std::uint16_t>(na);
            b->count_ = static_cast<std::uint16_t>(cb + t);
        } else {
            // b's first t children go to the end of a.
            const unsigned t = na - ca;
            a->keys_[ca - 1] = p->keys_[li];
            std::memcpy(&a->keys_[ca], b->keys_, sizeof(Key) * (t - 1));
            p->keys_[li] = b->keys_[t - 1];
            std::memmove(b->keys_, &b->keys_[t], sizeof(Key) * (cb - 1 - t));
            for (unsigned i = 0; i < t; ++i) {
                a->children_[ca + i] = b->children_[i];
                a->children_[ca + i]->parent_ = a;
            }
            std::memmove(b->children_, &b->children_[t], sizeof(node_base*) * (cb - t));
            a->count_ = static_cast<std::uint16_t>(na);
            b->count_ = static_cast<std::uint16_t>(cb - t);
        }
    }

    // ---- checker ----------------------------------------------------------

    struct walk {
        const leaf_type* last = nullptr;
        std::size_t leaves = 0;
        std::size_t elements = 0;
    };

    static bool same_key(const Key& a, const Key& b) noexcept { return std::memcmp(&a, &b, sizeof(Key)) == 0; }

    const char* check_node(const node_base* n, unsigned h, bool left_spine, bool right_spine, walk& w) const
    {
        const bool lenient = n == root_ || left_spine || right_spine;
        if (h == 0) {
            const leaf_type* l = as_leaf(n);
            if (l->count_ == 0)
                return "an empty leaf";
            if (l->count_ > leaf_slots)
                return "a leaf over capacity";
            if (!lenient && l->count_ < min_leaf)
                return "a leaf under half full";
            if (l->prev_ != w.last)
                return "a leaf's prev link differs from the tree order";
            if (w.last ? w.last->next_ != l : head_ != l)
                return "a leaf's next link (or the head) differs from the tree order";
            w.last = l;
            ++w.leaves;
            w.elements += l->count_;
            return nullptr;
        }
        const inner_node* in = as_inner(n);
        const unsigned c = in->count_;
        if (c == 0)
            return "an inner node without children";
        if (c > inner_slots)
            return "an inner node over capacity";
        if (!lenient && c < min_inner)
            return "an inner node under half full";
        for (unsigned i = 0; i < c; ++i) {
            const node_base* child = in->children_[i];
            if (!child)
                return "a null child";
            if (child->parent_ != in)
                return "a child's parent link is wrong";
            if (const char* e = check_node(child, h - 1, left_spine && i == 0, right_spine && i + 1 == c, w))
                return e;
            if (i + 1 < c) {
                const node_base* r = child;
                for (unsigned d = h - 1; d > 0; --d)
                    r = as_inner(r)->children_[as_inner(r)->count_ - 1u];
                const leaf_type* rl = as_leaf(r);
                if (!same_key(in->keys_[i], rl->keys_[rl->count_ - 1u]))
                    return "a separator differs from the last key of its left subtree";
            }
        }
        return nullptr;
    }
};

template <class Key, class Less, class Traits = default_traits<Key, void>, class Alloc = std::allocator<Key>>
using set = tree<Key, void, Less, Traits, Alloc>;

template <class Key, class Mapped, class Less, class Traits = default_traits<Key, Mapped>,
    class Alloc = std::allocator<Key>>
using map = tree<Key, Mapped, Less, Traits, Alloc>;

}  // namespace bptree
