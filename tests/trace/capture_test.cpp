#include "trace/capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "trace/trace_file.h"
#include "trace_frames.h"

namespace tarvelo::trace {
namespace {

namespace fs = std::filesystem;
using testing_support::frameTable;
using testing_support::makeFrame;

class CaptureTest : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tarvelo-capture-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::vector<TraceFrame>& frames, const std::string& name,
                      TraceFormat format = TraceFormat::Capture, std::string* leftOut = nullptr) {
        const std::string path = (dir / name).string();
        std::string error;
        auto writer = createTraceWriter(path, format, error);
        EXPECT_TRUE(writer) << error;
        EXPECT_TRUE(writer->write(frames.data(), frames.size()));
        EXPECT_TRUE(writer->finish()) << writer->error();
        if (leftOut) {
            *leftOut = writer->leftOut();
        }
        return path;
    }
    static std::string bytesOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    fs::path dir;
};

// The frames a live capture holds: every kind of the table, a refused send, and
// nanosecond times; they come back exactly, from the file and from its bytes.
std::vector<TraceFrame> captureTable() {
    std::vector<TraceFrame> t = frameTable(/*microseconds=*/false);
    t.push_back(makeFrame(t.back().timeNs + 1, 0x7E0, kTx | kSendFailed, 1, {2, 0x10, 3}));
    TraceFrame busOff =
        makeFrame(t.back().timeNs + 7, 0x40 | 0x08, kError, 1, {0, 0, 4, 0, 0, 0, 0, 0});
    t.push_back(busOff);
    return t;
}

TEST_F(CaptureTest, EveryFieldRoundTripsAtSixteenBytesAndTheData) {
    const std::vector<TraceFrame> table = captureTable();
    const std::string path = write(table, "table.tvcap");
    EXPECT_EQ(formatFromPath(path), TraceFormat::Capture);
    std::vector<TraceFrame> back;
    const ReadSummary summary =
        readTraceFile(path, TraceFormat::Capture, [&](const TraceFrame& f) { back.push_back(f); });
    EXPECT_EQ(summary.error, "");
    EXPECT_EQ(summary.skipped.summary(), "");
    EXPECT_EQ(back, table);
    std::size_t expected = kCaptureHeaderSize;
    for (const TraceFrame& f : table) {
        expected += kCaptureRecordHead + (f.has(kRemote) ? 0 : f.length);
    }
    EXPECT_EQ(fs::file_size(path), expected);
}

// A file cut inside a record gives every whole record before it; a record out of CAN's
// limits ends the reading there, said by its offset; a file of another kind is no
// capture.
TEST_F(CaptureTest, CutDamagedAndForeignFilesSayWhat) {
    const std::vector<TraceFrame> table = captureTable();
    const std::string bytes = bytesOf(write(table, "whole.tvcap"));
    SkipReport skipped;
    std::vector<TraceFrame> cut = readCapture(bytes.substr(0, bytes.size() - 3), skipped);
    EXPECT_EQ(cut, std::vector<TraceFrame>(table.begin(), table.end() - 1));
    EXPECT_NE(skipped.summary().find("file ends inside the record at byte"), std::string::npos)
        << skipped.summary();

    // The third record's length byte says 65.
    const std::size_t third = kCaptureHeaderSize + 2 * kCaptureRecordHead + table[1].length;
    std::string damaged = bytes;
    damaged[third] = 65;
    skipped = {};
    EXPECT_EQ(readCapture(damaged, skipped).size(), 2u);
    EXPECT_EQ(skipped.summary("records"),
              "damaged record at byte " + std::to_string(third) +
                  ": the frames before it were read; 1 record skipped: " + std::to_string(third));

    for (const auto& [text, says] :
         {std::pair{std::string(), "empty file"},
          std::pair{std::string("(1.0) can0 123#11\n"), "not a capture file (no TVCAP header)"},
          std::pair{bytes.substr(0, 8) + std::string("\x02\x00\x10\x00\0\0\0\0", 8),
                    "capture file of version 2, which this program does not read"}}) {
        skipped = {};
        EXPECT_TRUE(readCapture(text, skipped).empty());
        EXPECT_EQ(skipped.summary(), says);
    }
}

// The other formats never carry a refused send as a frame that reached the bus: they
// leave it out and say so.
TEST_F(CaptureTest, OtherFormatsLeaveRefusedSendsOutAndSaySo) {
    const std::vector<TraceFrame> table = captureTable();
    for (const TraceFormat format : {TraceFormat::Candump, TraceFormat::Blf, TraceFormat::Asc}) {
        std::string leftOut;
        const std::string path =
            write(table, std::string("out.") + formatName(format), format, &leftOut);
        EXPECT_NE(leftOut.find("refused sends left out (they never reached the bus): 1"),
                  std::string::npos)
            << formatName(format) << ": " << leftOut;
        std::size_t refused = 0;
        std::size_t frames = 0;
        readTraceFile(path, format, [&](const TraceFrame& f) {
            ++frames;
            refused += f.has(kSendFailed) || f.id == 0x7E0;
        });
        EXPECT_EQ(refused, 0u) << formatName(format);
        EXPECT_EQ(frames, table.size() - 1) << formatName(format);
    }
}

}  // namespace
}  // namespace tarvelo::trace
