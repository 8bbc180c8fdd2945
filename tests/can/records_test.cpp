// The records cross into driver libraries built elsewhere, so their bytes must sit
// exactly where adapters put them; the offsets are also pinned at compile time.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "can/vci.h"
#include "can/vci_backend.h"

namespace tarvelo {
namespace {

template <class T, std::size_t N>
T fromBytes(const std::array<std::uint8_t, N>& bytes) {
    static_assert(sizeof(T) == N);
    T value;
    std::memcpy(&value, bytes.data(), N);
    return value;
}

TEST(Records, FrameRecordFieldsSitAtTheirLittleEndianOffsets) {
    std::array<std::uint8_t, 24> raw{};
    const std::uint8_t head[] = {0x78, 0x56, 0x34, 0x12, 0x10, 0x27, 0x00, 0x00,
                                 1,    2,    1,    1,    8,    0xA0, 0xA1, 0xA2,
                                 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xEE, 0xEE, 0xEE};
    std::memcpy(raw.data(), head, sizeof head);
    const auto frame = fromBytes<CanFrameRecord>(raw);
    EXPECT_EQ(frame.id, 0x12345678u);
    EXPECT_EQ(frame.timestamp, 10000u);
    EXPECT_EQ(frame.timeFlag, 1);
    EXPECT_EQ(frame.sendType, 2);
    EXPECT_EQ(frame.remoteFlag, 1);
    EXPECT_EQ(frame.externFlag, 1);
    EXPECT_EQ(frame.dataLen, 8);
    EXPECT_EQ(frame.data[0], 0xA0);
    EXPECT_EQ(frame.data[7], 0xA7);
    EXPECT_EQ(frame.reserved[0], 0xEE);
}

// What a driver hands back becomes a native frame the rest of the program can trust:
// the identifier cut to its format, a length byte over 8 read as 8 bytes with the code
// kept (at most 15), no data in a remote frame, nothing past the length.
TEST(Records, DriverRecordsBecomeCheckedNativeFrames) {
    struct Case {
        std::uint32_t id;
        std::uint8_t extended, remote, dataLen;
        std::uint32_t wantId;
        std::uint8_t wantFlags, wantLength, wantDlc;
    };
    const Case cases[] = {
        {0x123, 0, 0, 3, 0x123, 0, 3, 3},
        {0xFFFFF923, 0, 0, 8, 0x123, 0, 8, 8},
        {0xFFFFFFFF, 1, 0, 12, 0x1FFFFFFF, trace::kExtended, 8, 12},
        {0x7FF, 0, 1, 4, 0x7FF, trace::kRemote, 4, 4},
        {0x1, 0, 0, 200, 0x1, 0, 8, 200},
    };
    for (const Case& c : cases) {
        CanFrameRecord r{};
        r.id = c.id;
        r.externFlag = c.extended;
        r.remoteFlag = c.remote;
        r.dataLen = c.dataLen;
        r.timestamp = 4321;
        for (auto& b : r.data) {
            b = 0xA5;
        }
        const CanFrame f = frameOfRecord(r, 1);
        SCOPED_TRACE(c.id);
        EXPECT_EQ(f.id, c.wantId);
        EXPECT_EQ(f.flags, c.wantFlags);
        EXPECT_EQ(f.length, c.wantLength);
        EXPECT_EQ(f.dlc, c.wantDlc);
        EXPECT_EQ(f.channel, 1);
        EXPECT_EQ(f.deviceTicks, 4321u);
        for (std::size_t i = 0; i < f.data.size(); ++i) {
            EXPECT_EQ(f.data[i], !c.remote && i < c.wantLength ? 0xA5 : 0) << i;
        }
        // And back, as a send: the same frame, classic bytes only.
        const CanFrameRecord back = recordOfFrame(f);
        EXPECT_EQ(back.id, c.wantId);
        EXPECT_EQ(back.externFlag, c.extended);
        EXPECT_EQ(back.remoteFlag, c.remote);
        EXPECT_EQ(back.dataLen, c.wantLength);
    }
}

TEST(Records, InitConfigFieldsSitAtTheirOffsets) {
    std::array<std::uint8_t, 16> raw{0x00, 0x00, 0x20, 0x80, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0,    0,    0,    0,    0,    0x01, 0x1C, 1};
    const auto config = fromBytes<ChannelInitConfig>(raw);
    EXPECT_EQ(config.accCode, 0x80200000u);
    EXPECT_EQ(config.accMask, 0xFFFFFFFFu);
    EXPECT_EQ(config.filterMode, 0);
    EXPECT_EQ(config.timing0, 0x01);
    EXPECT_EQ(config.timing1, 0x1C);
    EXPECT_EQ(config.mode, 1);
}

TEST(Records, BoardInfoVersionsAndTextsSitAtTheirOffsets) {
    std::array<std::uint8_t, 80> raw{};
    raw[0] = 0x00;
    raw[1] = 0x01;
    raw[2] = 0x21;
    raw[3] = 0x00;
    std::memcpy(raw.data() + 11, "SN123", 6);
    std::memcpy(raw.data() + 31, "USB-CAN", 8);
    const auto info = fromBytes<BoardInfo>(raw);
    EXPECT_EQ(info.hwVersion, 0x0100);
    EXPECT_EQ(info.fwVersion, 0x0021);
    EXPECT_STREQ(info.serialNumber, "SN123");
    EXPECT_STREQ(info.hwType, "USB-CAN");
}

}  // namespace
}  // namespace tarvelo
