// Writing and reading trace files: frames per second of each writer and reader, on one
// core, through the same file API the recorder and tarvelo-trace use. The peers'
// figures on the same frames come from bench/trace_peers.sh.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <sys/prctl.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/bus/bus_worker.h"
#include "core/bus/shared_state.h"
#include "core/record/replay.h"
#include "stamping_sim.h"
#include "support/shared_state_reset.h"
#include "timing_load.h"
#include "trace/frame_filter.h"
#include "trace/trace_file.h"
#include "trace/trace_index.h"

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
// A trace file of about TARVELO_BENCH_INDEX_MB megabytes (1024 unless set) of the same
// bus, written once per run in batches and kept for the benchmarks that read it.
std::string bigTrace(TraceFormat format, const char* name) {
    const char* mb = std::getenv("TARVELO_BENCH_INDEX_MB");
    const std::uint64_t target = (mb ? std::strtoull(mb, nullptr, 10) : 1024) * 1'000'000;
    const std::string path = scratch(name);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        return path;
    }
    std::string error;
    auto writer = createTraceWriter(path, format, error);
    std::vector<TraceFrame> batch = busFrames(100'000);
    std::int64_t shift = 0;
    while (writer->bytesWritten() < target) {
        for (TraceFrame& f : batch) {
            f.timeNs += shift;
        }
        writer->write(batch.data(), batch.size());
        writer->flush();
        shift = std::int64_t{100'000} * 997'123;
    }
    writer->finish();
    return path;
}

struct BigTraces {
    ~BigTraces() {
        for (const std::string& p : paths) {
            std::filesystem::remove(p);
        }
    }
    std::vector<std::string> paths;
} g_bigTraces;

// Indexing a big file (from the page cache: the file was just written): bytes per
// second, index memory per frame, and how soon the first rows can be read while the
// build goes on.
// TARVELO_BENCH_TRACE_LOG and TARVELO_BENCH_TRACE_ASC name files of one's own instead
// (bench/trace_peers.sh indexes the files it times the peers on).
void indexBench(benchmark::State& state, TraceFormat format, const char* name) {
    const char* given = std::getenv(format == TraceFormat::Asc ? "TARVELO_BENCH_TRACE_ASC"
                                                               : "TARVELO_BENCH_TRACE_LOG");
    std::string path;
    if (given && *given) {
        path = given;
    } else {
        path = bigTrace(format, name);
        g_bigTraces.paths.push_back(path);
    }
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        auto index = TraceIndex::open(path, format, error);
        std::thread builder([&] { index->build(); });
        std::vector<TraceFrame> rows;
        while (index->frameCount() < 40 && !index->complete()) {
            std::this_thread::yield();
        }
        index->read(0, 40, rows);
        const double firstRowsMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        builder.join();
        bytes += index->fileSize();
        state.counters["first_rows_ms"] = firstRowsMs;
        state.counters["frames"] = static_cast<double>(index->frameCount());
        state.counters["index_bytes_per_frame"] =
            static_cast<double>(index->memoryBytes()) / static_cast<double>(index->frameCount());
        state.counters["file_MB"] = static_cast<double>(index->fileSize()) / 1e6;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
void BM_IndexCandump(benchmark::State& state) {
    indexBench(state, TraceFormat::Candump, "big.log");
}
void BM_IndexAsc(benchmark::State& state) {
    indexBench(state, TraceFormat::Asc, "big.asc");
}

// An id:mask filter over the whole index of the big candump log: frames per second.
void BM_FilterIdMask(benchmark::State& state) {
    const std::string path = bigTrace(TraceFormat::Candump, "big.log");
    std::string error;
    auto index = TraceIndex::open(path, TraceFormat::Candump, error);
    index->build();
    const FrameFilter filter =
        std::get<FrameFilter>(FrameFilter::parse("100:700 18FEF100:1FFFFFC0"));
    std::uint64_t frames = 0;
    std::uint64_t passed = 0;
    FrameSelection rows;
    for (auto _ : state) {
        index->filter(filter, index->frameCount(), rows);
        passed = rows.count();
        frames += index->frameCount();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["passed"] = static_cast<double>(passed);
}

// The live capture's window keeping up with its session file: a writer thread writes
// capture records as fast as it can (8,192 at a time, each batch handed to the system,
// as the recorder does when it is busy), a following index reads them on its own
// thread, and the window's tick filters what came in. Frames per second from the
// first byte until the index and the filter hold every frame.
void BM_CaptureFollow(benchmark::State& state) {
    constexpr std::size_t kBatch = 8192;
    constexpr std::size_t kBatches = 256;  // 2,097,152 frames
    std::vector<TraceFrame> batch = busFrames(kBatch);
    const FrameFilter filter =
        std::get<FrameFilter>(FrameFilter::parse("100:700 18FEF100:1FFFFFC0"));
    const std::string path = scratch("follow.tvcap");
    std::uint64_t frames = 0;
    double bytesPerFrame = 0;
    double ticks = 0;
    double passed = 0;
    for (auto _ : state) {
        std::string error;
        auto writer = createTraceWriter(path, TraceFormat::Capture, error);
        auto index =
            writer ? TraceIndex::openFollowing(path, TraceFormat::Capture, error) : nullptr;
        if (!index) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::thread builder([&] { index->build(); });
        std::thread feeder([&] {
            std::vector<TraceFrame> out = batch;
            for (std::size_t b = 0; b < kBatches; ++b) {
                for (std::size_t i = 0; i < kBatch; ++i) {
                    out[i].timeNs = batch[i].timeNs + static_cast<std::int64_t>(b) * 1'000'000'000;
                }
                writer->write(out.data(), out.size());
                writer->flush();
                index->notifyGrown();
            }
            writer->finish();
            index->stopFollowing();
        });
        FrameSelection rows;
        const std::uint64_t total = kBatch * kBatches;
        std::uint64_t tickCount = 0;
        // Ticks 1 ms apart (the window's are 100 ms apart: this asks more of it).
        while (rows.frames() < total) {
            index->filterOn(filter, index->frameCount(), rows);
            ++tickCount;
            if (index->complete() && rows.frames() == index->frameCount()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        feeder.join();
        builder.join();
        frames += rows.frames();
        bytesPerFrame = static_cast<double>(index->memoryBytes()) /
                        static_cast<double>(std::max<std::uint64_t>(index->frameCount(), 1));
        ticks = static_cast<double>(tickCount);
        passed = static_cast<double>(rows.count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["index_bytes_per_frame"] = bytesPerFrame;
    state.counters["ticks"] = ticks;
    state.counters["passed"] = passed;
    std::filesystem::remove(path);
}

// 10,000 frames on both channels with gaps from 0 to 100 ms (most under 1 ms, one in ten
// up to 10 ms, one in a hundred up to 100 ms: about 16 s) replayed at 1x through the
// bus worker onto the simulated adapter at 1 Mbit/s: each frame's hand-off to the
// adapter against its offset from the start in the trace, and the CPU share of one core.
std::vector<TraceFrame> replayFrames() {
    constexpr int kFrames = 10'000;
    std::vector<TraceFrame> frames(kFrames);
    std::uint64_t seed = 12345;
    const auto random = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    std::int64_t t = 1'765'533'600'000'000'000;
    for (int i = 0; i < kFrames; ++i) {
        const double kind = random();
        const double gapMs = kind < 0.9    ? random()
                             : kind < 0.99 ? 1 + 9 * random()
                                           : 10 + 90 * random();
        if (i > 0) {
            t += static_cast<std::int64_t>(gapMs * 1e6);
        }
        frames[i].timeNs = t;
        frames[i].id = static_cast<std::uint32_t>(0x100 + i % 256);
        frames[i].channel = static_cast<std::uint8_t>(i % 2);
        frames[i].length = frames[i].dlc = 8;
    }
    return frames;
}

std::vector<double> sortedMagnitudes(std::vector<double> v) {
    for (double& e : v) {
        e = std::abs(e);
    }
    std::sort(v.begin(), v.end());
    return v;
}

double percentileOf(const std::vector<double>& v, double p) {
    return v.empty() ? 0.0 : v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Offsets of each frame's hand-off from the first one against the trace's: p50, p99
// and the largest by magnitude, the earliest (negative: early).
void offsetCounters(benchmark::State& state, std::vector<double> error) {
    std::vector<double> magnitude = sortedMagnitudes(error);
    std::sort(error.begin(), error.end());
    state.counters["offset_error_p50_ms"] = percentileOf(magnitude, 0.5);
    state.counters["offset_error_p99_ms"] = percentileOf(magnitude, 0.99);
    state.counters["offset_error_max_ms"] = magnitude.empty() ? 0.0 : magnitude.back();
    state.counters["offset_error_min_ms"] = error.empty() ? 0.0 : error.front();
}

// The replay of 10,000 frames (gaps mostly under 1 ms) through the bus worker onto the
// simulated adapter, real-time as the program asks for it; with `loaded`, beside three
// spinning threads per core. cpu_percent_of_core is the worker thread's own.
void replayBench(benchmark::State& state, bool loaded) {
    const std::vector<TraceFrame> frames = replayFrames();
    for (auto _ : state) {
        StampingBench bench;
        Replay replay;
        BusWorker worker(*bench.log, bench.deviceIndex, bench.beeper, bench.clock);
        worker.attachReplay(&replay);
        worker.setRealtime(bench::realtimeWanted());
        bench::BusyCores busy(loaded);
        worker.start();
        while (worker.realtimeGrant().kind == RealtimeGrant::Kind::Unknown) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        bool given = false;
        const double cpuBefore = worker.cpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        replay.start(Replay::Source{[&](std::vector<TraceFrame>& batch) {
                                        if (given) {
                                            return false;
                                        }
                                        batch = frames;
                                        given = true;
                                        return true;
                                    },
                                    {}},
                     ReplayOptions{});
        while (replay.running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double cpu = worker.cpuSeconds() - cpuBefore;
        const RealtimeGrant grant = worker.realtimeGrant();
        worker.stop();
        const auto sends = bench.driver->sends();
        std::vector<double> error;
        for (std::size_t i = 1; i < sends.size() && i < frames.size(); ++i) {
            const double actual =
                std::chrono::duration<double, std::milli>(sends[i].first - sends[0].first).count();
            const double wanted = static_cast<double>(frames[i].timeNs - frames[0].timeNs) / 1e6;
            error.push_back(actual - wanted);
        }
        offsetCounters(state, std::move(error));
        state.counters["sent"] = static_cast<double>(sends.size());
        state.counters["trace_s"] =
            static_cast<double>(frames.back().timeNs - frames.front().timeNs) / 1e9;
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
        state.counters["realtime"] = grant.realtime() ? 1 : 0;
        installCanDriver(nullptr);
        testing_support::resetSharedState();
    }
}

// The machine's floors for the replay: a bare loop that sleeps until each frame's
// exact offset from the start (no bus, no program code) and notes how late it woke.
// BM_SleepFloor does so on a thread that asked for real-time scheduling as the worker
// does (as good as any replay can be); BM_ReplayFloor at normal priority (what a
// program without real-time gets).
void sleepFloor(benchmark::State& state, bool realtime, bool loaded) {
    const std::vector<TraceFrame> frames = replayFrames();
    for (auto _ : state) {
        bench::BusyCores busy(loaded);
        std::vector<double> late;
        late.reserve(frames.size());
        const auto loop = [&] {
            prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
            const auto start = std::chrono::steady_clock::now();
            for (const TraceFrame& f : frames) {
                const auto due = start + std::chrono::nanoseconds(f.timeNs - frames[0].timeNs);
                std::this_thread::sleep_until(due);
                late.push_back(std::chrono::duration<double, std::milli>(
                                   std::chrono::steady_clock::now() - due)
                                   .count());
            }
        };
        RealtimeGrant grant{RealtimeGrant::Kind::Off, 0};
        if (realtime) {
            grant = bench::runAsTheWorkerWould(loop);
        } else {
            std::thread(loop).join();
        }
        offsetCounters(state, std::move(late));
        state.counters["realtime"] = grant.realtime() ? 1 : 0;
    }
}

const bool kTimingRegistered = [] {
    for (const bool loaded : {false, true}) {
        const std::string suffix = loaded ? "/loaded" : "";
        benchmark::RegisterBenchmark(("BM_SleepFloor" + suffix).c_str(), sleepFloor, true, loaded)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_ReplayFloor" + suffix).c_str(), sleepFloor, false, loaded)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_Replay" + suffix).c_str(), replayBench, loaded)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

BENCHMARK(BM_IndexCandump)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_IndexAsc)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FilterIdMask)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CaptureFollow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WriteCandump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAsc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBlf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCandump)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadAsc)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tarvelo::trace
