// Timing of work for statistics: a scoped timer that adds the time of its scope to a total, a lap
// timer for consecutive spans, the
// keys of statistics property trees, and MakeStatistics, which builds one stream's node. The
// timers read TickClock and keep totals in ticks; convert them with ToNanoseconds when the
// statistics are read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "Quorlen/Core/Property.h"
#include "Quorlen/Core/TickClock.h"

namespace Quorlen::Core {

class PerformanceTimer {
  public:
    // Keys of the children of a statistics node.
    static inline const std::string IMPL_NAME{"ImplName"};  // string: implementation name
    static inline const std::string CODEC{"Codec"};         // string: codec id
    static inline const std::string TIME{"Time"};           // double: seconds of work
    static inline const std::string TIME_US{"TimeUs"};      // int64: microseconds of work
    static inline const std::string COUNT{"Count"};         // int64: items handed out

    // Adds the ticks from construction to destruction to `total`. Not thread safe: `total` must
    // not be touched by another thread meanwhile.
    explicit PerformanceTimer(TickSpan& total) : m_total(total), m_start(TickClock::Now()) {}
    PerformanceTimer(const PerformanceTimer&) = delete;
    PerformanceTimer& operator=(const PerformanceTimer&) = delete;
    ~PerformanceTimer() { m_total += TickClock::Now() - m_start; }

  private:
    TickSpan& m_total;
    TickPoint m_start;
};

// Times consecutive spans of one piece of work with one clock reading per boundary between them,
// where a PerformanceTimer per span reads the clock twice: Start reads it, each Lap or Skip reads
// it once more. For work done per small item (an audio block), where the readings would show.
// Not thread safe.
class LapTimer {
  public:
    using Clock = TickClock;

    // Begins a run at now.
    void Start() {
        m_start = m_last = Clock::Now();
        m_running = true;
    }
    // Adds the time since the previous reading of this run to `total`. Outside a run it begins
    // one instead and adds nothing.
    void Lap(TickSpan& total) {
        const TickPoint now = Clock::Now();
        if (m_running) {
            total += now - m_last;
        } else {
            m_start = now;
            m_running = true;
        }
        m_last = now;
    }
    // The time since the previous reading goes to no total.
    void Skip() {
        m_last = Clock::Now();
        if (!m_running) {
            m_start = m_last;
            m_running = true;
        }
    }
    // Ends the run (reading nothing): the next Lap begins a new one.
    void Stop() { m_running = false; }
    // Ends the run with one more reading, which goes to no total: Elapsed() then spans the whole
    // run, for work timed as a whole with two readings and no laps.
    void Finish() {
        Skip();
        Stop();
    }
    // From the run's start to its last reading.
    TickSpan Elapsed() const { return m_last - m_start; }

  private:
    TickPoint m_start;
    TickPoint m_last;
    bool m_running = false;
};

// A node named `name` with children TIME (seconds), TIME_US and COUNT, in that order. A count
// beyond the int64 range is clamped to its maximum.
Property MakeStatistics(const std::string& name, std::chrono::nanoseconds time, uint64_t count);

}  // namespace Quorlen::Core
