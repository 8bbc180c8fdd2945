// RealtimeKit over D-Bus against a stand-in service on a private bus: granted (the
// thread really runs SCHED_FIFO at the service's priority), refused, and no service.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/realtime_kit.h"
#include "core/bus/bus_worker.h"
#include "core/text/status_texts.h"
#include "support/shared_state_reset.h"

namespace tarvelo {
namespace {

// Reads lines from `process` until one equals or starts with `prefix`; "" at its end
// or after 20 s.
QString lineStartingWith(QProcess& process, const QString& prefix) {
    QDeadlineTimer deadline(20'000);
    for (;;) {
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.startsWith(prefix)) {
                return line;
            }
        }
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning) {
            return {};
        }
        process.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 500)));
    }
}

class RealtimeKitTest : public ::testing::Test {
  public:
    // At the program's end.
    static void stopBus() {
        if (s_bus) {
            s_bus->kill();
            s_bus->waitForFinished();
        }
        s_bus.reset();
        s_dir.reset();
    }

  protected:
    // One private bus for the whole program (also across --gtest_repeat): the system
    // bus connection is made once and kept.
    static void SetUpTestSuite() {
        if (s_bus) {
            return;
        }
        // A bus of its own with the session bus's rules (anyone may own a name),
        // listening in a folder of its own.
        s_dir = std::make_unique<QTemporaryDir>();
        s_bus = std::make_unique<QProcess>();
        s_bus->start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--address=unix:dir=") + s_dir->path(),
             QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        s_address = lineStartingWith(*s_bus, QStringLiteral("unix:"));
        ASSERT_FALSE(s_address.isEmpty()) << "dbus-daemon did not start";
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", s_address.toUtf8());
    }
    void TearDown() override {
        if (m_service) {
            m_service->kill();
            m_service->waitForFinished();
        }
    }

    void startService(const char* mode, int maxPriority) {
        m_service = std::make_unique<QProcess>();
        m_service->start(QStringLiteral(TARVELO_REALTIME_KIT_STANDIN),
                         {s_address, QString::fromUtf8(mode), QString::number(maxPriority)});
        ASSERT_EQ(lineStartingWith(*m_service, QStringLiteral("ready")), QStringLiteral("ready"))
            << m_service->readAllStandardError().toStdString();
    }

    // RealtimeKit's way only: the direct one is refused as for an ordinary user.
    static RealtimeMeans kitOnly() {
        RealtimeMeans means;
        means.direct = [](int) { return EPERM; };
        means.directLimit = [] { return 99; };
        means.kit = realtimeKitOverDBus();
        return means;
    }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<QProcess> s_bus;
    static inline QString s_address;
    std::unique_ptr<QProcess> m_service;
};

TEST_F(RealtimeKitTest, GrantedTheThreadRunsFifoAtTheServicesPriority) {
    startService("grant", 5);
    RealtimeGrant grant;
    std::string note;
    int policy = -1;
    pid_t tid = 0;
    std::thread([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        grant = makeThisThreadRealtime(kitOnly(), &note);
        policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    }).join();
    EXPECT_EQ(grant, (RealtimeGrant{RealtimeGrant::Kind::Kit, 5})) << note;
    EXPECT_EQ(lineStartingWith(*m_service, QStringLiteral("call")),
              QStringLiteral("call %1 5").arg(tid));
    if (geteuid() == 0) {  // the stand-in can set another's policy as root only
        EXPECT_EQ(policy, SCHED_FIFO);
    }
    EXPECT_EQ(timingText(grant), "定时：实时（优先级 5）");
}

TEST_F(RealtimeKitTest, TheWorkerGetsItWhenItStarts) {
    startService("grant", 20);
    testing_support::resetSharedState();
    FrameLog log(g_logRowCount);
    std::atomic<std::int32_t> deviceIndex{0};
    SilentBeeper beeper;
    SteadyTickClock clock;
    BusWorker worker(log, deviceIndex, beeper, clock);
    worker.setRealtime(true, kitOnly());
    worker.start();
    QDeadlineTimer deadline(20'000);
    while (worker.realtimeGrant().kind == RealtimeGrant::Kind::Unknown && !deadline.hasExpired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(worker.realtimeGrant(), (RealtimeGrant{RealtimeGrant::Kind::Kit, kRealtimePriority}))
        << worker.realtimeNote();
    worker.stop();
}

TEST_F(RealtimeKitTest, RefusedOrAbsentTheThreadStaysNormalAndSaysWhy) {
    const struct {
        const char* mode;  // nullptr: no service on the bus
        const char* said;
    } cases[] = {
        {"refuse", "RealtimeKit: Operation not permitted"},
        {nullptr, "no RealtimeKit service"},
    };
    for (const auto& c : cases) {
        if (c.mode) {
            startService(c.mode, 20);
        } else {
            TearDown();
        }
        RealtimeGrant grant;
        std::string note;
        std::thread([&] { grant = makeThisThreadRealtime(kitOnly(), &note); }).join();
        EXPECT_EQ(grant.kind, RealtimeGrant::Kind::Normal) << note;
        EXPECT_NE(note.find(c.said), std::string::npos) << note;
        EXPECT_EQ(timingText(grant), "定时：普通优先级：机器繁忙时周期可能延迟");
    }
}

}  // namespace
}  // namespace tarvelo

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    tarvelo::RealtimeKitTest::stopBus();
    return result;
}
