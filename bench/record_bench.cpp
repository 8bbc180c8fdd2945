// Recording while both simulated channels run at the bus's limit: every frame the bus
// worker saw must be in the file, and the recording's cost in CPU. Runs
// TARVELO_RECORD_SECONDS (default 20; the figure is for 600).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

#include "can/sim/sim_adapter.h"
#include "core/bus/bus_worker.h"
#include "core/bus/shared_state.h"
#include "core/record/recorder.h"
#include "support/shared_state_reset.h"
#include "trace/trace_file.h"

namespace tarvelo {
namespace {

// CPU time of all the process's threads, so it includes the bus worker, any thread the recorder
// runs, and the benchmark's own thread.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_RecordBothChannelsAtMaxRate(benchmark::State& state) {
    const char* env = std::getenv("TARVELO_RECORD_SECONDS");
    // atoi gives 0 for text that is not a number, and max(1, …) turns that or a negative value
    // into 1 s.
    const int seconds = env ? std::max(1, std::atoi(env)) : 20;
    for (auto _ : state) {
        testing_support::resetSharedState();
        auto sim = std::make_shared<SimAdapter>(
            SimOptions{std::numeric_limits<double>::infinity(), 100'000});
        installCanDriver(sim);
        ChannelInitConfig config{};
        config.accMask = 0xFFFFFFFF;
        config.timing1 = 0x14;  // 1 Mbit/s
        // Device 0 is opened once and both of its channels are set up and started; the flags in
        // the shared state are cleared again by the reset at the end.
        sim->openDevice(kDeviceTypeUsbCan2, 0, 0);
        for (std::uint32_t c = 0; c < 2; ++c) {
            sim->initCan(kDeviceTypeUsbCan2, 0, c, config);
            sim->startCan(kDeviceTypeUsbCan2, 0, c);
            g_channelStarted[c] = 1;
        }
        auto log = std::make_unique<FrameLog>(g_logRowCount);
        // The worker hands frames to the fanout, and the recorder is built on the same fanout,
        // which is how frames reach the file.
        FrameFanout fanout;
        std::atomic<std::int32_t> deviceIndex{0};
        SilentBeeper beeper;
        SteadyTickClock clock;
        BusWorker worker(*log, deviceIndex, beeper, clock, &fanout);
        Recorder recorder(fanout);
        // The process id in the name keeps two runs on one machine from writing the same temporary
        // file.
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("tarvelo-record-" + std::to_string(::getpid()) + ".log"))
                                     .string();
        std::string error;
        // The recording starts before the worker, so it is already running when the first frames
        // arrive.
        recorder.start(path, trace::TraceFormat::Candump, error);
        const double cpuBefore = processCpuSeconds();
        worker.start();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        worker.stop();
        // Read after the worker stops but before the recorder does, so the recorder's final work
        // at stop is not in the figure.
        const double workerAndAll = processCpuSeconds() - cpuBefore;
        // Stopping the recorder after the worker means no frame can arrive after it stops, and its
        // status is read only once it has stopped, so the counts are final.
        recorder.stop();
        const Recorder::Status s = recorder.status();
        // The worker's per-channel receive counters, which frames_recorded and frames_in_file are
        // compared against.
        const auto seen =
            static_cast<double>(g_framesReceived[0].load() + g_framesReceived[1].load());
        state.counters["frames_seen"] = seen;
        state.counters["frames_recorded"] = static_cast<double>(s.frames);
        state.counters["frames_dropped"] = static_cast<double>(s.dropped);
        state.counters["file_MB"] = static_cast<double>(s.bytes) / 1e6;
        state.counters["seconds"] = seconds;
        // Divided by the requested seconds, not by measured wall time.
        state.counters["process_cpu_percent_of_core"] = 100.0 * workerAndAll / seconds;
        std::uint64_t inFile = 0;
        // Reads the file back in the format it was written in and counts its frames, to check that
        // every frame reached the file.
        trace::readTraceFile(path, trace::TraceFormat::Candump,
                             [&](const trace::TraceFrame&) { ++inFile; });
        state.counters["frames_in_file"] = static_cast<double>(inFile);
        std::filesystem::remove(path);
        // The driver is removed and the shared state reset so the next benchmark starts from
        // nothing.
        installCanDriver(nullptr);
        testing_support::resetSharedState();
    }
}
// One iteration only, since each iteration already runs for the whole recording time.
BENCHMARK(BM_RecordBothChannelsAtMaxRate)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same bus without a recording: the difference is what recording costs.
void BM_BothChannelsAtMaxRateWithoutRecording(benchmark::State& state) {
    const char* env = std::getenv("TARVELO_RECORD_SECONDS");
    const int seconds = env ? std::max(1, std::atoi(env)) : 20;
    for (auto _ : state) {
        testing_support::resetSharedState();
        auto sim = std::make_shared<SimAdapter>(
            SimOptions{std::numeric_limits<double>::infinity(), 100'000});
        installCanDriver(sim);
        ChannelInitConfig config{};
        config.accMask = 0xFFFFFFFF;
        config.timing1 = 0x14;
        sim->openDevice(kDeviceTypeUsbCan2, 0, 0);
        for (std::uint32_t c = 0; c < 2; ++c) {
            sim->initCan(kDeviceTypeUsbCan2, 0, c, config);
            sim->startCan(kDeviceTypeUsbCan2, 0, c);
            g_channelStarted[c] = 1;
        }
        auto log = std::make_unique<FrameLog>(g_logRowCount);
        std::atomic<std::int32_t> deviceIndex{0};
        SilentBeeper beeper;
        SteadyTickClock clock;
        // Built without a fanout, so frames go only to the in-memory log.
        BusWorker worker(*log, deviceIndex, beeper, clock);
        const double cpuBefore = processCpuSeconds();
        worker.start();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        worker.stop();
        // Compared with the recording benchmark's same counter over the same number of seconds,
        // the difference is the recording's CPU cost.
        state.counters["process_cpu_percent_of_core"] =
            100.0 * (processCpuSeconds() - cpuBefore) / seconds;
        state.counters["frames_seen"] =
            static_cast<double>(g_framesReceived[0].load() + g_framesReceived[1].load());
        installCanDriver(nullptr);
        testing_support::resetSharedState();
    }
}
BENCHMARK(BM_BothChannelsAtMaxRateWithoutRecording)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace tarvelo
