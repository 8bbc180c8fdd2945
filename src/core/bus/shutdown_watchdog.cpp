/*
 * Starts a thread at construction that waits on a condition variable for the destructor's done
 * flag, and runs the handler only if the limit passes first.
 */
#include "core/bus/shutdown_watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace tarvelo {

ShutdownWatchdog::ShutdownWatchdog(std::chrono::milliseconds limit, std::function<void()> onTimeout)
    : m_thread([this, limit, onTimeout = std::move(onTimeout)] {
          std::unique_lock lock(m_mutex);
          if (!m_cv.wait_for(lock, limit, [this] { return m_done; })) {
              // Unlocked first so the destructor can still take the mutex and set the flag while
              // the handler runs.
              lock.unlock();
              onTimeout();
          }
      }) {}

ShutdownWatchdog::~ShutdownWatchdog() {
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void endHungProcess() {
    std::fputs("tarvelo: the adapter driver did not return within 2 seconds; ending the program\n",
               stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace tarvelo
