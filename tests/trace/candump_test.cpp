#include "trace/candump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "peer_support.h"
#include "trace/trace_file.h"
#include "trace_frames.h"

namespace tarvelo::trace {
namespace {

using testing_support::frameTable;
using testing_support::makeFrame;

// The header's worked examples, read as documented.
TEST(CandumpFormat, WorkedExamples) {
    struct Case {
        const char* line;
        std::uint32_t id;
        std::uint8_t flags;
        std::uint8_t channel;
        std::uint8_t length;
        std::uint8_t dlc;
    };
    const Case cases[] = {
        {"(1436509052.249713) can0 044#2A366C2BBA", 0x044, 0, 0, 5, 5},
        {"(1436509052.249713) can1 12345678# T", 0x12345678, kExtended | kTx, 1, 0, 0},
        {"(0000000100.000000) can0 123#R", 0x123, kRemote, 0, 0, 0},
        {"(0000000100.000000) can0 123#R5", 0x123, kRemote, 0, 5, 5},
        {"(0000000100.000000) can0 123#1122334455667788_C", 0x123, 0, 0, 8, 12},
        {"(0000000100.000000) can0 123##31122", 0x123, kFd | kBrs | kEsi, 0, 2, 2},
        {"(0000000100.000000) can0 20000080#0000000000000000", 0x80, kError, 0, 8, 8},
        {"(0000000100.123456789) vcan1 7FF#", 0x7FF, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        CandumpChannels channels;
        TraceFrame f;
        ASSERT_EQ(parseCandumpLine(c.line, channels, f), LineKind::Frame) << c.line;
        EXPECT_EQ(f.id, c.id) << c.line;
        EXPECT_EQ(f.flags, c.flags) << c.line;
        EXPECT_EQ(f.channel, c.channel) << c.line;
        EXPECT_EQ(f.length, c.length) << c.line;
        EXPECT_EQ(f.dlc, c.dlc) << c.line;
    }
    CandumpChannels channels;
    TraceFrame f;
    ASSERT_EQ(parseCandumpLine("(1436509052.249713) can0 044#2A366C2BBA", channels, f),
              LineKind::Frame);
    EXPECT_EQ(f.timeNs, 1436509052'249713000);
    EXPECT_EQ(f.data[4], 0xBA);
    ASSERT_EQ(parseCandumpLine("(0000000100.123456789) can0 7FF#", channels, f), LineKind::Frame);
    EXPECT_EQ(f.timeNs, 100'123456789) << "nine fraction digits are nanoseconds";
}

TEST(CandumpFormat, EveryFrameOfTheTableRoundTrips) {
    std::string text;
    for (const TraceFrame& f : frameTable(/*microseconds=*/true)) {
        text += candumpLine(f);
    }
    SkipReport skipped;
    const std::vector<TraceFrame> back = readCandump(text, skipped);
    EXPECT_EQ(skipped.skipped, 0u) << skipped.summary();
    ASSERT_EQ(back.size(), frameTable(true).size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i], frameTable(true)[i]) << "frame " << i << ": " << candumpLine(back[i]);
    }
}

TEST(CandumpFormat, WritesWhatCandumpWrites) {
    EXPECT_EQ(candumpLine(makeFrame(1436509052'249713000, 0x44, 0, 0, {0x2A, 0x36})),
              "(1436509052.249713) can0 044#2A36 R\n");
    EXPECT_EQ(candumpLine(makeFrame(5'000000000, 0x1ABCDEF, kExtended | kTx, 1, {})),
              "(0000000005.000000) can1 01ABCDEF# T\n");
    TraceFrame remote = makeFrame(0, 0x1, kRemote, 0, {});
    remote.length = remote.dlc = 3;
    EXPECT_EQ(candumpLine(remote), "(0000000000.000000) can0 001#R3 R\n");
}

// Bad lines are skipped and counted by number; the frames around them are kept, and
// a file cut in the middle of its last line keeps every whole frame before the cut.
TEST(CandumpFormat, BadLinesAreSkippedAndCounted) {
    const std::string text =
        "(1.000000) can0 100#01\n"                  // 1
        "\n"                                        // 2 blank
        "# a comment\n"                             // 3
        "(1.000001) can0 800#01\n"                  // 4 standard id too large
        "(1.000002) can0 123#0\n"                   // 5 odd digits
        "(x.000003) can0 123#01\n"                  // 6 bad time
        "(1.000004) can0 123#112233445566778899\n"  // 7 nine bytes
        "(1.000005) can0 123##1" +
        std::string(26, 'A') +
        "\n"                                 // 8 13 bytes: no FD length
        "DROPCOUNT: dropped 3 CAN frames\n"  // 9 a note, passed over
        "(1.000006) can0 40000000#\n"        // 10 above 29 bits without the error flag
        "(1.000007) can0 123#R9\n"           // 11 remote length above 8
        "(1.000008) can0 123#01 X\n"         // 12 unknown direction
        "(1.000009) can0 123#01_C\n"         // 13 raw DLC on one byte
        "(1.000010) can0 123#01\r\n"         // 14 good, CR LF
        "(1.000011) can0 12" +
        std::string(300, '3') +
        "#\n"                             // 15 overlong
        "(1.000012) can1 1FFFFFFF#0102";  // 16 good, cut before its line end
    SkipReport skipped;
    const std::vector<TraceFrame> frames = readCandump(text, skipped);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].id, 0x100u);
    EXPECT_EQ(frames[1].timeNs, 1'000010000);
    EXPECT_EQ(frames[2].id, 0x1FFFFFFFu);
    EXPECT_EQ(skipped.summary(), "10 lines skipped: 4, 5, 6, 7, 8, 10, 11, 12, 13, 15");
    SkipReport one;
    one.add(17);
    EXPECT_EQ(one.summary(), "1 line skipped: 17");
}

// ---- Against python-can (Debian's python3-can 4.1), on files made while the test runs.

class CandumpPeer : public testing::Test {
  protected:
    void SetUp() override {
        if (!testing_support::pythonCanPresent()) {
            GTEST_SKIP() << "python3-can is not installed (scripts/setup installs it)";
        }
        dir = std::filesystem::temp_directory_path() /
              ("tarvelo-candump-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string peer(const std::string& mode, const std::filesystem::path& file) {
        return testing_support::pythonCan(mode, "candump", file);
    }

    std::filesystem::path dir;
};

using testing_support::describe;

TEST_F(CandumpPeer, PythonCanReadsWhatWeWriteFrameForFrame) {
    // python-can 4.1's candump reader stops at a raw-DLC suffix and turns error frames
    // into data frames unless they carry the bus-error class: those are left out.
    std::vector<TraceFrame> frames;
    for (const TraceFrame& f : frameTable(true)) {
        if (!f.has(kError) && f.dlc == (f.has(kFd) ? dlcOfLength(f.length) : f.length)) {
            frames.push_back(f);
        }
    }
    std::string text, expected;
    for (const TraceFrame& f : frames) {
        text += candumpLine(f);
        expected += describe(f);
    }
    const auto file = dir / "ours.log";
    std::ofstream(file, std::ios::binary) << text;
    EXPECT_EQ(peer("read", file), expected);
}

TEST_F(CandumpPeer, WeReadWhatPythonCanWritesFrameForFrame) {
    const auto file = dir / "theirs.log";
    ASSERT_EQ(peer("write", file), "");
    SkipReport skipped;
    const std::vector<TraceFrame> frames = readCandump(testing_support::readText(file), skipped);
    EXPECT_EQ(skipped.skipped, 0u) << skipped.summary();
    // The messages python_can_peer.py writes, as trace frames.
    std::vector<TraceFrame> expected = {
        makeFrame(1767225599'999999000, 0x123, 0, 0, {0x11, 0x22, 0x33}),
        makeFrame(1767225600'000001000, 0x1FFFFFFF, kExtended | kTx, 1, {1, 2, 3, 4, 5, 6, 7, 8}),
        makeFrame(1767225600'500000000, 0x7FF, 0, 0, {}),
        makeFrame(1767225601'250000000, 0x55, kRemote, 1, {}),
        makeFrame(1767225602'000000000, 0x18FEF100, kExtended | kFd | kBrs, 0, {}),
        makeFrame(1767225603'000000000, 0x100, kFd | kEsi, 1, {}),
    };
    for (std::uint8_t i = 0; i < 12; ++i) {
        expected[4].data[i] = i;
    }
    expected[4].length = 12;
    expected[4].dlc = 9;
    for (std::uint8_t i = 0; i < 64; ++i) {
        expected[5].data[i] = i;
    }
    expected[5].length = 64;
    expected[5].dlc = 15;
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i], expected[i]) << "frame " << i << ": " << candumpLine(frames[i]);
    }
}

// Interface names to channels: a trailing number is the channel unless another name
// has it, else the lowest free one; two names never share a channel, and a name keeps
// its channel for the whole file.
TEST(CandumpFormat, InterfaceNamesMapToChannelsWithoutSharing) {
    const std::pair<const char*, int> table[] = {
        {"vcan0", 0}, {"can0", 1},   {"vcan1", 2},  {"any", 3}, {"can1", 4}, {"vcan0", 0},
        {"can7", 7},  {"slcan7", 5}, {"can256", 6}, {"elm", 8}, {"can0", 1},
    };
    CandumpChannels channels;
    for (const auto& [name, channel] : table) {
        EXPECT_EQ(channels.channelOf(name), std::optional<std::uint8_t>(channel)) << name;
    }
    // 256 names fill every channel; the next has none, and its line is skipped.
    for (int i = 0; channels.size() < 256; ++i) {
        ASSERT_TRUE(channels.channelOf("x" + std::to_string(i) + "y"));
    }
    EXPECT_EQ(channels.channelOf("one-too-many"), std::nullopt);
    TraceFrame f;
    EXPECT_EQ(parseCandumpLine("(1.000000) one-too-many 123#", channels, f), LineKind::Bad);
    EXPECT_EQ(parseCandumpLine("(1.000000) vcan0 123#", channels, f), LineKind::Frame);
}

// candump to candump keeps each interface's name; a name a line cannot carry (too
// long) is written as canN.
TEST(CandumpFormat, InterfaceNamesSurviveConversion) {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("tarvelo-names-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(dir);
    const std::string longName(40, 'n');
    const std::string in =
        "(1700000000.000100) vcan0 123#11\n"
        "(1700000000.000200) can0 124#22 T\n"
        "(1700000000.000300) " +
        longName +
        " 125#33\n"
        "(1700000000.000400) vcan0 126#44\n";
    std::ofstream(dir + "/in.log", std::ios::binary) << in;
    std::string error;
    auto writer = createTraceWriter(dir + "/out.log", TraceFormat::Candump, error);
    ASSERT_TRUE(writer) << error;
    const ReadSummary summary = readTraceFile(
        dir + "/in.log", TraceFormat::Candump, [&](const TraceFrame& f) { writer->write(&f, 1); },
        [&](std::uint8_t channel, const std::string& name) { writer->nameChannel(channel, name); });
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(summary.frames, 4u);
    EXPECT_EQ(testing_support::readText(dir + "/out.log"),
              "(1700000000.000100) vcan0 123#11 R\n"
              "(1700000000.000200) can0 124#22 T\n"
              "(1700000000.000300) can2 125#33 R\n"
              "(1700000000.000400) vcan0 126#44 R\n");
    std::filesystem::remove_all(dir);
}

// python-can names channels as it likes ("vcan0"): a log it writes comes back from our
// candump writer with the same names, as python-can reads both.
TEST_F(CandumpPeer, InterfaceNamesOfPythonCanComeBackAsTheyWere) {
    const auto theirs = dir / "theirs.log";
    ASSERT_EQ(testing_support::pythonCan("write-named", "candump", theirs), "");
    const auto ours = dir / "ours.log";
    std::string error;
    auto writer = createTraceWriter(ours.string(), TraceFormat::Candump, error);
    ASSERT_TRUE(writer) << error;
    readTraceFile(
        theirs.string(), TraceFormat::Candump, [&](const TraceFrame& f) { writer->write(&f, 1); },
        [&](std::uint8_t channel, const std::string& name) { writer->nameChannel(channel, name); });
    ASSERT_TRUE(writer->finish());
    const std::string expected = peer("read", theirs);
    EXPECT_NE(expected.find(" vcan1 "), std::string::npos) << expected;
    EXPECT_EQ(peer("read", ours), expected);
}

}  // namespace
}  // namespace tarvelo::trace
