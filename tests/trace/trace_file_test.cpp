#include "trace/trace_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "trace/candump.h"
#include "trace/text_lines.h"
#include "trace_frames.h"

namespace tarvelo::trace {
namespace {

namespace fs = std::filesystem;
using testing_support::makeFrame;

class TraceFileTest : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tarvelo-trace-file-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// The number parser every text reader uses: never a wrapped or over-limit value.
TEST(TextNumbers, DigitsWithinTheirLimitOrNothing) {
    struct Case {
        const char* text;
        int base;
        std::uint64_t max;
        bool ok;
        std::uint64_t value;
    };
    const Case cases[] = {
        {"8", 16, 8, true, 8},
        {"5f", 16, 8, false, 0},  // a digit above the limit on its own
        {"9", 10, 8, false, 0},
        {"7FF", 16, 0x7FF, true, 0x7FF},
        {"800", 16, 0x7FF, false, 0},
        {"FFFFFFFFFFFFFFFF", 16, ~0ULL, true, ~0ULL},
        {"10000000000000000", 16, ~0ULL, false, 0},
        {"18446744073709551616", 10, ~0ULL, false, 0},
        {"9000000000000000001", 10, 9'000'000'000'000'000'000ULL, false, 0},
        {"0000000000000000000123", 10, 255, true, 123},
        {"", 10, 255, false, 0},
        {"12x", 16, 255, false, 0},
        {"ab", 10, 255, false, 0},
    };
    for (const Case& c : cases) {
        std::uint64_t v = 0;
        EXPECT_EQ(parseUnsignedText(c.text, c.base, c.max, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(TraceFormatNames, SuffixesAndNames) {
    EXPECT_EQ(formatFromPath("a/b.log"), TraceFormat::Candump);
    EXPECT_EQ(formatFromPath("RUN.ASC"), TraceFormat::Asc);
    EXPECT_EQ(formatFromPath("x.blf"), TraceFormat::Blf);
    EXPECT_EQ(formatFromPath("x.Trc"), TraceFormat::Trc);
    EXPECT_EQ(formatFromPath("x.csv"), TraceFormat::Csv);
    EXPECT_EQ(formatFromPath("x.txt"), std::nullopt);
    EXPECT_EQ(formatFromPath("log"), std::nullopt);
    EXPECT_EQ(formatFromName("candump"), TraceFormat::Candump);
    EXPECT_EQ(formatFromName("log"), TraceFormat::Candump);
    EXPECT_EQ(formatFromName("frob"), std::nullopt);
}

// Times that go back (a merged log, a clock step): every text writer keeps each frame's
// time, also before the first frame's, and reads it back (to the microsecond).
TEST_F(TraceFileTest, TimesThatGoBackAreKeptByEveryTextFormat) {
    const std::int64_t t0 = 1'700'000'010'000'000'000;
    const std::vector<TraceFrame> frames = {
        makeFrame(t0, 0x123, 0, 0, {0x11}),
        makeFrame(t0 - 4'500'000'000, 0x124, 0, 0, {0x22}),
        makeFrame(t0 - 1'000, 0x125, 0, 1, {0x33}),
        makeFrame(t0 + 1'000'000'000, 0x126, 0, 1, {0x44}),
    };
    for (const TraceFormat format : {TraceFormat::Candump, TraceFormat::Asc, TraceFormat::Trc,
                                     TraceFormat::Csv, TraceFormat::Gvret}) {
        SCOPED_TRACE(formatName(format));
        const std::string path = (dir / "back.txt").string();
        std::string error;
        auto writer = createTraceWriter(path, format, error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->write(frames.data(), frames.size()));
        ASSERT_TRUE(writer->finish());
        std::vector<std::int64_t> times;
        const ReadSummary summary =
            readTraceFile(path, format, [&](const TraceFrame& f) { times.push_back(f.timeNs); });
        EXPECT_EQ(summary.skipped.skipped, 0u) << summary.skipped.summary();
        ASSERT_EQ(times.size(), frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(times[i], frames[i].timeNs) << i;
        }
        EXPECT_EQ(writer->leftOut(), "");
    }
    // A BLF counts from its first frame: the earlier ones are at its time, and it says so.
    const std::string path = (dir / "back.blf").string();
    std::string error;
    auto blf = createTraceWriter(path, TraceFormat::Blf, error);
    ASSERT_TRUE(blf) << error;
    ASSERT_TRUE(blf->write(frames.data(), frames.size()));
    ASSERT_TRUE(blf->finish());
    EXPECT_EQ(blf->leftOut(),
              "2 frames earlier than the first were written at its time: a BLF counts times "
              "from its start");
}

// A file several read blocks long, with a line longer than any frame line in the
// middle and its last line cut short: every whole frame is read, in order.
TEST_F(TraceFileTest, LargeFileReadsInBlocksAndKeepsEveryWholeFrame) {
    const std::string path = (dir / "big.log").string();
    std::string error;
    auto writer = createTraceWriter(path, TraceFormat::Candump, error);
    ASSERT_TRUE(writer) << error;
    constexpr std::uint32_t kFrames = 40'000;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        const TraceFrame f = makeFrame(std::int64_t{i} * 1000, i & 0x7FF, 0, i & 1,
                                       {1, 2, 3, 4, 5, 6, 7, static_cast<std::uint8_t>(i)});
        ASSERT_TRUE(writer->write(&f, 1));
        if (i == kFrames / 2) {
            const std::string junk(5000, 'x');
            // Written straight into the file between frames.
            ASSERT_TRUE(writer->finish());
            std::ofstream(path, std::ios::app | std::ios::binary) << junk << "\n";
            writer = nullptr;
            std::ofstream tail(path, std::ios::app | std::ios::binary);
            for (std::uint32_t k = i + 1; k < kFrames; ++k) {
                const TraceFrame g = makeFrame(std::int64_t{k} * 1000, k & 0x7FF, 0, k & 1,
                                               {1, 2, 3, 4, 5, 6, 7, static_cast<std::uint8_t>(k)});
                tail << candumpLine(g);
            }
            tail << "(99.000000) can0 12";  // cut mid-line
            break;
        }
    }
    std::uint32_t next = 0;
    bool inOrder = true;
    const ReadSummary summary = readTraceFile(path, TraceFormat::Candump, [&](const TraceFrame& f) {
        inOrder = inOrder && f.timeNs == std::int64_t{next} * 1000 && f.data[7] == (next & 0xFF);
        ++next;
    });
    EXPECT_TRUE(summary.error.empty()) << summary.error;
    EXPECT_EQ(summary.frames, kFrames);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(summary.skipped.skipped, 2u) << summary.skipped.summary();
    EXPECT_EQ(summary.skipped.where.front(), kFrames / 2 + 2);
}

// A full disk: the writer reports it and stops; nothing is claimed written.
TEST_F(TraceFileTest, FullDiskIsReportedNotHidden) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    std::string error;
    auto writer = createTraceWriter("/dev/full", TraceFormat::Candump, error);
    ASSERT_TRUE(writer) << error;
    const TraceFrame f = makeFrame(0, 0x123, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8});
    bool ok = true;
    for (int i = 0; i < 100'000 && ok; ++i) {
        ok = writer->write(&f, 1);
    }
    ok = ok && writer->finish();
    EXPECT_FALSE(ok);
    EXPECT_NE(writer->error().find("No space left"), std::string::npos) << writer->error();
    EXPECT_FALSE(writer->write(&f, 1)) << "nothing more after an error";
}

// A text file read as a trace from which nothing could be read says why: an empty
// file, or not a trace (with its first line), never a list of every line skipped.
TEST_F(TraceFileTest, AFileWithNoFramesSaysWhatItIs) {
    const struct {
        const char* text;
        const char* note;
    } cases[] = {
        {"", "empty file"},
        {"序列 通道号 时间标识\nline two\n",
         "not a trace file this program reads (first line: 序列 通道号 时间标识)"},
        {"(1.0) can0 123#11\ngarbage\n", ""},
    };
    for (const auto& c : cases) {
        const std::string path = (dir / "t.log").string();
        std::ofstream(path, std::ios::binary) << c.text;
        const ReadSummary r = readTraceFile(path, TraceFormat::Candump, [](const TraceFrame&) {});
        EXPECT_EQ(r.skipped.note, c.note);
        EXPECT_EQ(r.skipped.summary(), *c.note ? std::string(c.note) : r.skipped.counts());
    }
}

TEST_F(TraceFileTest, MissingFilesAndFoldersAreOneLineErrors) {
    std::string error;
    EXPECT_FALSE(createTraceWriter((dir / "no" / "x.log").string(), TraceFormat::Candump, error));
    EXPECT_NE(error.find((fs::path("no") / "x.log").string()), std::string::npos) << error;
    const ReadSummary summary =
        readTraceFile((dir / "none.log").string(), TraceFormat::Candump, [](const TraceFrame&) {});
    EXPECT_NE(summary.error.find("none.log"), std::string::npos) << summary.error;
}

}  // namespace
}  // namespace tarvelo::trace
