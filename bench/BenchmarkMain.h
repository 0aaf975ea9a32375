// A benchmark program's main that gives every benchmark a default minimum time, which
// --benchmark_min_time on the command line overrides (a fixed MinTime on a benchmark would win
// over the command line):
//     ORVA_BENCHMARK_MAIN_WITH_MIN_TIME("3")
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace benchsupport {

inline int RunWithDefaultMinTime(int argc, char** argv, const char* seconds) {
    // The default goes first: the flags parser takes the last value given.
    std::string flag = std::string("--benchmark_min_time=") + seconds;
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, flag.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchsupport

#define ORVA_BENCHMARK_MAIN_WITH_MIN_TIME(seconds) \
    int main(int argc, char** argv) { return benchsupport::RunWithDefaultMinTime(argc, argv, seconds); }
