// The bus worker's costs: logging full 500-frame batches from the simulated adapter,
// the frame log's memory, a 1 ms periodic job's CPU use and send intervals, and the
// transmit list's schedule under 50 messages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "can/sim/sim_adapter.h"
#include "core/bus/bus_worker.h"
#include "core/bus/shared_state.h"
#include "stamping_sim.h"
#include "support/null_driver.h"
#include "support/shared_state_reset.h"
#include "timing_load.h"

#include "allocation_counter.h"

namespace tarvelo {
namespace {

constexpr std::uint32_t kType = kDeviceTypeUsbCan2;

void BM_WorkerLogsFullBatches(benchmark::State& state) {
    // The simulated adapter as the program installs it: a native backend.
    testing_support::resetSharedState();
    auto sim = std::make_shared<SimAdapter>(SimOptions{0, 100'000});
    installCanBackend(sim);
    ChannelConfig config;
    config.init.accMask = 0xFFFFFFFF;
    const DeviceId device{kType, 0};
    sim->open(device);
    sim->configure(device, 0, config);
    sim->start(device, 0);
    g_channelStarted[0] = 1;

    std::vector<CanFrame> batch(kReceiveBufferSize);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        batch[i].id = static_cast<std::uint32_t>(i);
        batch[i].length = batch[i].dlc = 8;
        batch[i].timeNs = static_cast<std::int64_t>(i) * 300'000;
    }
    auto log = std::make_unique<FrameLog>(g_logRowCount);
    std::atomic<std::int32_t> deviceIndex{0};
    SilentBeeper beeper;
    SteadyTickClock clock;
    BusWorker worker(*log, deviceIndex, beeper, clock);
    // The adapter's queue takes its room at the first batch.
    sim->inject(0, std::span<const CanFrame>(batch));
    worker.pollChannel(0);

    const std::uint64_t allocationsBefore = g_allocations.load();
    for (auto _ : state) {
        sim->inject(0, std::span<const CanFrame>(batch));
        worker.pollChannel(0);
    }
    const std::uint64_t allocations = g_allocations.load() - allocationsBefore;
    const auto frames = static_cast<double>(state.iterations()) * kReceiveBufferSize;
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["allocations_per_frame"] = static_cast<double>(allocations) / frames;
    state.counters["frame_log_MB"] = static_cast<double>(log->memoryBytes()) / 1e6;
    installCanBackend(nullptr);
    testing_support::resetSharedState();
}
BENCHMARK(BM_WorkerLogsFullBatches);

// A native backend whose every receive hands over a full batch of 64-byte CAN FD frames
// with bit-rate switch, as an FD adapter on a busy bus would.
class FdBatchBackend final : public CanBackend {
  public:
    FdBatchBackend() {
        for (std::size_t i = 0; i < m_batch.size(); ++i) {
            CanFrame& f = m_batch[i];
            f.id = static_cast<std::uint32_t>(i);
            f.flags = trace::kFd | trace::kBrs;
            f.length = 64;
            f.dlc = 15;
            for (std::size_t b = 0; b < 64; ++b) {
                f.data[b] = static_cast<std::uint8_t>(i + b);
            }
            f.timeNs = 1'800'000'000'000'000'000 + static_cast<std::int64_t>(i) * 20'000;
            f.deviceTicks = static_cast<std::uint32_t>(i);
        }
    }
    BackendCapabilities capabilities() const override {
        BackendCapabilities caps;
        caps.fd = true;
        return caps;
    }
    bool open(DeviceId) override { return true; }
    bool close(DeviceId) override { return true; }
    bool readBoardInfo(DeviceId, BoardInfo&) override { return false; }
    bool readRegister(DeviceId, std::uint32_t, std::uint8_t&) override { return false; }
    bool writeRegister(DeviceId, std::uint32_t, std::uint8_t, std::uint8_t) override {
        return false;
    }
    bool configure(DeviceId, std::uint32_t, const ChannelConfig&) override { return true; }
    bool start(DeviceId, std::uint32_t) override { return true; }
    bool stop(DeviceId, std::uint32_t) override { return true; }
    std::size_t receive(DeviceId, std::uint32_t channel, CanFrame* out, std::size_t capacity,
                        std::int32_t) override {
        const std::size_t n = std::min(capacity, m_batch.size());
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = m_batch[i];
            out[i].channel = static_cast<std::uint8_t>(channel);
        }
        return n;
    }
    std::size_t transmit(DeviceId, std::uint32_t, const CanFrame*, std::size_t count) override {
        return count;
    }

  private:
    std::array<CanFrame, kReceiveBufferSize> m_batch{};
};

void BM_WorkerLogsFdBatches(benchmark::State& state) {
    testing_support::resetSharedState();
    installCanBackend(std::make_shared<FdBatchBackend>());
    g_channelStarted[0] = 1;
    auto log = std::make_unique<FrameLog>(g_logRowCount);
    std::atomic<std::int32_t> deviceIndex{0};
    SilentBeeper beeper;
    SteadyTickClock clock;
    BusWorker worker(*log, deviceIndex, beeper, clock);
    worker.pollChannel(0);  // the log's room for FD bytes is made once, at the first FD row

    const std::uint64_t allocationsBefore = g_allocations.load();
    for (auto _ : state) {
        worker.pollChannel(0);
    }
    const std::uint64_t allocations = g_allocations.load() - allocationsBefore;
    const auto frames = static_cast<double>(state.iterations()) * kReceiveBufferSize;
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["allocations_per_frame"] = static_cast<double>(allocations) / frames;
    state.counters["frame_log_MB"] = static_cast<double>(log->memoryBytes()) / 1e6;
    installCanBackend(nullptr);
    testing_support::resetSharedState();
}
BENCHMARK(BM_WorkerLogsFdBatches);

// A backend that records when each frame was handed to it and never has frames.
class TimingDriver final : public testing_support::NullDriver {
  public:
    std::uint32_t transmit(std::uint32_t, std::uint32_t, std::uint32_t, const CanFrameRecord*,
                           std::uint32_t count) override {
        std::lock_guard lock(m_mutex);
        m_times.push_back(std::chrono::steady_clock::now());
        return count;
    }
    std::vector<std::chrono::steady_clock::time_point> times() {
        std::lock_guard lock(m_mutex);
        return m_times;
    }

