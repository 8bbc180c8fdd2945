#include "core/record/replay.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/bus/worker_fixture.h"

namespace tarvelo {
namespace {

using testing_support::eventually;
using testing_support::WorkerFixture;

trace::TraceFrame atUs(std::int64_t us, std::uint32_t id, std::uint8_t channel,
                       std::uint8_t flags = 0) {
    trace::TraceFrame f;
    f.timeNs = 1'765'533'600'000'000'000 + us * 1'000;
    f.id = id;
    f.channel = channel;
    f.flags = flags;
    f.length = f.dlc = 2;
    f.data[0] = static_cast<std::uint8_t>(id);
    return f;
}

trace::TraceFrame at(std::int64_t ms, std::uint32_t id, std::uint8_t channel,
                     std::uint8_t flags = 0) {
    return atUs(ms * 1000, id, channel, flags);
}

Replay::Source sourceOf(std::vector<trace::TraceFrame> frames) {
    auto done = std::make_shared<bool>(false);
    return Replay::Source{[frames, done](std::vector<trace::TraceFrame>& batch) {
                              if (*done) {
                                  return false;
                              }
                              batch = frames;
                              *done = true;
                              return true;
                          },
                          [done] { *done = false; }};
}

// A replay on the simulated adapter, the worker run one tick at a time.
class ReplayTest : public WorkerFixture {
  protected:
    void SetUp() override {
        WorkerFixture::SetUp();
        worker->attachReplay(&replay);
    }
    void TearDown() override {
        replay.stop();
        WorkerFixture::TearDown();
    }
    // Starts the replay and waits until the feeder has read `frames` frames; the first
    // frame is due at the tick this returns at.
    void start(std::vector<trace::TraceFrame> frames, const ReplayOptions& options) {
        const std::size_t n = frames.size();
        replay.start(sourceOf(std::move(frames)), options);
        ASSERT_TRUE(eventually([&] { return replay.framesRead() >= n; }));
        start0 = clock.nowMs();
        start0Us = clock.nowUs();
    }
    // Runs `passes` passes of the worker `stepUs` apart (ticks [now, now + passes) by
    // default), noting each sent and received frame by its tick, and the sent ones also
    // by their microsecond.
    void run(std::uint32_t passes, std::int64_t stepUs = 1000) {
        for (std::uint32_t t = 0; t < passes; ++t) {
            worker->runOnce();
            for (; seen < log.count(); ++seen) {
                const LogEntry e = log.read(seen);
                (e.direction == Direction::Sent ? sent : received)
                    .push_back({clock.nowMs() - start0, e.frame.id, e.channel});
                if (e.direction == Direction::Sent) {
                    sentUs.push_back(clock.nowUs() - start0Us);
                }
            }
            clock.advanceUs(stepUs);
        }
    }
    struct Seen {
        std::uint32_t tick;
        std::uint32_t id;
        int channel;
        bool operator==(const Seen&) const = default;
    };

