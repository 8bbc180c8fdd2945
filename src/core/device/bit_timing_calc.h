// SJA1000 bus timing at a 16 MHz controller clock, both ways: from a bit rate and a
// sample point to the BTR0/BTR1 bytes, and from the two bytes back to bit rate,
// sample point and SJW. The companion bit-timing calculator is built on it.
#pragma once

#include <cstdint>
#include <optional>

namespace tarvelo {

struct BusTiming {
    std::uint8_t btr0 = 0;
    std::uint8_t btr1 = 0;
    double rateErrorPercent = 0;  // how far the rate the bytes give is from the one asked
};

// How far a timing's rate may be from the rate asked for: CAN tolerates far more
// (oscillator tolerance up to about 1.5 %), and rates such as 83.333 kbit/s are no
// whole divisor of the controller's clock.
inline constexpr double kRateTolerancePercent = 0.5;

struct BusTimingInfo {
    double bitRate = 0;      // bits per second
    double samplePoint = 0;  // percent of the bit, at the end of TSEG1
    int sjw = 1;             // synchronisation jump width, in quanta
    bool tripleSampling = false;
    int prescaler = 1;  // BRP + 1
    int quanta = 0;     // quanta per bit: 1 + TSEG1 + TSEG2
    int tseg1 = 0;      // in quanta
    int tseg2 = 0;
};

BusTimingInfo describeBusTiming(std::uint8_t btr0, std::uint8_t btr1);

// The timing that gives `bitRate` most nearly (within kRateTolerancePercent), then with
// the sample point nearest to `samplePointPercent` (more quanta per bit breaking ties),
// TSEG2 at least 2 quanta and at least the SJW; nothing when no timing comes that near.
std::optional<BusTiming> busTimingFor(std::uint32_t bitRate, double samplePointPercent,
                                      int sjw = 1);

}  // namespace tarvelo
