/*
 * Tests reading and writing TRC trace text: worked lines of versions 2.1 and 1.1, the column
 * layouts and error lines of the other versions, a write-then-read round trip of the shared frame
 * table, and exchange with python-can when it is installed. Each test runs in a fixture that pins
 * the local zone to Europe/Berlin and makes a temporary directory per process, and TearDown resets
 * the zone to UTC0 and removes that directory. readTrc parses text and reports dropped lines
 * through a SkipReport. Files are written through createTraceWriter and read back by
 * readTraceFile, which hands each frame to a callback.
 */
#include "trace/trc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "peer_support.h"
#include "support/time_zone.h"
#include "trace/trace_file.h"
#include "trace_frames.h"

namespace tarvelo::trace {
namespace {

namespace fs = std::filesystem;
using testing_support::frameTable;
using testing_support::makeFrame;

// TRC start times are local time: the tests fix the zone.
class TrcTest : public testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        // Windows' C library knows no zone names and only the United States' daylight
        // saving rules: Berlin's summer time cannot be set there.
        GTEST_SKIP() << "needs the Europe/Berlin zone rules";
#endif
        tarvelo::testing_support::useTimeZone("Europe/Berlin");
        // The process id in the name keeps parallel runs of the suite from sharing a directory.
        dir = fs::temp_directory_path() / ("tarvelo-trc-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        tarvelo::testing_support::useTimeZone("UTC0");
        fs::remove_all(dir);
    }
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions
    // returning void, so a failed write or finish still returns the path.
    std::string writeTrcFile(const std::vector<TraceFrame>& frames, const std::string& name) {
        const std::string path = (dir / name).string();
        std::string error;
        auto writer = createTraceWriter(path, TraceFormat::Trc, error);
        EXPECT_TRUE(writer) << error;
        EXPECT_TRUE(writer->write(frames.data(), frames.size()));
        EXPECT_TRUE(writer->finish()) << writer->error();
        return path;
    }
    fs::path dir;
};

TEST_F(TrcTest, WorkedExamplesOfBothVersions) {
    SkipReport skipped;
    std::vector<TraceFrame> f = readTrc(
        ";$FILEVERSION=2.1\r\n"
        ";$STARTTIME=46387.9999999884\r\n"  // 2026-12-31 23:59:59.999 in Berlin
        ";$COLUMNS=N,O,T,B,I,d,R,L,D\r\n"
        "      1         0.999 DT  1     0123 Rx -  2    11 22\r\n"
        "      2         1.001 DT  2 1FFFFFFF Tx -  8    01 02 03 04 05 06 07 08\r\n"
        "      3         1.004 RR  1     0321 Rx -  5\r\n"
        "      4         1.018 FB  2 18DAF110 Rx -  9    01 04 07 0A 0D 10 13 16 19 1C 1F 22\r\n"
        "      5         2.000 ST  1 00000000 Rx -  4    00 00 00 01\r\n"
        "      6         3.000 DT  1     0123 Rx -  4    11 22\r\n",
        skipped);
    ASSERT_EQ(f.size(), 4u);
    constexpr std::int64_t kStart = 1798757999'999000000;  // 22:59:59.999 UTC
    // The offset 0.999 ms adds 999'000 ns to the start, and bus column 1 becomes channel 0: buses
    // count from 1, channels from 0.
    EXPECT_EQ(f[0], makeFrame(kStart + 999'000, 0x123, 0, 0, {0x11, 0x22}));
    EXPECT_EQ(f[1].flags, kExtended | kTx);
    EXPECT_EQ(f[1].channel, 1);
    // RR gives a remote frame whose length 5 comes from the length column, though no bytes follow.
    EXPECT_TRUE(f[2].has(kRemote));
    EXPECT_EQ(f[2].length, 5);
    // FB reads as FD with bit rate switch, and length column 9 is the CAN FD code for 12 bytes,
    // matching the twelve bytes on the line.
    EXPECT_EQ(f[3].flags, kExtended | kFd | kBrs);
    EXPECT_EQ(f[3].length, 12);
    EXPECT_EQ(skipped.summary(), "1 line skipped: 9") << "four bytes promised, two given";

    // Version 1.1 has no bus column and gives offsets in milliseconds with one decimal. The Warng
    // line yields no frame. The same SkipReport is reused here and not checked.
    f = readTrc(
        ";$FILEVERSION=1.1\n"
        ";$STARTTIME=46387.9999999884\n"
        "     1)       841.0  Rx         0300  8  00 00 00 00 04 00 00 00\n"
        "     2)      1841.2  Tx     18FF1234  0  RTR\n"
        "     3)      1900.0  Warng  FFFFFFFF  4  00 00 00 08  BUSHEAVY\n",
        skipped);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].timeNs, kStart + 841'000'000);
    EXPECT_EQ(f[0].data[4], 0x04);
    // An eight-digit identifier reads as extended, and "RTR" in place of data marks a remote
    // frame.
    EXPECT_EQ(f[1].flags, kExtended | kTx | kRemote);
    EXPECT_EQ(f[1].timeNs, kStart + 1841'200'000);
}

// The other versions PEAK's tools write, each with its own columns, and error frames:
// 2.x "ER" lines with "-" for the identifier, 1.1 "Error" lines.
TEST_F(TrcTest, ReadsEveryVersionsColumnsAndItsErrorFrames) {
    // One expected frame per text. offsetNs is the expected timeNs, since none of these texts has
    // a start time.
    struct Case {
        const char* name;
        const char* text;
        std::uint32_t id;
        std::uint8_t flags;
        std::uint8_t channel;
        std::uint8_t length;
        std::int64_t offsetNs;
    };
    // In the 1.0 case the FFFFFFFF line yields neither a frame nor a skip. In the 1.2, 1.3 and 2.1
    // ER cases, bus 2 is expected as channel 1, and both error lines get identifier 0x80.
    const Case cases[] = {
        {"1.0",
         ";##########\n     1)      1841  0300  2  11 22\n     2)      1842  FFFFFFFF  4  00 00 00 "
         "00\n",
         0x300, 0, 0, 2, 1841'000'000},
        {"1.1 error", ";$FILEVERSION=1.1\n     1)      1841.5  Error      0080  2  01 02\n", 0x80,
         kError, 0, 2, 1841'500'000},
        {"1.2", ";$FILEVERSION=1.2\n     1)      1841.0 2  Tx        0300  1  11\n", 0x300, kTx, 1,
         1, 1841'000'000},
        {"1.3", ";$FILEVERSION=1.3\n     1)      1841.0 2  Rx    18FF1234 -  1  11\n", 0x18FF1234,
         kExtended, 1, 1, 1841'000'000},
        {"2.0 FD",
         ";$FILEVERSION=2.0\n      1      1059.900 FB     0300 Rx 12  00 01 02 03 04 05 06 07 08 "
         "09 0A 0B\n",
         0x300, kFd | kBrs, 0, 12, 1059'900'000},
        {"2.1 ER without id",
         ";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,B,I,d,R,L,D\n      1      1059.900 ER  2        - Rx "
         "-  5    04 01 08 00 00\n",
         0x80, kError, 1, 5, 1059'900'000},
        {"2.1 other columns",
         ";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,I,d,L,D\n      1         1.000 DT     0123 Tx 2    11 "
         "22\n",
         0x123, kTx, 0, 2, 1'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkipReport skipped;
        const std::vector<TraceFrame> f = readTrc(c.text, skipped);
        EXPECT_EQ(skipped.skipped, 0u) << skipped.summary();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].id, c.id);
        EXPECT_EQ(f[0].flags, c.flags);
        EXPECT_EQ(f[0].channel, c.channel);
        EXPECT_EQ(f[0].length, c.length);
        EXPECT_EQ(f[0].timeNs, c.offsetNs) << "no start time: offsets from 0";
        // Checks the first data byte: 0x00 for the FD case and 0x11 for the other data cases,
        // while for error frames the byte is compared with itself, so nothing is checked.
        EXPECT_EQ(f[0].data[0], c.flags & kFd ? 0x00 : (c.flags & kError ? f[0].data[0] : 0x11));
    }
}

