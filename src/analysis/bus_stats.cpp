#include "analysis/bus_stats.h"

#include <algorithm>

#include "analysis/frame_bits.h"

namespace tarvelo::analysis {

namespace {
constexpr std::int64_t kSecondNs = 1'000'000'000;
}  // namespace

void BusStats::add(const trace::TraceFrame& f) {
    if (f.channel >= kChannels) {
        return;
    }
    ChannelStats& s = m_stats[f.channel];
    Window& w = m_windows[f.channel];
    if (!w.started) {
        w.started = true;
        w.startNs = f.timeNs;
    }
    // A whole second (or more) of the frames' time has passed: its figures stand.
    if (f.timeNs - w.startNs >= kSecondNs) {
        const double seconds = static_cast<double>(f.timeNs - w.startNs) / 1e9;
        s.framesPerSecond = static_cast<double>(w.frames) / seconds;
        s.bitsPerSecond = w.bits / seconds;
        s.worstBitsPerSecond = w.worstBits / seconds;
        s.peakFramesPerSecond = std::max(s.peakFramesPerSecond, s.framesPerSecond);
        w = Window{f.timeNs, f.timeNs, true, 0, 0, 0};
    }
    ++s.frames;
    ++w.frames;
    w.lastNs = f.timeNs;
    if (f.has(trace::kError)) {
        ++s.errorFrames;
        for (int c = 0; c < kErrorClasses; ++c) {
            if ((f.id >> c) & 1) {
                ++s.errorsByClass[static_cast<std::size_t>(c)];
            }
        }
        return;  // an error frame's bits are the flag, not a frame's
    }
    if (f.has(trace::kFd)) {
        // Stuffing is dynamic up to the stuff count: at worst one bit in four of the
        // arbitration (less its 12 fixed bits at the end) and of ESI, DLC and data.
        const trace::FdFrameBits bits = trace::fdFrameBits(f.has(trace::kExtended), f.length);
        const double ratio = f.has(trace::kBrs) ? m_dataRatio[f.channel] : 1.0;
        const unsigned arbitration = bits.nominal - 12u;
        const unsigned dynamicData = 5u + 8u * f.length;
        w.bits += bits.nominal + bits.data * ratio;
        w.worstBits += bits.nominal + arbitration / 4 + (bits.data + dynamicData / 4) * ratio;
        return;
    }
    const FrameBits bits =
        classicFrameBits(f.has(trace::kExtended), f.has(trace::kRemote), f.length);
    w.bits += bits.plain;
    w.worstBits += bits.worstCase;
}

void BusStats::setBitRates(int channel, std::uint32_t nominal, std::uint32_t data) {
    if (channel < 0 || channel >= kChannels) {
        return;
    }
    m_dataRatio[static_cast<std::size_t>(channel)] =
        nominal > 0 && data > 0 ? static_cast<double>(nominal) / data : 1.0;
}

void BusStats::clear() {
    m_stats = {};
    m_windows = {};
}

ChannelStats BusStats::channel(int channel, std::int64_t nowNs) const {
    ChannelStats s = m_stats[static_cast<std::size_t>(channel)];
    const Window& w = m_windows[static_cast<std::size_t>(channel)];
    if (!w.started || nowNs - w.lastNs >= 2 * kSecondNs) {
        s.framesPerSecond = s.bitsPerSecond = s.worstBitsPerSecond = 0;
    }
    return s;
}

double BusStats::load(const ChannelStats& s, std::uint32_t bitRate, bool worstCase) {
    if (bitRate == 0) {
        return 0;
    }
    return (worstCase ? s.worstBitsPerSecond : s.bitsPerSecond) / bitRate;
}

}  // namespace tarvelo::analysis
