// How fast the simulated adapter hands frames to the host: a wired frame from one
// channel to the other, and draining a saturated bus's backlog.
#include <benchmark/benchmark.h>

#include <limits>
#include <vector>

#include "can/sim/sim_adapter.h"

namespace tarvelo {
namespace {

constexpr std::uint32_t kType = kDeviceTypeUsbCan2;

void openBoth(SimAdapter& sim) {
    ChannelInitConfig c{};
    c.accMask = 0xFFFFFFFF;
    c.timing1 = 0x14;  // 1 Mbit/s
    sim.openDevice(kType, 0, 0);
    for (std::uint32_t ch : {0u, 1u}) {
        sim.initCan(kType, 0, ch, c);
        sim.startCan(kType, 0, ch);
    }
}

// One frame transmitted on CAN1 and received on CAN2, 500 at a time.
void BM_WiredTransmitReceive(benchmark::State& state) {
    SimAdapter sim(SimOptions{0, 100'000});
    openBoth(sim);
    std::vector<CanFrameRecord> frames(500);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].id = static_cast<std::uint32_t>(i);
        frames[i].dataLen = 8;
    }
    std::vector<CanFrameRecord> buffer(500);
    for (auto _ : state) {
        sim.transmit(kType, 0, 0, frames.data(), 500);
        benchmark::DoNotOptimize(sim.receive(kType, 0, 1, buffer.data(), 500, 0));
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_WiredTransmitReceive);

// A saturated 1 Mbit/s bus generated and drained: frames produced per second of CPU.
void BM_SaturatedBusDrain(benchmark::State& state) {
    SimAdapter sim(SimOptions{std::numeric_limits<double>::infinity(), 100'000});
    openBoth(sim);
    std::vector<CanFrameRecord> buffer(500);
    std::int64_t frames = 0;
    for (auto _ : state) {
        const std::uint32_t n = sim.receive(kType, 0, 0, buffer.data(), 500, 10);
        frames += n == kVciError ? 0 : n;
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_SaturatedBusDrain)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace tarvelo