TEST_F(TrcTest, EveryFrameOfTheTableRoundTrips) {
    // Each frame must come back equal under operator==, so the writer has to keep every field it
    // compares for each kind of frame in the table.
    const std::vector<TraceFrame> table = frameTable(true);
    const std::string path = writeTrcFile(table, "table.trc");
    std::vector<TraceFrame> back;
    const ReadSummary summary =
        readTraceFile(path, TraceFormat::Trc, [&](const TraceFrame& f) { back.push_back(f); });
    EXPECT_TRUE(summary.error.empty()) << summary.error;
    EXPECT_EQ(summary.skipped.skipped, 0u) << summary.skipped.summary();
    ASSERT_EQ(back.size(), table.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i], table[i]) << "frame " << i;
    }
}

// python-can 4.1 reads only DT lines, numbers channels from 1 and gives times since
// the start; its writer takes no remote or FD frames and writes a wrong start time.
// Both sides are compared on what python-can keeps.
TEST_F(TrcTest, PythonCanReadsWhatWeWriteAndWeReadWhatItWrites) {
    if (!testing_support::pythonCanPresent()) {
        GTEST_SKIP() << "python3-can is not installed";
    }
    std::vector<TraceFrame> frames;
    for (const TraceFrame& f : frameTable(true)) {
        // Keeps only classic data frames whose dlc equals their length.
        if (!f.has(kFd) && !f.has(kRemote) && !f.has(kError) && f.dlc == f.length) {
            frames.push_back(f);
        }
    }
    const std::string path = writeTrcFile(frames, "ours.trc");
    // The start is the first frame's time rounded down to whole milliseconds. For example, a first
    // frame at 5'000'123'456 ns gives a start of 5'000'000'000 and an expected time of 123'456.
    const std::int64_t start = frames.front().timeNs - frames.front().timeNs % 1'000'000;
    std::string expected;
    for (TraceFrame f : frames) {
        f.timeNs -= start;
        f.channel += 1;
        expected += testing_support::describe(f, /*channelAsNumber=*/true);
    }
    // The reader's output must match, line for line, what describe prints for each adjusted frame.
    EXPECT_EQ(testing_support::pythonCan("read", "trc", path), expected);

    const fs::path theirs = dir / "theirs.trc";
    // The write command is expected to print nothing.
    ASSERT_EQ(testing_support::pythonCan("write", "trc", theirs), "");
    SkipReport skipped;
    const std::vector<TraceFrame> back = readTrc(testing_support::readText(theirs), skipped);
    EXPECT_EQ(skipped.skipped, 0u) << skipped.summary();
    ASSERT_EQ(back.size(), 3u);
    // Only differences between times are compared: 2'000 ns is 2 µs, and 500'001'000 ns is 500.001
    // ms.
    EXPECT_EQ(back[1].timeNs - back[0].timeNs, 2'000);
    EXPECT_EQ(back[2].timeNs - back[0].timeNs, 500'001'000);
    EXPECT_EQ(back[0].id, 0x123u);
    EXPECT_EQ(back[1],
              makeFrame(back[1].timeNs, 0x1FFFFFFF, kExtended | kTx, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
    // The third frame reads with identifier 0x7FF and no data.
    EXPECT_EQ(back[2].id, 0x7FFu);
    EXPECT_EQ(back[2].length, 0);
}

}  // namespace
}  // namespace tarvelo::trace
