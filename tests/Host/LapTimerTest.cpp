// The lap timer: spans between consecutive readings, one total each.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Quorlen/Core/PerformanceTimer.h"

namespace {

using Quorlen::Core::LapTimer;
using std::chrono::nanoseconds;

TEST(LapTimer, TheLapsOfARunAddUpToItsElapsedTimeAndALapOutsideARunAddsNothing) {
    LapTimer timer;
    nanoseconds first{0};
    nanoseconds second{0};
    timer.Lap(first);
    EXPECT_EQ(first, nanoseconds{0}) << "no run yet: the time since construction is no lap";

    timer.Start();
    timer.Lap(first);
    timer.Skip();
    timer.Lap(second);
    timer.Lap(first);
    timer.Stop();
    EXPECT_GE(first, nanoseconds{0});
    EXPECT_GE(second, nanoseconds{0});
    EXPECT_LE(first + second, timer.Elapsed()) << "the skipped span goes to neither";

    // After Stop, the time until the next reading belongs to no run.
    const nanoseconds before = first;
    timer.Lap(first);
    EXPECT_EQ(first, before);
    const nanoseconds secondBefore = second;
    timer.Lap(second);
    EXPECT_EQ(second - secondBefore, timer.Elapsed()) << "the new run holds one lap";
}

TEST(LapTimer, FinishEndsTheRunWithAReadingSoThatElapsedSpansTheWholeRun) {
    LapTimer timer;
    const auto before = std::chrono::steady_clock::now();
    timer.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    timer.Finish();
    const auto after = std::chrono::steady_clock::now();
    EXPECT_GE(timer.Elapsed(), std::chrono::milliseconds(2));
    EXPECT_LE(timer.Elapsed(), after - before);
    // Ended: the next lap begins a new run and adds nothing.
    nanoseconds total{0};
    timer.Lap(total);
    EXPECT_EQ(total, nanoseconds{0});
}

}  // namespace
