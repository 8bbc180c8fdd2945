/*
 * Checks acceptancePasses on code and mask pairs, and bitRateFromTiming on timing byte pairs. The
 * filter cases place a standard identifier 21 bits up and an extended one 3 bits up. A set mask
 * bit means the bit is not compared.
 */
#include <gtest/gtest.h>

#include "can/acceptance_filter.h"
#include "can/bit_timing.h"

namespace tarvelo {
namespace {

// One filter case: its name (also the test's name), the code and mask, the frame's identifier and
// flags, and the expected verdict.
struct FilterCase {
    const char* name;
    std::uint32_t code;
    std::uint32_t mask;
    std::uint32_t id;
    bool extended;
    bool remote;
    bool passes;
};

class AcceptanceFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(AcceptanceFilter, ComparesOnlyTheBitsTheMaskCares) {
    const FilterCase& c = GetParam();
    CanFrameRecord frame{};
    frame.id = c.id;
    frame.externFlag = c.extended;
    frame.remoteFlag = c.remote;
    EXPECT_EQ(acceptancePasses(c.code, c.mask, frame), c.passes);
}

// In the remote case, the remote bit is the only difference from the exact match, so bit 20
// decides it. The DataBitsIgnored case passes even though the code has 0xFF in bits 7..0 and the
// mask compares them. The extended case likewise passes with code bits 1..0 set. For 0x12F, mask
// 0x01FFFFFF frees bits 24..21.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptanceFilter,
    testing::Values(
        FilterCase{"OpenFilterPassesStandard", 0, 0xFFFFFFFF, 0x7FF, false, false, true},
        FilterCase{"OpenFilterPassesExtended", 0, 0xFFFFFFFF, 0x1FFFFFFF, true, true, true},
        // 0x123 << 21 = 0x24600000; bits 20..0 don't care.
        FilterCase{"StandardExactMatch", 0x24600000, 0x001FFFFF, 0x123, false, false, true},
        FilterCase{"StandardOtherId", 0x24600000, 0x001FFFFF, 0x124, false, false, false},
        FilterCase{"StandardRemoteBitCompared", 0x24600000, 0x000FFFFF, 0x123, false, true, false},
        FilterCase{"StandardDataBitsIgnored", 0x246000FF, 0x000FFF00, 0x123, false, false, true},
        FilterCase{"StandardLowNibbleDontCare", 0x24000000, 0x01FFFFFF, 0x12F, false, false, true},
        // 0x18FEF100 << 3 = 0xC7F78800.
        FilterCase{"ExtendedExactMatch", 0xC7F78800, 0x00000007, 0x18FEF100, true, false, true},
        FilterCase{"ExtendedOtherId", 0xC7F78800, 0x00000007, 0x18FEF101, true, false, false},
        FilterCase{"ExtendedLowBitsUnused", 0xC7F78803, 0x00000004, 0x18FEF100, true, false, true}),
    [](const testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

TEST(BitTiming, StandardTimingBytesGiveTheirBitRates) {
    struct Row {
        std::uint8_t t0, t1;
        double rate;
    };
    const Row rows[] = {{0x00, 0x14, 1e6},   {0x00, 0x16, 800e3}, {0x00, 0x1C, 500e3},
                        {0x01, 0x1C, 250e3}, {0x03, 0x1C, 125e3}, {0x04, 0x1C, 100e3},
                        {0x09, 0x1C, 50e3},  {0x18, 0x1C, 20e3},  {0x31, 0x1C, 10e3},
                        {0xBF, 0xFF, 5e3}};
    for (const Row& r : rows) {
        // Prints the failing byte pair as decimal integers, not as characters.
        EXPECT_DOUBLE_EQ(bitRateFromTiming(r.t0, r.t1), r.rate) << int(r.t0) << "/" << int(r.t1);
    }
}

}  // namespace
}  // namespace tarvelo
