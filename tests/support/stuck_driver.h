// A backend whose receive never returns until the test lets it: a wedged adapter.
#pragma once

#include <condition_variable>
#include <mutex>

#include "can/can_driver.h"

namespace tarvelo::testing_support {

class StuckDriver final : public CanDriver {
  public:
    std::uint32_t openDevice(std::uint32_t, std::uint32_t, std::uint32_t) override { return 1; }
    std::uint32_t closeDevice(std::uint32_t, std::uint32_t) override { return 1; }
    std::uint32_t initCan(std::uint32_t, std::uint32_t, std::uint32_t,
                          const ChannelInitConfig&) override {
        return 1;
    }
    std::uint32_t readBoardInfo(std::uint32_t, std::uint32_t, BoardInfo&) override { return 1; }
    std::uint32_t readErrInfo(std::uint32_t, std::uint32_t, std::uint32_t, ErrorInfo&) override {
        return 1;
    }
    std::uint32_t getReference(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                               void*) override {
        return 1;
    }
    std::uint32_t setReference(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                               void*) override {
        return 1;
    }
    std::uint32_t startCan(std::uint32_t, std::uint32_t, std::uint32_t) override { return 1; }
    std::uint32_t resetCan(std::uint32_t, std::uint32_t, std::uint32_t) override { return 1; }
    std::uint32_t transmit(std::uint32_t, std::uint32_t, std::uint32_t, const CanFrameRecord*,
                           std::uint32_t count) override {
        return count;
    }
    std::uint32_t receive(std::uint32_t, std::uint32_t, std::uint32_t, CanFrameRecord*,
                          std::uint32_t, std::int32_t) override {
        std::unique_lock lock(m_mutex);
        m_inside = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_released; });
        return 0;
    }
    void waitUntilInside() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_inside; });
    }
    void release() {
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
