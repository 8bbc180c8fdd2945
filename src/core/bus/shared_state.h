// State shared by the user-interface thread and the bus worker.
//
// Thread contract: every flag and counter is a std::atomic. The user-interface thread
// writes the flags and jobs and resets the counters; the worker increments the
// counters (atomic read-modify-write, so a reset is never lost half-way) and takes
// sends from the jobs. Relaxed order is enough for the flags and counters: each is a
// value of its own, and nothing else is published through them. The row count that
// publishes frame-log rows lives with the log's own ordering (FrameLog).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "can/can_backend.h"
#include "core/bus/transmit_job.h"

namespace tarvelo {

inline constexpr int kChannelCount = 2;
inline constexpr std::uint32_t kReceiveBufferSize = 500;

// Wakes the bus worker from its short waits when a job is armed or stopped.
class WakeSignal {
  public:
    void notify();
    // Taken before the waiter looks at the jobs, so that a notify() between that look
    // and the wait is not missed.
    std::uint64_t generation();
    // Waits until the generation moves past `seen`, a stop request, or `timeout`. The
    // one who requests the stop calls notify() after it: the waits register no stop
    // callback (with MinGW's GCC 12 library, a stop callback's removal can hang for
    // ever when the stop is requested at the same moment).
    void waitFor(std::stop_token stop, std::chrono::microseconds timeout, std::uint64_t seen);
    // The same with an absolute deadline on the steady clock.
    void waitUntil(std::stop_token stop, std::chrono::steady_clock::time_point deadline,
                   std::uint64_t seen);

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::uint64_t m_generation = 0;
};

extern std::array<TransmitJobSlot, kChannelCount> g_transmitJob;
extern std::atomic<std::int32_t> g_logRowCount;
extern std::array<std::atomic<std::int32_t>, kChannelCount> g_framesReceived;
extern std::array<std::atomic<std::int32_t>, kChannelCount> g_framesSent;
// Transmits the driver refused, per channel: logged as failed, never in g_framesSent.
extern std::array<std::atomic<std::int32_t>, kChannelCount> g_framesSendFailed;
extern std::array<std::atomic<std::int32_t>, kChannelCount> g_channelStarted;
// 1 while the channel is open as a CAN FD channel (set when the device opens).
extern std::array<std::atomic<std::int32_t>, kChannelCount> g_channelFd;
extern std::atomic<std::uint8_t> g_relayMode;
extern std::atomic<std::int32_t> g_displayPaused;
extern std::atomic<std::int32_t> g_soundOn;
extern std::atomic<std::uint32_t> g_deviceType;
// Filled by every receive call; touched by the bus worker only.
extern std::array<CanFrame, kReceiveBufferSize> g_receiveBuffer;
extern WakeSignal g_workerWake;

}  // namespace tarvelo
