// Writing and reading trace files: frames per second of each writer and reader, on one
// core, through the same file API the recorder and tarvelo-trace use. The peers'
// figures on the same frames come from bench/trace_peers.sh.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "trace/trace_file.h"

namespace tarvelo::trace {
namespace {

// A busy two-channel bus: standard and extended identifiers, 0-8 bytes, 1 ms apart
// on average, starting at 2026-12-31 23:00 UTC.
std::vector<TraceFrame> busFrames(std::size_t count) {
    std::vector<TraceFrame> frames(count);
    for (std::size_t i = 0; i < count; ++i) {
        TraceFrame& f = frames[i];
        f.timeNs = 1798758000'000000000 + static_cast<std::int64_t>(i) * 997'123;
        f.channel = static_cast<std::uint8_t>(i & 1);
        f.flags = (i % 3 == 0) ? kExtended : 0;
        f.id = (f.flags & kExtended) ? static_cast<std::uint32_t>(0x18FEF100 + i % 64)
                                     : static_cast<std::uint32_t>(0x100 + i % 512);
        f.length = f.dlc = static_cast<std::uint8_t>(i % 9 == 8 ? 2 : 8);
        for (int b = 0; b < 8; ++b) {
            f.data[b] = static_cast<std::uint8_t>(i * 31 + b);
        }
    }
    return frames;
}

std::string scratch(const char* name) {
    return (std::filesystem::temp_directory_path() /
            ("tarvelo-bench-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

void writeBench(benchmark::State& state, TraceFormat format, const char* suffix) {
    const std::vector<TraceFrame> frames = busFrames(100'000);
    const std::string path = scratch(suffix);
    for (auto _ : state) {
        std::string error;
        auto writer = createTraceWriter(path, format, error);
        if (!writer) {
            state.SkipWithError(error.c_str());
            return;
        }
        writer->write(frames.data(), frames.size());
        writer->finish();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove(path);
}

void readBench(benchmark::State& state, TraceFormat format, const char* suffix) {
    constexpr std::size_t kFrames = 1'000'000;
    const std::string path = scratch(suffix);
    {
        const std::vector<TraceFrame> frames = busFrames(kFrames);
        std::string error;
        auto writer = createTraceWriter(path, format, error);
        writer->write(frames.data(), frames.size());
        writer->finish();
    }
    std::uint64_t read = 0;
    for (auto _ : state) {
        const ReadSummary s = readTraceFile(path, format, [&](const TraceFrame&) { ++read; });
        benchmark::DoNotOptimize(s.frames);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(read));
    std::filesystem::remove(path);
}

void BM_WriteCandump(benchmark::State& state) {
    writeBench(state, TraceFormat::Candump, "w.log");
}
void BM_WriteAsc(benchmark::State& state) {
    writeBench(state, TraceFormat::Asc, "w.asc");
}
void BM_WriteBlf(benchmark::State& state) {
    writeBench(state, TraceFormat::Blf, "w.blf");
}
void BM_WriteTrc(benchmark::State& state) {
    writeBench(state, TraceFormat::Trc, "w.trc");
}
void BM_WriteCsv(benchmark::State& state) {
    writeBench(state, TraceFormat::Csv, "w.csv");
}
void BM_ReadCandump(benchmark::State& state) {
    readBench(state, TraceFormat::Candump, "r.log");
}
void BM_ReadAsc(benchmark::State& state) {
    readBench(state, TraceFormat::Asc, "r.asc");
}
BENCHMARK(BM_WriteCandump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAsc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBlf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCandump)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAsc)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tarvelo::trace
