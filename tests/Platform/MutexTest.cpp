// The decoder transforms' mutex under contention, and a sample's time and duration, which are
// read and set without a lock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Extensions.h"
#include "Transforms/Mutex.h"

using Microsoft::WRL::ComPtr;

namespace {

TEST(Mutex, ExcludesEveryOtherThreadAndWakesTheWaiters) {
    // Far more threads than the lock's fast path can serve at once, so that most calls wait and
    // every unlock must wake someone: a lost increment is a broken exclusion, a hang a lost wake.
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    Platform::Transforms::Detail::Mutex mutex;
    long counter = 0;  // guarded by mutex only
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard lock(mutex);
                counter = counter + 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}

TEST(SampleTiming, ReadWhileAnotherThreadSetsIt) {
    // One writer sets rising times and durations; the reader sees none until the first, and
    // from then on only values the writer set, never going back.
    constexpr LONGLONG kLast = 200000;
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (LONGLONG value = 10; value <= kLast; value += 10) {
            sample->SetSampleTime(value);
            sample->SetSampleDuration(value + 1);
        }
        done = true;
    });
    LONGLONG lastTime = 0;
    LONGLONG lastDuration = 0;
    int faults = 0;
    for (bool finished = false; !finished;) {
        finished = done.load();
        LONGLONG time = -1;
        const HRESULT hrTime = sample->GetSampleTime(&time);
        if (hrTime == S_OK) {
            faults += (time % 10 != 0 || time < lastTime || time > kLast) ? 1 : 0;
            lastTime = time;
        } else {
            faults += (hrTime != MF_E_NO_SAMPLE_TIMESTAMP || lastTime != 0) ? 1 : 0;
        }
        LONGLONG duration = -1;
        const HRESULT hrDuration = sample->GetSampleDuration(&duration);
        if (hrDuration == S_OK) {
            faults += (duration % 10 != 1 || duration < lastDuration) ? 1 : 0;
            lastDuration = duration;
        } else {
            faults += (hrDuration != MF_E_NO_SAMPLE_DURATION || lastDuration != 0) ? 1 : 0;
        }
    }
    writer.join();
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(lastTime, kLast);  // read once more after the writer finished
    EXPECT_EQ(lastDuration, kLast + 1);
}

}  // namespace
