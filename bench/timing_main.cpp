// The main of the timing benchmarks: Google Benchmark's, and --realtime=on|off (on
// unless given) for whether the worker and the floors ask for real-time scheduling.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "timing_load.h"

int main(int argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--realtime=off") == 0) {
            tarvelo::bench::realtimeWanted() = false;
        } else if (std::strcmp(argv[i], "--realtime=on") == 0) {
            tarvelo::bench::realtimeWanted() = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
