#include "core/bus/realtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "core/bus/bus_worker.h"
#include "core/bus/transmit_list_jobs.h"
#include "core/bus/worker_fixture.h"
#include "core/text/status_texts.h"
#include "support/null_driver.h"

namespace tarvelo {
namespace {

using testing_support::eventually;
using testing_support::WorkerFixture;

#ifdef __linux__
// Runs the request on a thread of its own, as the worker does, and hands back what it
// got and said.
std::pair<RealtimeGrant, std::string> askOnAThread(const RealtimeMeans& means) {
    std::pair<RealtimeGrant, std::string> result;
    std::thread([&] { result.first = makeThisThreadRealtime(means, &result.second); }).join();
    return result;
}

bool mayAskDirectly() {
    rlimit limit{};
    return geteuid() == 0 || (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0);
}

int policyOfThisThread() {
    return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
}

// The three ways in order, with stand-ins for the system's calls: the first that grants
// decides, at a priority no higher than the way allows; the runaway limit is set in any
// case; a thread left at normal priority says why.
TEST(Realtime, DirectThenRealtimeKitThenNormal) {
    std::vector<std::uint64_t> kitTids;
    const auto refuse = [](int) { return EPERM; };
    const auto grant = [](int) { return 0; };
    RealtimeKitCalls kit;
    kit.maxPriority = [] { return std::optional<int>(7); };
    kit.makeRealtime = [&](std::uint64_t tid, int priority) {
        kitTids.push_back(tid);
        return priority == 7 ? std::string() : std::string("wrong priority");
    };
    RealtimeKitCalls absentKit;
    absentKit.maxPriority = [] { return std::optional<int>(); };
    absentKit.makeRealtime = [](std::uint64_t, int) { return std::string("unreachable"); };
    RealtimeKitCalls refusingKit = kit;
    refusingKit.makeRealtime = [](std::uint64_t, int) {
        return std::string("Operation not permitted");
    };

    struct Case {
        const char* name;
        RealtimeMeans means;
        RealtimeGrant expected;
        const char* said;  // in the note; "" when real-time
    };
    const Case cases[] = {
        {"direct", {grant, [] { return 99; }, kit}, {RealtimeGrant::Kind::Direct, 10}, ""},
        {"direct within RLIMIT_RTPRIO",
         {grant, [] { return 3; }, kit},
         {RealtimeGrant::Kind::Direct, 3},
         ""},
        {"RealtimeKit", {refuse, [] { return 99; }, kit}, {RealtimeGrant::Kind::Kit, 7}, ""},
        {"RealtimeKit refuses",
         {refuse, [] { return 99; }, refusingKit},
         {RealtimeGrant::Kind::Normal, 0},
         "RealtimeKit: Operation not permitted"},
        {"no RealtimeKit",
         {refuse, [] { return 99; }, absentKit},
         {RealtimeGrant::Kind::Normal, 0},
         "no RealtimeKit service"},
        {"nothing installed",
         {refuse, [] { return 99; }, {}},
         {RealtimeGrant::Kind::Normal, 0},
         "SCHED_FIFO: Operation not permitted"},
    };
    for (const Case& c : cases) {
        kitTids.clear();
        const auto [got, note] = askOnAThread(c.means);
        EXPECT_EQ(got, c.expected) << c.name;
        if (*c.said == 0) {
            EXPECT_EQ(note, "") << c.name;
        } else {
            EXPECT_NE(note.find(c.said), std::string::npos) << c.name << ": " << note;
        }
        if (c.expected.kind == RealtimeGrant::Kind::Kit) {
            ASSERT_EQ(kitTids.size(), 1u) << c.name;
            EXPECT_NE(kitTids[0], static_cast<std::uint64_t>(syscall(SYS_gettid)))
                << "the asking thread's own id, not the caller's";
        }
        const auto limit = runawayLimitUs();
        ASSERT_TRUE(limit) << c.name;
        EXPECT_LE(limit->first, kRunawaySoftUs) << c.name;
        EXPECT_LE(limit->second, kRunawayHardUs) << c.name;
    }
}

TEST(Realtime, TheSystemsWayGivesTheThreadFifo) {
    if (!mayAskDirectly()) {
        GTEST_SKIP() << "neither root nor RLIMIT_RTPRIO: the direct way is refused here";
    }
    int policy = -1;
    sched_param param{};
    RealtimeGrant got;
    std::thread([&] {
        got = makeThisThreadRealtime(systemRealtimeMeans());
        policy = policyOfThisThread();
        sched_getparam(0, &param);
    }).join();
    EXPECT_EQ(got.kind, RealtimeGrant::Kind::Direct);
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(param.sched_priority, got.priority);
    EXPECT_EQ(runawayLimitUs(), std::make_pair(kRunawaySoftUs, kRunawayHardUs));
}

// A real-time thread that never blocks is demoted to normal priority by the SIGXCPU
// of its CPU time limit, not killed (the test program would die); the limit is back
// for the next time.
TEST(Realtime, ARunawayThreadIsDemotedNotKilled) {
    if (!mayAskDirectly()) {
        GTEST_SKIP() << "neither root nor RLIMIT_RTPRIO: the direct way is refused here";
    }
    const std::uint64_t before = realtimeDemotions();
    bool wasFifo = false;
    bool demoted = false;
    std::thread([&] {
        wasFifo = makeThisThreadRealtime(systemRealtimeMeans()).realtime() &&
                  policyOfThisThread() == SCHED_FIFO;
        // Spins without one blocking call; the limit is 0.1 s of CPU.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (wasFifo && std::chrono::steady_clock::now() < deadline) {
            if (policyOfThisThread() != SCHED_FIFO) {
                demoted = true;
                break;
            }
        }
    }).join();
    ASSERT_TRUE(wasFifo);
    EXPECT_TRUE(demoted);
    EXPECT_EQ(realtimeDemotions(), before + 1);
    EXPECT_EQ(runawayLimitUs(), std::make_pair(kRunawaySoftUs, kRunawayHardUs));
}
#endif

TEST(Realtime, TimingTexts) {
    const std::pair<RealtimeGrant, const char*> cases[] = {
        {{RealtimeGrant::Kind::Direct, 10}, "定时：实时（优先级 10）"},
        {{RealtimeGrant::Kind::Kit, 7}, "定时：实时（优先级 7）"},
        {{RealtimeGrant::Kind::Normal, 0}, "定时：普通优先级：机器繁忙时周期可能延迟"},
        {{RealtimeGrant::Kind::Off, 0},
         "定时：普通优先级（设置中已关闭实时）：机器繁忙时周期可能延迟"},
        {{RealtimeGrant::Kind::Demoted, 10},
         "定时：普通优先级（总线线程连续运行过久，系统已收回实时）：机器繁忙时周期可能延迟"},
        {{RealtimeGrant::Kind::Unknown, 0}, "定时：—"},
    };
    for (const auto& [grant, text] : cases) {
        EXPECT_EQ(timingText(grant), text);
    }
}

class RealtimeWorkerTest : public WorkerFixture {};

// The worker asks when it starts, only when wanted, and says what it got.
TEST_F(RealtimeWorkerTest, TheWorkerAsksWhenItStartsOnlyWhenWanted) {
    EXPECT_EQ(worker->realtimeGrant().kind, RealtimeGrant::Kind::Unknown);
    worker->start();
    ASSERT_TRUE(
        eventually([&] { return worker->realtimeGrant().kind != RealtimeGrant::Kind::Unknown; }));
    EXPECT_EQ(worker->realtimeGrant().kind, RealtimeGrant::Kind::Off) << "REALTIME=0";
    worker->stop();

    std::atomic<int> asked{0};
    RealtimeMeans means;
    means.direct = [&](int) {
        ++asked;
        return EPERM;
    };
    worker->setRealtime(true, means);
    worker->start();
    ASSERT_TRUE(
        eventually([&] { return worker->realtimeGrant().kind != RealtimeGrant::Kind::Unknown; }));
    EXPECT_EQ(worker->realtimeGrant().kind, RealtimeGrant::Kind::Normal);
    EXPECT_FALSE(worker->realtimeNote().empty());
#ifdef __linux__
    EXPECT_NE(worker->realtimeNote().find("SCHED_FIFO"), std::string::npos)
        << worker->realtimeNote();
    EXPECT_EQ(asked.load(), 1);
#endif
}

#if defined(__linux__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// With real-time on, the worker's every wait blocks: 50 periodic messages (1 ms to 1 s,
// both channels, CAN1 about 45 % loaded) cost it less than a tenth of a core. A worker
// that spun would take a whole one, and from the desktop.
TEST_F(RealtimeWorkerTest, AtAFullScheduleTheRealtimeWorkerTakesLittleCpu) {
    if (!mayAskDirectly()) {
        GTEST_SKIP() << "neither root nor RLIMIT_RTPRIO: no real-time here";
    }
    // The simulated adapter, and a driver that ignores its receive wait (returns at
    // once with nothing), as some do.
    const std::pair<const char*, std::shared_ptr<CanDriver>> drivers[] = {
        {"simulated adapter", sim},
        {"a driver that ignores its wait", std::make_shared<testing_support::NullDriver>()},
    };
    for (const auto& [name, driver] : drivers) {
        installCanDriver(driver);
        TransmitListJobs jobs;
        SteadyTickClock steady;
        worker = std::make_unique<BusWorker>(log, deviceIndex, beeper, steady, nullptr, &jobs);
        constexpr std::uint32_t kPeriods[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
        for (std::uint32_t i = 0; i < 50; ++i) {
            TransmitSchedule::Job job;
            job.channel = static_cast<int>(i % 2);
            job.frame = testing_support::sendFrame(i, 2);
            job.periodUs = std::int64_t{kPeriods[i % 10]} * 1000;
            job.remaining = TransmitSchedule::kUntilStopped;
            jobs.set(i, job);
        }
        worker->setRealtime(true);
        worker->start();
        ASSERT_TRUE(eventually(
            [&] { return worker->realtimeGrant().kind != RealtimeGrant::Kind::Unknown; }));
        ASSERT_TRUE(worker->realtimeGrant().realtime()) << worker->realtimeNote();
        const double cpuBefore = worker->cpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        const std::int32_t sentBefore = g_framesSent[0].load();
        // About two seconds of the schedule, measured by the frames it sent (CAN1's
        // messages send 6,310 a second), not by a sleep.
        ASSERT_TRUE(eventually([&] { return g_framesSent[0].load() - sentBefore >= 12'000; }));
        const double cpu = worker->cpuSeconds() - cpuBefore;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        EXPECT_LT(cpu / wall, 0.10) << name << ": " << cpu << " s of CPU in " << wall << " s";
        EXPECT_TRUE(worker->realtimeGrant().realtime()) << name << ": it ran away";
        worker.reset();
    }
}
#endif

}  // namespace
}  // namespace tarvelo
