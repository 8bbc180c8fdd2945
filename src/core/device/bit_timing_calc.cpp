/*
 * Converts between SJA1000 BTR0/BTR1 bytes and bit-rate and sample-point figures, based on an 8
 * MHz quantum clock. describeBusTiming unpacks the register fields, each stored as one less than
 * its value, and derives the rate and sample point from them. busTimingFor searches every
 * prescaler and quanta count for the timing that best meets a requested rate and sample point, and
 * packs the fields back the same way.
 */
#include "core/device/bit_timing_calc.h"

#include <cmath>

namespace tarvelo {

namespace {

// The SJA1000 divides its 16 MHz clock by two before the prescaler.
constexpr std::uint32_t kQuantumClock = 8'000'000;

}  // namespace

BusTimingInfo describeBusTiming(std::uint8_t btr0, std::uint8_t btr1) {
    BusTimingInfo info;
    // BTR0 bits 0-5 hold BRP and bits 6-7 hold SJW. BTR1 bits 0-3 hold TSEG1, bits 4-6 TSEG2 and
    // bit 7 triple sampling. Example: 0x00 0x14 gives prescaler 1, TSEG1 5 and TSEG2 2, so 8
    // quanta, 8e6/8 = 1 Mbit/s, and a sample point of 100*6/8 = 75 %.
    info.prescaler = (btr0 & 0x3F) + 1;
    info.sjw = ((btr0 >> 6) & 0x3) + 1;
    info.tseg1 = (btr1 & 0x0F) + 1;
    info.tseg2 = ((btr1 >> 4) & 0x07) + 1;
    info.tripleSampling = (btr1 & 0x80) != 0;
    info.quanta = 1 + info.tseg1 + info.tseg2;
    info.bitRate = static_cast<double>(kQuantumClock) / (info.prescaler * info.quanta);
    info.samplePoint = 100.0 * (1 + info.tseg1) / info.quanta;
    return info;
}

std::optional<BusTiming> busTimingFor(std::uint32_t bitRate, double samplePointPercent, int sjw) {
    // SJW has a two-bit field, so only 1..4 can be encoded. A zero rate would divide by zero in
    // the error below.
    if (bitRate == 0 || sjw < 1 || sjw > 4) {
        return std::nullopt;
    }
    std::optional<BusTiming> best;
    double bestRateError = 0;
    double bestError = 0;
    int bestQuanta = 0;
    for (int prescaler = 1; prescaler <= 64; ++prescaler) {
        // 25 is the most the fields allow (1 + 16 + 8 quanta). Counting down makes the first tie
        // at a given prescaler the longer bit.
        for (int quanta = 25; quanta >= 8; --quanta) {
            const double actual =
                static_cast<double>(kQuantumClock) / (static_cast<double>(prescaler) * quanta);
            const double rateError = 100.0 * std::fabs(actual - bitRate) / bitRate;
            if (rateError > kRateTolerancePercent) {
                continue;
            }
            // TSEG2 starts at 2 and never below the SJW. TSEG1 takes the rest of the quanta and
            // must fit its 4-bit field.
            for (int tseg2 = std::max(2, sjw); tseg2 <= 8; ++tseg2) {
                const int tseg1 = quanta - 1 - tseg2;
                if (tseg1 < 1 || tseg1 > 16) {
                    continue;
                }
                const double point = 100.0 * (1 + tseg1) / quanta;
                const double error = std::fabs(point - samplePointPercent);
                // Ranking is by rate error, then by sample-point distance, then by more quanta,
                // and the 1e-9 margins treat near-equal doubles as ties. Example: 500 kbit/s at
                // 87.5 % is exact both with prescaler 2 and 8 quanta (75 %) and with prescaler 1
                // and 16 quanta (87.5 %). The second wins.
                const bool nearerRate = rateError < bestRateError - 1e-9;
                const bool sameRate = std::fabs(rateError - bestRateError) <= 1e-9;
                if (!best || nearerRate ||
                    (sameRate && (error < bestError - 1e-9 ||
                                  (std::fabs(error - bestError) <= 1e-9 && quanta > bestQuanta)))) {
                    // Each field is stored one less than its value, the inverse of
                    // describeBusTiming.
                    best = BusTiming{static_cast<std::uint8_t>(((sjw - 1) << 6) | (prescaler - 1)),
                                     static_cast<std::uint8_t>(((tseg2 - 1) << 4) | (tseg1 - 1)),
                                     rateError};
                    bestRateError = rateError;
                    bestError = error;
                    bestQuanta = quanta;
                }
            }
        }
    }
    return best;
}

}  // namespace tarvelo
