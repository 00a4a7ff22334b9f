// The lock of a stream's API calls: recursive on one thread, exclusive between threads, and a
// thread that waits for it goes on once the holder lets it go.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Proc/StreamTemplates/StreamBaseImpl.h"

namespace {

using Quorlen::Proc::StreamApiMutex;

TEST(StreamApiMutex, TheHolderTakesItAgainAndOthersWaitUntilItsLastRelease) {
    StreamApiMutex mutex;
    std::atomic<bool> taken{false};
    mutex.lock();
    mutex.lock();  // a Read that reads more than once, say
    std::thread other([&] {
        std::lock_guard lock(mutex);
        taken = true;
    });
    mutex.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken.load()) << "taken while the holder still held it once";
    mutex.unlock();
    other.join();
    EXPECT_TRUE(taken.load());
}

TEST(StreamApiMutex, ThreadsThatTakeItInTurnNeverOverlap) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    StreamApiMutex mutex;
    int inside = 0;
    long long total = 0;  // changed under the lock only
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                std::lock_guard outer(mutex);
                std::lock_guard inner(mutex);
                if (++inside != 1) {
                    ++overlaps;
                }
                ++total;
                --inside;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(total, static_cast<long long>(kThreads) * kRounds);
}

}  // namespace
