// What timing an operation costs: the collector times two nested operations per entry, so each
// sample is two clock reads and one TimeCounter::Add on the collector thread.
#include "common/utils/PerfCounter.h"

#include <benchmark/benchmark.h>

namespace {

void BM_SteadyNow(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(SteadyNowNs());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SteadyNow);

void BM_TimeCounterAdd(benchmark::State& state) {
    TimeCounter counter("bench add", 1);
    int64_t duration = 0;
    for (auto _ : state) counter.Add(++duration & 1023);
    benchmark::DoNotOptimize(counter.GetTotalStats());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimeCounterAdd);

// Two nested timers around nothing, as for each assembled entry.
void BM_NestedScopedTimers(benchmark::State& state) {
    static TimeCounter outer("bench outer", 1);
    static TimeCounter inner("bench inner", 1);
    for (auto _ : state) {
        ScopedTimer outerTimer(outer);
        ScopedTimer innerTimer(inner);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NestedScopedTimers);

}  // namespace
