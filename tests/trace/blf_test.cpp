#include "trace/blf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "peer_support.h"
#include "support/time_zone.h"
#include "trace/trace_file.h"
#include "trace_frames.h"

namespace tarvelo::trace {
namespace {

namespace fs = std::filesystem;
using testing_support::frameTable;
using testing_support::makeFrame;

class BlfTest : public testing::Test {
  protected:
    void SetUp() override {
        tarvelo::testing_support::useTimeZone("UTC0");
        dir = fs::temp_directory_path() / ("tarvelo-blf-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string writeBlfFile(const std::vector<TraceFrame>& frames, const std::string& name) {
        const std::string path = (dir / name).string();
        std::string error;
        auto writer = createTraceWriter(path, TraceFormat::Blf, error);
        EXPECT_TRUE(writer) << error;
        EXPECT_TRUE(writer->write(frames.data(), frames.size()));
        EXPECT_TRUE(writer->finish()) << writer->error();
        return path;
    }
    std::vector<TraceFrame> readBack(const std::string& path, ReadSummary& summary) {
        std::vector<TraceFrame> back;
        summary =
            readTraceFile(path, TraceFormat::Blf, [&](const TraceFrame& f) { back.push_back(f); });
        return back;
    }
    fs::path dir;
};

TEST_F(BlfTest, EveryFrameOfTheTableRoundTripsToTheNanosecond) {
    const std::vector<TraceFrame> table = frameTable(/*microseconds=*/false);
    const std::string path = writeBlfFile(table, "table.blf");
    ReadSummary summary;
    const std::vector<TraceFrame> back = readBack(path, summary);
    EXPECT_TRUE(summary.error.empty()) << summary.error;
    EXPECT_EQ(summary.skipped.skipped, 0u) << summary.skipped.summary();
    ASSERT_EQ(back.size(), table.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i], table[i]) << "frame " << i;
    }
    // The header is completed: object count and file size.
    const std::string bytes = testing_support::readText(path);
    ASSERT_GE(bytes.size(), 144u);
    EXPECT_EQ(bytes.substr(0, 4), "LOGG");
    EXPECT_EQ(static_cast<unsigned char>(bytes[32]), table.size());
    EXPECT_EQ(static_cast<std::size_t>(static_cast<unsigned char>(bytes[16]) |
                                       static_cast<unsigned char>(bytes[17]) << 8),
              bytes.size() & 0xFFFF);
}

// Many frames: objects straddle the 128 KiB containers; a file cut anywhere keeps the
// frames before the cut.
TEST_F(BlfTest, ObjectsAcrossContainersAndACutFile) {
    std::vector<TraceFrame> frames;
    for (std::uint32_t i = 0; i < 30'000; ++i) {
        TraceFrame f = makeFrame(1798761600'000000000 + std::int64_t{i} * 1'234'567, i & 0x7FF, 0,
                                 i & 1, {1, 2, 3, 4, 5, 6, 7, static_cast<std::uint8_t>(i)});
        if (i % 7 == 0) {
            f.flags = kFd | kBrs;
            f.length = 64;
            f.dlc = 15;
        }
        frames.push_back(f);
    }
    const std::string path = writeBlfFile(frames, "big.blf");
    ReadSummary summary;
    std::vector<TraceFrame> back = readBack(path, summary);
    ASSERT_EQ(back.size(), frames.size());
    EXPECT_TRUE(back == frames);

    const std::string bytes = testing_support::readText(path);
    const std::string cutPath = (dir / "cut.blf").string();
    std::ofstream(cutPath, std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    back = readBack(cutPath, summary);
    EXPECT_TRUE(summary.error.empty());
    EXPECT_EQ(summary.skipped.note.rfind("file ends inside a container at byte ", 0), 0u)
        << summary.skipped.note;
    EXPECT_NE(summary.skipped.note.find(": frames up to there were read"), std::string::npos);
    EXPECT_GT(back.size(), frames.size() / 2);
    EXPECT_LT(back.size(), frames.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        ASSERT_EQ(back[i], frames[i]) << i;
    }
}

// A file that is no BLF, or is empty, says what it is, never "none skipped".
TEST_F(BlfTest, NotABlfFileIsReportedNotRead) {
    const std::pair<std::string, const char*> cases[] = {
        {"(1.0) can0 123#11\n", "not a BLF file (it does not start with LOGG)"},
        {"", "empty file"},
        {"LOGG\x90", "file ends inside the BLF header: no frames"},
    };
    for (const auto& [bytes, said] : cases) {
        SkipReport skipped;
        EXPECT_TRUE(readBlf(bytes, skipped).empty());
        EXPECT_EQ(skipped.summary("objects"), said);
    }
}

TEST_F(BlfTest, PythonCanReadsWhatWeWriteAndWeReadWhatItWrites) {
    if (!testing_support::pythonCanPresent()) {
        GTEST_SKIP() << "python3-can is not installed";
    }
    // python-can 4.1 keeps no error class, and gives a raw DLC's value as the length:
    // those frames are left out of its side.
    std::vector<TraceFrame> frames;
    for (const TraceFrame& f : frameTable(true)) {
        if (!f.has(kError) && (f.has(kFd) || f.has(kRemote) || f.dlc == f.length)) {
            frames.push_back(f);
        }
    }
    const std::string path = writeBlfFile(frames, "ours.blf");
    std::string expected;
    for (const TraceFrame& f : frames) {
        expected += testing_support::describe(f, /*channelAsNumber=*/true);
    }
    EXPECT_EQ(testing_support::pythonCan("read", "blf", path), expected);

    const fs::path theirs = dir / "theirs.blf";
    ASSERT_EQ(testing_support::pythonCan("write", "blf", theirs), "");
    ReadSummary summary;
    const std::vector<TraceFrame> back = readBack(theirs.string(), summary);
    EXPECT_EQ(summary.skipped.skipped, 0u) << summary.skipped.summary();
    ASSERT_EQ(back.size(), 6u);
    // python-can's BLF writer dates the file to its first message rounded to the
    // millisecond but counts the objects from the message's exact time: every time
    // read back is off by the same amount, under a millisecond (here +1 us).
    const std::int64_t shift = back[0].timeNs - 1767225599'999999000;
    EXPECT_LT(std::llabs(shift), 1'000'000);
    // (python-can counts in floating point: times come back within a microsecond.)
    EXPECT_NEAR(static_cast<double>(back[5].timeNs - shift), 1767225603'000000000.0, 1000.0);
    EXPECT_EQ(back[1],
              makeFrame(back[1].timeNs, 0x1FFFFFFF, kExtended | kTx, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(back[3].has(kRemote));
    EXPECT_EQ(back[4].flags, kExtended | kFd | kBrs);
    EXPECT_EQ(back[4].length, 12);
    EXPECT_EQ(back[5].flags, kFd | kEsi);
    EXPECT_EQ(back[5].data[63], 63);
}

}  // namespace
}  // namespace tarvelo::trace
