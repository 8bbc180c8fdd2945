// Each channel's traffic over whole seconds of the frames' own time: frames per second
// now and at the peak, the bits they took on the bus (without stuffing and with the
// worst-case stuffing) for bus load, and error frames by class.
//
// Error classes are the bits of an error frame's identifier, as the trace formats keep
// them (SocketCAN's): 0x001 transmit timeout, 0x002 arbitration lost, 0x004 controller
// problem, 0x008 protocol violation, 0x010 transceiver, 0x020 no acknowledgement,
// 0x040 bus-off, 0x080 bus error, 0x100 controller restarted.
//
// A CAN FD frame's data phase goes at the channel's data bit rate when the frame
// switches (BRS) and the rate is known (setBitRates); its bits count as the nominal
// bits that take as long, so that the load is the share of the bus's time. Without a
// known data rate they count at the nominal rate (an upper bound). Thread contract:
// one thread adds and reads.
#pragma once

#include <array>
#include <cstdint>

#include "trace/trace_frame.h"

namespace tarvelo::analysis {

inline constexpr int kErrorClasses = 9;

struct ChannelStats {
    double framesPerSecond = 0;  // over the last whole second; 0 once quiet for 2 s
    double peakFramesPerSecond = 0;
    double bitsPerSecond = 0;       // without stuffing
    double worstBitsPerSecond = 0;  // with the worst-case stuffing
    std::uint64_t frames = 0;
    std::uint64_t errorFrames = 0;
    std::array<std::uint64_t, kErrorClasses> errorsByClass{};  // bit i of the class
};

class BusStats {
  public:
    static constexpr int kChannels = 2;

    void add(const trace::TraceFrame& frame);
    // Channel `channel`'s nominal and data bit rates (0: unknown), for the frames added
    // from now on.
    void setBitRates(int channel, std::uint32_t nominal, std::uint32_t data);
    void clear();
    // The figures as of `nowNs` (a channel quiet for 2 s has no rate any more).
    ChannelStats channel(int channel, std::int64_t nowNs) const;
    // The share of `bitRate` the last second's frames took, 0 to 1 (or more when the
    // figures are off); 0 without a bit rate.
    static double load(const ChannelStats& s, std::uint32_t bitRate, bool worstCase);

  private:
    struct Window {
        std::int64_t startNs = 0;
        std::int64_t lastNs = 0;
        bool started = false;
        std::uint64_t frames = 0;
        // Nominal bits' time: an FD frame's data phase makes fractions.
        double bits = 0;
        double worstBits = 0;
    };
    std::array<ChannelStats, kChannels> m_stats{};
    std::array<double, kChannels> m_dataRatio{1.0, 1.0};  // nominal / data bit rate
    std::array<Window, kChannels> m_windows{};
};

}  // namespace tarvelo::analysis
