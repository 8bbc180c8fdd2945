// Finding the bit rate of a running bus: the channel listens (listen-only, so it
// never transmits, not even an acknowledge or an error flag) at each rate of the
// bit-rate list the backend takes in turn, fastest first, and the first rate at which frames arrive
// without error frames is the bus's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvelo {

struct BitRateTrial {
    int bitRateIndex;  // into kBitRates
    std::uint64_t frames = 0;
    std::uint64_t errorFrames = 0;
};

struct BitRateDetection {
    enum class Outcome { Found, Silent, NoMatch, Cancelled, Failed };
    Outcome outcome = Outcome::Failed;
    int bitRateIndex = -1;  // Found: into kBitRates
    std::string message;    // one line for the user, except for Found and Cancelled
    std::vector<BitRateTrial> trials;
};

// Runs on the calling thread on an open device whose channel is not started (it is
// left initialised at the last rate tried and reset). `step` follows the trials
// (a position in kBitRatesFastFirst, then its size); `stop` cancels between receives. A rate passes
// with `enoughFrames` frames and no error frame, or with at least one frame and no error frame by
// the end of its `listen` time; an error frame moves on at once.
BitRateDetection detectBitRate(std::uint32_t deviceType, std::uint32_t deviceIndex,
                               std::uint32_t channel, std::chrono::milliseconds listen,
                               std::atomic<int>& step, std::stop_token stop = {},
                               std::uint64_t enoughFrames = 5);

}  // namespace tarvelo
