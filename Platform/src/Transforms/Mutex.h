// The lock of a decoder transform, taken by every IMFTransform call (three a block for audio):
// an uncontended lock and unlock are one atomic instruction each, inline, where std::mutex costs
// a call into the C library each way (about fifty instructions a pair). A call may hold it for
// a whole decode, so a waiter sleeps in the kernel rather than spins. Not recursive.
#pragma once

#include <atomic>

namespace Platform::Transforms::Detail {

class Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() noexcept {
        int expected = kFree;
        if (!m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
            LockContended();
        }
    }
    void unlock() noexcept {
        if (m_state.exchange(kFree, std::memory_order_release) == kHeldWithWaiters) {
            WakeWaiter();
        }
    }

  private:
    static constexpr int kFree = 0;
    static constexpr int kHeld = 1;
    static constexpr int kHeldWithWaiters = 2;

    // Whoever takes the lock here marks it as waited for, as it cannot know whether others
    // still wait: the unlock after it then wakes one more thread than needed at worst.
    // Both out of line and cold: inline, the wait and the wake took several lines of code in
    // every function that holds the lock.
    [[gnu::cold, gnu::noinline]] void WakeWaiter() noexcept { m_state.notify_one(); }
    [[gnu::cold, gnu::noinline]] void LockContended() noexcept {
        while (m_state.exchange(kHeldWithWaiters, std::memory_order_acquire) != kFree) {
            m_state.wait(kHeldWithWaiters, std::memory_order_relaxed);
        }
    }

    std::atomic<int> m_state{kFree};
};

}  // namespace Platform::Transforms::Detail
