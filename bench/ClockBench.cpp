// The cost of one clock reading for statistics: steady_clock against TickClock.
#include <chrono>

#include <benchmark/benchmark.h>

#include "Quorlen/Core/TickClock.h"

namespace {

void SteadyClockNow(benchmark::State& state) {
    for (auto _ : state) {
        // The reading is otherwise unused; without DoNotOptimize the compiler could drop it and
        // the loop would time nothing.
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    }
}
BENCHMARK(SteadyClockNow);

void TickClockNow(benchmark::State& state) {
    // Set outside the timed loop, so only Now() is measured; the label shows which source the
    // figure belongs to.
    state.SetLabel(Quorlen::Core::TickClock::GetSource() ==
                           Quorlen::Core::TickClock::Source::COUNTER
                       ? "time-stamp counter"
                       : "steady clock");
    for (auto _ : state) {
        benchmark::DoNotOptimize(Quorlen::Core::TickClock::Now());
    }
}
BENCHMARK(TickClockNow);

}  // namespace

// Supplies main, which runs the benchmarks registered above during static initialisation.
BENCHMARK_MAIN();
