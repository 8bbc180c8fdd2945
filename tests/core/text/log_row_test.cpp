/*
 * Checks the texts of one log row, column by column, for received and sent, standard and extended,
 * data, remote and CAN FD frames. The helper entry() builds classic frames, where the length is
 * the DLC capped at 8. The helper fdEntry() builds FD frames whose bytes count up from 0, and
 * countingBytes() gives the matching data text. Each RowCase pairs a row number and an entry with
 * the expected column texts, and the parameterised test compares every column of formatLogRow's
 * result with them.
 */
#include "core/text/log_row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace tarvelo {
namespace {

// dataLen overrides the DLC, so a case can claim more bytes than it supplies. The length is still
// capped at 8, so a dlc of 15 gives a length of 8.
LogEntry entry(std::uint32_t id, std::uint32_t timestamp, std::initializer_list<std::uint8_t> data,
               std::uint8_t channel = 0, Direction direction = Direction::Received,
               bool extended = false, bool remote = false, int dataLen = -1) {
    LogEntry e;
    e.frame.id = id;
    e.frame.deviceTicks = timestamp;
    e.frame.flags = static_cast<std::uint8_t>((extended ? trace::kExtended : 0) |
                                              (remote ? trace::kRemote : 0));
    e.frame.dlc = static_cast<std::uint8_t>(dataLen >= 0 ? dataLen : int(data.size()));
    // std::min with an explicit uint8_t keeps both arguments the same type as the field.
    e.frame.length = std::min<std::uint8_t>(e.frame.dlc, 8);
    std::size_t i = 0;
    for (std::uint8_t b : data) {
        e.frame.data[i++] = b;
    }
    e.channel = channel;
    e.direction = direction;
    return e;
}

// A CAN FD row of `length` bytes counting up from 0.
LogEntry fdEntry(std::uint8_t length, bool brs) {
    LogEntry e;
    e.frame.id = 0x18DA00F1;
    e.frame.flags =
        static_cast<std::uint8_t>(trace::kExtended | trace::kFd | (brs ? trace::kBrs : 0));
    e.frame.length = length;
    // The length column shows the byte count for FD rows, 64 and 12 here, while classic rows show
    // the DLC, as their 15 and 255 cases do.
    e.frame.dlc = trace::dlcOfLength(length);
    for (std::size_t i = 0; i < length; ++i) {
        e.frame.data[i] = static_cast<std::uint8_t>(i);
    }
    e.frame.deviceTicks = 12;
    return e;
}

// Each byte gives two upper-case hex digits and a space, so n = 3 gives "00 01 02 ". Because only
// the low eight bits are used, the text only counts correctly for n up to 256.
std::string countingBytes(int n) {
    std::string s;
    constexpr char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < n; ++i) {
        s += kHex[(i >> 4) & 0xF];
        s += kHex[i & 0xF];
        s += ' ';
    }
    return s;
}

// texts holds one expected string per list column, in column order.
struct RowCase {
    const char* name;
    std::int32_t row;
    LogEntry entry;
    std::vector<std::string> texts;
};

class LogRowTexts : public testing::TestWithParam<RowCase> {};

TEST_P(LogRowTexts, MatchTheListColumns) {
    const RowCase& c = GetParam();
    const LogRow row = formatLogRow(c.row, c.entry);
    // Each case must list kLogColumnCount texts; the cases here list nine.
    for (int col = 0; col < kLogColumnCount; ++col) {
        EXPECT_EQ(row.columns[col].view(), c.texts[col]) << "column " << col;
    }
}

// The time column is the tick count divided by ten with one decimal, so 1234567 shows as
// 000123456.7 and 4294967295 as 429496729.5. A sent row shows a fixed text there whatever its
// ticks. The channel column shows the stored index, so the case named for CAN2 has channel 1. A
// remote frame shows no data although its length is 8. The 255 case shows eight 00 bytes because
// its length is capped at 8 and no data was given.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogRowTexts,
    testing::Values(RowCase{"ReceivedStandardOnCan2",
                            41,
                            entry(0x123, 1234567, {0x01, 0x02}, 1),
                            {"000041", "   1", "000123456.7", "  接收", "00000123", " 标准帧",
                             " 数据帧", "   02", "01 02 "}},
                    RowCase{"SentExtendedFullFrame",
                            0,
                            entry(0x1FFFFFFF, 999, {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x11, 0xA5, 0xFF},
                                  0, Direction::Sent, true),
                            {"000000", "   0", "    无", "  发送", "1FFFFFFF", " 扩展帧", " 数据帧",
                             "   08", "DE AD BE EF 00 11 A5 FF "}},
                    RowCase{"RemoteFrameShowsNoData",
                            100999,
                            entry(0x7FF, 0, {1, 2, 3, 4, 5, 6, 7, 8}, 0, Direction::Received, false,
                                  true),
                            {"100999", "   0", "000000000.0", "  接收", "000007FF", " 标准帧",
                             " 远程帧", "   08", ""}},
                    RowCase{"EmptyDataFrame",
                            7,
                            entry(0x0, 10, {}),
                            {"000007", "   0", "000000001.0", "  接收", "00000000", " 标准帧",
                             " 数据帧", "   00", ""}},
                    RowCase{"LengthAboveEightShowsEightBytes",
                            5,
                            entry(0x10, 4294967295u, {1, 2, 3, 4, 5, 6, 7, 8}, 1,
                                  Direction::Received, false, false, 15),
                            {"000005", "   1", "429496729.5", "  接收", "00000010", " 标准帧",
                             " 数据帧", "   15", "01 02 03 04 05 06 07 08 "}},
                    RowCase{"FdRowShowsItsTypeLengthAndEveryByte",
                            3,
                            fdEntry(64, true),
                            {"000003", "   0", "000000001.2", "  接收", "18DA00F1", " 扩展帧",
                             " FD数据帧(BRS)", "   64", countingBytes(64)}},
                    RowCase{"FdRowWithoutBitRateSwitch",
                            4,
                            fdEntry(12, false),
                            {"000004", "   0", "000000001.2", "  接收", "18DA00F1", " 扩展帧",
                             " FD数据帧", "   12", countingBytes(12)}},
                    RowCase{"LengthByteShownAsItStands",
                            5,
                            entry(0x10, 0, {}, 0, Direction::Sent, false, false, 255),
                            {"000005", "   0", "    无", "  发送", "00000010", " 标准帧", " 数据帧",
                             "   255", "00 00 00 00 00 00 00 00 "}}),
    [](const testing::TestParamInfo<RowCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvelo
