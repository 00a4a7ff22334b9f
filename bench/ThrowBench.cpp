// The cost of a rejected input: a project exception thrown with its call stack and caught, from
// a few frames deep, as the decoders' checks throw.
#include <benchmark/benchmark.h>

#include "Quorlen/Exception.h"
#include "Quorlen/Throw.h"

namespace {

void Reject(int depth);
// Called through a pointer the compiler cannot see through, so that each level is a real frame.
void (*volatile g_reject)(int) = Reject;

[[gnu::noinline]] void Reject(int depth) {
    if (depth == 0) {
        Quorlen::ThrowWithInfo<Quorlen::Exception>(BOOST_CURRENT_LOCATION, "rejected input");
    }
    g_reject(depth - 1);
    benchmark::ClobberMemory();
}

void BM_ThrowWithCallStack(benchmark::State& state) {
    for (auto _ : state) {
        try {
            Reject(static_cast<int>(state.range(0)));
        } catch (const Quorlen::Exception& e) {
            benchmark::DoNotOptimize(e.what());
        }
    }
}
BENCHMARK(BM_ThrowWithCallStack)->Arg(2)->Arg(16);

void BM_CallStackText(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Quorlen::GetCallStack());
    }
}
BENCHMARK(BM_CallStackText);

}  // namespace

BENCHMARK_MAIN();
