/*
 * Packs a measured time and a count into one Property, with the same duration stored twice,
 * through ToFPSeconds and through ToUS.
 */
#include "Quorlen/Core/PerformanceTimer.h"

#include "Quorlen/Utils/TimeUtils.h"

namespace Quorlen::Core {

Property MakeStatistics(const std::string& name, std::chrono::nanoseconds time, uint64_t count) {
    Property statistics(name);
    statistics.SetChild(PerformanceTimer::TIME, Utils::ToFPSeconds(time));
    statistics.SetChild(PerformanceTimer::TIME_US, Utils::ToUS(time));
    statistics.SetChild(PerformanceTimer::COUNT, count);
    return statistics;
}

}  // namespace Quorlen::Core
