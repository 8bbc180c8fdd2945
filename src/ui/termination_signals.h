// SIGTERM, SIGINT and SIGHUP as a Qt signal on the user-interface thread, so that
// Ctrl+C in a terminal, a logout or `kill` close the window as its close command does
// (device closed, settings written) instead of killing the program mid-way.
//
// Thread contract: the handlers only write one byte to a socket pair (async-signal
// safe); the notifier reads it on the thread that created the object. One instance
// at a time.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace tarvelo {

class TerminationSignals : public QObject {
    Q_OBJECT

  public:
    explicit TerminationSignals(QObject* parent = nullptr);
    // Puts the previous handlers back.
    ~TerminationSignals() override;

  signals:
    void received(int signalNumber);

  private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace tarvelo
