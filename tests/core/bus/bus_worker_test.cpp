#include "core/bus/bus_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/bus/shutdown_watchdog.h"
#include "core/bus/worker_fixture.h"
#include "core/transmit/transmit_list_control.h"

namespace tarvelo {
namespace {

using testing_support::dataFrame;
using testing_support::eventually;
using testing_support::resetSharedState;
using testing_support::sendFrame;
using testing_support::WorkerFixture;

class BusWorkerTest : public WorkerFixture {
  protected:
    // The receive path in isolation: the sends and the 1 ms wait of a pass are skipped.
    void pollBoth() {
        worker->pollChannel(0);
        worker->pollChannel(1);
    }
    void inject(std::uint32_t channel, std::vector<CanFrameRecord> frames) {
        sim->inject(channel, frames);
    }
};

TEST_F(BusWorkerTest, ReceivedFramesAreLoggedInOrderAndCounted) {
    inject(1, {dataFrame(0x101, 1), dataFrame(0x102, 2)});
    inject(0, {dataFrame(0x201, 3)});
    pollBoth();
    ASSERT_EQ(g_logRowCount, 3);
    EXPECT_EQ(log.row(0).columns[kColumnChannel], "   0");
    EXPECT_EQ(log.row(0).columns[kColumnIdentifier], "00000201");
    EXPECT_EQ(log.row(1).columns[kColumnChannel], "   1");
    EXPECT_EQ(log.row(2).columns[kColumnIdentifier], "00000102");
    EXPECT_EQ(log.row(2).columns[kColumnDirection], "  接收");
    EXPECT_EQ(g_framesReceived[0], 1);
    EXPECT_EQ(g_framesReceived[1], 2);
    EXPECT_EQ(beeper.beeps, 0);
}

TEST_F(BusWorkerTest, JobSendsItsCountAtItsPeriodWhileReceivingGoesOn) {
    inject(1, {dataFrame(0x555, 1)});
    arm(0, dataFrame(0x321, 8, 0xAB), 1000, 3);

    worker->runOnce();
    EXPECT_EQ(g_framesSent[0], 1);
    // Frames keep arriving between the sends: the one injected, and the one sent.
    EXPECT_EQ(g_framesReceived[1], 2);
    clock.advance(999);
    inject(0, {dataFrame(0x556, 1)});
    worker->runOnce();
    EXPECT_EQ(g_framesSent[0], 1) << "period not yet over";
    EXPECT_EQ(g_framesReceived[0], 1);
    clock.advance(1);
    worker->runOnce();
    EXPECT_EQ(g_framesSent[0], 2);
    clock.advance(1000);
    worker->runOnce();
    EXPECT_EQ(g_framesSent[0], 3);
    EXPECT_EQ(g_transmitJob[0].remaining(), 0);
    EXPECT_EQ(g_framesReceived[1], 4);
    ASSERT_EQ(g_logRowCount, 8);
    // Each send comes before what the same pass received.
    EXPECT_EQ(log.row(0).columns[kColumnDirection], "  发送");
    EXPECT_EQ(log.row(1).columns[kColumnIdentifier], "00000555");
    for (int r : {0, 4, 6}) {
        const LogRow row = log.row(r);
        EXPECT_EQ(row.columns[kColumnDirection], "  发送") << r;
        EXPECT_EQ(row.columns[kColumnTime], "    无");
        EXPECT_EQ(row.columns[kColumnData], "AB AB AB AB AB AB AB AB ");
    }
}

// The transmit list's jobs run beside the panel's: each at its own period on its own
// channel, until its count is used up, arriving on the other channel.
TEST_F(BusWorkerTest, ListJobsSendAtTheirPeriodsBesideThePanel) {
    TransmitListJobs jobs;
    worker = std::make_unique<BusWorker>(log, deviceIndex, beeper, clock, nullptr, &jobs);
    TransmitSchedule::Job fast;
    fast.channel = 0;
    fast.frame = sendFrame(0x100, 1);
    fast.periodUs = 10'000;
    fast.remaining = TransmitSchedule::kUntilStopped;
    TransmitSchedule::Job slow = fast;
    slow.channel = 1;
    slow.frame = sendFrame(0x200, 2);
    slow.periodUs = 25'000;
    slow.remaining = 2;
    jobs.set(0, fast);
    jobs.set(1, slow);
    arm(0, dataFrame(0x300, 1), 1000, 1);
    for (int step = 0; step <= 60; ++step) {
        worker->runOnce();
        clock.advance(1);
    }
    worker->runOnce();  // the last frames arrive
    // 0x100 at 0, 10, ... 60: seven; 0x200 at 0 and 25; the panel's one.
    EXPECT_EQ(g_framesSent[0], 7 + 1);
    EXPECT_EQ(g_framesSent[1], 2);
    EXPECT_EQ(g_framesReceived[1], 8);
    EXPECT_EQ(g_framesReceived[0], 2);
    jobs.remove(0);
    clock.advance(100);
    worker->runOnce();
    EXPECT_EQ(g_framesSent[0], 8) << "a removed job sends no more";
}

// A list job's period in microseconds: with passes 50 us apart, a 250 us job sends at
// every fifth pass, between the millisecond ticks.
TEST_F(BusWorkerTest, ListJobsKeepSubMillisecondPeriods) {
    TransmitListJobs jobs;
    worker = std::make_unique<BusWorker>(log, deviceIndex, beeper, clock, nullptr, &jobs);
    TransmitSchedule::Job job;
    job.frame = sendFrame(0x100, 1);
    job.periodUs = 250;
    job.remaining = TransmitSchedule::kUntilStopped;
    jobs.set(0, job);
    const std::int64_t start = clock.nowUs() + 30;
    clock.setUs(start);
    std::vector<std::int64_t> sentAt;
    for (int pass = 0; pass <= 40; ++pass) {
        worker->runOnce();
        for (; static_cast<std::size_t>(g_framesSent[0].load()) > sentAt.size();) {
            sentAt.push_back(clock.nowUs() - start);
        }
        clock.advanceUs(50);
    }
    EXPECT_EQ(sentAt, (std::vector<std::int64_t>{0, 250, 500, 750, 1000, 1250, 1500, 1750, 2000}));
}

// A list on the simulated adapter: every enabled row arrives on the other channel at its
// period, the switched-off row never, the one-shot when its key is pressed; switching a
// row off stops it.
TEST_F(BusWorkerTest, TransmitListRowsArriveOnTheOtherChannelAtTheirPeriods) {
    TransmitListJobs jobs;
    worker = std::make_unique<BusWorker>(log, deviceIndex, beeper, clock, nullptr, &jobs);
    TransmitListControl list(jobs);
    list.setChannelLive(0, true);
    list.setChannelLive(1, true);
    ASSERT_TRUE(list.load("CAN1;00000101;standard;data;11;10;0;on;;every 10 ms\n"
                          "CAN2;18000202;extended;data;22 22;25;3;on;;three, 25 ms apart\n"
                          "CAN1;00000303;standard;data;33;5;0;off;;off\n"
                          "CAN2;00000404;standard;remote;;0;2;on;F2;two on F2\n")
                    .empty());
    const std::uint32_t start = clock.nowMs();
    // Arrival ticks (from the start) and channels of each identifier.
    std::map<std::uint32_t, std::vector<std::uint32_t>> ticks;
    std::map<std::uint32_t, std::set<int>> channels;
    std::int32_t seen = 0;
    const auto run = [&](std::uint32_t until) {
        while (clock.nowMs() - start <= until) {
            if (clock.nowMs() - start == 40) {
                list.pressKey("F2");
            }
            worker->runOnce();
            for (; seen < log.count(); ++seen) {
                const LogEntry e = log.read(seen);
                if (e.direction == Direction::Received) {
                    ticks[e.frame.id].push_back(clock.nowMs() - start);
                    channels[e.frame.id].insert(e.channel);
                }
            }
            clock.advance(1);
        }
    };
    run(100);
    std::vector<std::uint32_t> every10;
    for (std::uint32_t t = 0; t <= 100; t += 10) {
        every10.push_back(t);
    }
    EXPECT_EQ(ticks[0x101], every10);
    EXPECT_EQ(ticks[0x18000202], (std::vector<std::uint32_t>{0, 25, 50}));
    EXPECT_EQ(ticks[0x404], (std::vector<std::uint32_t>{40, 41}));
    EXPECT_EQ(ticks.count(0x303), 0u);
    EXPECT_EQ(channels[0x101], std::set<int>{1});
    EXPECT_EQ(channels[0x18000202], std::set<int>{0});
    EXPECT_EQ(channels[0x404], std::set<int>{0});

    list.setEnabled(0, false);
    ticks.clear();
    run(200);
    EXPECT_TRUE(ticks.empty());
}

// A full schedule (every list job due each millisecond, the panel sending back to
// back) and a flood on both channels: each pass still makes every due send and reads
// a full batch from each channel.
TEST_F(BusWorkerTest, NeitherAFullScheduleNorAFloodStarvesTheOther) {
    TransmitListJobs jobs;
    worker = std::make_unique<BusWorker>(log, deviceIndex, beeper, clock, nullptr, &jobs);
    for (TransmitSchedule::JobId id = 0; id < TransmitListJobs::kCapacity; ++id) {
        TransmitSchedule::Job job;
        job.channel = static_cast<int>(id % 2);
        job.frame = sendFrame(0x100 + id, 8);
        job.periodUs = 1000;
        job.remaining = TransmitSchedule::kUntilStopped;
        jobs.set(id, job);
    }
    arm(0, dataFrame(0x7FF, 8), 0, 1000);
    for (int c = 0; c < 2; ++c) {
        sim->inject(static_cast<std::uint32_t>(c),
                    std::vector<CanFrameRecord>(5000, dataFrame(0x5 + c, 1)));
    }
    const auto attempts = [](int c) {
        return g_framesSent[c].load() + g_framesSendFailed[c].load();
    };
    for (int pass = 1; pass <= 5; ++pass) {
        const int sentBefore[2] = {attempts(0), attempts(1)};
        const int receivedBefore[2] = {g_framesReceived[0].load(), g_framesReceived[1].load()};
        worker->runOnce();
        clock.advance(1);
        EXPECT_EQ(attempts(0) - sentBefore[0], 128 + 1) << "pass " << pass;
        EXPECT_EQ(attempts(1) - sentBefore[1], 128) << "pass " << pass;
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(g_framesReceived[c].load() - receivedBefore[c], 500) << "pass " << pass;
        }
    }
}

TEST_F(BusWorkerTest, PeriodZeroSendsBackToBack) {
    arm(1, dataFrame(0x1, 1), 0, 5);
    for (int i = 0; i < 5; ++i) {
        worker->runOnce();
    }
    EXPECT_EQ(g_framesSent[1], 5);
}

// On a bus at another bit rate nothing acknowledges the channel's frames, and after 32
// of them the controller leaves the bus: no send counts as sent, every one is a
// failed-send row, and the rows and counters agree.
TEST_F(BusWorkerTest, SendsNobodyAcknowledgesAreFailedRowsAndCountersAgree) {
    sim->setBusBitRate(250'000);  // CAN2 restarts at 500 kbit/s
    ASSERT_EQ(sim->resetCan(kType, 0, 1), 1u);
    ASSERT_EQ(sim->startCan(kType, 0, 1), 1u);
    arm(1, dataFrame(0x1, 1), 0, 100);
    for (int i = 0; i < 100; ++i) {
        worker->runOnce();
    }
    EXPECT_EQ(sim->busHealth(1).state, ControllerState::BusOff);
    int sentRows = 0;
    int failedRows = 0;
    for (std::int32_t r = 0; r < g_logRowCount; ++r) {
        const LogEntry e = log.read(r);
        if (e.channel == 1) {
            sentRows += e.direction == Direction::Sent ? 1 : 0;
            failedRows += e.direction == Direction::SendFailed ? 1 : 0;
        }
    }
    EXPECT_EQ(sentRows, g_framesSent[1].load());
    EXPECT_EQ(failedRows, g_framesSendFailed[1].load());
    EXPECT_EQ(g_framesSent[1].load(), 0);
    EXPECT_EQ(failedRows, 100);
}

// CAN1's last-send tick moves with a job's last send, so a new job waits out the
// period; CAN2's does not, so a new job sends at once.
TEST_F(BusWorkerTest, LastSendTickDiffersBetweenCan1AndCan2) {
    for (int channel : {0, 1}) {
        resetSharedState();
        g_channelStarted[0] = g_channelStarted[1] = 1;
        clock.advance(5000);
        arm(channel, dataFrame(0x10, 1), 1000, 1);
        worker->runOnce();
        ASSERT_EQ(g_framesSent[channel], 1);
        clock.advance(10);
        arm(channel, dataFrame(0x10, 1), 1000, 1);
        worker->runOnce();
        EXPECT_EQ(g_framesSent[channel], channel == 0 ? 1 : 2) << "channel " << channel;
        clock.advance(990);
        worker->runOnce();
        EXPECT_EQ(g_framesSent[channel], 2) << "channel " << channel;
    }
}

TEST_F(BusWorkerTest, StopEndsAJobAndNegativeCountSendsNothing) {
    arm(0, dataFrame(0x10, 1), 1000, 10);
    worker->runOnce();
    g_transmitJob[0].stop();
    clock.advance(5000);
    worker->runOnce();
    EXPECT_EQ(g_framesSent[0], 1);

    inject(0, {dataFrame(0x20, 1)});
    arm(1, dataFrame(0x10, 1), 0, -1);
    worker->runOnce();
    EXPECT_EQ(g_framesSent[1], 0);
    EXPECT_EQ(g_framesReceived[0], 1);
}

// A transmit the driver refuses is shown as failed, counted apart, and still uses up
// one send of the job.
TEST_F(BusWorkerTest, RefusedSendsAreLoggedAsFailedAndNotCountedAsSent) {
    ChannelInitConfig listenOnly = sim->channelConfig(0);
    listenOnly.mode = 1;
    ASSERT_EQ(sim->initCan(kType, 0, 0, listenOnly), 1u);
    ASSERT_EQ(sim->startCan(kType, 0, 0), 1u);
    arm(0, dataFrame(0x10, 2), 0, 2);
    worker->runOnce();
    worker->runOnce();
    sim->failNext(SimCall::Transmit, 1);
    arm(1, dataFrame(0x11, 2), 0, 2);
    worker->runOnce();
    worker->runOnce();

    EXPECT_EQ(g_framesSent[0], 0);
    EXPECT_EQ(g_framesSendFailed[0], 2);
    EXPECT_EQ(g_framesSent[1], 1);
    EXPECT_EQ(g_framesSendFailed[1], 1);
    EXPECT_EQ(g_transmitJob[0].remaining(), 0);
    std::vector<std::string> directions;
    for (std::int32_t r = 0; r < g_logRowCount; ++r) {
        const LogRow row = log.row(r);
        directions.emplace_back(row.columns[kColumnDirection].view());
        if (row.columns[kColumnDirection] == "发送失败") {
            EXPECT_EQ(row.columns[kColumnTime], "    无");
        }
    }
    EXPECT_EQ(directions,
              (std::vector<std::string>{"发送失败", "发送失败", "发送失败", "  发送", "  接收"}));
}

TEST_F(BusWorkerTest, PausedFramesAreConsumedButNeitherLoggedCountedNorSounded) {
    g_soundOn = 1;
    g_displayPaused = 1;
    inject(0, {dataFrame(0x1, 1), dataFrame(0x2, 1)});
    pollBoth();
    EXPECT_EQ(g_logRowCount, 0);
    EXPECT_EQ(g_framesReceived[0], 0);
    EXPECT_EQ(beeper.beeps, 0);

    // A timed send during the pause is still logged.
    arm(0, dataFrame(0x3, 1), 0, 1);
    worker->runOnce();
    EXPECT_EQ(g_logRowCount, 1);

    g_displayPaused = 0;
    worker->runOnce();
    EXPECT_EQ(g_framesReceived[0], 0) << "resuming does not bring them back";
    EXPECT_EQ(g_framesReceived[1], 0) << "CAN1's send reached CAN2 during the pause";
    EXPECT_EQ(g_logRowCount, 1);
}

TEST_F(BusWorkerTest, RelayModeAndStoppedChannelsAreNotPolledWhileSendsGoOn) {
    g_relayMode = 1;
    std::uint64_t before = sim->receiveCallCount();
    arm(1, dataFrame(0x7, 1), 0, 1);
    worker->runOnce();
    worker->runOnce();
    EXPECT_EQ(sim->receiveCallCount(), before);
    EXPECT_EQ(g_framesSent[1], 1);

    g_relayMode = 0;
    g_channelStarted[1] = 0;
    before = sim->receiveCallCount();
    worker->runOnce();
    EXPECT_EQ(sim->receiveCallCount(), before + 1) << "CAN1 only";
    g_channelStarted[0] = 0;
    worker->runOnce();
    EXPECT_EQ(sim->receiveCallCount(), before + 1);
}

TEST_F(BusWorkerTest, SoundBeepsOncePerLoggedFrameOnlyWhenExactlyOne) {
    g_soundOn = 1;
    inject(0, {dataFrame(0x1, 1), dataFrame(0x2, 1), dataFrame(0x3, 1)});
    pollBoth();
    EXPECT_EQ(beeper.beeps, 3);
    g_soundOn = 2;
    inject(0, {dataFrame(0x4, 1)});
    pollBoth();
    EXPECT_EQ(beeper.beeps, 3);
}

// A count above the buffer's 500 records is no more to be trusted than the error
// value: nothing is logged (the records past the real ones are stale), and the
// channel's error record is read instead.
TEST_F(BusWorkerTest, ReceiveResultsBeyondTheBufferLogNothing) {
    sim->setRecording(true);
    for (const std::uint32_t result : {501u, 600u, 0x7FFFFFFFu, kVciError}) {
        inject(0, {dataFrame(0x1, 1), dataFrame(0x2, 1)});
        sim->setNextReceiveResult(0, result);
        sim->clearCalls();
        EXPECT_EQ(worker->pollChannel(0), 0u) << result;
        EXPECT_EQ(g_logRowCount, 0) << result;
        EXPECT_EQ(g_framesReceived[0], 0) << result;
        EXPECT_EQ(sim->calls(),
                  (std::vector<SimCallRecord>{{SimCall::ReadErrInfo, kDeviceTypeUsbCan2, 0, 0}}))
            << result;
    }
    inject(0, {dataFrame(0x3, 1)});
    sim->setNextReceiveResult(0, 500);
    EXPECT_EQ(worker->pollChannel(0), 500u) << "a full buffer is still taken whole";
}

TEST_F(BusWorkerTest, FloodWithALateDisplayTickStaysInsideTheLog) {
    g_logRowCount = FrameLog::kCapacity - 3;
    std::vector<CanFrameRecord> flood;
    for (std::uint32_t i = 0; i < 500; ++i) {
        flood.push_back(dataFrame(i, 1));
    }
    inject(0, flood);
    worker->pollChannel(0);
    EXPECT_EQ(g_logRowCount, 497);
    EXPECT_EQ(log.read(FrameLog::kCapacity - 1).frame.id, 2u);
    EXPECT_EQ(log.read(0).frame.id, 3u);
    EXPECT_EQ(log.row(0).columns[kColumnSequence], "000000");
}

TEST_F(BusWorkerTest, DriverCallsCarryTheTypeAndIndex) {
    sim->setRecording(true);
    g_deviceType = kDeviceTypeUsbCan2;
    arm(1, dataFrame(0x1, 1), 0, 1);
    worker->runOnce();
    deviceIndex = 3;  // no such device: the calls fail, but they are made as given
    worker->pollChannel(0);
    using R = SimCallRecord;
    // CAN1 received the frame sent on CAN2; CAN2 found nothing and read its errors.
    EXPECT_EQ(sim->calls(), (std::vector<R>{{SimCall::Transmit, kDeviceTypeUsbCan2, 0, 1},
                                            {SimCall::ReadErrInfo, kDeviceTypeUsbCan2, 0, 1},
                                            {SimCall::ReadErrInfo, kDeviceTypeUsbCan2, 3, 0}}));
}

// ---- On the worker's own thread (also run under ThreadSanitizer). ----

TEST_F(BusWorkerTest, ThreadSendsAJobAndReceivesWhatCrossedTheBus) {
    worker->start();
    arm(0, dataFrame(0x42, 2, 0x5A), 0, 3);
    ASSERT_TRUE(eventually([] { return g_framesReceived[1].load() == 3; }));
    EXPECT_EQ(g_framesSent[0], 3);
    worker->stop();
    ASSERT_EQ(g_logRowCount, 6);
    int sent = 0;
    for (int r = 0; r < 6; ++r) {
        sent += log.row(r).columns[kColumnDirection] == "  发送";
    }
    EXPECT_EQ(sent, 3);
}

TEST_F(BusWorkerTest, ThreadNeverSendsAFrameMixingTwoJobs) {
    worker->start();
    const CanFrameRecord a = dataFrame(0x111, 8, 0x11);
    CanFrameRecord b = dataFrame(0x2222222, 3, 0x22);
    b.externFlag = 1;
    // Re-arms as fast as it can while the worker sends, until a good many went out.
    for (int i = 0; g_framesSent[0].load() < 2000; ++i) {
        arm(0, (i % 2) ? a : b, 0, 1000);
    }
    g_transmitJob[0].stop();
    worker->stop();
    const std::int32_t rows = g_logRowCount;
    ASSERT_GT(rows, 0);
    for (std::int32_t r = 0; r < rows; ++r) {
        const LogEntry e = log.read(r);
        if (e.direction != Direction::Sent) {
            continue;
        }
        const CanFrame& f = e.frame;
        const CanFrameRecord& expected = f.id == a.id ? a : b;
        EXPECT_EQ(f.has(trace::kExtended), expected.externFlag == 1) << "row " << r;
        EXPECT_EQ(f.length, expected.dataLen) << "row " << r;
        EXPECT_TRUE(std::equal(expected.data, expected.data + expected.dataLen, f.data.begin()))
            << "row " << r;
    }
}

TEST_F(BusWorkerTest, ThreadReceivesWhileALongJobRuns) {
    worker->start();
    arm(1, dataFrame(0x42, 2), 10, 100'000);
    ASSERT_TRUE(eventually([] { return g_framesSent[1].load() == 1; }));
    inject(1, {dataFrame(0x7, 1), dataFrame(0x8, 1)});
    ASSERT_TRUE(eventually([] { return g_framesReceived[1].load() == 2; }));
    EXPECT_GT(g_transmitJob[1].remaining(), 0);
    EXPECT_EQ(g_framesReceived[0], 1) << "CAN1 received CAN2's send";
    worker->stop();
}

#ifdef __linux__
TEST_F(BusWorkerTest, ThreadIsNamedForTopAndDebuggers) {
    worker->start();
    bool found = false;
    ASSERT_TRUE(eventually([&] {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            found = found || name == BusWorker::kThreadName;
        }
        return found;
    }));
    worker->stop();
}
#endif

// Closing the program is bounded: past the limit the watchdog says why on standard
// error and ends the process with status 1; disarmed in time, it does nothing.
TEST(ShutdownWatchdogTest, EndsAHungShutdownAndOnlyThat) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ShutdownWatchdog watchdog(std::chrono::milliseconds(50), [] { endHungProcess(); });
            std::this_thread::sleep_for(std::chrono::seconds(30));
        },
        testing::ExitedWithCode(1), "the adapter driver did not return within 2 seconds");
    bool fired = false;
    {
        ShutdownWatchdog watchdog(std::chrono::seconds(30), [&] { fired = true; });
    }
    EXPECT_FALSE(fired);
}

TEST_F(BusWorkerTest, StopJoinsPromptlyWhateverTheWorkerIsDoing) {
    // Waiting in a receive poll, and spinning through a long periodic job.
    worker->start();
    ASSERT_TRUE(eventually([&] { return sim->receiveCallCount() > 2; }));
    worker->stop();
    EXPECT_FALSE(worker->running());

    arm(0, dataFrame(0x1, 1), 60'000, 1'000'000);
    worker->start();
    ASSERT_TRUE(eventually([] { return g_framesSent[0].load() == 1; }));
    worker.reset();  // destroying the worker stops and joins it
}

}  // namespace
}  // namespace tarvelo
