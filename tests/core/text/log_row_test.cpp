#include "core/text/log_row.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace tarvelo {
namespace {

LogEntry entry(std::uint32_t id, std::uint32_t timestamp, std::initializer_list<std::uint8_t> data,
               std::uint8_t channel = 0, Direction direction = Direction::Received,
               bool extended = false, bool remote = false, int dataLen = -1) {
    LogEntry e;
    e.frame.id = id;
    e.frame.timestamp = timestamp;
    e.frame.externFlag = extended;
    e.frame.remoteFlag = remote;
    e.frame.dataLen = static_cast<std::uint8_t>(dataLen >= 0 ? dataLen : int(data.size()));
    int i = 0;
    for (std::uint8_t b : data) {
        e.frame.data[i++] = b;
    }
    e.channel = channel;
    e.direction = direction;
    return e;
}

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
    for (int col = 0; col < kLogColumnCount; ++col) {
        EXPECT_EQ(row.columns[col].view(), c.texts[col]) << "column " << col;
    }
}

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
                    RowCase{"LengthByteShownAsItStands",
                            5,
                            entry(0x10, 0, {}, 0, Direction::Sent, false, false, 255),
                            {"000005", "   0", "    无", "  发送", "00000010", " 标准帧", " 数据帧",
                             "   255", "00 00 00 00 00 00 00 00 "}}),
    [](const testing::TestParamInfo<RowCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvelo
