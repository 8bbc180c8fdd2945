#include "trace/asc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "peer_support.h"
#include "support/time_zone.h"
#include "trace/candump.h"
#include "trace/trace_file.h"
#include "trace_frames.h"

namespace tarvelo::trace {
namespace {

namespace fs = std::filesystem;
using testing_support::frameTable;
using testing_support::makeFrame;

// ASC dates are local time: the tests fix the zone.
class AscTest : public testing::Test {
  protected:
    void SetUp() override {
        tarvelo::testing_support::useTimeZone("UTC0");
        dir = fs::temp_directory_path() / ("tarvelo-asc-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string writeAscFile(const std::vector<TraceFrame>& frames, const std::string& name) {
        const std::string path = (dir / name).string();
        std::string error;
        auto writer = createTraceWriter(path, TraceFormat::Asc, error);
        EXPECT_TRUE(writer) << error;
        EXPECT_TRUE(writer->write(frames.data(), frames.size()));
        EXPECT_TRUE(writer->finish()) << writer->error();
        return path;
    }
    fs::path dir;
};

TEST_F(AscTest, WorkedExamples) {
    const std::string text =
        "date Thu Dec 31 11:59:59.999 pm 2026\n"
        "base hex  timestamps absolute\n"
        "Begin Triggerblock Thu Dec 31 11:59:59.999 pm 2026\n"
        "   0.000999 1  123             Rx   d 2 11 22\n"
        "   0.001000 2  1FFFFFFFx       Tx   d 0\n"
        "   0.002000 1  321             Rx   r 5\n"
        "   0.003000 1  ErrorFrame\n"
        "   0.004000 CANFD   2 Rx 18DAF110x  1 0 9 12 01 02 03 04 05 06 07 08 09 0A 0B 0C\n"
        "End TriggerBlock\n";
    SkipReport skipped;
    const std::vector<TraceFrame> f = readAsc(text, skipped);
    EXPECT_EQ(skipped.skipped, 0u) << skipped.summary();
    ASSERT_EQ(f.size(), 5u);
    constexpr std::int64_t kStart = 1798761599'999000000;  // 2026-12-31 23:59:59.999 UTC
    EXPECT_EQ(f[0], makeFrame(kStart + 999'000, 0x123, 0, 0, {0x11, 0x22}));
    EXPECT_EQ(f[1], makeFrame(kStart + 1'000'000, 0x1FFFFFFF, kExtended | kTx, 1, {}));
    EXPECT_TRUE(f[2].has(kRemote));
    EXPECT_EQ(f[2].length, 5);
    EXPECT_TRUE(f[3].has(kError));
    EXPECT_EQ(f[3].id, 0x80u);
    EXPECT_EQ(f[4].flags, kExtended | kFd | kBrs);
    EXPECT_EQ(f[4].length, 12);
    EXPECT_EQ(f[4].dlc, 9);
    EXPECT_EQ(f[4].data[11], 0x0C);
    EXPECT_EQ(f[4].channel, 1);
}

TEST_F(AscTest, EveryFrameOfTheTableRoundTrips) {
    const std::vector<TraceFrame> table = frameTable(true);
    const std::string path = writeAscFile(table, "table.asc");
    std::vector<TraceFrame> back;
    const ReadSummary summary =
        readTraceFile(path, TraceFormat::Asc, [&](const TraceFrame& f) { back.push_back(f); });
    EXPECT_TRUE(summary.error.empty()) << summary.error;
    EXPECT_EQ(summary.skipped.skipped, 0u) << summary.skipped.summary();
    ASSERT_EQ(back.size(), table.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i], table[i]) << "frame " << i;
    }
    const std::string text = testing_support::readText(path);
    EXPECT_EQ(text.rfind("date Thu Dec 31 11:59:59.999 pm 2026\n", 0), 0u) << text.substr(0, 60);
    EXPECT_NE(text.find("\nEnd TriggerBlock\n"), std::string::npos);
}

// The variants other tools write: decimal numbers, relative times, German and 24 h
// dates; and lines that cannot be read are skipped and counted.
TEST_F(AscTest, ReadsTheVariantsAndSkipsWhatItCannotRead) {
    const std::string text =
        "date Do Dez 31 23:59:59 2026\n"
        "base dec  timestamps relative\n"
        "no internal events logged\n"
        "// a comment\n"
        "   0.500000 1  291             Rx   d 2 17 34\n"  // 5: 0x123 = 291, data 11 22
        "   0.250000 2  536870911x      Tx   d 1 255\n"    // 6: relative to the one before
        "   0.100000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"  // 7: not a frame
        "   0.100000 1  123             Xx   d 1 01\n"                   // 8: bad direction
        "   0.100000 1  2048            Rx   d 1 01\n"     // 9: standard id above 2047
        "   0.100000 1  123             Rx   d 4 01 02\n"  // 10: too few bytes
        "   0.100000 1  12              Rx   d 1 01\n";    // 11: good
    SkipReport skipped;
    const std::vector<TraceFrame> f = readAsc(text, skipped);
    ASSERT_EQ(f.size(), 3u);
    constexpr std::int64_t kStart = 1798761599'000000000;
    EXPECT_EQ(f[0], makeFrame(kStart + 500'000'000, 0x123, 0, 0, {0x11, 0x22}));
    EXPECT_EQ(f[1], makeFrame(kStart + 750'000'000, 0x1FFFFFFF, kExtended | kTx, 1, {0xFF}));
    EXPECT_EQ(f[2].timeNs, kStart + 850'000'000);
    EXPECT_EQ(skipped.summary(), "3 lines skipped: 8, 9, 10");

    std::int64_t ns = 0;
    ASSERT_TRUE(parseAscDate("Mon Mär 02 01:02:03.5 am 2026", ns));
    EXPECT_EQ(ns, 1772413323'500000000);
    ASSERT_TRUE(parseAscDate("Sun Jan 04 12:00:00.000 am 2026", ns));
    EXPECT_EQ(ns % (86'400LL * 1'000'000'000), 0) << "12 am is midnight";
    EXPECT_FALSE(parseAscDate("Sun Foo 04 12:00:00 2026", ns));
    EXPECT_FALSE(parseAscDate("Sun Jan 04 25:00:00 2026", ns));
}

// CANFD lines are not all FD frames: their message flags (after the data) say a classic
// frame without EDL (0x1000), a remote one with 0x10; "CANFD ch dir ErrorFrame" is an
// error frame. Without the flags field the line stays an FD frame.
TEST_F(AscTest, CanfdLinesByTheirMessageFlags) {
    const std::string text =
        "date Do Dez 31 23:59:59 2026\n"
        "base hex  timestamps absolute\n"
        "   0.100000 CANFD   1 Rx      123                                   0 0 4  0"
        "        0    0       10        0        0        0        0        0\n"
        "   0.200000 CANFD   2 Tx      1ABx                                  0 0 2  2 11 22"
        "        0    0        0        0        0        0        0        0\n"
        "   0.300000 CANFD   1 Rx      7FF                                   1 1 9 12"
        " 01 02 03 04 05 06 07 08 09 0A 0B 0C        0    0     7000        0        0        0"
        "        0        0\n"
        "   0.400000 CANFD   2 Rx ErrorFrame ECC: 10100010 Flags = 0x2\n"
        "   0.500000 CANFD   1 Rx      100                                   1 0 a 16"
        " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n";
    SkipReport skipped;
    const std::vector<TraceFrame> f = readAsc(text, skipped);
    EXPECT_EQ(skipped.skipped, 0u) << skipped.summary();
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[0].flags, kRemote) << "classic remote";
    EXPECT_EQ(f[0].dlc, 4);
    EXPECT_EQ(f[0].length, 0);
    EXPECT_EQ(f[1].flags, kExtended | kTx) << "classic data";
    EXPECT_EQ(f[1].length, 2);
    EXPECT_EQ(f[1].data[1], 0x22);
    EXPECT_EQ(f[2].flags, kFd | kBrs | kEsi);
    EXPECT_EQ(f[2].length, 12);
    EXPECT_TRUE(f[3].has(kError));
    EXPECT_EQ(f[3].channel, 1);
    EXPECT_EQ(f[4].flags, kFd | kBrs) << "no flags field: FD as the line says";
    EXPECT_EQ(f[4].length, 16);
}

// ---- Against independent peers, on files they make while the test runs.

class AscPeers : public AscTest {
  protected:
    void SetUp() override { AscTest::SetUp(); }
    // Frames every peer reads: no raw DLC above 8 (python-can reads it as an FD length).
    static std::vector<TraceFrame> peerFrames() {
        std::vector<TraceFrame> frames;
        for (const TraceFrame& f : frameTable(true)) {
            if (f.has(kFd) || f.has(kError) || f.dlc == f.length || f.has(kRemote)) {
                frames.push_back(f);
            }
        }
        return frames;
    }
};

TEST_F(AscPeers, PythonCanReadsWhatWeWriteFrameForFrame) {
    if (!testing_support::pythonCanPresent()) {
        GTEST_SKIP() << "python3-can is not installed";
    }
    const std::vector<TraceFrame> frames = peerFrames();
    const std::string path = writeAscFile(frames, "ours.asc");
    std::string expected;
    for (const TraceFrame& f : frames) {
        expected += testing_support::describe(f, /*channelAsNumber=*/true);
    }
    EXPECT_EQ(testing_support::pythonCan("read", "asc", path), expected);
}

TEST_F(AscPeers, WeReadWhatPythonCanWritesFrameForFrame) {
    if (!testing_support::pythonCanPresent()) {
        GTEST_SKIP() << "python3-can is not installed";
    }
    const fs::path path = dir / "theirs.asc";
    ASSERT_EQ(testing_support::pythonCan("write", "asc", path), "");
    SkipReport skipped;
    const std::vector<TraceFrame> frames = readAsc(testing_support::readText(path), skipped);
    EXPECT_EQ(skipped.skipped, 0u) << skipped.summary();
    // python-can's ASC writer dates the file to the millisecond of its first message
    // but counts the events from the message's exact time: every time read back is
    // early by the first message's sub-millisecond part (here 999 us).
    constexpr std::int64_t kShift = 999'000;
    const std::int64_t expectedTimes[] = {1767225599'999999000, 1767225600'000001000,
                                          1767225600'500000000, 1767225601'250000000,
                                          1767225602'000000000, 1767225603'000000000};
    ASSERT_EQ(frames.size(), 6u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].timeNs, expectedTimes[i] - kShift) << i;
    }
    EXPECT_EQ(frames[1], makeFrame(frames[1].timeNs, 0x1FFFFFFF, kExtended | kTx, 1,
                                   {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(frames[3].has(kRemote));
    EXPECT_EQ(frames[4].flags, kExtended | kFd | kBrs);
    EXPECT_EQ(frames[4].length, 12);
    EXPECT_EQ(frames[5].flags, kFd | kEsi);
    EXPECT_EQ(frames[5].length, 64);
    EXPECT_EQ(frames[5].data[63], 63);
}

bool canUtilsPresent() {
    return std::system("command -v log2asc >/dev/null && command -v asc2log >/dev/null") == 0;
}

// What can-utils keeps of a frame, times counted from the first frame: log2asc dates
// its file to the second and writes every frame as received; asc2log misplaces the
// date (by an hour in UTC) but keeps the spacing.
struct Kept {
    std::int64_t sinceFirst;
    std::uint32_t id;
    std::uint8_t flags;
    std::uint8_t channel;
    std::uint8_t length;
    std::string data;
    bool operator==(const Kept&) const = default;
};
std::vector<Kept> kept(const std::vector<TraceFrame>& frames, bool keepDirection) {
    std::vector<Kept> out;
    for (const TraceFrame& f : frames) {
        const std::uint8_t flags =
            keepDirection ? f.flags : static_cast<std::uint8_t>(f.flags & ~kTx);
        out.push_back(
            {f.timeNs - frames.front().timeNs, f.id, flags, f.channel, f.length,
             std::string(f.data.begin(), f.data.begin() + (f.has(kRemote) ? 0 : f.length))});
    }
    return out;
}

TEST_F(AscPeers, Log2ascOnOurCandumpLogEqualsOurAsc) {
    if (!canUtilsPresent()) {
        GTEST_SKIP() << "can-utils is not installed (scripts/setup installs it)";
    }
    const std::vector<TraceFrame> frames = peerFrames();
    std::string log;
    for (const TraceFrame& f : frames) {
        log += candumpLine(f);
    }
    std::ofstream(dir / "ours.log", std::ios::binary) << log;
    const std::string out = testing_support::run(
        "cd " + dir.string() + " && TZ=UTC log2asc -I ours.log -O theirs.asc can0 can1");
    EXPECT_EQ(out, "");
    SkipReport skipped;
    const std::vector<TraceFrame> theirs =
        readAsc(testing_support::readText(dir / "theirs.asc"), skipped);
    EXPECT_EQ(skipped.skipped, 0u) << skipped.summary();
    const std::vector<TraceFrame> ours =
        readAsc(testing_support::readText(writeAscFile(frames, "ours.asc")), skipped);
    EXPECT_EQ(kept(theirs, false), kept(ours, false));
}

TEST_F(AscPeers, Asc2logOnOurAscEqualsOurCandumpLog) {
    if (!canUtilsPresent()) {
        GTEST_SKIP() << "can-utils is not installed (scripts/setup installs it)";
    }
    if (testing_support::run("locale -a | grep -x en_US") != "en_US\n") {
        GTEST_SKIP() << "asc2log needs the en_US locale to read dates (scripts/setup makes it)";
    }
    // asc2log reads only dates with "pm" (others give the current time) and does not
    // carry a microsecond sum of 1,000,000 into the seconds (it writes
    // "(1798847999.1000000)"): the frames are moved 250 us earlier, so that the file
    // is dated 11:59:59.999 pm and no event's time plus .999 s is a whole second.
    std::vector<TraceFrame> frames = peerFrames();
    for (TraceFrame& f : frames) {
        f.timeNs -= 250'000;
    }
    writeAscFile(frames, "ours.asc");
    const std::string log =
        testing_support::run("cd " + dir.string() + " && TZ=UTC asc2log -I ours.asc", false);
    SkipReport skipped;
    const std::vector<TraceFrame> theirs = readCandump(log, skipped);
    EXPECT_EQ(skipped.skipped, 0u) << skipped.summary() << "\n" << log;
    EXPECT_EQ(kept(theirs, true), kept(frames, true)) << log;
}

}  // namespace
}  // namespace tarvelo::trace

namespace tarvelo::trace {
namespace {

// A short line after a long one reads as it does on its own: nothing of the line before
// is left in the fields it does not have.
TEST(AscLines, AShortLineAfterALongOneReadsAsAlone) {
    const std::string head = "base hex  timestamps absolute\n";
    const std::string longLine =
        "   0.400000 CANFD   2 Rx 18DAF110x  1 0 9 12 01 02 03 04 05 06 07 08 09 0A 0B 0C\n";
    for (const char* shortLine :
         {"   0.500000 1\n", "   0.500000 1 ErrorFrame\n", "   0.5 1 123\n"}) {
        SkipReport aloneSkips;
        const auto alone = readAsc(head + shortLine, aloneSkips);
        SkipReport afterSkips;
        const auto after = readAsc(head + longLine + shortLine, afterSkips);
        ASSERT_EQ(after.size(), alone.size() + 1) << shortLine;
        for (std::size_t i = 0; i < alone.size(); ++i) {
            EXPECT_EQ(after[i + 1], alone[i]) << shortLine;
        }
        EXPECT_EQ(afterSkips.skipped, aloneSkips.skipped) << shortLine;
    }
}

}  // namespace
}  // namespace tarvelo::trace
