#include "core/bus/frame_fanout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/bus/worker_fixture.h"

namespace tarvelo {
namespace {

using testing_support::dataFrame;
using testing_support::eventually;
using trace::TraceFrame;

TraceFrame numbered(std::uint32_t n) {
    TraceFrame f;
    f.id = n;
    return f;
}

TEST(TraceRingTest, KeepsOrderAcrossTheWrapAndCountsWhatDidNotFit) {
    TraceRing ring(5);
    EXPECT_EQ(ring.capacity(), 8u);
    std::vector<TraceFrame> out(8);
    std::uint32_t next = 0, expected = 0;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 6; ++i) {
            EXPECT_TRUE(ring.push(numbered(next++)));
        }
        const std::size_t n = ring.pop(out.data(), out.size());
        ASSERT_EQ(n, 6u);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].id, expected++);
        }
    }
    for (int i = 0; i < 10; ++i) {
        ring.push(numbered(100 + i));
    }
    EXPECT_EQ(ring.dropped(), 2u) << "a full ring drops the newest";
    ASSERT_EQ(ring.pop(out.data(), out.size()), 8u);
    EXPECT_EQ(out[7].id, 107u);
}

// A subscriber that stops draining loses frames from its own ring only.
TEST(FrameFanoutTest, AStalledSubscriberLosesOnlyItsOwnFrames) {
    FrameFanout fanout;
    auto stalled = fanout.subscribe(4);
    auto live = fanout.subscribe(4);
    std::vector<TraceFrame> got(16);
    std::uint32_t received = 0;
    for (std::uint32_t i = 0; i < 100; ++i) {
        const TraceFrame f = numbered(i);
        fanout.publish(&f, 1);
        const std::size_t n = live->pop(got.data(), got.size());
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_EQ(got[k].id, received++);
        }
    }
    EXPECT_EQ(received, 100u);
    EXPECT_EQ(live->dropped(), 0u);
    EXPECT_EQ(stalled->dropped(), 96u);
    EXPECT_EQ(stalled->size(), 4u);

    fanout.unsubscribe(stalled);
    const TraceFrame f = numbered(1000);
    fanout.publish(&f, 1);
    EXPECT_EQ(stalled->dropped(), 96u) << "an unsubscribed ring is left alone";
    EXPECT_EQ(live->size(), 1u);
}

class FanoutWorkerTest : public testing_support::WorkerFixture {
  protected:
    void SetUp() override {
        // Floods of frames as fast as the worker sends: the adapter's transmit buffer
        // takes them all (the bus's pace is the simulated adapter's tests' subject).
        simOptions.transmitCapacity = 1'000'000;
        WorkerFixture::SetUp();
        worker = std::make_unique<BusWorker>(log, deviceIndex, beeper, clock, &fanout);
        ring = fanout.subscribe(1024);
    }
    std::vector<TraceFrame> drain() {
        std::vector<TraceFrame> out(1024);
        out.resize(ring->pop(out.data(), out.size()));
        return out;
    }

    FrameFanout fanout;
    std::shared_ptr<TraceRing> ring;
};

// Both channels of a device count on one clock: frames stamped alike get the same time
// whichever channel was read first, and a later batch that shows the anchor was late
// moves it without times stepping back.
TEST_F(FanoutWorkerTest, BothChannelsShareTheAdaptersTimeline) {
    auto stamped = [](std::uint32_t id, std::uint32_t stamp) {
        CanFrameRecord f = dataFrame(id, 1);
        f.timeFlag = 1;
        f.timestamp = stamp;
        return f;
    };
    sim->inject(0, std::vector<CanFrameRecord>{stamped(0x1, 1000), stamped(0x2, 1010)});
    sim->inject(1, std::vector<CanFrameRecord>{stamped(0x3, 1000), stamped(0x4, 1005)});
    worker->pollChannel(0);
    worker->pollChannel(1);
    // Read long after they were stamped: the anchor is moved earlier, within bounds.
    sim->inject(0, std::vector<CanFrameRecord>{stamped(0x5, 1020), stamped(0x6, 1030)});
    worker->pollChannel(0);
    const std::vector<TraceFrame> frames = drain();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[2].timeNs, frames[0].timeNs) << "CAN2 and CAN1 at the same stamp";
    EXPECT_EQ(frames[3].timeNs - frames[0].timeNs, 500'000);
    EXPECT_GE(frames[4].timeNs, frames[1].timeNs) << "no step back";
    EXPECT_LE(frames[5].timeNs - frames[4].timeNs, 1'000'000);
}

