// The statistics clock: ticks converted against steady_clock, monotonic across threads, and the
// steady fallback exact.
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Quorlen/Core/TickClock.h"

namespace {

using Quorlen::Core::TickClock;
using Quorlen::Core::TickPoint;
using Quorlen::Core::TickSpan;
using Quorlen::Core::ToNanoseconds;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A tick reading and a steady reading taken back to back; retried while something (a preemption)
// came between them.
struct Pair {
    TickPoint ticks;
    Steady::time_point steady;
};

Pair ReadPair() {
    for (;;) {
        const Steady::time_point before = Steady::now();
        const TickPoint ticks = TickClock::Now();
        const Steady::time_point after = Steady::now();
        if (after - before < 20us) {
            return {ticks, before + (after - before) / 2};
        }
    }
}

void BusyFor(std::chrono::nanoseconds span) {
    const Steady::time_point end = Steady::now() + span;
    while (Steady::now() < end) {
    }
}

// Restores the clock's own choice when a test forced the fallback.
struct Decided {
    ~Decided() { TickClock::UseSteadyClockForTesting(false); }
};

TEST(TickClock, SpansConvertToTheSteadyClockTimeBetweenTheSameReadings) {
    // A span that starts after the calibration's first reading, and one that starts with it.
    const Pair first = ReadPair();
    BusyFor(20ms);
    const Pair middle = ReadPair();
    std::this_thread::sleep_for(30ms);
    const Pair last = ReadPair();
    const struct {
        const Pair& from;
        const Pair& to;
    } spans[] = {{middle, last}, {first, last}, {first, middle}};
    for (const auto& span : spans) {
        const auto steady = span.to.steady - span.from.steady;
        const auto converted = ToNanoseconds(span.to.ticks - span.from.ticks);
        // Each pair is uncertain by its bracket (under 20 us); the ratio by much less.
        EXPECT_NEAR(static_cast<double>(converted.count()), static_cast<double>(steady.count()),
                    2 * 20000.0 + 0.001 * static_cast<double>(steady.count()))
            << "steady " << steady.count() << " ns";
    }
    EXPECT_EQ(ToNanoseconds(TickSpan{}), 0ns);
}

// Ticks read in sequence on one thread never go back. Handed between two threads (which the
// scheduler may place on different processors) they may go back by a little: the counter is read
// without serialisation, so a reading can be taken while the load that received the other
// thread's reading is still in flight (well under a microsecond, measured); counters out of step
// across processors would show as more.
TEST(TickClock, ReadingsInSequenceGoBackAtMostByAnUnorderedRead) {
    TickPoint previous = TickClock::Now();
    for (int i = 0; i < 100000; ++i) {
        const TickPoint now = TickClock::Now();
        ASSERT_GE(now, previous) << "reading " << i;
        previous = now;
    }

    // box[i] holds the reading handed to side i; -1 while it has none.
    std::atomic<int64_t> box[2] = {-1, -1};
    std::atomic<int64_t> worst{0};  // the most a reading went back, in ticks
    constexpr int ROUNDS = 2000;
    // Each side waits for the other's reading, reads after it and hands its own over.
    const auto play = [&](int side) {
        for (int round = 0; round < ROUNDS; ++round) {
            int64_t seen = 0;
            if (side == 1 || round > 0) {
                while ((seen = box[side].exchange(-1, std::memory_order_acq_rel)) < 0) {
                }
            }
            const int64_t now = TickClock::Now().Count();
            for (int64_t back = seen - now, was = worst.load(); back > was;) {
                if (worst.compare_exchange_weak(was, back)) {
                    break;
                }
            }
            box[1 - side].store(now, std::memory_order_release);
        }
    };
    std::thread other(play, 1);
    play(0);
    other.join();
    EXPECT_LE(ToNanoseconds(TickSpan(worst.load())), 20us)
        << "a reading on one thread went back this far behind the one it followed";
}

// The counter is used exactly where the processor calls it invariant (constant and non-stop, as
// the kernel lists it) and the kernel clocks with it.
TEST(TickClock, UsesTheCounterWhereTheKernelTrustsIt) {
#if defined(__x86_64__) && defined(__linux__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string flags;
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("flags", 0) == 0) {
            flags = line + " ";
            break;
        }
    }
    const bool invariant = flags.find(" constant_tsc ") != std::string::npos &&
                           flags.find(" nonstop_tsc ") != std::string::npos;
    std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string name;
    source >> name;
    const bool expected = invariant && name == "tsc";
    EXPECT_EQ(TickClock::GetSource() == TickClock::Source::COUNTER, expected)
        << "flags invariant " << invariant << ", clock source " << name;
#else
    EXPECT_EQ(TickClock::GetSource(), TickClock::Source::STEADY);
#endif
}

TEST(TickClock, TheSteadyFallbackIsTheIdentity) {
    const Decided restore;
    TickClock::UseSteadyClockForTesting(true);
    ASSERT_EQ(TickClock::GetSource(), TickClock::Source::STEADY);
    const auto before = Steady::now().time_since_epoch();
    const TickPoint ticks = TickClock::Now();
    const auto after = Steady::now().time_since_epoch();
    EXPECT_GE(std::chrono::nanoseconds(ticks.Count()), before) << "ticks are steady nanoseconds";
    EXPECT_LE(std::chrono::nanoseconds(ticks.Count()), after);
    std::this_thread::sleep_for(2ms);  // a calibration span that a scaling would show in
    for (const int64_t count :
         {int64_t{0}, int64_t{1}, int64_t{123456789}, int64_t{-5}, int64_t{1} << 62}) {
        EXPECT_EQ(ToNanoseconds(TickSpan(count)), std::chrono::nanoseconds(count)) << count;
    }
}

}  // namespace
