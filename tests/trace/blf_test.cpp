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

// Objects as other writers make them, built byte by byte.
std::string le(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>(v >> (8 * i)));
    }
    return out;
}
std::string blfHeader() {
    std::string h = "LOGG" + le(144, 4) + std::string(32, '\0');
    // The start: 2026-01-01 00:00:00.000 (year, month, weekday, day, h, m, s, ms).
    for (int v : {2026, 1, 4, 1, 0, 0, 0, 0}) {
        h += le(static_cast<std::uint64_t>(v), 2);
    }
    h.resize(144, '\0');
    return h;
}
std::string blfObject(std::uint32_t type, const std::string& body, std::uint64_t ns) {
    std::string o = "LOBJ" + le(32, 2) + le(1, 2) + le(32 + body.size(), 4) + le(type, 4) +
                    le(2, 4) + le(0, 4) + le(ns, 8) + body;
    o.append((4 - o.size() % 4) % 4, '\0');
    return o;
}

// What other tools write: an FD object that says more bytes than it holds (read with
// zeros after them, counted as repaired), the error objects (CAN_ERROR, CAN_FD_ERROR_64,
// CAN_ERROR_EXT with its error code capture), and impossible fields (a channel above
// 256, a standard identifier above 0x7FF), which are skipped and counted.
TEST_F(BlfTest, ObjectsOfOtherWritersAreReadAsTheySay) {
    const std::string fd64 = le(1, 1) + le(15, 1) + le(64, 1) + le(0, 1) + le(0x123, 4) + le(0, 4) +
                             le(0x1000, 4) + std::string(18, '\0') + le(0, 1) + le(0, 1) +
                             le(0, 4) + "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A";
    const std::string canError = le(2, 2) + le(0, 2);
    const std::string fdError =
        le(1, 1) + le(8, 1) + le(0, 1) + le(0x99, 1) + std::string(60, '\0');
    const std::string errorExt = le(1, 2) + le(0, 2) + le(1, 4) + le(0x62, 1) + le(0, 1) +
                                 le(8, 1) + le(0, 1) + le(0, 4) + le(0x7AB, 4) + le(0, 4) +
                                 std::string(8, '\x55');
    auto message = [](std::uint32_t channel, std::uint32_t id) {
        return le(channel, 2) + le(0, 1) + le(1, 1) + le(id, 4) + "\x11" + std::string(7, '\0');
    };
    const std::string bytes =
        blfHeader() + blfObject(101, fd64, 1000) + blfObject(2, canError, 2000) +
        blfObject(104, fdError, 3000) + blfObject(73, errorExt, 4000) +
        blfObject(1, message(300, 0x100), 5000) + blfObject(1, message(1, 0x800), 6000) +
        blfObject(1, message(1, 0x100), 7000);
    SkipReport skipped;
    const std::vector<TraceFrame> f = readBlf(bytes, skipped);
    ASSERT_EQ(f.size(), 5u) << skipped.summary("objects");
    EXPECT_EQ(f[0].flags, kFd);
    EXPECT_EQ(f[0].length, 64);
    EXPECT_EQ(f[0].data[9], 0x0A);
    EXPECT_EQ(f[0].data[10], 0x00);
    EXPECT_EQ(f[1].flags, kError);
    EXPECT_EQ(f[1].channel, 1);
    EXPECT_EQ(f[2].flags, kError);
    EXPECT_EQ(f[2].id, 0x28u) << "no acknowledgement: ECC in the ACK slot";
    EXPECT_EQ(f[2].data[2], 0x84) << "a stuff error while sending";
    EXPECT_EQ(f[2].data[3], 0x19);
    EXPECT_EQ(f[3].id, 0x08u) << "the class from the capture, not the damaged frame's id";
    EXPECT_EQ(f[3].data[2], 0x02) << "a form error while receiving";
    EXPECT_EQ(f[3].data[3], 0x02);
    EXPECT_EQ(f[4].id, 0x100u);
    EXPECT_EQ(skipped.skipped, 2u) << "channel 300 and standard id 0x800";
    EXPECT_EQ(skipped.repaired, 1u);
    EXPECT_NE(skipped.summary("objects").find("1 object repaired"), std::string::npos);
}

// FD objects with all 64 bytes, under either object header, and objects that end early:
// every byte that is in the object is read; a body too short for its fields is counted.
TEST_F(BlfTest, FdObjectsGiveEveryByteTheyHold) {
    std::string data64;
    for (int i = 0; i < 64; ++i) {
        data64.push_back(static_cast<char>(0xC0 + i / 2));
    }
    const std::string fd64 = le(2, 1) + le(15, 1) + le(64, 1) + le(0, 1) + le(0x80000123, 4) +
                             le(0, 4) + le(0x3000, 4) + std::string(18, '\0') + le(1, 1) +
                             le(0, 1) + le(0, 4) + data64;
    // The same under a version 2 header (40 bytes: original time stamp after the rest).
    std::string v2 = "LOBJ" + le(40, 2) + le(2, 2) + le(40 + fd64.size(), 4) + le(101, 4) +
                     le(2, 4) + le(0, 2) + le(0, 2) + le(2000, 8) + le(0, 8) + fd64;
    // CAN_FD_MESSAGE with 64 bytes, and one that ends after 3 of its 12 bytes.
    const std::string fdMessage = le(1, 2) + le(0, 1) + le(15, 1) + le(0x7FF, 4) + le(0, 4) +
                                  le(0, 1) + le(0x1, 1) + le(64, 1) + le(0, 1) + le(0, 4) + data64;
    const std::string cutMessage = le(1, 2) + le(0, 1) + le(9, 1) + le(0x7FF, 4) + le(0, 4) +
                                   le(0, 1) + le(0x1, 1) + le(12, 1) + le(0, 1) + le(0, 4) +
                                   "\x01\x02\x03";
    const std::string bytes = blfHeader() + blfObject(101, fd64, 1000) + v2 +
                              blfObject(100, fdMessage, 3000) + blfObject(100, cutMessage, 4000) +
                              blfObject(101, std::string(12, '\0'), 5000);
    SkipReport skipped;
    const std::vector<TraceFrame> f = readBlf(bytes, skipped);
    ASSERT_EQ(f.size(), 4u) << skipped.summary("objects");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f[i].length, 64);
        EXPECT_EQ(f[i].dlc, 15);
        EXPECT_EQ(std::string(f[i].data.begin(), f[i].data.end()), data64);
    }
    EXPECT_EQ(f[0].flags, kFd | kBrs | kTx | kExtended);
    EXPECT_EQ(f[0].channel, 1);
    TraceFrame v2Frame = f[1];
    v2Frame.timeNs -= 1000;
    EXPECT_EQ(v2Frame, f[0]) << "time aside, the v2 header changes nothing";
    EXPECT_EQ(f[3].length, 12);
    EXPECT_EQ(f[3].data[2], 0x03);
    EXPECT_EQ(f[3].data[3], 0x00);
    EXPECT_EQ(skipped.repaired, 1u);
    EXPECT_EQ(skipped.skipped, 1u) << "an FD64 body of 12 bytes";
}

// An FD frame's data length code is written from its length, whatever code it came with.
TEST_F(BlfTest, FdFramesAreWrittenWithTheCodeOfTheirLength) {
    TraceFrame f = makeFrame(1798761600'000000000, 0x123, kFd, 0, {});
    f.length = 12;
    f.dlc = 5;
    ReadSummary summary;
    const std::vector<TraceFrame> back = readBack(writeBlfFile({f}, "fd.blf"), summary);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].dlc, 9);
    EXPECT_EQ(back[0].length, 12);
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
