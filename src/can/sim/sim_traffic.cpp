#include "can/sim/sim_traffic.h"

#include <algorithm>
#include <cmath>

#include "can/bit_timing.h"

namespace tarvelo {

namespace {

struct SimMessage {
    std::uint32_t id;
    bool extended;
    bool remote;
    std::uint8_t dataLen;
    std::uint32_t periodMs;
    // On a CAN FD bus: the FD frame's length (0: it stays a classic frame) and whether
    // it switches to the data rate.
    std::uint8_t fdLength = 0;
    bool brs = false;
};

// Roughly what one sees on a passenger car's powertrain bus: fast engine and wheel
// messages, slower body and diagnostic ones, J1939-style extended identifiers.
constexpr std::array<SimMessage, SimTraffic::kMessageCount> kMessages{{
    {0x0C9, false, false, 8, 10},
    {0x0CF00400, true, false, 8, 20},
    {0x1F5, false, false, 6, 20, 12, true},
    {0x3E9, false, false, 8, 50},
    {0x18FEF100, true, false, 8, 50},
    {0x120, false, false, 4, 100},
    {0x2A0, false, false, 8, 100, 32, false},
    {0x18FEEE00, true, false, 8, 100, 64, true},
    {0x4C1, false, false, 2, 200},
    {0x5A0, false, false, 3, 500, 8, true},
    {0x6F0, false, true, 0, 1000},
    {0x18FECA00, true, false, 8, 1000, 48, true},
}};

constexpr std::int64_t kNsPerMs = 1'000'000;

}  // namespace

double SimTraffic::naturalRate() {
    double rate = 0;
    for (const SimMessage& m : kMessages) {
        rate += 1000.0 / m.periodMs;
    }
    return rate;
}

void SimTraffic::start(std::int64_t nowNs, double framesPerSecond, double bitRate, unsigned seed,
                       double dataBitRate) {
    m_seed = seed;
    m_bitRate = bitRate;
    m_dataBitRate = dataBitRate;
    m_busFreeNs = nowNs;
    m_running = framesPerSecond > 0 && bitRate > 0;
    if (!m_running) {
        return;
    }
    const double scale = std::isinf(framesPerSecond) ? 0.0 : naturalRate() / framesPerSecond;
    for (std::size_t i = 0; i < kMessageCount; ++i) {
        const SimMessage& m = kMessages[i];
        const double period = m.periodMs * kNsPerMs * scale;
        // At least 1 ns, so that a full bus still takes the messages in turn.
        m_periodNs[i] = std::max<std::int64_t>(1, static_cast<std::int64_t>(period));
        m_frameNs[i] = std::max<std::int64_t>(1, frameNs(makeFrame(i)));
        // Staggered first sends, as the nodes of a bus power up at different moments.
        const auto slot = static_cast<std::int64_t>((i + 5 * seed) % kMessageCount);
        m_due[i] = nowNs + slot * (m_periodNs[i] / kMessageCount);
        m_counter[i] = 0;
    }
}

std::size_t SimTraffic::nextMessage() const {
    return static_cast<std::size_t>(std::min_element(m_due.begin(), m_due.end()) - m_due.begin());
}

std::int64_t SimTraffic::nextFrameEndNs() const {
    if (!m_running) {
        return std::numeric_limits<std::int64_t>::max();
    }
    const std::size_t i = nextMessage();
    return std::max(m_due[i], m_busFreeNs) + m_frameNs[i];
}

std::int64_t SimTraffic::occupyBus(std::int64_t nowNs, std::int64_t durationNs) {
    const std::int64_t begin = std::max(nowNs, m_busFreeNs);
    m_busFreeNs = begin + std::max<std::int64_t>(0, durationNs);
    return m_busFreeNs;
}

std::int64_t SimTraffic::frameNs(const CanFrame& f) const {
    if (m_bitRate <= 0) {
        return 0;
    }
    if (f.has(trace::kFd)) {
        return std::llround(fdFrameNs(f.has(trace::kExtended), f.length, f.has(trace::kBrs),
                                      m_bitRate, m_dataBitRate));
    }
    const unsigned bits = frameBitCount(f.has(trace::kExtended), f.has(trace::kRemote), f.length);
    return std::llround(bits * 1e9 / m_bitRate);
}

CanFrame SimTraffic::makeFrame(std::size_t i) const {
    const SimMessage& m = kMessages[i];
    const bool fd = m_dataBitRate > 0 && m.fdLength > 0;
    CanFrame frame{};
    frame.id = m.id;
    frame.flags = static_cast<std::uint8_t>(
        (m.extended ? trace::kExtended : 0) | (m.remote ? trace::kRemote : 0) |
        (fd ? trace::kFd : 0) | (fd && m.brs ? trace::kBrs : 0));
    frame.length = fd ? m.fdLength : m.dataLen;
    frame.dlc = trace::dlcOfLength(frame.length);
    if (!m.remote) {
        // A rolling counter in byte 0, slowly drifting signals after it.
        const std::uint32_t c = m_counter[i] + m_seed * 1000u;
        for (std::uint32_t b = 0; b < frame.length; ++b) {
            const std::uint32_t wave = (c * (b + 1u) * 7u + i * 37u + b * 53u) >> (b % 3u);
            frame.data[b] = static_cast<std::uint8_t>(b == 0 ? c : wave);
        }
    }
    return frame;
}

}  // namespace tarvelo
