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
};

// Roughly what one sees on a passenger car's powertrain bus: fast engine and wheel
// messages, slower body and diagnostic ones, J1939-style extended identifiers.
constexpr std::array<SimMessage, SimTraffic::kMessageCount> kMessages{{
    {0x0C9, false, false, 8, 10},
    {0x0CF00400, true, false, 8, 20},
    {0x1F5, false, false, 6, 20},
    {0x3E9, false, false, 8, 50},
    {0x18FEF100, true, false, 8, 50},
    {0x120, false, false, 4, 100},
    {0x2A0, false, false, 8, 100},
    {0x18FEEE00, true, false, 8, 100},
    {0x4C1, false, false, 2, 200},
    {0x5A0, false, false, 3, 500},
    {0x6F0, false, true, 0, 1000},
    {0x18FECA00, true, false, 8, 1000},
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

void SimTraffic::start(std::int64_t nowNs, double framesPerSecond, double bitRate, unsigned seed) {
    m_seed = seed;
    m_bitRate = bitRate;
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
        const unsigned bits = frameBitCount(m.extended, m.remote, m.dataLen);
        m_frameNs[i] = std::max<std::int64_t>(1, std::llround(bits * 1e9 / bitRate));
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

std::int64_t SimTraffic::occupyBus(std::int64_t nowNs, unsigned bits) {
    const std::int64_t begin = std::max(nowNs, m_busFreeNs);
    const std::int64_t duration = m_bitRate > 0 ? std::llround(bits * 1e9 / m_bitRate) : 0;
    m_busFreeNs = begin + duration;
    return m_busFreeNs;
}

CanFrameRecord SimTraffic::makeFrame(std::size_t i) const {
    const SimMessage& m = kMessages[i];
    CanFrameRecord frame{};
    frame.id = m.id;
    frame.externFlag = m.extended ? 1 : 0;
    frame.remoteFlag = m.remote ? 1 : 0;
    frame.dataLen = m.dataLen;
    if (!m.remote) {
        // A rolling counter in byte 0, slowly drifting signals after it.
        const std::uint32_t c = m_counter[i] + m_seed * 1000u;
        for (std::uint8_t b = 0; b < m.dataLen; ++b) {
            const std::uint32_t wave = (c * (b + 1u) * 7u + i * 37u + b * 53u) >> (b % 3u);
            frame.data[b] = static_cast<std::uint8_t>(b == 0 ? c : wave);
        }
    }
    return frame;
}

}  // namespace tarvelo
