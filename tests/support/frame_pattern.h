// A reproducible run of frames for the tests that pass frames between processes and
// peers: standard and extended identifiers up to their limits, every length 0 to 8,
// data that differs from frame to frame.
#pragma once

#include <cstdint>

#include "can/vci.h"

namespace tarvelo::testing_support {

inline CanFrameRecord patternFrame(std::uint32_t i) {
    CanFrameRecord f{};
    if (i % 2 == 0) {
        f.id = (i * 37u) % 0x800u;  // up to 0x7FF
    } else {
        f.id = (i * 2654435761u) & 0x1FFFFFFFu;
        f.externFlag = 1;
    }
    if (i == 1) {
        f.id = 0x1FFFFFFF;
    }
    f.dataLen = static_cast<std::uint8_t>(i % 9);
    for (std::uint8_t k = 0; k < 8; ++k) {
        f.data[k] = k < f.dataLen ? static_cast<std::uint8_t>(i * 7 + k * 31) : 0;
    }
    return f;
}

// The same run with every seventh frame a remote frame (standard and extended in
// turn), asking for the length the data frame would have had.
inline CanFrameRecord patternFrameWithRemotes(std::uint32_t i) {
    CanFrameRecord f = patternFrame(i);
    if (i % 7 == 0) {
        f.remoteFlag = 1;
        for (auto& b : f.data) {
            b = 0;
        }
    }
    return f;
}

}  // namespace tarvelo::testing_support
