// Timing of work for statistics: a scoped timer that adds the time of its scope to a total, the
// keys of statistics property trees, and MakeStatistics, which builds one stream's node.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "Quorlen/Core/Property.h"

namespace Quorlen::Core {

class PerformanceTimer {
  public:
    // Keys of the children of a statistics node.
    static inline const std::string IMPL_NAME{"ImplName"};  // string: implementation name
    static inline const std::string CODEC{"Codec"};         // string: codec id
    static inline const std::string TIME{"Time"};           // double: seconds of work
    static inline const std::string TIME_US{"TimeUs"};      // int64: microseconds of work
    static inline const std::string COUNT{"Count"};         // int64: items handed out

    // Adds the steady-clock time from construction to destruction to `total`. Not thread safe:
    // `total` must not be touched by another thread meanwhile.
    explicit PerformanceTimer(std::chrono::nanoseconds& total)
        : m_total(total), m_start(std::chrono::steady_clock::now()) {}
    PerformanceTimer(const PerformanceTimer&) = delete;
    PerformanceTimer& operator=(const PerformanceTimer&) = delete;
    ~PerformanceTimer() { m_total += std::chrono::steady_clock::now() - m_start; }

  private:
    std::chrono::nanoseconds& m_total;
    std::chrono::steady_clock::time_point m_start;
};

// A node named `name` with children TIME (seconds), TIME_US and COUNT, in that order. A count
// beyond the int64 range is clamped to its maximum.
Property MakeStatistics(const std::string& name, std::chrono::nanoseconds time, uint64_t count);

}  // namespace Quorlen::Core