// Pausing the display pauses the display, not the subscribers; refused sends never
// crossed the bus and are not passed on.
TEST_F(FanoutWorkerTest, SubscribersSeeEveryFrameReadAndEverySendAccepted) {
    g_displayPaused = 1;
    CanFrameRecord stamped = dataFrame(0x10, 2, 0xAB);
    stamped.timeFlag = 1;
    stamped.timestamp = 1000;  // 100 ms after the device opened
    CanFrameRecord later = stamped;
    later.timestamp = 1010;  // 1 ms later
    sim->inject(0, std::vector<CanFrameRecord>{stamped, later});
    worker->pollChannel(0);
    EXPECT_EQ(g_logRowCount, 0) << "the paused display logs nothing";

    g_displayPaused = 0;
    arm(1, dataFrame(0x20, 1), 0, 1);
    worker->runOnce();
    sim->failNext(SimCall::Transmit, 1);
    arm(1, dataFrame(0x30, 1), 0, 1);
    worker->runOnce();

    const std::vector<TraceFrame> frames = drain();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].id, 0x10u);
    EXPECT_EQ(frames[0].length, 2);
    EXPECT_EQ(frames[0].data[1], 0xAB);
    EXPECT_FALSE(frames[0].has(trace::kTx));
    EXPECT_EQ(frames[1].timeNs - frames[0].timeNs, 1'000'000) << "the adapter's spacing";
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_LT(std::llabs(now - frames[0].timeNs), 3600LL * 1'000'000'000) << "absolute time";
    EXPECT_EQ(frames[2].id, 0x20u);
    EXPECT_EQ(frames[2].channel, 1);
    EXPECT_TRUE(frames[2].has(trace::kTx));
    for (const TraceFrame& f : frames) {
        EXPECT_NE(f.id, 0x30u) << "a refused send is not passed on";
    }
    EXPECT_EQ(ring->dropped(), 0u);
}

// The extras go only to a ring that asks for them (the live capture): a refused send,
// marked as such with its time, and the adapter's error reports as error frames of
// their class, from the first look on (what was counted before is not repeated).
TEST_F(FanoutWorkerTest, RefusedSendsAndAdapterErrorsReachOnlyTheRingsThatTakeThem) {
    sim->injectBusErrors(0, BusErrorKind::Ack, 3);  // before anyone asked
    auto capture = fanout.subscribe(1024, 0, kRefusedSends | kAdapterErrors);
    worker->pollChannel(0);  // the first look: counting starts here
    sim->failNext(SimCall::Transmit, 1);
    arm(1, dataFrame(0x30, 1), 0, 1);
    worker->runOnce();
    sim->injectBusErrors(0, BusErrorKind::Stuff, 2);
    sim->injectBusErrors(0, BusErrorKind::Ack, 1);
    ASSERT_TRUE(eventually([&] {
        worker->pollChannel(0);
        return capture->size() >= 4;
    }));
    std::vector<TraceFrame> got(16);
    got.resize(capture->pop(got.data(), got.size()));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].id, 0x30u);
    EXPECT_EQ(got[0].channel, 1);
    EXPECT_TRUE(got[0].has(trace::kTx) && got[0].has(trace::kSendFailed));
    BusHealthCounter decoded;
    for (std::size_t i = 1; i < got.size(); ++i) {
        EXPECT_TRUE(got[i].has(trace::kError));
        EXPECT_EQ(got[i].channel, 0);
        EXPECT_GE(got[i].timeNs, got[0].timeNs);
        decoded.errorFrame(got[i].id, got[i].data.data(), got[i].length);
    }
    const BusHealth h = decoded.snapshot();
    EXPECT_EQ(h.count(BusErrorKind::Stuff), 2u);
    EXPECT_EQ(h.count(BusErrorKind::Ack), 1u);
    EXPECT_TRUE(drain().empty()) << "a ring that did not ask gets neither";
}

// A backend that hands over the bus's error frames one by one (SocketCAN, Qt): each
// goes to the rings that take the adapter's errors at its own time, none to the list,
// the counters or the other rings; the data frames around it keep their order, and
// nothing is made up from the error counters.
TEST_F(FanoutWorkerTest, ErrorFramesOneByOneFromTheBackend) {
    struct Scripted final : CanBackend {
        std::vector<CanFrame> frames;
        BackendCapabilities capabilities() const override { return {}; }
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
            const std::size_t n = channel == 0 ? std::min(capacity, frames.size()) : 0;
            std::copy_n(frames.begin(), n, out);
            frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(n));
            return n;
        }
        std::size_t transmit(DeviceId, std::uint32_t, const CanFrame*, std::size_t) override {
            return 0;
        }
        bool deliversErrorFrames() const override { return true; }
        BusHealth busHealth(std::uint32_t) const override {
            BusHealth h;
            h.errors[static_cast<std::size_t>(BusErrorKind::Ack)] = 99;  // never made up
            return h;
        }
    };
    auto backend = std::make_shared<Scripted>();
    const auto at = [](std::uint32_t id, std::int64_t ns, std::uint8_t flags) {
        CanFrame f;
        f.id = id;
        f.flags = flags;
        f.length = f.dlc = flags == trace::kError ? 8 : 1;
        f.timeNs = 1'765'000'000'000'000'000 + ns;
        return f;
    };
    backend->frames = {at(0x10, 0, 0), at(0x20, 250, trace::kError), at(0x11, 500, 0),
                       at(0x40, 750, trace::kError)};
    installCanBackend(backend);
    auto capture = fanout.subscribe(1024, 0, kAdapterErrors);
    EXPECT_EQ(worker->pollChannel(0), 2u);
    worker->pollChannel(0);
    EXPECT_EQ(g_logRowCount, 2);
    EXPECT_EQ(g_framesReceived[0], 2);
    EXPECT_EQ(log.read(1).frame.id, 0x11u);
    const std::vector<TraceFrame> data = drain();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[1].id, 0x11u);
    std::vector<TraceFrame> got(16);
    got.resize(capture->pop(got.data(), got.size()));
    ASSERT_EQ(got.size(), 4u) << "the capture takes the data frames and the error frames";
    EXPECT_EQ(got[0].id, 0x20u);
    EXPECT_TRUE(got[0].has(trace::kError));
    EXPECT_EQ(got[0].timeNs, 1'765'000'000'000'000'250);
    EXPECT_EQ(got[1].id, 0x40u);
    EXPECT_EQ(got[2].id, 0x10u);
    EXPECT_EQ(got[3].id, 0x11u);
}

// On the worker's thread, with a consumer draining on another: every frame the worker
// logged reaches the consumer or is counted as dropped, none twice.
TEST_F(FanoutWorkerTest, ThreadedConsumerAccountsForEveryFrame) {
    worker->start();
    std::atomic<bool> stop{false};
    std::uint64_t consumed = 0;
    std::thread consumer([&] {
        std::vector<TraceFrame> out(256);
        while (!stop) {
            consumed += ring->pop(out.data(), out.size());
        }
        // What the worker left: a consumer that fell behind on a loaded machine may
        // find more than one batch waiting.
        while (const std::size_t n = ring->pop(out.data(), out.size())) {
            consumed += n;
        }
    });
    arm(0, dataFrame(0x42, 8), 0, 20'000);
    ASSERT_TRUE(eventually([] { return g_transmitJob[0].remaining() == 0; }));
    ASSERT_TRUE(eventually([] { return g_framesReceived[1].load() == 20'000; }));
    worker->stop();
    stop = true;
    consumer.join();
    EXPECT_EQ(consumed + ring->dropped(), 40'000u);
}

}  // namespace
}  // namespace tarvelo
