// Conversions of measured durations for statistics and logs.
#pragma once

#include <chrono>
#include <cstdint>

namespace Quorlen::Utils {

// Seconds as a floating-point value.
inline double ToFPSeconds(std::chrono::nanoseconds time) {
    return std::chrono::duration<double>(time).count();
}

// Whole microseconds, truncated toward zero.
inline int64_t ToUS(std::chrono::nanoseconds time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time).count();
}

}  // namespace Quorlen::Utils
