// The traffic of a live vehicle bus for one simulated channel: a dozen periodic
// messages, standard and extended, from 10 ms to 1 s, with changing data and an
// occasional remote frame; on a CAN FD bus five of them are FD frames of 8 to 64 bytes,
// most with bit-rate switch. Frames are produced lazily, when the adapter asks what
// has crossed the bus by a given time, so an idle program costs nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "can/can_backend.h"

namespace tarvelo {

class SimTraffic {
  public:
    static constexpr std::size_t kMessageCount = 12;
    // Frames per second of the message table at its own periods.
    static double naturalRate();

    // Starts the schedule at `nowNs`. `framesPerSecond` scales every period (0 stops
    // the traffic; infinity fills the bus); the bus itself never carries more than
    // `bitRate` allows, frames queueing behind each other as on a real bus.
    // `seed` tells the channels apart: their schedules and data differ. With
    // `dataBitRate` above 0 the bus carries CAN FD, the data phases of frames with
    // bit-rate switch at that rate.
    void start(std::int64_t nowNs, double framesPerSecond, double bitRate, unsigned seed = 0,
               double dataBitRate = 0);
    void stop() { m_running = false; }
    bool running() const { return m_running; }

    // The time at which the next frame has completely crossed the bus; the largest
    // value when the traffic is stopped.
    std::int64_t nextFrameEndNs() const;

    // A frame from the other end of the wire takes the bus at `nowNs`, or as soon as
    // it is free, for `durationNs`; the generated traffic queues behind it. Returns the
    // time at which it has crossed. Works whether or not the traffic runs.
    std::int64_t occupyBus(std::int64_t nowNs, std::int64_t durationNs);
    // How long `frame` takes on this bus.
    std::int64_t frameNs(const CanFrame& frame) const;
    // When the bus is next free of the frames placed so far.
    std::int64_t busFreeNs() const { return m_busFreeNs; }

    // Hands every frame that has crossed the bus by `nowNs` to sink(frame, endNs),
    // oldest first.
    template <class Sink>
    void produceUntil(std::int64_t nowNs, Sink&& sink) {
        while (m_running) {
            const std::size_t i = nextMessage();
            const std::int64_t begin = std::max(m_due[i], m_busFreeNs);
            const std::int64_t end = begin + m_frameNs[i];
            if (end > nowNs) {
                return;
            }
            sink(makeFrame(i), end);
            m_busFreeNs = end;
            m_due[i] += m_periodNs[i];
            ++m_counter[i];
        }
    }

  private:
    std::size_t nextMessage() const;
    CanFrame makeFrame(std::size_t i) const;

    bool m_running = false;
    double m_bitRate = 0;
    double m_dataBitRate = 0;  // 0: a classic bus
    std::int64_t m_busFreeNs = 0;
    std::array<std::int64_t, kMessageCount> m_due{};
    std::array<std::int64_t, kMessageCount> m_periodNs{};
    std::array<std::int64_t, kMessageCount> m_frameNs{};
    std::array<std::uint32_t, kMessageCount> m_counter{};
    unsigned m_seed = 0;
};

}  // namespace tarvelo
