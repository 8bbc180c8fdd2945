// A stand-in for the RealtimeKit service, for tests on a private bus: it takes the
// service's name on the bus at argv[1] and answers as the service does.
//   argv[2] "grant": MakeThreadRealtime sets SCHED_FIFO on the thread (the test runs as
//           root, as the service does) and answers; "refuse": an AccessDenied error.
//   argv[3]: MaxRealtimePriority.
// Prints "ready" once the name is taken, and "call TID PRIORITY" for each call.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <cstdio>

#include <sched.h>

namespace {

class Service : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")
    Q_PROPERTY(int MaxRealtimePriority READ maxRealtimePriority)
    Q_PROPERTY(int MinNiceLevel READ minNiceLevel)
    Q_PROPERTY(qlonglong RTTimeUSecMax READ rtTimeUSecMax)

  public:
    Service(bool grant, int maxPriority) : m_grant(grant), m_max(maxPriority) {}
    int maxRealtimePriority() const { return m_max; }
    int minNiceLevel() const { return -15; }
    qlonglong rtTimeUSecMax() const { return 200000; }

  public slots:
    void MakeThreadRealtime(qulonglong thread, uint priority) {
        std::printf("call %llu %u\n", thread, priority);
        std::fflush(stdout);
        if (!m_grant || static_cast<int>(priority) > m_max) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Operation not permitted"));
            return;
        }
        sched_param p{};
        p.sched_priority = static_cast<int>(priority);
        if (sched_setscheduler(static_cast<pid_t>(thread), SCHED_FIFO | SCHED_RESET_ON_FORK, &p) !=
            0) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("sched_setscheduler failed"));
        }
    }

  private:
    bool m_grant;
    int m_max;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s BUS-ADDRESS grant|refuse MAX-PRIORITY\n", argv[0]);
        return 2;
    }
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromUtf8(argv[1]), QStringLiteral("standin"));
    Service service(QByteArray(argv[2]) == "grant", QByteArray(argv[3]).toInt());
    if (!bus.isConnected() ||
        !bus.registerObject(
            QStringLiteral("/org/freedesktop/RealtimeKit1"), &service,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.freedesktop.RealtimeKit1"))) {
        std::fprintf(stderr, "standin: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "realtime_kit_standin.moc"
