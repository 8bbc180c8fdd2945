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
        s.bitsPerSecond = static_cast<double>(w.bits) / seconds;
        s.worstBitsPerSecond = static_cast<double>(w.worstBits) / seconds;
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
    const FrameBits bits =
        classicFrameBits(f.has(trace::kExtended), f.has(trace::kRemote), f.length);
    const std::uint32_t extraData = f.has(trace::kFd) && f.length > 8 ? 8u * (f.length - 8u) : 0;
    w.bits += bits.plain + extraData;
    w.worstBits += bits.worstCase + extraData + extraData / 4;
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
