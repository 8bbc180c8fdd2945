/*
 * Builds the RealtimeKitCalls pair that talks to the RealtimeKit service on the system D-Bus: one
 * call reads the highest priority the service grants, the other asks it to make a thread
 * real-time. Both go through call(), which blocks for at most kRealtimeKitCallTimeoutMs and turns
 * a missing bus into an error reply. Each lambda therefore only has to tell a reply from an error.
 */
#include "app/realtime_kit.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace tarvelo {

namespace {

const QString kService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString kPath = QStringLiteral("/org/freedesktop/RealtimeKit1");
const QString kInterface = QStringLiteral("org.freedesktop.RealtimeKit1");

// Returning a made-up error reply when there is no bus keeps one failure path, so callers only
// test the reply type.
QDBusMessage call(QDBusMessage message) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
                                        QStringLiteral("no system bus"));
    }
    return bus.call(message, QDBus::Block, kRealtimeKitCallTimeoutMs);
}

// Reduces an error reply to one line of text: its message, else its error name, else "refused"
// when both are empty.
std::string oneLine(const QDBusMessage& reply) {
    QString text = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.isEmpty() ? std::string("refused") : text.toStdString();
}

}  // namespace

RealtimeKitCalls realtimeKitOverDBus() {
    RealtimeKitCalls calls;
    calls.maxPriority = []() -> std::optional<int> {
        QDBusMessage get = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << kInterface << QStringLiteral("MaxRealtimePriority");
        const QDBusMessage reply = call(get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return std::nullopt;
        }
        bool ok = false;
        // Properties.Get answers with a variant, so the value is unwrapped from QDBusVariant
        // first; a value that is not an integer gives no priority.
        const int value =
            qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toInt(&ok);
        return ok ? std::optional<int>(value) : std::nullopt;
    };
    calls.makeRealtime = [](std::uint64_t tid, int priority) -> std::string {
        QDBusMessage make = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("MakeThreadRealtime"));
        // The casts make the arguments marshal as a D-Bus uint64 thread id and a uint32 priority.
        make << QVariant::fromValue(static_cast<qulonglong>(tid))
             << QVariant::fromValue(static_cast<uint>(priority));
        const QDBusMessage reply = call(make);
        // An empty string means the request was granted; anything else is the reason it was not.
        return reply.type() == QDBusMessage::ReplyMessage ? std::string() : oneLine(reply);
    };
    return calls;
}

}  // namespace tarvelo