    Replay replay;
    std::uint32_t start0 = 0;
    std::int64_t start0Us = 0;
    std::int32_t seen = 0;
    std::vector<std::int64_t> sentUs;
    std::vector<Seen> sent;
    std::vector<Seen> received;
};

TEST_F(ReplayTest, OrderChannelMapAndTimingOntoTheOtherChannel) {
    ReplayOptions options;
    options.channelMap.fill(-1);  // trace CAN1 -> CAN2, CAN2 -> CAN1, the rest nowhere
    options.channelMap[0] = 1;
    options.channelMap[1] = 0;
    // Skipped: an FD frame, one of a channel mapped nowhere, an error frame and a send
    // the adapter refused (a live capture keeps those; it never crossed the bus).
    start({at(0, 0x1, 0), at(0, 0x2, 0), at(5, 0x3, 1), at(12, 0x4, 0, trace::kFd), at(20, 0x5, 2),
           at(25, 0x8, 0, trace::kTx | trace::kSendFailed), at(30, 0x6, 1),
           at(31, 0x7, 0, trace::kError)},
          options);
    run(40);
    EXPECT_EQ(sent, (std::vector<Seen>{{0, 0x1, 1}, {0, 0x2, 1}, {5, 0x3, 0}, {30, 0x6, 0}}));
    EXPECT_EQ(received, (std::vector<Seen>{{0, 0x1, 0}, {0, 0x2, 0}, {5, 0x3, 1}, {30, 0x6, 1}}));
    EXPECT_EQ(replay.framesSent(), 4u);
    EXPECT_EQ(replay.framesSkipped(), 4u);
    EXPECT_EQ(replay.traceTimeReached(), at(30, 0, 0).timeNs);
    EXPECT_FALSE(replay.running()) << "at its end";
    EXPECT_EQ(g_framesSent[0] + g_framesSent[1], 4);
}

// CAN FD frames go whole (64 bytes, BRS, their DLC) to a channel open as an FD
// channel; those bound for a classic channel are skipped and counted.
TEST(ReplayFd, FdFramesGoWholeToFdChannelsOnly) {
    struct Collect final : TimedFrames::Sender {
        void send(int channel, const CanFrame& frame) override { sent.push_back({channel, frame}); }
        std::vector<std::pair<int, CanFrame>> sent;
    } sender;
    trace::TraceFrame fd = at(0, 0x1F5, 0, trace::kFd | trace::kBrs | trace::kEsi);
    fd.length = 64;
    fd.dlc = 15;
    for (std::size_t i = 0; i < 64; ++i) {
        fd.data[i] = static_cast<std::uint8_t>(i + 1);
    }
    trace::TraceFrame toClassic = fd;
    toClassic.channel = 1;
    trace::TraceFrame classic = at(1, 0x100, 1);
    Replay replay;
    ReplayOptions options;
    options.speed = 0;
    options.fdChannels = {true, false};
    replay.start(sourceOf({fd, toClassic, classic}), options);
    ASSERT_TRUE(eventually([&] { return replay.framesRead() >= 3; }));
    for (std::int64_t us = 0; us < 1'000'000 && replay.running(); us += 1000) {
        replay.takeDue(us, sender);
    }
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(sender.sent[0].first, 0);
    const CanFrame& f = sender.sent[0].second;
    EXPECT_EQ(f.flags, trace::kFd | trace::kBrs) << "the controller sets ESI itself";
    EXPECT_EQ(f.length, 64);
    EXPECT_EQ(f.dlc, 15);
    EXPECT_TRUE(std::equal(f.data.begin(), f.data.end(), fd.data.begin()));
    EXPECT_EQ(sender.sent[1].first, 1);
    EXPECT_EQ(sender.sent[1].second.id, 0x100u);
    EXPECT_EQ(replay.framesSkipped(), 1u);
}

TEST_F(ReplayTest, SpeedFactors) {
    const std::pair<double, std::vector<std::uint32_t>> cases[] = {
        {1.0, {0, 10, 30}}, {2.0, {0, 5, 15}}, {0.5, {0, 20, 60}}, {10.0, {0, 1, 3}}};
    for (const auto& [speed, ticks] : cases) {
        sent.clear();
        ReplayOptions options;
        options.speed = speed;
        start({at(0, 0x1, 0), at(10, 0x2, 0), at(30, 0x3, 0)}, options);
        run(70);
        std::vector<std::uint32_t> got;
        for (const Seen& s : sent) {
            got.push_back(s.tick);
        }
        EXPECT_EQ(got, ticks) << "speed " << speed;
    }
}

TEST_F(ReplayTest, AsFastAsTheWorkerGoesLoopedPausedAndStopped) {
    ReplayOptions options;
    options.speed = 0;
    options.loop = true;
    start({at(0, 0x1, 0), at(500, 0x2, 0)}, options);
    run(6);
    // One a pass, round after round, whatever the trace's gaps.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[4].id, 0x1u);
    EXPECT_EQ(sent[5].id, 0x2u);
    replay.pause();
    EXPECT_TRUE(replay.paused());
    run(5);
    EXPECT_EQ(sent.size(), 6u);
    replay.resume();
    run(2);
    EXPECT_EQ(sent.size(), 8u);
    replay.stop();
    run(3);
    EXPECT_EQ(sent.size(), 8u);
    EXPECT_FALSE(replay.running());
}

// A pause moves the rest later; a late wake-up of 20 ms does not: the missed frames
// catch up a few a pass and then the trace's times hold again. Only a stall beyond
// kCatchUpMs moves the rest.
TEST_F(ReplayTest, PausesAndStalls) {
    std::vector<trace::TraceFrame> frames;
    for (int ms = 0; ms <= 60; ++ms) {
        frames.push_back(at(ms, static_cast<std::uint32_t>(ms), 0));
    }
    start(frames, ReplayOptions{});
    run(3);  // frames 0, 1, 2
    replay.pause();
    run(7);
    replay.resume();
    run(2);             // frames 3, 4 at ticks 10, 11: 7 ms later
    clock.advance(20);  // the worker sleeps through 20 ms
    run(6);             // ticks 32 to 37
    std::map<std::uint32_t, std::vector<std::uint32_t>> byTick;
    for (const Seen& s : sent) {
        byTick[s.tick].push_back(s.id);
    }
    EXPECT_EQ(byTick[10], (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(byTick[11], (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(byTick[32].size(), std::size_t{Replay::kCatchUpPerPass}) << "no burst";
    EXPECT_EQ(byTick[32].front(), 5u);
    EXPECT_EQ(byTick[37], (std::vector<std::uint32_t>{30})) << "caught up: frame k at k + 7";

    sent.clear();
    clock.advance(Replay::kCatchUpMs + 500);
    run(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].id, 31u);
    EXPECT_EQ(sent[1].tick, sent[0].tick + 1) << "after a long stall the rest moves later";
}

// Frames 0.3 ms apart go out at their microsecond, not at the next millisecond; a
// pause of 1.25 ms moves the rest by exactly that, so their spacing holds.
TEST_F(ReplayTest, SubMillisecondTimesAndAPauseKeepThePhase) {
    std::vector<trace::TraceFrame> frames;
    for (std::uint32_t i = 0; i < 8; ++i) {
        frames.push_back(atUs(300 * i, i, 0));
    }
    start(frames, ReplayOptions{});
    run(10, 100);  // 0 to 900 us: frames 0 to 3
    replay.pause();
    run(12, 100);  // 1000 to 2100 us
    replay.resume();
    run(30, 100);  // 2200 us on
    EXPECT_EQ(sentUs, (std::vector<std::int64_t>{0, 300, 600, 900, 2400, 2700, 3000, 3300}))
        << "the pause began at 1000 us and ended at 2200 us: frame 4 is due at 1200 + 1200";
    EXPECT_FALSE(replay.running());
}

}  // namespace
}  // namespace tarvelo
