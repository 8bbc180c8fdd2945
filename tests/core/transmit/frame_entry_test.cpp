/*
 * Checks how the transmit panel's texts become a frame. parseFrameEntry takes the type, format,
 * identifier, data, count and period texts and returns either a FrameEntry or the message to show.
 * applyFrameEntry lays an entry over the previous frame, and formatOfMessageRow picks a row's
 * format for a database message. SendFromPanel parses the texts, checks the channel and arms
 * g_transmitJob. The SendFromPanelTest fixture re-arms channel 0's job with an empty one and
 * clears its FD flag before and after each test, because both are shared globals.
 */
#include "core/transmit/frame_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bus/shared_state.h"

namespace tarvelo {
namespace {

// A case that has a message expects parsing to fail with exactly that text; otherwise expectedId
// and bytes describe the parsed entry.
struct EntryCase {
    const char* name;
    int type;
    int format;
    const char* id;
    const char* data;
    // Either a message, or the parsed identifier and bytes.
    const char* message;
    std::uint32_t expectedId;
    std::vector<std::uint8_t> bytes;
};

class FrameEntryParsing : public testing::TestWithParam<EntryCase> {};

TEST_P(FrameEntryParsing, GivesTheFrameOrTheMessage) {
    const EntryCase& c = GetParam();
    // Count "1" and period "0" are fixed; only the type, format, identifier and data vary.
    const auto parsed = parseFrameEntry({c.type, c.format, c.id, c.data, "1", "0"});
    if (c.message) {
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_EQ(std::get<std::string>(parsed), c.message);
        return;
    }
    // The streamed std::get runs only when the assertion fails, that is, when the variant holds
    // the message.
    ASSERT_TRUE(std::holds_alternative<FrameEntry>(parsed)) << std::get<std::string>(parsed);
    const FrameEntry& e = std::get<FrameEntry>(parsed);
    EXPECT_EQ(e.id, c.expectedId);
    // dataLen counts the bytes parsed, not the hex digits typed.
    EXPECT_EQ(e.dataLen, c.bytes.size());
    EXPECT_EQ(std::vector<std::uint8_t>(e.data, e.data + e.dataLen), c.bytes);
}

const std::vector<std::uint8_t> k0to7{0, 1, 2, 3, 4, 5, 6, 7};

// The identifier must be exactly eight characters, and length is checked before spaces: "00 7FF"
// is six long and fails on length, while "0000 7FF" is eight and fails on its space. Type 0 limits
// the identifier to 0x7FF, and type 1 or no selection (-1) to 0x1FFFFFFF. Non-hex characters read
// as F, so "0x000123" is 0x0F000123, too big for a standard frame but valid as extended. Spaces
// are removed from the data before pairing, so "1 2 3 4" is 12 34, a last lone digit becomes its
// own byte ("123" gives 12 03), and classic data stops at eight bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameEntryParsing,
    testing::Values(
        EntryCase{"SevenCharacters", 0, 0, "1234567", "", "ID位数必须为8位", 0, {}},
        EntryCase{"NineCharacters", 0, 0, "123456789", "", "ID位数必须为8位", 0, {}},
        EntryCase{"EmptyId", 0, 0, "", "", "ID位数必须为8位", 0, {}},
        EntryCase{"ShortWithSpaceIsALengthError", 0, 0, "00 7FF", "", "ID位数必须为8位", 0, {}},
        EntryCase{"SpaceInside", 0, 0, "0000 7FF", "", "ID中存在空格", 0, {}},
        EntryCase{"StandardBound", 0, 0, "000007FF", "", nullptr, 0x7FF, {}},
        EntryCase{"StandardBoundLowerCase", 0, 0, "000007ff", "", nullptr, 0x7FF, {}},
        EntryCase{"StandardAboveBound", 0, 0, "00000800", "", "标准帧ID不能大于0x07ff", 0, {}},
        EntryCase{"ExtendedBound", 1, 0, "1FFFFFFF", "", nullptr, 0x1FFFFFFF, {}},
        EntryCase{"ExtendedAboveBound", 1, 0, "20000000", "", "扩展帧ID不能大于0x1fffffff", 0, {}},
        EntryCase{"GBecomesF", 0, 0, "0000000G", "", nullptr, 0xF, {}},
        EntryCase{"LowerGBecomesF", 0, 0, "0000000g", "", nullptr, 0xF, {}},
        EntryCase{
            "PrefixRejectedAsStandard", 0, 0, "0x000123", "", "标准帧ID不能大于0x07ff", 0, {}},
        EntryCase{"PrefixAcceptedAsExtended", 1, 0, "0x000123", "", nullptr, 0x0F000123, {}},
        EntryCase{"NoTypeSelectedIsExtended", -1, 0, "1FFFFFFF", "", nullptr, 0x1FFFFFFF, {}},
        EntryCase{"SpacedData", 0, 0, "00000001", "00 01 02 03 04 05 06 07", nullptr, 1, k0to7},
        EntryCase{"PackedData", 0, 0, "00000001", "0001020304050607", nullptr, 1, k0to7},
        EntryCase{"SpacesOnlyVanish", 0, 0, "00000001", "1 2 3 4", nullptr, 1, {0x12, 0x34}},
        EntryCase{"LoneDigit", 0, 0, "00000001", "1", nullptr, 1, {0x01}},
        EntryCase{"OddLength", 0, 0, "00000001", "123", nullptr, 1, {0x12, 0x03}},
        EntryCase{"NotHex", 0, 0, "00000001", "zz", nullptr, 1, {0xFF}},
        EntryCase{"MoreThanSixteen", 0, 0, "00000001", "00 01 02 03 04 05 06 07 08", nullptr, 1,
                  k0to7},
        EntryCase{"EmptyData", 0, 0, "00000001", "", nullptr, 1, {}},
        EntryCase{"BlankData", 0, 0, "00000001", "   ", nullptr, 1, {}},
        EntryCase{"RemoteKeepsItsLength", 0, 1, "00000001", "AA BB", nullptr, 1, {0xAA, 0xBB}}),
    [](const testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

TEST(FrameEntry, CountAndPeriodUseTheUsualDecimalReading) {
    // Parses with a fixed identifier and data and returns the entry; std::get throws if parsing
    // failed.
    const auto read = [](const char* count, const char* period) {
        return std::get<FrameEntry>(parseFrameEntry({0, 0, "00000001", "", count, period}));
    };
    EXPECT_EQ(read("3", "1000").count, 3);
    EXPECT_EQ(read("3", "1000").periodMs, 1000u);
    // Leading spaces are skipped and reading stops at the first non-digit, so "12abc" is 12 and "
    // 7" is 7; an empty text gives 0.
    EXPECT_EQ(read("", "").count, 0);
    EXPECT_EQ(read("12abc", " 7").count, 12);
    EXPECT_EQ(read("12abc", " 7").periodMs, 7u);
}

TEST(FrameEntry, AppliedFrameKeepsBytesPastTheNewLength) {
    CanFrame previous{};
    previous.deviceTicks = 99;
    previous.timeNs = 5;
    for (auto& b : previous.data) {
        b = 0xEE;
    }
    // Type 1 and format 1 give an extended remote frame.
    const auto e = std::get<FrameEntry>(parseFrameEntry({1, 1, "18FEF100", "0102", "1", "0"}));
    const CanFrame f = applyFrameEntry(e, previous);
    EXPECT_EQ(f.id, 0x18FEF100u);
    EXPECT_EQ(f.flags, trace::kExtended | trace::kRemote);
    EXPECT_EQ(f.length, 2);
    EXPECT_EQ(f.dlc, 2);
    EXPECT_EQ(f.data[1], 0x02);
    // Bytes past the two new ones keep the previous frame's 0xEE, while the device ticks and the
    // time are reset to 0.
    EXPECT_EQ(f.data[2], 0xEE);
    EXPECT_EQ(f.deviceTicks, 0u);
    EXPECT_EQ(f.timeNs, 0);
}

// CAN FD rows: up to 64 bytes typed, a length between the FD lengths padded up with
// zeros (and said so), BRS by its format; the classic rules stand beside them.
TEST(FrameEntry, FdFramesTakeUpTo64BytesPaddedToAnFdLength) {
    std::string bytes70;
    for (int i = 0; i < 70; ++i) {
        bytes70 += "AB ";
    }
    struct Case {
        int format;
        std::string data;
        std::uint8_t typed;
        std::uint8_t sent;
        std::uint8_t dlc;
        const char* note;
    };
    // The columns are: format, data text, bytes typed, bytes sent, DLC and padding note. A typed
    // length between FD lengths is rounded up, so 10 bytes go as 12 with DLC 9, and 49 as 64 with
    // DLC 15. 24 is already an FD length. 70 typed bytes are cut to 64 with no note. The classic
    // row still stops at 8.
    const Case cases[] = {
        {kFormatFd, "11 22 33 44 55 66 77 88 99 AA", 10, 12, 9, "10字节：按12字节发送，补00"},
        {kFormatFdBrs, "1", 1, 1, 1, ""},
        {kFormatFd, "", 0, 0, 0, ""},
        {kFormatFdBrs, std::string(98, '5'), 49, 64, 15, "49字节：按64字节发送，补00"},
        {kFormatFd, bytes70, 64, 64, 15, ""},
        {kFormatFd, std::string(48, 'C'), 24, 24, 12, ""},
        {0, "11 22 33 44 55 66 77 88 99", 8, 8, 8, ""},  // classic: its 8 bytes, as ever
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        const auto e =
            std::get<FrameEntry>(parseFrameEntry({0, c.format, "00000123", c.data, "1", "0"}));
        EXPECT_EQ(e.typedLen, c.typed);
        EXPECT_EQ(e.dataLen, c.sent);
        // The note is empty whenever nothing is padded, which includes classic rows and the cut to
        // 64.
        EXPECT_EQ(fdPaddingNote(c.format, c.data), c.note);
        CanFrame previous{};
        // Filling the previous frame with 0xEE shows which bytes the entry overwrote.
        previous.data.fill(0xEE);
        const CanFrame f = applyFrameEntry(e, previous);
        EXPECT_EQ(f.length, c.sent);
        EXPECT_EQ(f.dlc, c.dlc);
        EXPECT_EQ(f.has(trace::kFd), c.format != 0);
        EXPECT_EQ(f.has(trace::kBrs), c.format == kFormatFdBrs);
        EXPECT_FALSE(f.has(trace::kRemote));
        // For FD entries the padding and every byte after it read as 0, while the classic entries
        // in the applied-frame test keep the previous bytes.
        if (c.format != 0) {
            for (std::size_t i = c.typed; i < f.data.size(); ++i) {
                ASSERT_EQ(f.data[i], 0) << "padding and the bytes past it, at " << i;
            }
        }
    }
    EXPECT_EQ(std::get<FrameEntry>(parseFrameEntry({0, -1, "00000123", "", "1", "0"})).remote, true)
        << "no selection is still the second item";
}

// A row set from a database message: FD messages and long ones go as FD frames, with
// BRS unless the row was FD without it; classic ones as data frames.
TEST(FrameEntry, FormatOfARowSetFromAMessage) {
    struct Case {
        bool fd;
        std::uint32_t length;
        int row;
        int expected;
    };
    // The columns are: the message's FD flag and length, the row's current format, and the
    // expected format. Classic 8-byte messages give format 0 whatever the row held. FD or longer
    // messages give kFormatFdBrs, unless the row already had kFormatFd, which it then keeps.
    const Case cases[] = {
        {false, 8, 1, 0},
        {false, 8, kFormatFdBrs, 0},
        {true, 8, 0, kFormatFdBrs},
        {false, 24, 0, kFormatFdBrs},
        {true, 64, kFormatFd, kFormatFd},
        {true, 12, 1, kFormatFdBrs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatOfMessageRow(c.fd, c.length, c.row), c.expected)
            << c.fd << " " << c.length << " " << c.row;
    }
}

class SendFromPanelTest : public testing::Test {
  protected:
    void SetUp() override {
        // Arming an empty job leaves nothing to send, so remaining reads 0 at the start.
        g_transmitJob[0].arm({});
        g_channelFd[0] = 0;
    }
    void TearDown() override {
        g_transmitJob[0].arm({});
        g_channelFd[0] = 0;
    }
    RecordingMessageSink messages;
};

// An FD frame goes only to a channel open as an FD channel; elsewhere the row is
// refused with the reason and the job stays as it was.
TEST_F(SendFromPanelTest, FdFramesNeedAnFdChannel) {
    // Nine data bytes with an FD format, sent on channel 0.
    const FrameEntryTexts fd{0, kFormatFdBrs, "00000123", "01 02 03 04 05 06 07 08 09", "1", "0"};
    EXPECT_FALSE(SendFromPanel(0, fd, messages));
    EXPECT_EQ(messages.messages,
              std::vector<std::string>{"CAN1不是CAN FD通道：在“打开设备”中为它选择CAN FD"});
    // remaining is still 0, which shows the refused row did not arm the job.
    EXPECT_EQ(g_transmitJob[0].snapshot().remaining, 0);
    g_channelFd[0] = 1;
    ASSERT_TRUE(SendFromPanel(0, fd, messages));
    const TransmitJob job = g_transmitJob[0].snapshot();
    // The nine bytes are padded to the FD length 12. The flags lack kExtended because the type is
    // 0.
    EXPECT_EQ(job.frame.length, 12);
    EXPECT_EQ(job.frame.flags, trace::kFd | trace::kBrs);
}

TEST_F(SendFromPanelTest, ArmsTheJobWithFramePeriodAndCount) {
    ASSERT_TRUE(SendFromPanel(0, {0, 0, "00000123", "11 22", "3", "1000"}, messages));
    const TransmitJob job = g_transmitJob[0].snapshot();
    // The count text becomes remaining and the period text becomes periodMs.
    EXPECT_EQ(job.remaining, 3);
    EXPECT_EQ(job.periodMs, 1000u);
    EXPECT_EQ(job.frame.id, 0x123u);
    EXPECT_EQ(job.frame.length, 2);
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(SendFromPanelTest, RejectedEntryLeavesARunningJobExactlyAsItWas) {
    ASSERT_TRUE(SendFromPanel(0, {0, 0, "00000123", "11 22", "100", "10"}, messages));
    const TransmitJob before = g_transmitJob[0].snapshot();
    // The new identifier 0x800 exceeds the standard limit, so parsing fails before the job is
    // touched.
    EXPECT_FALSE(SendFromPanel(0, {0, 0, "00000800", "33", "5", "0"}, messages));
    EXPECT_EQ(messages.messages, std::vector<std::string>{"标准帧ID不能大于0x07ff"});
    const TransmitJob after = g_transmitJob[0].snapshot();
    EXPECT_EQ(after.remaining, before.remaining);
    EXPECT_EQ(after.periodMs, before.periodMs);
    // The frame is compared byte for byte, padding included, so any partial write would show.
    EXPECT_EQ(0, std::memcmp(&after.frame, &before.frame, sizeof after.frame));
}

TEST_F(SendFromPanelTest, StopEndsTheJobButKeepsFrameAndPeriod) {
    ASSERT_TRUE(SendFromPanel(0, {0, 0, "00000123", "11", "100", "10"}, messages));
    // StopTransmit clears only the remaining count.
    StopTransmit(0);
    const TransmitJob job = g_transmitJob[0].snapshot();
    EXPECT_EQ(job.remaining, 0);
    EXPECT_EQ(job.periodMs, 10u);
    EXPECT_EQ(job.frame.id, 0x123u);
}

}  // namespace
}  // namespace tarvelo