  private:
    std::mutex m_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_times;
};

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// 10,000 sends at a 1 ms period on the worker's own thread, real-time as the program
// asks for it (with `loaded`, beside three spinning threads per core): the time they
// take (10 s when the period holds), the worker thread's CPU share of one core and the
// spread of the intervals.
void periodicJobOneMs(benchmark::State& state, bool loaded) {
    constexpr std::int32_t kSends = 10'000;
    for (auto _ : state) {
        testing_support::resetSharedState();
        auto driver = std::make_shared<TimingDriver>();
        installCanDriver(driver);
        auto log = std::make_unique<FrameLog>(g_logRowCount);
        std::atomic<std::int32_t> deviceIndex{0};
        SilentBeeper beeper;
        SteadyTickClock clock;
        BusWorker worker(*log, deviceIndex, beeper, clock);
        worker.setRealtime(bench::realtimeWanted());
        bench::BusyCores busy(loaded);
        worker.start();
        while (worker.realtimeGrant().kind == RealtimeGrant::Kind::Unknown) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }

        const double cpuBefore = worker.cpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        CanFrame frame{};
        frame.id = 0x123;
        frame.length = frame.dlc = 8;
        g_transmitJob[0].arm(TransmitJob{frame, 1, kSends});
        while (g_framesSent[0].load() < kSends) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double cpu = worker.cpuSeconds() - cpuBefore;
        const RealtimeGrant grant = worker.realtimeGrant();
        worker.stop();

        const auto times = driver->times();
        std::vector<double> intervals;
        for (std::size_t i = 1; i < times.size(); ++i) {
            intervals.push_back(
                std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
        }
        std::sort(intervals.begin(), intervals.end());
        auto pct = [&](double p) {
            return intervals[static_cast<std::size_t>(p * (intervals.size() - 1))];
        };
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
        state.counters["interval_min_ms"] = intervals.front();
        state.counters["interval_p50_ms"] = pct(0.5);
        state.counters["interval_p99_ms"] = pct(0.99);
        state.counters["interval_max_ms"] = intervals.back();
        state.counters["sends"] = static_cast<double>(times.size());
        state.counters["total_s"] =
            std::chrono::duration<double>(times.back() - times.front()).count();
        state.counters["realtime"] = grant.realtime() ? 1 : 0;
        installCanDriver(nullptr);
        testing_support::resetSharedState();
    }
}

// Lateness of a message's frames against the schedule's grid: due times lie whole
// periods after the first frame's; a frame a period or more behind starts a new grid
// from its own time, as the schedule goes on one period from such a frame. `origin`
// gives the first grid point for a frame's time and whether it starts the first grid
// (the moment the jobs were applied, for hand-off times; the time itself for bus
// stamps, where the best frame of each grid then sets the grid's zero, so that a
// frame's own time on the bus is not counted as lateness).
template <class Origin>
void reckonLateness(const std::vector<double>& times, double period, Origin origin, bool zeroOnBest,
                    std::vector<double>& late) {
    std::vector<double> offsets;
    double base = 0;
    std::size_t first = 0;  // 1: the grid began with a late frame, counted already
    const auto close = [&] {
        if (offsets.size() > first) {
            const double zero =
                zeroOnBest ? *std::min_element(offsets.begin() + first, offsets.end()) : 0;
            for (std::size_t j = first; j < offsets.size(); ++j) {
                late.push_back(offsets[j] - zero);
            }
        }
        offsets.clear();
    };
    for (double t : times) {
        if (offsets.empty()) {
            base = origin(t, true);
            offsets.push_back(t - base);
            continue;
        }
        const double o = t - (base + static_cast<double>(offsets.size()) * period);
        if (o >= period) {
            late.push_back(o);
            close();
            base = origin(t, false);
            offsets.push_back(t - base);
            first = 1;
            continue;
        }
        offsets.push_back(o);
    }
    close();
}

double percentile(std::vector<double>& v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// 50 periodic messages, 1 ms to 1 s, 25 on each channel of the simulated adapter at
// 1 Mbit/s (CAN1 about 45 % loaded), for 5 s, real-time as the program asks for it
// (with `loaded`, beside three spinning threads per core). due_late_*: how late each
// frame reached the adapter against its due time (the jobs are all first due when the
// worker takes them up, just before the first hand-off, and then whole periods on).
// bus_late_*: the same by the adapter's own stamps of the frames arriving on the other
// channel (0.1 ms steps), which adds the wait for the bus behind frames due at the same
// moment. Also the worker thread's CPU share of one core.
void transmitSchedule(benchmark::State& state, bool loaded) {
    constexpr std::uint32_t kPeriods[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
    constexpr int kMessages = 50;
    for (auto _ : state) {
        StampingBench bench;
        TransmitListJobs jobs;
        BusWorker worker(*bench.log, bench.deviceIndex, bench.beeper, bench.clock, nullptr, &jobs);
        worker.setRealtime(bench::realtimeWanted());
        for (int i = 0; i < kMessages; ++i) {
            TransmitSchedule::Job job;
            job.channel = i % 2;
            job.frame.id = static_cast<std::uint32_t>(i);
            job.frame.length = job.frame.dlc = 2;
            job.periodUs = std::int64_t{kPeriods[i % 10]} * 1000;
            job.remaining = TransmitSchedule::kUntilStopped;
            jobs.set(static_cast<TransmitSchedule::JobId>(i), job);
        }
        bench::BusyCores busy(loaded);
        const auto wallBefore = std::chrono::steady_clock::now();
        worker.start();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double cpu = worker.cpuSeconds();
        const RealtimeGrant grant = worker.realtimeGrant();
        worker.stop();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();

        // Hand-off times in ms of the steady clock; arrival stamps on the other channel
        // in ms of the adapter.
        std::vector<std::vector<double>> handoffs(kMessages);
        double firstHandoff = 1e300;
        for (const auto& [time, id] : bench.driver->sends()) {
            if (id < kMessages) {
                const double t =
                    std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
                handoffs[id].push_back(t);
                firstHandoff = std::min(firstHandoff, t);
            }
        }
        std::vector<std::vector<double>> arrivals(kMessages);
        for (std::int32_t r = 0; r < bench.log->count(); ++r) {
            const LogEntry e = bench.log->read(r);
            if (e.direction == Direction::Received && e.frame.id < kMessages) {
                arrivals[e.frame.id].push_back(e.frame.deviceTicks / 10.0);
            }
        }
        std::vector<double> late;
        std::vector<double> busLate;
        std::size_t received = 0;
        for (int id = 0; id < kMessages; ++id) {
            const double period = kPeriods[id % 10];
            reckonLateness(
                handoffs[id], period,
                [&](double t, bool first) { return first ? firstHandoff : t; }, false, late);
            reckonLateness(
                arrivals[id], period, [](double t, bool) { return t; }, true, busLate);
            received += arrivals[id].size();
        }
        state.counters["due_late_p50_ms"] = percentile(late, 0.5);
        state.counters["due_late_p99_ms"] = percentile(late, 0.99);
        state.counters["due_late_max_ms"] = late.empty() ? 0.0 : late.back();
        state.counters["bus_late_p50_ms"] = percentile(busLate, 0.5);
        state.counters["bus_late_p99_ms"] = percentile(busLate, 0.99);
        state.counters["sent"] = static_cast<double>(g_framesSent[0] + g_framesSent[1]);
        state.counters["received"] = static_cast<double>(received);
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
        state.counters["realtime"] = grant.realtime() ? 1 : 0;
        installCanDriver(nullptr);
        testing_support::resetSharedState();
    }
}

const bool kTimingRegistered = [] {
    for (const bool loaded : {false, true}) {
        const std::string suffix = loaded ? "/loaded" : "";
        benchmark::RegisterBenchmark(("BM_PeriodicJobOneMs" + suffix).c_str(), periodicJobOneMs,
                                     loaded)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_TransmitSchedule" + suffix).c_str(), transmitSchedule,
                                     loaded)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

// The machine's own floor for the figures above: a bare loop that sleeps until each of
// 10,000 millisecond boundaries, with the worker's timer slack and no work at all. On a
// virtual machine whose host steals whole milliseconds, no scheduler can beat it.
void BM_BareMillisecondSleeps(benchmark::State& state) {
    constexpr int kTicks = 10'000;
    for (auto _ : state) {
#ifdef __linux__
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
        SteadyTickClock clock;
        const double cpuBefore = processCpuSeconds();
        const auto begin = std::chrono::steady_clock::now();
        std::uint32_t last = clock.nowMs();
        std::vector<double> late;
        late.reserve(kTicks);
        for (int i = 0; i < kTicks; ++i) {
            const auto deadline = clock.timeOfTick(last + 1);
            std::this_thread::sleep_until(deadline);
            late.push_back(std::chrono::duration<double, std::milli>(
                               std::chrono::steady_clock::now() - deadline)
                               .count());
            last = clock.nowMs();
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        std::sort(late.begin(), late.end());
        state.counters["wake_late_p50_ms"] = late[late.size() / 2];
        state.counters["wake_late_p99_ms"] = late[late.size() * 99 / 100];
        state.counters["wake_late_max_ms"] = late.back();
        state.counters["total_s"] = wall;
        state.counters["cpu_percent_of_core"] = 100.0 * (processCpuSeconds() - cpuBefore) / wall;
    }
}
BENCHMARK(BM_BareMillisecondSleeps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarvelo
