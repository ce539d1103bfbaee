// The code sort: the order of std::sort, both directions, every width, and
// no allocation once the thread has sorted before.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "vector/vector_sort.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define VYX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYX_TEST_ASAN 1
#endif
#endif

namespace {
std::atomic<long> mallocs{0};
}

#if VYX_TEST_ASAN
#include <sanitizer/allocator_interface.h>

// Under AddressSanitizer the runtime owns malloc and free: a replacement
// malloc would hand out libc blocks that the runtime's free rejects, and the
// loader's dlsym already does that while the runtime starts, before it can
// even report it.  The runtime's own hook sees every allocation instead.
namespace {
void count_malloc(const volatile void*, std::size_t) { mallocs.fetch_add(1, std::memory_order_relaxed); }
void ignore_free(const volatile void*) {}
[[maybe_unused]] const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(count_malloc, ignore_free);
}  // namespace
#else
extern "C" void* __libc_malloc(std::size_t);

// Every allocation of the process, the sorting library's included, comes
// through here.
extern "C" void* malloc(std::size_t n)
{
    mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
#endif

namespace {

template <class K>
void check_width()
{
    std::mt19937_64 rng(42);
    // The first sort of a thread seeds its random state.
    K warm[64] = {};
    vec_sort_codes(warm, 64, false);
    long seen = mallocs.load();
    std::vector<K> probe(100);
    ASSERT_GT(mallocs.load(), seen) << "the allocation counter sees nothing";
    for (std::size_t n : {0u, 1u, 2u, 7u, 100u, 4097u, 200000u}) {
        std::vector<K> keys(n);
        for (auto& k : keys)
            k = static_cast<K>(rng() % (n < 100 ? 5 : ~0ull));  // duplicates too
        for (bool reverse : {false, true}) {
            std::vector<K> want = keys;
            if (reverse)
                std::sort(want.begin(), want.end(), std::greater<K>());
            else
                std::sort(want.begin(), want.end());
            std::vector<K> got = keys;
            long before = mallocs.load();
            vec_sort_codes(got.data(), got.size(), reverse);
            EXPECT_EQ(mallocs.load(), before) << "allocated while sorting " << n << " keys";
            EXPECT_EQ(got, want);
        }
    }
}

TEST(CodeSort, Width64) { check_width<std::uint64_t>(); }
TEST(CodeSort, Width32) { check_width<std::uint32_t>(); }
TEST(CodeSort, Width16) { check_width<std::uint16_t>(); }

}  // namespace
