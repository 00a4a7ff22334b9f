#include "Quorlen/Core/TickClock.h"

#include <cmath>
#include <fstream>
#include <mutex>
#include <string>

#if QUORLEN_TICK_CLOCK_COUNTER
#include <cpuid.h>
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#endif
#endif

namespace Quorlen::Core {

namespace {

using Source = TickClock::Source;

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A tick count and the steady_clock time read at (nearly) the same instant.
struct Pair {
    int64_t ticks = 0;
    int64_t nanoseconds = 0;
};

#if QUORLEN_TICK_CLOCK_COUNTER
int64_t ReadCounter() {
    return static_cast<int64_t>(__rdtsc());
}

bool CounterIsInvariant() {
#ifdef CPU_FEATURE_PRESENT
    // The C library keeps the feature leaves it read at the process start. A cpuid of our own
    // would cost far more in a virtual machine, which traps every one (about 13 us here).
    return CPU_FEATURE_PRESENT(INVARIANT_TSC);
#else
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000007u ||
        __get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (edx & (1u << 8)) != 0;
#endif
}

// The kernel keeps the counters of all processors in step only when it uses them as its clock.
bool KernelClocksWithCounter() {
    std::ifstream file("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string name;
    return static_cast<bool>(file >> name) && name == "tsc";
}
#endif

Source Detect() {
#if QUORLEN_TICK_CLOCK_COUNTER
    if (CounterIsInvariant() && KernelClocksWithCounter()) {
        return Source::COUNTER;
    }
#endif
    return Source::STEADY;
}

Pair ReadPair(Source source) {
#if QUORLEN_TICK_CLOCK_COUNTER
    if (source == Source::COUNTER) {
        // The counter read on both sides of the steady reading, and the middle taken: the pair's
        // error is then about half a counter reading, not a whole steady one.
        const int64_t before = ReadCounter();
        const int64_t nanoseconds = SteadyNanoseconds();
        const int64_t after = ReadCounter();
        return {before + (after - before) / 2, nanoseconds};
    }
#endif
    (void)source;
    const int64_t nanoseconds = SteadyNanoseconds();
    return {nanoseconds, nanoseconds};
}

// Guards the decision and g_first.
std::mutex g_mutex;
// Taken before the source is published, so that every later reading is after it.
Pair g_first;

}  // namespace

std::atomic<TickClock::Source> TickClock::s_source{Source::UNDECIDED};

TickClock::Source TickClock::GetSource() {
    const Source source = s_source.load(std::memory_order_acquire);
    if (source != Source::UNDECIDED) {
        return source;
    }
    const std::lock_guard lock(g_mutex);
    if (s_source.load(std::memory_order_relaxed) == Source::UNDECIDED) {
        const Source detected = Detect();
        g_first = ReadPair(detected);
        s_source.store(detected, std::memory_order_release);
    }
    return s_source.load(std::memory_order_relaxed);
}

void TickClock::UseSteadyClockForTesting(bool steady) {
    const std::lock_guard lock(g_mutex);
    const Source source = steady ? Source::STEADY : Detect();
    g_first = ReadPair(source);
    s_source.store(source, std::memory_order_release);
}

TickPoint TickClock::SlowNow() {
#if QUORLEN_TICK_CLOCK_COUNTER
    if (GetSource() == Source::COUNTER) {
        return TickPoint(ReadCounter());
    }
#else
    GetSource();
#endif
    return TickPoint(SteadyNanoseconds());
}

std::chrono::nanoseconds ToNanoseconds(TickSpan span) {
    const Source source = TickClock::GetSource();
    if (source != Source::COUNTER) {
        return std::chrono::nanoseconds(span.Count());
    }
    Pair first;
    {
        const std::lock_guard lock(g_mutex);
        first = g_first;
    }
    const Pair now = ReadPair(source);
    const int64_t ticks = now.ticks - first.ticks;
    const int64_t nanoseconds = now.nanoseconds - first.nanoseconds;
    if (ticks <= 0 || nanoseconds <= 0) {
        // No time measurable since the first reading: nothing measured can be longer.
        return std::chrono::nanoseconds(0);
    }
    const double scaled =
        std::round(static_cast<double>(span.Count()) *
                   (static_cast<double>(nanoseconds) / static_cast<double>(ticks)));
    // 2^63 as a double; anything at or beyond it saturates.
    constexpr double LIMIT = 9223372036854775808.0;
    if (scaled >= LIMIT) {
        return std::chrono::nanoseconds::max();
    }
    if (scaled <= -LIMIT) {
        return std::chrono::nanoseconds::min();
    }
    return std::chrono::nanoseconds(static_cast<int64_t>(scaled));
}

}  // namespace Quorlen::Core
