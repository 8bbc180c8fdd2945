// A bound on how long ending the program may take. A driver call that never returns
// (a wedged USB adapter, a dead serial line) would otherwise keep the closing window
// waiting for the bus worker for ever.
//
// Thread contract: constructed and disarmed (or destroyed) on one thread; the handler
// runs on the watchdog's own thread, only if the limit passes first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvelo {

class ShutdownWatchdog {
  public:
    ShutdownWatchdog(std::chrono::milliseconds limit, std::function<void()> onTimeout);
    // Disarms and waits for the watchdog's thread (which may be running the handler).
    ~ShutdownWatchdog();
    ShutdownWatchdog(const ShutdownWatchdog&) = delete;
    ShutdownWatchdog& operator=(const ShutdownWatchdog&) = delete;

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

// What the program does when closing does not finish in time: says so on standard
// error and ends the process at once, with status 1. Everything the user chose is in
// Tarvelo.ini already: every setting is written when it is made.
[[noreturn]] void endHungProcess();

}  // namespace tarvelo
