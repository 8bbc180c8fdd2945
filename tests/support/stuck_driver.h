// A backend whose receive never returns until the test lets it: a wedged adapter.
#pragma once

#include <condition_variable>
#include <mutex>

#include "support/null_driver.h"

namespace tarvelo::testing_support {

class StuckDriver final : public NullDriver {
  public:
    std::uint32_t receive(std::uint32_t, std::uint32_t, std::uint32_t, CanFrameRecord*,
                          std::uint32_t, std::int32_t) override {
        // The flag is set and waiters are woken before this call blocks, so a thread in
        // waitUntilInside sees the call has begun.
        std::unique_lock lock(m_mutex);
        m_inside = true;
        m_cv.notify_all();
        // Blocks until release; afterwards m_released stays true, so later receive calls return at
        // once.
        m_cv.wait(lock, [this] { return m_released; });
        return 0;
    }
    // Blocks the test until some thread is inside receive.
    void waitUntilInside() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_inside; });
    }
    void release() {
        // Setting the flag under the lock means a receive that is just about to wait cannot miss
        // the notification.
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_inside = false;
    bool m_released = false;
};

}  // namespace tarvelo::testing_support
