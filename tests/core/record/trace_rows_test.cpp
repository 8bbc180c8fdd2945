/*
 * Checks that a frame read back from a trace file formats cell by cell exactly as the live list
 * does, then covers what only traces have: CAN FD and error frames, the date-and-time column and
 * the details text. It also tests parsing of "go to" times, either an offset from the trace's
 * start or a local time of day.
 */
#include "core/record/trace_rows.h"

#include <gtest/gtest.h>

#include "core/text/log_row.h"

namespace tarvelo {
namespace {

// A frame the live list can hold reads the same in a trace window, column by column.
TEST(TraceRows, ClassicFramesReadAsInTheLiveList) {
    // Trace times are absolute nanoseconds; `traceCell` is given this start so that the time
    // column shows the offset from it.
    const std::int64_t start = 1'700'000'000'000'000'000;
    for (const bool extended : {false, true}) {
        for (const bool remote : {false, true}) {
            for (const bool sent : {false, true}) {
                trace::TraceFrame f;
                f.timeNs = start + 29'402'000'000;  // 29402.0 ms
                f.id = extended ? 0x18FEF100 : 0x456;
                f.channel = 1;
                f.flags = static_cast<std::uint8_t>((extended ? trace::kExtended : 0) |
                                                    (remote ? trace::kRemote : 0) |
                                                    (sent ? trace::kTx : 0));
                f.length = f.dlc = remote ? 0 : 3;
                f.data[0] = 0x01;
                f.data[1] = 0xAB;
                f.data[2] = 0xFF;
                LogEntry e;
                e.frame.id = f.id;
                // The live entry's frame keeps only the extended and remote flags, because the log
                // entry carries the direction separately; the trace frame carries it as `kTx`.
                e.frame.flags = f.flags & (trace::kExtended | trace::kRemote);
                e.frame.length = e.frame.dlc = f.length;
                e.frame.data = f.data;
                e.frame.deviceTicks = 294020;
                e.channel = 1;
                e.direction = sent ? Direction::Sent : Direction::Received;
                for (int c = 0; c < kLogColumnCount; ++c) {
                    if (c == kColumnTime && sent) {
                        continue;  // the live list has no adapter time for its own sends
                    }
                    LogText live;
                    // The same row number, 362, goes to both formatters, so the sequence column
                    // must match as well.
                    formatLogCell(362, e, c, live);
                    EXPECT_EQ(traceCell(362, f, c, start), live.view()) << "column " << c;
                }
            }
        }
    }
}

TEST(TraceRows, FdAndErrorFramesAndTheDateColumn) {
    trace::TraceFrame fd;
    fd.flags = trace::kFd | trace::kBrs | trace::kExtended;
    fd.length = 12;
    fd.dlc = 9;
    fd.data[11] = 0x5A;
    EXPECT_EQ(traceCell(0, fd, kColumnFrameFormat, 0), " FD数据帧(BRS)");
    EXPECT_EQ(traceCell(0, fd, kColumnDataLength, 0), "   12");
    EXPECT_EQ(traceCell(0, fd, kColumnData, 0), "00 00 00 00 00 00 00 00 00 00 00 5A ");
    trace::TraceFrame error;
    error.flags = trace::kError;
    EXPECT_EQ(traceCell(0, error, kColumnFrameFormat, 0), " 错误帧");
    EXPECT_EQ(traceCell(25'000'000, error, kColumnSequence, 0), "25000000");
    const std::string when = traceCell(0, fd, kTraceColumnDateTime, 0);
    EXPECT_EQ(when.size(), 26u) << when;  // 1970-01-01 00:00:00.000000 in any zone
    EXPECT_NE(traceFrameDetails(fd, 0).find("BRS：是"), std::string::npos);
}

TEST(TraceRows, GoToTimes) {
    const std::int64_t start = 1'700'000'000'123'000'000;
    // An offset starts with '+'; the number is in seconds, a trailing "s" is optional, and the
    // result is nanoseconds after the start.
    EXPECT_EQ(parseGoToTime("+63.2 s", start), start + 63'200'000'000);
    EXPECT_EQ(parseGoToTime(" +0.000001", start), start + 1000);
    EXPECT_EQ(parseGoToTime("+5s", start), start + 5'000'000'000);
    // A time of day: the same local clock reading as the start's, a second later.
    const std::string startClock = traceDateTime(start).substr(11);  // HH:MM:SS.ffffff
    // The time of day taken from the start's own date string must parse back to exactly the start,
    // to the microsecond.
    const auto same = parseGoToTime(startClock, start);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, start);
    // Each of these must be refused: an empty or bare offset, an offset with no digits or nothing
    // after the point, a clock time without seconds, an hour, minute or second out of range, a
    // plain number with no '+', and a fraction followed by stray text.
    for (const char* bad : {"", "+", "+x", "12:03", "25:00:00", "12:60:00", "12:03:61", "1.5",
                            "+1.", "12:03:15.2x"}) {
        EXPECT_FALSE(parseGoToTime(bad, start)) << bad;
    }
}

}  // namespace
}  // namespace tarvelo
