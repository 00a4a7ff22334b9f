// The lap timer: spans between consecutive readings, one total each.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Quorlen/Core/PerformanceTimer.h"

namespace {

using Quorlen::Core::LapTimer;
using Quorlen::Core::TickSpan;
using Quorlen::Core::ToNanoseconds;

TEST(LapTimer, TheLapsOfARunAddUpToItsElapsedTimeAndALapOutsideARunAddsNothing) {
    LapTimer timer;
    TickSpan first;
    TickSpan second;
    timer.Lap(first);
    EXPECT_EQ(first, TickSpan{}) << "no run yet: the time since construction is no lap";

    timer.Start();
    timer.Lap(first);
    timer.Skip();
    timer.Lap(second);
    timer.Lap(first);
    timer.Stop();
    EXPECT_GE(first, TickSpan{});
    EXPECT_GE(second, TickSpan{});
    EXPECT_LE(first + second, timer.Elapsed()) << "the skipped span goes to neither";

    // After Stop, the time until the next reading belongs to no run.
    const TickSpan before = first;
    timer.Lap(first);
    EXPECT_EQ(first, before);
    const TickSpan secondBefore = second;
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
    EXPECT_GE(ToNanoseconds(timer.Elapsed()), std::chrono::milliseconds(2));
    EXPECT_LE(ToNanoseconds(timer.Elapsed()), after - before);
    // Ended: the next lap begins a new run and adds nothing.
    TickSpan total;
    timer.Lap(total);
    EXPECT_EQ(total, TickSpan{});
}

}  // namespace
