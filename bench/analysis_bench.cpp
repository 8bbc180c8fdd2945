// The per-identifier view's aggregation: 2,000 identifiers on two saturated buses
// (40,000 frames a second), summed up frame by frame, and the view's 100 ms tick taking
// a snapshot of all rows.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include "analysis/id_table.h"

#include "allocation_counter.h"

namespace tarvelo::analysis {
namespace {

constexpr int kIds = 2000;
constexpr int kFramesPerSecond = 40'000;

// One second of traffic: 2,000 identifiers on both channels, 25 µs apart, data
// changing in one byte.
std::vector<trace::TraceFrame> secondOfTraffic(std::int64_t startNs) {
    std::vector<trace::TraceFrame> frames(kFramesPerSecond);
    for (int i = 0; i < kFramesPerSecond; ++i) {
        trace::TraceFrame& f = frames[i];
        const int id = i % kIds;
        f.timeNs = startNs + static_cast<std::int64_t>(i) * 25'000;
        f.id = static_cast<std::uint32_t>(id < 1000 ? 0x100 + id : 0x18000000 + id);
        f.flags = id < 1000 ? 0 : trace::kExtended;
        f.channel = static_cast<std::uint8_t>(id % 2);
        f.length = f.dlc = 8;
        f.data[0] = static_cast<std::uint8_t>(i / kIds);
    }
    return frames;
}

void BM_PerIdAggregation(benchmark::State& state) {
    IdTable table;
    std::vector<IdRow> rows;
    std::int64_t t = 1'765'533'600'000'000'000;
    // Every identifier known before the measurement.
    for (const trace::TraceFrame& f : secondOfTraffic(t)) {
        table.add(f);
    }
    table.snapshot(t, rows);
    std::uint64_t frames = 0;
    double addSeconds = 0;
    double tickSeconds = 0;
    std::uint64_t ticks = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        t += 1'000'000'000;
        const std::vector<trace::TraceFrame> second = secondOfTraffic(t);
        state.ResumeTiming();
        const std::uint64_t allocationsBefore = g_allocations.load();
        // Ten ticks a second, each taking a tenth of the frames, then a snapshot.
        for (int tick = 0; tick < 10; ++tick) {
            const auto a = std::chrono::steady_clock::now();
            for (int i = tick * kFramesPerSecond / 10; i < (tick + 1) * kFramesPerSecond / 10;
                 ++i) {
                table.add(second[static_cast<std::size_t>(i)]);
            }
            const auto b = std::chrono::steady_clock::now();
            table.snapshot(t + (tick + 1) * 100'000'000, rows);
            const auto c = std::chrono::steady_clock::now();
            addSeconds += std::chrono::duration<double>(b - a).count();
            tickSeconds += std::chrono::duration<double>(c - b).count();
            ++ticks;
        }
        allocations += g_allocations.load() - allocationsBefore;
        frames += kFramesPerSecond;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    // The share of one core that 40,000 frames a second cost, with ten snapshots.
    state.counters["cpu_percent_of_core_at_40k"] =
        100.0 * (addSeconds + tickSeconds) / (static_cast<double>(frames) / kFramesPerSecond);
    state.counters["tick_ms_2000_ids"] = 1000.0 * tickSeconds / static_cast<double>(ticks);
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(frames);
}
BENCHMARK(BM_PerIdAggregation)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace tarvelo::analysis
