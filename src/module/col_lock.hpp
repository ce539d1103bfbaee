// The lock word of a container.  It is acquired only with the thread state
// attached and waited for only with it detached, so a thread never owns a
// container while it re-attaches (at shutdown re-attaching can block forever).
#pragma once
#include <atomic>
#include <cstdint>

class ColLock {
public:
    bool try_lock() noexcept
    {
        std::uint32_t expected = 0;
        return word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }

    // Takes the lock when free, marking that others may wait.
    bool try_lock_contended() noexcept
    {
        std::uint32_t expected = 0;
        return word_.compare_exchange_strong(expected, 2, std::memory_order_acquire, std::memory_order_relaxed);
    }

    // Blocks until the lock looks free, without taking it.
    void wait_free() noexcept
    {
        for (;;) {
            std::uint32_t w = word_.load(std::memory_order_relaxed);
            if (w == 0)
                return;
            if (w == 1 && !word_.compare_exchange_weak(w, 2, std::memory_order_relaxed))
                continue;
            word_.wait(2, std::memory_order_relaxed);
        }
    }

    // Nobody holds the lock (a relaxed look).
    bool is_free() const noexcept { return word_.load(std::memory_order_relaxed) == 0; }

    void unlock() noexcept
    {
        if (word_.exchange(0, std::memory_order_release) == 2)
            word_.notify_all();
    }

private:
    // 0 free, 1 held, 2 held and perhaps waited for.
    std::atomic<std::uint32_t> word_{0};
};
