// The frames of the CAN FD peer test, numbered: every FD length (0-8, 12, 16, 20, 24,
// 32, 48, 64), BRS on and off, standard and extended identifiers, and bytes that name
// the frame, so that each end can check every frame it receives whole and in order.
// Plain C++, shared by the test and its peer process.
#pragma once

#include <array>
#include <cstdint>

namespace tarvelo::testing_support {

struct FdPatternFrame {
    std::uint32_t id = 0;
    bool extended = false;
    bool brs = false;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 64> data{};
};

// `salt` tells the two directions apart.
inline FdPatternFrame fdPatternFrame(std::uint32_t n, std::uint32_t salt) {
    static constexpr std::uint8_t kLengths[16] = {0, 1,  2,  3,  4,  5,  6,  7,
                                                  8, 12, 16, 20, 24, 32, 48, 64};
    FdPatternFrame f;
    f.length = kLengths[n % 16];
    f.brs = (n / 16) % 2 == 1;
    f.extended = (n / 32) % 2 == 1;
    f.id = f.extended ? (0x100000u + n * 3 + salt) & 0x1FFFFFFFu : (n + salt) & 0x7FFu;
    for (std::uint32_t i = 0; i < f.length; ++i) {
        f.data[i] = static_cast<std::uint8_t>(n * 7 + i * 13 + salt);
    }
    return f;
}

}  // namespace tarvelo::testing_support
