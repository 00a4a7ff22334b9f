// A cheap clock for statistics: TickClock::Now() reads raw ticks, spans of ticks are added up as
// TickSpan, and ToNanoseconds converts a total when the statistics are read.
//
// On x86-64 Linux with GCC or Clang the ticks are the processor's time-stamp counter when the
// processor says the counter is invariant and the kernel's clock source is "tsc" (the kernel
// trusts the counter across processors only then); a reading is then one predictable branch and
// `rdtsc`, where steady_clock::now() costs a vDSO call about three times as long. Elsewhere, and
// whenever that test fails, ticks are steady_clock nanoseconds and the conversion is the identity.
// The choice is made once per process, at the first reading.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>

#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__))
#include <x86intrin.h>
#define QUORLEN_TICK_CLOCK_COUNTER 1
#else
#define QUORLEN_TICK_CLOCK_COUNTER 0
#endif

namespace Quorlen::Core {

// A number of ticks of TickClock: a span between two readings, or a total of spans. Not a time
// until converted by ToNanoseconds.
class TickSpan {
  public:
    constexpr TickSpan() = default;
    constexpr explicit TickSpan(int64_t ticks) : m_ticks(ticks) {}
    constexpr int64_t Count() const { return m_ticks; }
    constexpr TickSpan& operator+=(TickSpan other) {
        m_ticks += other.m_ticks;
        return *this;
    }
    friend constexpr TickSpan operator+(TickSpan a, TickSpan b) {
        return TickSpan(a.m_ticks + b.m_ticks);
    }
    friend constexpr TickSpan operator-(TickSpan a, TickSpan b) {
        return TickSpan(a.m_ticks - b.m_ticks);
    }
    friend constexpr auto operator<=>(TickSpan, TickSpan) = default;

  private:
    int64_t m_ticks = 0;
};

// One reading of TickClock.
class TickPoint {
  public:
    constexpr TickPoint() = default;
    constexpr explicit TickPoint(int64_t ticks) : m_ticks(ticks) {}
    constexpr int64_t Count() const { return m_ticks; }
    friend constexpr TickSpan operator-(TickPoint a, TickPoint b) {
        return TickSpan(a.m_ticks - b.m_ticks);
    }
    friend constexpr auto operator<=>(TickPoint, TickPoint) = default;

  private:
    int64_t m_ticks = 0;
};

class TickClock {
  public:
    // What the ticks are. UNDECIDED only before the first reading.
    enum class Source : int { UNDECIDED = 0, STEADY = 1, COUNTER = 2 };

    // The current tick count. Never goes back on one thread; the counter is only chosen where
    // the kernel keeps it in step across processors. It is read without serialisation (enough for
    // statistics): a reading may be taken while loads before it are still in flight, so one taken
    // after seeing another thread's reading can be earlier than it by well under a microsecond.
    // Thread safe.
    static TickPoint Now() {
#if QUORLEN_TICK_CLOCK_COUNTER
        if (s_source.load(std::memory_order_relaxed) == Source::COUNTER) [[likely]] {
            return TickPoint(static_cast<int64_t>(__rdtsc()));
        }
#endif
        return SlowNow();
    }

    // The source in use, deciding it if nothing has read the clock yet.
    static Source GetSource();

    // Forces ticks to be steady_clock nanoseconds (true) or decides the source afresh (false),
    // and takes a new calibration reading. For tests only: spans open across the call, and
    // totals kept from before it, mix units.
    static void UseSteadyClockForTesting(bool steady);

  private:
    static TickPoint SlowNow();

    // Constant-initialised, so that a reading from another static initialiser finds it ready.
    static std::atomic<Source> s_source;
};

// `span` in nanoseconds: the identity when ticks are steady_clock nanoseconds, else scaled by the
// ratio of steady_clock time to ticks elapsed between the process's first reading of TickClock and
// now. Rounded to the nearest nanosecond. Thread safe.
std::chrono::nanoseconds ToNanoseconds(TickSpan span);

}  // namespace Quorlen::Core
