// The bus worker's costs: logging full 500-frame batches from the simulated adapter,
// the frame log's memory, a 1 ms periodic job's CPU use and send intervals, and the
// transmit list's schedule under 50 messages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "can/sim/sim_adapter.h"
#include "core/bus_worker.h"
#include "core/shared_state.h"
#include "support/null_driver.h"
#include "support/shared_state_reset.h"

// Counts heap allocations, to show that logging a frame allocates nothing.
namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace tarvelo {
namespace {

constexpr std::uint32_t kType = kDeviceTypeUsbCan2;

void BM_WorkerLogsFullBatches(benchmark::State& state) {
    testing_support::resetSharedState();
    auto sim = std::make_shared<SimAdapter>(SimOptions{0, 100'000});
    installCanDriver(sim);
    ChannelInitConfig config{};
    config.accMask = 0xFFFFFFFF;
    sim->openDevice(kType, 0, 0);
    sim->initCan(kType, 0, 0, config);
    sim->startCan(kType, 0, 0);
    g_channelStarted[0] = 1;

    std::vector<CanFrameRecord> batch(kReceiveBufferSize);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        batch[i].id = static_cast<std::uint32_t>(i);
        batch[i].dataLen = 8;
        batch[i].timestamp = static_cast<std::uint32_t>(i * 3);
    }
    auto log = std::make_unique<FrameLog>(g_logRowCount);
    std::atomic<std::int32_t> deviceIndex{0};
    SilentBeeper beeper;
    SteadyTickClock clock;
    BusWorker worker(*log, deviceIndex, beeper, clock);

    const std::uint64_t allocationsBefore = g_allocations.load();
    for (auto _ : state) {
        sim->inject(0, batch);
        worker.pollChannel(0);
    }
    const std::uint64_t allocations = g_allocations.load() - allocationsBefore;
    const auto frames = static_cast<double>(state.iterations()) * kReceiveBufferSize;
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["allocations_per_frame"] = static_cast<double>(allocations) / frames;
    state.counters["frame_log_MB"] = static_cast<double>(FrameLog::memoryBytes()) / 1e6;
    installCanDriver(nullptr);
    testing_support::resetSharedState();
}
BENCHMARK(BM_WorkerLogsFullBatches);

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

// 10,000 sends at a 1 ms period on the worker's own thread: the time they take (10 s
// when the period holds), the CPU share of one core and the spread of the intervals.
void BM_PeriodicJobOneMs(benchmark::State& state) {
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
        worker.start();

        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        CanFrameRecord frame{};
        frame.id = 0x123;
        frame.dataLen = 8;
        g_transmitJob[0].arm(TransmitJob{frame, 1, kSends});
        while (g_framesSent[0].load() < kSends) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double cpu = processCpuSeconds() - cpuBefore;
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
        state.counters["total_s"] =
            std::chrono::duration<double>(times.back() - times.front()).count();
        installCanDriver(nullptr);
        testing_support::resetSharedState();
    }
}
BENCHMARK(BM_PeriodicJobOneMs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A backend that records when each frame was handed to it, and which.
class StampingDriver final : public testing_support::NullDriver {
  public:
    std::uint32_t transmit(std::uint32_t, std::uint32_t, std::uint32_t,
                           const CanFrameRecord* frames, std::uint32_t count) override {
        std::lock_guard lock(m_mutex);
        m_sends.emplace_back(std::chrono::steady_clock::now(), frames[0].id);
        return count;
    }
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint32_t>> sends() {
        std::lock_guard lock(m_mutex);
        return m_sends;
    }
    void reserve(std::size_t n) { m_sends.reserve(n); }

  private:
    std::mutex m_mutex;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint32_t>> m_sends;
};

// 50 periodic messages, 1 ms to 1 s, on both channels, for 5 s: how late each send is
// against its due time (one period after the message's previous send; after a late
// send the schedule goes on from there rather than burst), and the process's CPU
// share of one core.
void BM_TransmitSchedule(benchmark::State& state) {
    constexpr std::uint32_t kPeriods[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
    constexpr int kMessages = 50;
    for (auto _ : state) {
        testing_support::resetSharedState();
        auto driver = std::make_shared<StampingDriver>();
        driver->reserve(200'000);
        installCanDriver(driver);
        auto log = std::make_unique<FrameLog>(g_logRowCount);
        std::atomic<std::int32_t> deviceIndex{0};
        SilentBeeper beeper;
        SteadyTickClock clock;
        TransmitListJobs jobs;
        BusWorker worker(*log, deviceIndex, beeper, clock, nullptr, &jobs);
        for (int i = 0; i < kMessages; ++i) {
            TransmitSchedule::Job job;
            job.channel = i % 2;
            job.frame.id = static_cast<std::uint32_t>(i);
            job.frame.dataLen = 8;
            job.periodMs = kPeriods[i % 10];
            job.remaining = TransmitSchedule::kUntilStopped;
            jobs.set(static_cast<TransmitSchedule::JobId>(i), job);
        }
        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        worker.start();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        worker.stop();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double cpu = processCpuSeconds() - cpuBefore;

        std::vector<std::chrono::steady_clock::time_point> previous(kMessages);
        std::vector<bool> seen(kMessages, false);
        std::vector<double> late;
        for (const auto& [time, id] : driver->sends()) {
            if (seen[id]) {
                const auto due = previous[id] + std::chrono::milliseconds(kPeriods[id % 10]);
                late.push_back(std::chrono::duration<double, std::milli>(time - due).count());
            }
            previous[id] = time;
            seen[id] = true;
        }
        std::sort(late.begin(), late.end());
        const auto pct = [&](double p) {
            return late[static_cast<std::size_t>(p * (late.size() - 1))];
        };
        state.counters["due_late_p50_ms"] = pct(0.5);
        state.counters["due_late_p99_ms"] = pct(0.99);
        state.counters["due_late_max_ms"] = late.back();
        state.counters["sends"] = static_cast<double>(late.size() + kMessages);
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
        installCanDriver(nullptr);
        testing_support::resetSharedState();
    }
}
BENCHMARK(BM_TransmitSchedule)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
        for (int i = 0; i < kTicks; ++i) {
            std::this_thread::sleep_until(clock.timeOfTick(last + 1));
            last = clock.nowMs();
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.counters["total_s"] = wall;
        state.counters["cpu_percent_of_core"] = 100.0 * (processCpuSeconds() - cpuBefore) / wall;
    }
}
BENCHMARK(BM_BareMillisecondSleeps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarvelo
