/*
 * Tests SimAdapter, a simulated adapter driven through vendor-style calls (1 for success, 0 or
 * kVciError otherwise) and through native DeviceId calls. SimBench switches the simulated traffic
 * off and opens a device whose two channels form one bus. Its receiveNow helper reads one channel
 * without waiting, so a test can transmit on one channel and check the other at once. Later groups
 * cover timing on the bus, fault confinement and its error record, injected failures and call
 * recording, registers and board information, the traffic generator, and CAN FD bit timing. The
 * last group also covers the vendor-library backend placed in front of the simulator.
 */
#include "can/sim/sim_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "can/bit_timing.h"
#include "can/vci_backend.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The two-channel type. Channel 1 exists only on this type, and the other types reject it.
constexpr std::uint32_t kType = kDeviceTypeUsbCan2;

// The defaults are 500 kbit/s (0x00/0x1C in the bit timing table), mode 0, and an all-ones mask
// that compares no bit. Mode 1 is listen-only, as the tests below show.
ChannelInitConfig config(std::uint8_t t0 = 0x00, std::uint8_t t1 = 0x1C, std::uint8_t mode = 0,
                         std::uint32_t code = 0, std::uint32_t mask = 0xFFFFFFFF) {
    ChannelInitConfig c{};
    c.accCode = code;
    c.accMask = mask;
    c.timing0 = t0;
    c.timing1 = t1;
    c.mode = mode;
    return c;
}

// All eight data bytes are filled with 0x10 to 0x17 whatever len is, so a test can check data[7]
// == 0x17.
CanFrameRecord frame(std::uint32_t id, std::uint8_t len, bool extended = false) {
    CanFrameRecord f{};
    f.id = id;
    f.externFlag = extended;
    f.dataLen = len;
    for (std::uint8_t i = 0; i < 8; ++i) {
        f.data[i] = static_cast<std::uint8_t>(0x10 + i);
    }
    return f;
}

// A two-channel adapter with its traffic generator off, both channels at 500 kbit/s.
class SimBench : public testing::Test {
  protected:
    // A traffic rate of 0 means no generated frames, as SwitchedOffCarriesNothing checks. The
    // second value is the receive queue's size, 100,000 frames.
    explicit SimBench(SimOptions options = {0, 100'000}) : sim(options) {}

    void openBoth(const ChannelInitConfig& c1 = config(), const ChannelInitConfig& c2 = config()) {
        // In a helper, a failed ASSERT only returns from the helper, so the test carries on with
        // whatever was set up.
        ASSERT_EQ(sim.openDevice(kType, 0, 0), 1u);
        ASSERT_EQ(sim.initCan(kType, 0, 0, c1), 1u);
        ASSERT_EQ(sim.initCan(kType, 0, 1, c2), 1u);
        ASSERT_EQ(sim.startCan(kType, 0, 0), 1u);
        ASSERT_EQ(sim.startCan(kType, 0, 1), 1u);
    }

    std::vector<CanFrameRecord> receiveNow(std::uint32_t channel) {
        std::vector<CanFrameRecord> buffer(500);
        // A timeout of 0 returns what is already queued. kVciError becomes an empty result rather
        // than a size.
        const std::uint32_t n = sim.receive(kType, 0, channel, buffer.data(), 500, 0);
        buffer.resize(n == kVciError ? 0 : n);
        return buffer;
    }

    SimAdapter sim;
};

// Indices 1 to 4 are refused. Opening twice fails, and so does closing twice, so open state is
// tracked per device.
TEST_F(SimBench, OnlyIndexZeroOpensAndOnlyOnce) {
    for (std::uint32_t index = 1; index <= 4; ++index) {
        EXPECT_EQ(sim.openDevice(kType, index, 0), 0u) << index;
    }
    EXPECT_EQ(sim.openDevice(kDeviceTypePciCan, 0, 0), 1u);
    EXPECT_EQ(sim.openDevice(kDeviceTypePciCan, 0, 0), 0u) << "already open";
    EXPECT_EQ(sim.closeDevice(kDeviceTypePciCan, 0), 1u);
    EXPECT_EQ(sim.closeDevice(kDeviceTypePciCan, 0), 0u) << "already closed";
}

TEST_F(SimBench, SecondChannelExistsOnlyOnTheTwoChannelType) {
    // Each single-channel type takes channel 0 but refuses channel 1. Each is closed again so the
    // next type can open index 0.
    for (std::uint32_t type : {kDeviceTypePciCan, kDeviceTypeUsbCan1, kDeviceTypeCan232}) {
        ASSERT_EQ(sim.openDevice(type, 0, 0), 1u);
        EXPECT_EQ(sim.initCan(type, 0, 0, config()), 1u) << type;
        EXPECT_EQ(sim.initCan(type, 0, 1, config()), 0u) << type;
        ASSERT_EQ(sim.closeDevice(type, 0), 1u);
    }
    ASSERT_EQ(sim.openDevice(kType, 0, 0), 1u);
    EXPECT_EQ(sim.initCan(kType, 0, 1, config()), 1u);
    // Channel 2 does not exist even on the two-channel type.
    EXPECT_EQ(sim.initCan(kType, 0, 2, config()), 0u);
}

TEST_F(SimBench, FrameSentOnOneChannelArrivesOnTheOther) {
    openBoth();
    // An extended 8-byte frame must cross with its identifier, its flags and its data unchanged.
    const CanFrameRecord sent = frame(0x18FEF100, 8, true);
    EXPECT_EQ(sim.transmit(kType, 0, 0, &sent, 1), 1u);
    auto got = receiveNow(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 0x18FEF100u);
    EXPECT_EQ(got[0].externFlag, 1);
    EXPECT_EQ(got[0].dataLen, 8);
    EXPECT_EQ(got[0].data[7], 0x17);
    EXPECT_EQ(got[0].timeFlag, 1);
    // 600,000 units of 0.1 ms is 60 s. The stamp counts from the open, not from a raw clock.
    EXPECT_LT(got[0].timestamp, 600'000u) << "0.1 ms units since open, not a raw clock";
    EXPECT_TRUE(receiveNow(0).empty()) << "no echo to the sender";

    const CanFrameRecord back = frame(0x7FF, 0);
    // The reverse direction works too, here with a standard frame and no data.
    EXPECT_EQ(sim.transmit(kType, 0, 1, &back, 1), 1u);
    got = receiveNow(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 0x7FFu);
}

// A frame takes its time on the bus whoever sends it: the transmit buffer takes what
// it holds at once, refuses the rest, and drains at the bus's pace (5 kbit/s here: 26 ms
// a frame, so that a slow machine's own time does not count), the frames crossing one
// after the other; a lone channel paces its sends the same way.
TEST_F(SimBench, SendsLeaveAtTheBusPaceAndAFullTransmitBufferRefuses) {
    // 0xBF/0xFF is the 5 kbit/s pair in the bit timing table.
    openBoth(config(0xBF, 0xFF), config(0xBF, 0xFF));
    const CanFrameRecord f = frame(0x18FEF100, 8, true);
    const std::vector<CanFrameRecord> burst(10'000, f);
    const std::uint32_t capacity = 256;
    // Of 10,000 frames offered at once, only the buffer's 256 are taken.
    EXPECT_EQ(sim.transmit(kType, 0, 0, burst.data(), 10'000), capacity);
    EXPECT_EQ(sim.transmit(kType, 0, 0, &f, 1), 0u) << "the buffer is full";

    // Bits of an extended 8-byte data frame divided by 5,000 bit/s gives the seconds one frame
    // spends on the bus.
    const double frameSeconds = frameBitCount(true, false, 8) / 5'000.0;
    const auto start = Clock::now();
    std::uint64_t accepted = capacity;
    // A single frame offered again and again is accepted only as the buffer drains. In 300 ms at
    // about 26 ms a frame that is about 11 more, so the bound allows 256 + 11 + 2.
    while (Clock::now() - start < 300ms) {
        accepted += sim.transmit(kType, 0, 0, &f, 1);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GT(accepted, capacity) << "the buffer drains";
    EXPECT_LE(static_cast<double>(accepted), capacity + elapsed / frameSeconds + 2)
        << "no more than the bus carries in " << elapsed << " s";

    const std::vector<CanFrameRecord> got = receiveNow(1);
    ASSERT_GE(got.size(), 2u);
    // 0.1 ms stamps: the frames' ends lie a frame's time apart.
    const double spanUnits = got.back().timestamp - got.front().timestamp;
    // A frame time of about 0.026 s is 260 units of 0.1 ms. n frames therefore span at least
    // (n-1)×260 units, with one unit allowed for rounding.
    EXPECT_GE(spanUnits + 1, (got.size() - 1) * frameSeconds * 1e4);

    // CAN2 alone on the bus (CAN1 stopped): its sends are paced all the same.
    ASSERT_EQ(sim.resetCan(kType, 0, 0), 1u);
    // With CAN1 reset, CAN2 alone still takes only 256 of the burst. It is paced even with no
    // receiver.
    EXPECT_EQ(sim.transmit(kType, 0, 1, burst.data(), 10'000), capacity);
}

TEST_F(SimBench, NothingCrossesUnlessBothChannelsRunAtTheSameBitRate) {
    const CanFrameRecord f = frame(0x100, 1);

    // 500 kbit/s against 250 kbit/s (0x01/0x1C): the frame is sent but never crosses.
    openBoth(config(0x00, 0x1C), config(0x01, 0x1C));
    EXPECT_EQ(sim.transmit(kType, 0, 0, &f, 1), 1u);
    EXPECT_TRUE(receiveNow(1).empty()) << "500k and 250k";
    ASSERT_EQ(sim.closeDevice(kType, 0), 1u);

    openBoth();
    // Stopping, sending, then restarting the receiver shows that frames are not held for a stopped
    // channel.
    ASSERT_EQ(sim.resetCan(kType, 0, 1), 1u);
    EXPECT_EQ(sim.transmit(kType, 0, 0, &f, 1), 1u);
    ASSERT_EQ(sim.startCan(kType, 0, 1), 1u);
    EXPECT_TRUE(receiveNow(1).empty()) << "receiver was stopped while the frame went by";

    ASSERT_EQ(sim.resetCan(kType, 0, 0), 1u);
    // A stopped sender reports 0 frames sent and nothing arrives.
    EXPECT_EQ(sim.transmit(kType, 0, 0, &f, 1), 0u) << "a stopped channel sends nothing";
    EXPECT_TRUE(receiveNow(1).empty());
}

TEST_F(SimBench, ReceiverAcceptanceFilterApplies) {
    // CAN2 accepts standard identifier 0x123 only (remote bit and data bits free).
    openBoth(config(), config(0x00, 0x1C, 0, 0x24600000, 0x001FFFFF));
    // 0x122 fails on its identifier. The extended 0x123 fails because extended identifiers are
    // compared 3 bits up (0x918), not 21.
    const CanFrameRecord frames[] = {frame(0x122, 1), frame(0x123, 2), frame(0x123, 3, true)};
    EXPECT_EQ(sim.transmit(kType, 0, 0, frames, 3), 3u);
    const auto got = receiveNow(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 0x123u);
    EXPECT_EQ(got[0].externFlag, 0);
}

TEST_F(SimBench, ListenOnlyChannelReceivesButSendsNothing) {
    // Channel 0 in mode 1: its transmit returns 0 and nothing reaches channel 1, yet it still
    // receives from channel 1.
    openBoth(config(0x00, 0x1C, 1), config());
    const CanFrameRecord f = frame(0x321, 4);
    EXPECT_EQ(sim.transmit(kType, 0, 0, &f, 1), 0u);
    EXPECT_TRUE(receiveNow(1).empty());
    EXPECT_EQ(sim.transmit(kType, 0, 1, &f, 1), 1u);
    EXPECT_EQ(receiveNow(0).size(), 1u);
}

TEST_F(SimBench, ReceiveReturnsAtMostItsCapacity) {
    openBoth();
    const std::vector<CanFrameRecord> burst(700, frame(0x55, 8));
    // inject puts frames straight into channel 0's receive queue. Each receive takes at most its
    // capacity, 500, leaving 200 for the next call.
    sim.inject(0, burst);
    EXPECT_EQ(receiveNow(0).size(), 500u);
    EXPECT_EQ(receiveNow(0).size(), 200u);
    EXPECT_TRUE(receiveNow(0).empty());
}

TEST_F(SimBench, ReceiveOnAClosedDeviceOrMissingChannelIsAnError) {
    CanFrameRecord buffer[1];
    // Before open every receive is an error. After open, channel 2 and device index 1 still are.
    EXPECT_EQ(sim.receive(kType, 0, 0, buffer, 1, 0), kVciError);
    openBoth();
    EXPECT_EQ(sim.receive(kType, 0, 2, buffer, 1, 0), kVciError);
    EXPECT_EQ(sim.receive(kType, 1, 0, buffer, 1, 0), kVciError);
}

TEST_F(SimBench, ReceiveWaitsItsFullTimeWhenNothingComes) {
    openBoth();
    CanFrameRecord buffer[4];
    const auto start = Clock::now();
    // With nothing queued, receive returns 0 only after its whole 30 ms timeout.
    EXPECT_EQ(sim.receive(kType, 0, 0, buffer, 4, 30), 0u);
    EXPECT_GE(Clock::now() - start, 30ms);
}

TEST_F(SimBench, ReceiveWakesWhenTheOtherChannelSends) {
    openBoth();
    std::uint32_t got = 0;
    Clock::duration waited{};
    std::thread receiver([&] {
        CanFrameRecord buffer[4];
        const auto start = Clock::now();
        got = sim.receive(kType, 0, 1, buffer, 4, 60'000);
        waited = Clock::now() - start;
    });
    const CanFrameRecord f = frame(0x42, 2);
    // Sends until the receiver has taken a frame: it may not be waiting yet at first.
    while (sim.receiveCallCount() == 0) {
        std::this_thread::yield();
    }
    sim.transmit(kType, 0, 0, &f, 1);
    receiver.join();
    EXPECT_EQ(got, 1u);
    EXPECT_LT(waited, 60s) << "woken by the frame, not by the timeout";
}

TEST_F(SimBench, ResetAndCloseWakeAWaitingReceive) {
    for (bool close : {false, true}) {
        openBoth();
        std::uint32_t got = 99;
        // Taking the count before each round makes the close round wait for its own receive call,
        // not the reset round's.
        const std::uint64_t callsBefore = sim.receiveCallCount();
        std::thread receiver([&] {
            CanFrameRecord buffer[4];
            got = sim.receive(kType, 0, 0, buffer, 4, 60'000);
        });
        while (sim.receiveCallCount() == callsBefore) {
            std::this_thread::yield();
        }
        if (close) {
            sim.closeDevice(kType, 0);
        } else {
            sim.resetCan(kType, 0, 0);
        }
        receiver.join();
        // A woken receive returns 0 frames, not an error, for both reset and close.
        EXPECT_EQ(got, 0u) << (close ? "close" : "reset");
        if (!close) {
            // After the reset round the device is still open. Closing it lets the next openBoth
            // open it again, since a second open fails.
            sim.closeDevice(kType, 0);
        }
    }
}

class SimSmallQueue : public SimBench {
  protected:
    // A receive queue of only four frames, to force overflow.
    SimSmallQueue() : SimBench(SimOptions{0, 4}) {}
};

TEST_F(SimSmallQueue, OverflowDropsTheOldestAndCountsThem) {
    openBoth();
    std::vector<CanFrameRecord> frames;
    for (std::uint32_t id = 1; id <= 6; ++id) {
        frames.push_back(frame(id, 1));
    }
    sim.inject(0, frames);
    const auto got = receiveNow(0);
    ASSERT_EQ(got.size(), 4u);
    // Six frames into four places: ids 1 and 2, the oldest, are dropped, and 3 to 6 stay in order.
    EXPECT_EQ(got.front().id, 3u);
    EXPECT_EQ(got.back().id, 6u);
    EXPECT_EQ(sim.droppedFrames(0), 2u);
    // The same count through the CanDriver interface.
    EXPECT_EQ(static_cast<const CanDriver&>(sim).framesLost(0), 2u) << "as the window counts it";
}

// The controller's fault confinement: receive errors count one, transmit errors
// eight; 96 warns, 128 is passive, beyond 255 bus-off; a reset recovers.
TEST_F(SimBench, ErrorsMoveTheCountersAndTheStateAndShowInTheErrorRecord) {
    openBoth();
    EXPECT_EQ(sim.busHealth(0).state, ControllerState::Active);
    const CanFrameRecord f = frame(0x123, 2);
    struct Step {
        BusErrorKind kind;
        std::uint32_t count;
        int rec, tec;
        ControllerState state;
    };
    // Traces the counters: 95 stuff errors make REC 95, and one CRC error brings it to 96,
    // Warning. 40 form errors would reach 136 but REC stops at 128, Passive. 15 ack errors make
    // TEC 120, and the 17th of the next batch pushes it past 255 to bus-off, reported as 255.
    const Step steps[] = {
        {BusErrorKind::Stuff, 95, 95, 0, ControllerState::Active},
        {BusErrorKind::Crc, 1, 96, 0, ControllerState::Warning},
        {BusErrorKind::Form, 40, 128, 0, ControllerState::Passive},  // REC stops at 128
        {BusErrorKind::Ack, 15, 128, 120, ControllerState::Passive},
        {BusErrorKind::Ack, 17, 128, 255, ControllerState::BusOff},
    };
    for (const Step& step : steps) {
        sim.injectBusErrors(0, step.kind, step.count);
        const BusHealth h = sim.busHealth(0);
        EXPECT_EQ(h.rxErrors, step.rec);
        EXPECT_EQ(h.txErrors, step.tec);
        EXPECT_EQ(h.state, step.state);
    }
    const BusHealth h = sim.busHealth(0);
    EXPECT_EQ(h.count(BusErrorKind::Stuff), 95u);
    EXPECT_EQ(h.count(BusErrorKind::Ack), 32u) << "the 32nd of them took it off the bus";
    // Every injected error counts as a frame, capped or not: 95 + 1 + 40 + 32 = 168.
    EXPECT_EQ(h.errorFrames(), 95u + 1 + 40 + 32);
    EXPECT_EQ(h.busOffs, 1u);
    // Errors on channel 0 leave channel 1's counts alone.
    EXPECT_EQ(sim.busHealth(1).errorFrames(), 0u);

    // The record says it as the vendor layout does, once for the events.
    ErrorInfo e{};
    // The first read has the bus-error and bus-off bits set, with REC 128 in detail[1] and TEC 255
    // in detail[2].
    ASSERT_EQ(sim.readErrInfo(kType, 0, 0, e), 1u);
    EXPECT_EQ(e.errorCode & (kErrInfoBusError | kErrInfoBusOff), kErrInfoBusError | kErrInfoBusOff);
    EXPECT_EQ(e.detail[0], 0xC0 | 0x19) << "an error in the acknowledge slot";
    EXPECT_EQ(e.detail[1], 128);
    EXPECT_EQ(e.detail[2], 255);
    ASSERT_EQ(sim.readErrInfo(kType, 0, 0, e), 1u);
    EXPECT_EQ(e.errorCode, kErrInfoBusOff) << "the events were cleared, the state stays";

    // Bus-off: the controller neither sends nor receives.
    EXPECT_EQ(sim.transmit(kType, 0, 0, &f, 1), 0u);
    // Channel 1 still sends, but channel 0 is off the bus and its queue stays empty.
    EXPECT_EQ(sim.transmit(kType, 0, 1, &f, 1), 1u);
    EXPECT_TRUE(receiveNow(0).empty());

    // Reset and start bring the controller back to Active with TEC 0. busOffs keeps its history of
    // one.
    ASSERT_EQ(sim.resetCan(kType, 0, 0), 1u);
    ASSERT_EQ(sim.startCan(kType, 0, 0), 1u);
    EXPECT_EQ(sim.busHealth(0).state, ControllerState::Active);
    EXPECT_EQ(sim.busHealth(0).txErrors, 0);
    EXPECT_EQ(sim.busHealth(0).busOffs, 1u);
    EXPECT_EQ(sim.transmit(kType, 0, 0, &f, 1), 1u);
    EXPECT_EQ(receiveNow(1).size(), 1u);

    // Forced states, for tests of what shows them.
    sim.setControllerState(1, ControllerState::BusOff);
    EXPECT_EQ(sim.busHealth(1).state, ControllerState::BusOff);
    sim.setControllerState(1, ControllerState::Active);
    EXPECT_EQ(sim.busHealth(1).state, ControllerState::Active);
    EXPECT_EQ(sim.transmit(kType, 0, 1, &f, 1), 1u);
    EXPECT_EQ(receiveNow(0).size(), 1u);
}

TEST_F(SimBench, ListenOnlyCountsErrorsButLeavesTheCountersAlone) {
    openBoth(config(0x00, 0x1C, 1), config());
    // In listen-only mode, 200 bit errors are counted by kind, but REC stays 0 and the state
    // Active.
    sim.injectBusErrors(0, BusErrorKind::Bit, 200);
    EXPECT_EQ(sim.busHealth(0).count(BusErrorKind::Bit), 200u);
    EXPECT_EQ(sim.busHealth(0).rxErrors, 0);
    EXPECT_EQ(sim.busHealth(0).state, ControllerState::Active);
}

// A bus at 250 kbit/s: the channel set to it receives the traffic, the channel set to
// 500 kbit/s only error frames, and its own frames go unacknowledged until bus-off.
TEST(SimBusRate, AMismatchedChannelSeesErrorFramesOnly) {
    // Generated traffic at rate 2000 on a bus fixed at 250 kbit/s. Channel 0 is set to 500 kbit/s
    // and channel 1 to 250 kbit/s.
    SimAdapter sim(SimOptions{2000, 100'000, 250'000});
    ASSERT_EQ(sim.openDevice(kType, 0, 0), 1u);
    ASSERT_EQ(sim.initCan(kType, 0, 0, config(0x00, 0x1C)), 1u);
    ASSERT_EQ(sim.initCan(kType, 0, 1, config(0x01, 0x1C)), 1u);
    ASSERT_EQ(sim.startCan(kType, 0, 0), 1u);
    ASSERT_EQ(sim.startCan(kType, 0, 1), 1u);
    std::vector<CanFrameRecord> buffer(500);
    std::uint32_t got[2] = {0, 0};
    const auto until = Clock::now() + 200ms;
    // Polls both channels for 200 ms with 5 ms waits, adding up what each receives.
    while (Clock::now() < until) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            got[c] += sim.receive(kType, 0, c, buffer.data(), 500, 5);
        }
    }
    EXPECT_EQ(got[0], 0u);
    EXPECT_GT(got[1], 100u);
    const BusHealth wrong = sim.busHealth(0);
    // The mismatched channel records the traffic only as stuff and form errors.
    EXPECT_GT(wrong.count(BusErrorKind::Stuff) + wrong.count(BusErrorKind::Form), 100u);
    EXPECT_EQ(sim.busHealth(1).errorFrames(), 0u);

    const CanFrameRecord f = frame(0x100, 8);
    // All 40 sends fail. Each unacknowledged attempt adds 8 to TEC, so the 32nd makes 256 and
    // bus-off. The last 8 are refused without counting, and the ack count stays 32.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(sim.transmit(kType, 0, 0, &f, 1), 0u) << "unacknowledged: not sent";
    }
    EXPECT_EQ(sim.busHealth(0).state, ControllerState::BusOff);
    EXPECT_EQ(sim.busHealth(0).count(BusErrorKind::Ack), 32u);
}

TEST_F(SimBench, InjectedRecordsArriveExactlyAsGiven) {
    openBoth();
    // Length 15 is beyond a classic frame and the stamp 77 is arbitrary. inject still delivers
    // both untouched.
    CanFrameRecord odd = frame(0x7FF, 15);
    odd.timestamp = 77;
    sim.inject(1, std::span(&odd, 1));
    const auto got = receiveNow(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dataLen, 15);
    EXPECT_EQ(got[0].timestamp, 77u);
}

TEST_F(SimBench, BogusReceiveResultIsReturnedOnceWithinTheBuffer) {
    openBoth();
    // setNextReceiveResult makes the next receive return the given value. 600 is more than the
    // buffer's 500, and kVciError is the error value.
    for (std::uint32_t bogus : {600u, kVciError}) {
        const std::vector<CanFrameRecord> two(2, frame(0x1, 1));
        sim.inject(0, two);
        sim.setNextReceiveResult(0, bogus);
        std::vector<CanFrameRecord> buffer(500);
        EXPECT_EQ(sim.receive(kType, 0, 0, buffer.data(), 500, 0), bogus);
        // The bogus call still used up the two queued frames, so the queue is empty after it.
        EXPECT_EQ(receiveNow(0).size(), 0u) << "the two frames went into the bogus call";
        EXPECT_EQ(sim.receive(kType, 0, 0, buffer.data(), 500, 0), 0u);
    }
}

TEST_F(SimBench, FailuresHitTheNextMatchingCallOnly) {
    // failNext fails only the next call of its kind, and the same call succeeds after it.
    sim.failNext(SimCall::OpenDevice);
    EXPECT_EQ(sim.openDevice(kType, 0, 0), 0u);
    EXPECT_EQ(sim.openDevice(kType, 0, 0), 1u);

    // With a channel given, only the next initCan on channel 1 fails. Channel 0's goes through.
    sim.failNext(SimCall::InitCan, 1);
    EXPECT_EQ(sim.initCan(kType, 0, 0, config()), 1u);
    EXPECT_EQ(sim.initCan(kType, 0, 1, config()), 0u);
    EXPECT_EQ(sim.initCan(kType, 0, 1, config()), 1u);

    BoardInfo info{};
    sim.failNext(SimCall::ReadBoardInfo);
    EXPECT_EQ(sim.readBoardInfo(kType, 0, info), 0u);
    EXPECT_EQ(sim.readBoardInfo(kType, 0, info), 1u);

    sim.failNext(SimCall::CloseDevice);
    EXPECT_EQ(sim.closeDevice(kType, 0), 0u);
    EXPECT_TRUE(sim.isOpen()) << "a failed close leaves the device open";
    EXPECT_EQ(sim.closeDevice(kType, 0), 1u);
}

TEST_F(SimBench, RecordsCallsInOrderButNotReceives) {
    // With recording on, each call except receive is stored in order. Receives are only counted.
    sim.setRecording(true);
    openBoth();
    const CanFrameRecord f = frame(0x1, 1);
    sim.transmit(kType, 0, 1, &f, 1);
    receiveNow(0);
    sim.closeDevice(kType, 0);
    using R = SimCallRecord;
    // Device-level calls carry kNoChannel in place of a channel.
    constexpr auto kNo = R::kNoChannel;
    EXPECT_THAT(sim.calls(),
                testing::ElementsAre(
                    R{SimCall::OpenDevice, kType, 0, kNo}, R{SimCall::InitCan, kType, 0, 0},
                    R{SimCall::InitCan, kType, 0, 1}, R{SimCall::StartCan, kType, 0, 0},
                    R{SimCall::StartCan, kType, 0, 1}, R{SimCall::Transmit, kType, 0, 1},
                    R{SimCall::CloseDevice, kType, 0, kNo}));
    EXPECT_EQ(sim.receiveCallCount(), 1u);
}

TEST_F(SimBench, RegistersHoldRelayModeAndPowerOnCount) {
    // Register reads put the register number in byte 0 and get the value back in the same byte.
    // Writes give the number and value in bytes 0 and 1.
    std::uint8_t buffer[2] = {kRegisterRelayMode, 0};
    EXPECT_EQ(sim.getReference(kType, 0, 0, kReferenceRegister, buffer), 0u) << "not open";
    openBoth();
    std::uint32_t count = 0;
    // The power-on count is four registers read low byte first, giving 12345.
    for (std::uint8_t b = 0; b < 4; ++b) {
        std::uint8_t reg = kRegisterPowerOnCount0 + b;
        EXPECT_EQ(sim.getReference(kType, 0, 0, kReferenceRegister, &reg), 1u);
        count |= std::uint32_t{reg} << (8 * b);
    }
    EXPECT_EQ(count, 12345u);

    std::uint8_t write[2] = {kRegisterRelayMode, 1};
    EXPECT_EQ(sim.setReference(kType, 0, 0, kReferenceRegister, write), 1u);
    std::uint8_t read = kRegisterRelayMode;
    EXPECT_EQ(sim.getReference(kType, 0, 0, kReferenceRegister, &read), 1u);
    EXPECT_EQ(read, 1);
    std::uint8_t other = kRegisterRelayMode;
    // Reference type 2 is refused. Only kReferenceRegister is answered.
    EXPECT_EQ(sim.getReference(kType, 0, 0, 2, &other), 0u) << "only register references";
}

TEST_F(SimBench, BoardInfoIdentifiesTheAdapter) {
    BoardInfo info{};
    EXPECT_EQ(sim.readBoardInfo(kType, 0, info), 0u) << "not open";
    openBoth();
    ASSERT_EQ(sim.readBoardInfo(kType, 0, info), 1u);
    EXPECT_EQ(info.hwVersion, 0x0100);
    EXPECT_EQ(info.fwVersion, 0x0210);
    // Both texts must be non-empty and end with a NUL inside their fields.
    EXPECT_GT(strnlen(info.hwType, sizeof info.hwType), 0u);
    EXPECT_LT(strnlen(info.hwType, sizeof info.hwType), sizeof info.hwType);
    EXPECT_GT(strnlen(info.serialNumber, sizeof info.serialNumber), 0u);
    EXPECT_LT(strnlen(info.serialNumber, sizeof info.serialNumber), sizeof info.serialNumber);
}

// Collects generated frames until `count` have arrived or a generous deadline passes.
std::vector<CanFrameRecord> collect(SimAdapter& sim, std::uint32_t channel, std::size_t count) {
    // Returns fewer than count frames if the 20 s deadline passes. Error results are skipped.
    std::vector<CanFrameRecord> all;
    std::vector<CanFrameRecord> buffer(500);
    const auto deadline = Clock::now() + 20s;
    while (all.size() < count && Clock::now() < deadline) {
        const std::uint32_t n = sim.receive(kType, 0, channel, buffer.data(), 500, 10);
        if (n != kVciError) {
            all.insert(all.end(), buffer.begin(), buffer.begin() + n);
        }
    }
    return all;
}

TEST(SimTrafficGenerator, FillsABusAtMaxRateWithLiveLookingTraffic) {
    // An infinite rate fills the bus as fast as it carries frames, here 1 Mbit/s (0x00/0x14).
    SimAdapter sim(SimOptions{std::numeric_limits<double>::infinity(), 100'000});
    ASSERT_EQ(sim.openDevice(kType, 0, 0), 1u);
    ASSERT_EQ(sim.initCan(kType, 0, 0, config(0x00, 0x14)), 1u);  // 1 Mbit/s
    ASSERT_EQ(sim.startCan(kType, 0, 0), 1u);
    const auto frames = collect(sim, 0, 3000);
    ASSERT_GE(frames.size(), 3000u);

    std::set<std::uint32_t> ids;
    bool standard = false, extended = false, remote = false, dataChanges = false;
    double busBits = 0;
    std::map<std::uint32_t, CanFrameRecord> last;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CanFrameRecord& f = frames[i];
        ASSERT_LE(f.dataLen, 8);
        if (i > 0) {
            ASSERT_GE(f.timestamp, frames[i - 1].timestamp) << "in time order";
            // Bits are added from the second frame on, because the span is measured from the first
            // frame's stamp.
            busBits += frameBitCount(f.externFlag, f.remoteFlag, f.dataLen);
        }
        ids.insert(f.id);
        standard |= !f.externFlag;
        extended |= f.externFlag != 0;
        remote |= f.remoteFlag != 0;
        if (auto it = last.find(f.id); it != last.end() && f.dataLen > 0) {
            dataChanges |= std::memcmp(it->second.data, f.data, f.dataLen) != 0;
        }
        last[f.id] = f;
    }
    // The generator uses 12 identifiers and produces standard, extended and remote frames, with
    // data that changes between frames of one identifier.
    EXPECT_EQ(ids.size(), 12u);
    EXPECT_TRUE(standard && extended && remote && dataChanges);
    // The frames never overlap on the wire: their span covers at least their bits at
    // 1 Mbit/s (timestamps are 0.1 ms = 100 bit times; one unit of rounding allowed).
    const double spanBits = (frames.back().timestamp - frames.front().timestamp + 1) * 100.0;
    EXPECT_GE(spanBits, busBits);
}

// Frames from the other channel cross the same busy bus as the receiver's own traffic:
// one timeline, each frame stamped when it has crossed, none overlapping another.
TEST(SimTrafficGenerator, WiredFramesTakeTheirTurnOnTheBus) {
    SimAdapter sim(SimOptions{std::numeric_limits<double>::infinity(), 100'000});
    ASSERT_EQ(sim.openDevice(kType, 0, 0), 1u);
    for (std::uint32_t c = 0; c < 2; ++c) {
        // Both channels at 125 kbit/s (0x03/0x1C). Channel 1 is started before channel 0.
        ASSERT_EQ(sim.initCan(kType, 0, c, config(0x03, 0x1C)), 1u);  // 125 kbit/s
    }
    ASSERT_EQ(sim.startCan(kType, 0, 1), 1u);
    ASSERT_EQ(sim.startCan(kType, 0, 0), 1u);
    std::vector<CanFrameRecord> got;
    std::vector<CanFrameRecord> buffer(500);
    // Each of three frames 0x7E0 to 0x7E2 is sent from channel 0, then channel 1 is polled three
    // times for 5 ms.
    for (int i = 0; i < 3; ++i) {
        const CanFrameRecord wired = frame(0x7E0 + i, 8);
        ASSERT_EQ(sim.transmit(kType, 0, 0, &wired, 1), 1u);
        for (int polls = 0; polls < 3; ++polls) {
            const std::uint32_t n = sim.receive(kType, 0, 1, buffer.data(), 500, 5);
            got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        }
    }
    const auto wiredSeen = std::count_if(got.begin(), got.end(), [](const CanFrameRecord& f) {
        return f.id >= 0x7E0 && f.id <= 0x7E2;
    });
    for (std::size_t i = 1; i < got.size(); ++i) {
        // The gap to the previous frame must cover this frame's bits at 12.5 bits per unit,
        // generated or wired alike.
        const double bits = frameBitCount(got[i].externFlag, got[i].remoteFlag, got[i].dataLen);
        // 0.1 ms units at 125 kbit/s: 12.5 bits each; one unit of rounding allowed.
        EXPECT_GE(got[i].timestamp - got[i - 1].timestamp + 1.0, bits / 12.5)
            << "frame " << i << " id " << std::hex << got[i].id;
    }
    EXPECT_EQ(wiredSeen, 3);
}

TEST(SimTrafficGenerator, PassesThroughTheAcceptanceFilter) {
    // Generated traffic at rate 20,000, filtered on a 1 Mbit/s channel.
    SimAdapter sim(SimOptions{20'000, 100'000});
    ASSERT_EQ(sim.openDevice(kType, 0, 0), 1u);
    // Only standard identifier 0x0C9: 0x0C9 << 21 = 0x19200000.
    ASSERT_EQ(sim.initCan(kType, 0, 0, config(0x00, 0x14, 0, 0x19200000, 0x001FFFFF)), 1u);
    ASSERT_EQ(sim.startCan(kType, 0, 0), 1u);
    const auto frames = collect(sim, 0, 50);
    ASSERT_GE(frames.size(), 50u);
    for (const CanFrameRecord& f : frames) {
        EXPECT_EQ(f.id, 0x0C9u);
        EXPECT_EQ(f.externFlag, 0);
    }
}

TEST(SimTrafficGenerator, SwitchedOffCarriesNothing) {
    // A rate of 0 brings nothing in 50 ms. setTrafficRate switches the generator on while the
    // channel runs.
    SimAdapter sim(SimOptions{0, 100'000});
    ASSERT_EQ(sim.openDevice(kType, 0, 0), 1u);
    ASSERT_EQ(sim.initCan(kType, 0, 0, config(0x00, 0x14)), 1u);
    ASSERT_EQ(sim.startCan(kType, 0, 0), 1u);
    CanFrameRecord buffer[8];
    EXPECT_EQ(sim.receive(kType, 0, 0, buffer, 8, 50), 0u);
    sim.setTrafficRate(10'000);
    EXPECT_FALSE(collect(sim, 0, 10).empty());
}

}  // namespace
}  // namespace tarvelo

namespace tarvelo {
namespace {

// CAN FD frames' bits in their two phases and their time on the bus, against figures
// worked by hand (see fdFrameBits): the arbitration and the acknowledge at the nominal
// rate, the data phase at the data rate when the frame switches.
struct FdTiming {
    // A case: the frame's format, its length and BRS, both bit rates, the expected bits in each
    // phase and the frame time in ns.
    bool extended;
    std::uint8_t length;
    bool brs;
    double nominal, data;
    unsigned nominalBits, dataBits;
    std::int64_t ns;
};
// For 64 bytes with BRS: 29 bits at 500k is 58,000 ns, and 550 at 2M is 275,000 ns, 333,000 in
// all. Without BRS both phases run at the nominal rate: (29 + 97) / 500k = 252,000 ns.
constexpr FdTiming kFdTimings[] = {
    {false, 64, true, 500'000, 2'000'000, 29, 550, 333'000},
    {true, 12, true, 500'000, 2'000'000, 48, 129, 160'500},
    {false, 8, false, 500'000, 2'000'000, 29, 97, 252'000},
    {true, 32, true, 1'000'000, 5'000'000, 48, 294, 106'800},
    {false, 0, true, 500'000, 2'000'000, 29, 33, 74'500},
};

TEST(SimFd, FrameBitsAndBusTimeMatchTheWorkedFigures) {
    for (const FdTiming& t : kFdTimings) {
        const FdFrameBits bits = fdFrameBits(t.extended, t.length);
        EXPECT_EQ(bits.nominal, t.nominalBits) << int(t.length);
        EXPECT_EQ(bits.data, t.dataBits) << int(t.length);
        // fdFrameNs returns a double, so it is rounded to whole nanoseconds before the comparison.
        EXPECT_EQ(std::llround(fdFrameNs(t.extended, t.length, t.brs, t.nominal, t.data)), t.ns)
            << int(t.length);
    }
}

CanFrame fdFrame(std::uint32_t id, std::uint8_t length, bool extended, bool brs) {
    CanFrame f;
    f.id = id;
    f.flags = static_cast<std::uint8_t>(trace::kFd | (extended ? trace::kExtended : 0) |
                                        (brs ? trace::kBrs : 0));
    f.length = length;
    f.dlc = trace::dlcOfLength(length);
    for (std::size_t i = 0; i < length; ++i) {
        // Data bytes derive from the identifier, so frames with different identifiers carry
        // different bytes.
        f.data[i] = static_cast<std::uint8_t>(i * 3 + id);
    }
    return f;
}

ChannelConfig fdChannel(std::uint8_t t0, std::uint8_t t1, std::uint32_t dataRate) {
    ChannelConfig c;
    c.init = config(t0, t1);
    c.fd = true;
    c.dataBitRate = dataRate;
    return c;
}

// Frames sent back to back queue on the bus: each arrives one frame time after the one
// before it, to the nanosecond, whole and in order.
TEST(SimFd, WiredFdFramesTakeTheirBitAccurateTimeOnTheBus) {
    // Generator off, and the fifth value makes the bus FD, as the capabilities check in the next
    // test shows.
    SimAdapter sim(SimOptions{0, 100'000, 0, 256, true});
    const DeviceId dev{kType, 0};
    ASSERT_TRUE(sim.open(dev));
    for (std::uint32_t c = 0; c < 2; ++c) {
        ASSERT_TRUE(sim.configure(dev, c, fdChannel(0x00, 0x1C, 2'000'000)));  // 500k / 2M
        ASSERT_TRUE(sim.start(dev, c));
    }
    std::vector<CanFrame> sent;
    for (const FdTiming& t : kFdTimings) {
        // Only the 500 kbit/s rows fit this bus, four frames with identifiers 0x100 to 0x103.
        if (t.nominal == 500'000) {
            sent.push_back(fdFrame(0x100 + static_cast<std::uint32_t>(sent.size()), t.length,
                                   t.extended, t.brs));
        }
    }
    ASSERT_EQ(sim.transmit(dev, 0, sent.data(), sent.size()), sent.size());
    std::vector<CanFrame> got(16);
    const std::size_t n = sim.receive(dev, 1, got.data(), got.size(), 100);
    ASSERT_EQ(n, sent.size());
    std::size_t k = 0;
    for (const FdTiming& t : kFdTimings) {
        if (t.nominal != 500'000) {
            continue;
        }
        const CanFrame& f = got[k];
        EXPECT_EQ(f.id, sent[k].id);
        EXPECT_EQ(f.flags, sent[k].flags);
        EXPECT_EQ(f.length, t.length);
        EXPECT_EQ(f.dlc, sent[k].dlc);
        EXPECT_EQ(f.data, sent[k].data);
        EXPECT_EQ(f.channel, 1);
        if (k > 0) {
            // Each frame arrives exactly its own frame time after the one before. The second, 12
            // bytes extended with BRS, arrives 160,500 ns after the first.
            EXPECT_EQ(f.timeNs - got[k - 1].timeNs, t.ns) << "frame " << k;
        }
        ++k;
    }
}

// On an FD bus, a channel set up for FD sees FD frames of 8 to 64 bytes among the
// classic ones, some switching their bit rate, with nanosecond times on the host's
// clock; a classic channel there, and any FD set-up on a classic bus, are refused or
// see classic frames only.
TEST(SimFd, TheTrafficOfAnFdBusReachesFdChannels) {
    SimAdapter sim(SimOptions{std::numeric_limits<double>::infinity(), 100'000, 0, 256, true});
    EXPECT_TRUE(sim.capabilities().fd);
    const DeviceId dev{kType, 0};
    ASSERT_TRUE(sim.open(dev));
    ASSERT_TRUE(sim.configure(dev, 0, fdChannel(0x00, 0x14, 5'000'000)));  // 1M / 5M
    // Channel 1 takes the classic set-up on the same 1 Mbit/s bus.
    ASSERT_TRUE(sim.configure(dev, 1, ChannelConfig{config(0x00, 0x14)}));
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(sim.start(dev, 0));
    ASSERT_TRUE(sim.start(dev, 1));
    std::vector<CanFrame> fd, classic;
    std::vector<CanFrame> buffer(500);
    const auto end = Clock::now() + 20s;
    // Reads both channels until the FD channel has 3000 frames and the classic one 1000, or 20 s
    // pass.
    while ((fd.size() < 3000 || classic.size() < 1000) && Clock::now() < end) {
        std::size_t n = sim.receive(dev, 0, buffer.data(), buffer.size(), 10);
        fd.insert(fd.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        n = sim.receive(dev, 1, buffer.data(), buffer.size(), 10);
        classic.insert(classic.end(), buffer.begin(),
                       buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    ASSERT_GE(fd.size(), 3000u);
    std::set<int> fdLengths;
    bool brs = false, fdWithoutBrs = false, classicToo = false;
    const std::int64_t startNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
    for (std::size_t i = 0; i < fd.size(); ++i) {
        const CanFrame& f = fd[i];
        if (f.has(trace::kFd)) {
            fdLengths.insert(f.length);
            EXPECT_EQ(trace::fdLengthOfDlc(f.dlc), f.length);
            brs |= f.has(trace::kBrs);
            fdWithoutBrs |= !f.has(trace::kBrs);
        } else {
            classicToo = true;
            EXPECT_LE(f.length, 8);
        }
        EXPECT_GE(f.timeNs, startNs);
        if (i > 0) {
            EXPECT_GT(f.timeNs, fd[i - 1].timeNs) << "one frame at a time on the bus";
        }
    }
    // Exactly these FD lengths appear. Classic frames on the FD channel stay within 8 bytes.
    EXPECT_EQ(fdLengths, (std::set<int>{8, 12, 32, 48, 64}));
    EXPECT_TRUE(brs && fdWithoutBrs && classicToo);
    for (const CanFrame& f : classic) {
        EXPECT_FALSE(f.has(trace::kFd));
    }

    // A bus without FD reports no FD support and refuses an FD set-up. The error points to the
    // --sim-fd option.
    SimAdapter classicBus(SimOptions{0, 100'000});
    EXPECT_FALSE(classicBus.capabilities().fd);
    ASSERT_TRUE(classicBus.open(dev));
    EXPECT_FALSE(classicBus.configure(dev, 0, fdChannel(0x00, 0x1C, 2'000'000)));
    EXPECT_NE(classicBus.lastError().find("--sim-fd"), std::string::npos);
}

// The vendor library's record carries 8 bytes: its backend takes the frames before an
// FD frame and stops there, so that none goes out cut to 8 bytes.
TEST(SimFd, TheVendorLibraryBackendSendsNoFdFrame) {
    auto sim = std::make_shared<SimAdapter>(SimOptions{0, 100'000});
    // VciBackend drives the simulator through its vendor-style calls.
    VciBackend backend(sim);
    const DeviceId dev{kType, 0};
    ASSERT_TRUE(backend.open(dev));
    for (std::uint32_t c = 0; c < 2; ++c) {
        ASSERT_TRUE(backend.configure(dev, c, ChannelConfig{config(0x00, 0x1C)}));
        ASSERT_TRUE(backend.start(dev, c));
    }
    const CanFrame frames[] = {fdFrame(0x100, 8, false, false), fdFrame(0x101, 12, false, true),
                               fdFrame(0x102, 8, false, false)};
    CanFrame classic = frames[0];
    classic.flags = 0;
    const CanFrame sent[] = {classic, frames[1], classic};
    // Only the first classic frame goes out. The send stops at the 12-byte FD frame, so the
    // classic frame behind it is not sent either.
    EXPECT_EQ(backend.transmit(dev, 0, sent, 3), 1u);
    std::vector<CanFrame> got(4);
    // Channel 1 receives just that one frame, without the FD flag.
    EXPECT_EQ(backend.receive(dev, 1, got.data(), got.size(), 100), 1u);
    EXPECT_FALSE(got[0].has(trace::kFd));
}

}  // namespace
}  // namespace tarvelo
