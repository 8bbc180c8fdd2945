// Compressed traces: every format read and written as .gz, the same frames as plain,
// through the whole-file read and the index; cut or damaged data read up to the fault
// and said; python-can's own .gz files both ways.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "peer_support.h"
#include "trace/trace_file.h"
#include "trace/trace_index.h"
#include "trace_frames.h"

namespace tarvelo::trace {
namespace {

namespace fs = std::filesystem;
using testing_support::frameTable;
using testing_support::makeFrame;

// Fixture giving each test an empty scratch folder under the system temp folder, removed with
// everything in it after the test.
class GzipTest : public testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path() / ("tarvelo-gzip-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Any failed step fails the test with the writer's own message; after finish the test expects
    // no ".part" file beside the target.
    static void write(const fs::path& path, TraceFormat format,
                      const std::vector<TraceFrame>& frames) {
        std::string error;
        auto writer = createTraceWriter(path.string(), format, error);
        ASSERT_TRUE(writer) << error;
        ASSERT_TRUE(writer->write(frames.data(), frames.size())) << writer->error();
        ASSERT_TRUE(writer->finish()) << writer->error();
    }
    // Whole-file read into a vector; the summary, with error and skip notes, is copied out only
    // when asked for.
    static std::vector<TraceFrame> read(const fs::path& path, TraceFormat format,
                                        ReadSummary* summary = nullptr) {
        std::vector<TraceFrame> frames;
        const ReadSummary s =
            readTraceFile(path.string(), format, [&](const TraceFrame& f) { frames.push_back(f); });
        if (summary) {
            *summary = s;
        }
        return frames;
    }
    // Every frame through a built index.
    static std::vector<TraceFrame> indexed(const fs::path& path, TraceFormat format,
                                           SkipReport* skipped = nullptr) {
        std::string error;
        auto index = TraceIndex::open(path.string(), format, error);
        EXPECT_TRUE(index) << error;
        if (!index) {
            return {};
        }
        // Runs on this thread to the end of the file, so the checks below see a finished index.
        index->build();
        // Equal sizes show the index took every byte, not only a prefix it could decode.
        EXPECT_EQ(index->bytesIndexed(), index->fileSize());
        std::vector<TraceFrame> frames;
        // One request for rows 0 to frameCount, so the result lines up row for row with a whole
        // read.
        EXPECT_TRUE(index->read(0, static_cast<std::size_t>(index->frameCount()), frames));
        if (skipped) {
            *skipped = index->skipped();
        }
        return frames;
    }
    static std::string bytesOf(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir;
};

TEST_F(GzipTest, EveryFormatWritesAndReadsCompressedAsPlain) {
    // Times in whole microseconds, since some of these formats keep no finer time.
    const std::vector<TraceFrame> table = frameTable(true);
    for (const TraceFormat format : {TraceFormat::Candump, TraceFormat::Asc, TraceFormat::Blf,
                                     TraceFormat::Trc, TraceFormat::Csv, TraceFormat::Gvret}) {
        SCOPED_TRACE(formatName(format));
        const fs::path plain = dir / (std::string("t.") + formatName(format));
        const fs::path packed = dir / (std::string("t.") + formatName(format) + ".gz");
        write(plain, format, table);
        write(packed, format, table);
        // Every gzip stream begins with these two bytes, so this proves the ".gz" name made the
        // writer compress.
        EXPECT_EQ(bytesOf(packed).substr(0, 2), "\x1f\x8b");
        EXPECT_FALSE(fs::exists(packed.string() + ".part"));
        ReadSummary summary;
        // The plain file's read is the reference, not the table, because a format may leave frames
        // out or change them; the compressed file must match whatever plain gives.
        const std::vector<TraceFrame> expected = read(plain, format);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(read(packed, format, &summary), expected);
        EXPECT_EQ(summary.error, "");
        EXPECT_EQ(summary.skipped.summary(), "");
        SkipReport skipped;
        EXPECT_EQ(indexed(packed, format, &skipped), expected);
        EXPECT_EQ(skipped.summary(), "");
        // By content, not by name.
        const fs::path renamed = dir / (std::string("packed.") + formatName(format));
        // The copy has no ".gz" suffix, so reading it still works only if compression is found
        // from the bytes.
        fs::copy_file(packed, renamed, fs::copy_options::overwrite_existing);
        EXPECT_EQ(read(renamed, format), expected);
    }
    // A trailing ".gz" is dropped before the format is taken from the suffix, in any letter case;
    // ".gz" alone names no format.
    EXPECT_EQ(formatFromPath("run.asc.gz"), TraceFormat::Asc);
    EXPECT_EQ(formatFromPath("RUN.LOG.GZ"), TraceFormat::Candump);
    EXPECT_EQ(formatFromPath("run.gz"), std::nullopt);
}

// A compressed file cut short: the frames before the cut are read, by both readers, and
// the note says so. Damage inside the data is found only later (by the checksum at the
// end at the latest), so what was read may be wrong: that is an error.
TEST_F(GzipTest, CutDataReadsUpToTheCutDamagedDataIsAnError) {
    std::vector<TraceFrame> frames;
    // 60,000 frames make a file large enough that its first half still holds well over 1000
    // frames.
    for (std::uint32_t i = 0; i < 60'000; ++i) {
        // Identifiers stay below 0x800 and channels alternate 0 and 1, so every frame is a plain
        // standard one and one candump line each.
        frames.push_back(makeFrame(1'700'000'000'000'000'000 + i * 1'000'000LL, i % 0x800, 0,
                                   static_cast<int>(i % 2),
                                   {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                    static_cast<std::uint8_t>(i * 7)}));
    }
    const fs::path whole = dir / "whole.log.gz";
    write(whole, TraceFormat::Candump, frames);
    const std::string bytes = bytesOf(whole);

    const fs::path cut = dir / "cut.log.gz";
    // Only the first half of the compressed bytes, so the stream stops in the middle of the data.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    ReadSummary summary;
    const std::vector<TraceFrame> got = read(cut, TraceFormat::Candump, &summary);
    const std::string note =
        "the compressed data ends early (the file is cut short); the frames before it were read";
    EXPECT_EQ(summary.error, "");
    EXPECT_NE(summary.skipped.note.find(note), std::string::npos) << summary.skipped.note;
    EXPECT_LE(summary.skipped.skipped, 1u);  // the line the cut went through
    ASSERT_GT(got.size(), 1000u);
    ASSERT_LT(got.size(), frames.size());
    // What was read must be an unchanged prefix of the frames written.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), frames.begin()));
    SkipReport skipped;
    EXPECT_EQ(indexed(cut, TraceFormat::Candump, &skipped), got);
    EXPECT_NE(skipped.note.find(note), std::string::npos) << skipped.note;

    std::string damaged = bytes;
    // Changes 64 bytes in the middle by a nonzero mask, so the stream is still full length but its
    // contents no longer agree with its checksum.
    for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) {
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    }
    const fs::path bad = dir / "damaged.log.gz";
    std::ofstream(bad, std::ios::binary) << damaged;
    // The frames are dropped; only the error is checked, and it replaces the cut file's summary.
    read(bad, TraceFormat::Candump, &summary);
    EXPECT_NE(summary.error.find("damaged.log.gz: the compressed data is damaged ("),
              std::string::npos)
        << summary.error;
    EXPECT_NE(summary.error.find("): frames read from it may be wrong"), std::string::npos);
    std::string error;
    auto index = TraceIndex::open(bad.string(), TraceFormat::Candump, error);
    ASSERT_TRUE(index) << error;
    index->build();
    // The index must report the very text the whole read gave.
    EXPECT_EQ(index->error(), summary.error);
}

class GzipPeer : public GzipTest {
  protected:
    void SetUp() override {
        // Skips before the base SetUp, so no scratch folder is made for a test that cannot run.
        if (!testing_support::pythonCanPresent()) {
            GTEST_SKIP() << "python3-can is not installed";
        }
        GzipTest::SetUp();
    }
};

// python-can compresses any of its text formats when the name ends in .gz.
TEST_F(GzipPeer, PythonCanAndWeReadEachOthersCompressedFiles) {
    for (const auto& [name, format] :
         {std::pair{"candump", TraceFormat::Candump}, std::pair{"asc", TraceFormat::Asc}}) {
        SCOPED_TRACE(name);
        const std::string suffix = std::string(".") + (format == TraceFormat::Asc ? "asc" : "log");
        const fs::path theirsPlain = dir / ("theirs" + suffix);
        const fs::path theirsPacked = dir / ("theirs" + suffix + ".gz");
        // The peer prints nothing when it succeeds, so any output here is its failure message.
        ASSERT_EQ(testing_support::pythonCan("write", name, theirsPlain), "");
        ASSERT_EQ(testing_support::pythonCan("write", name, theirsPacked), "");
        EXPECT_EQ(bytesOf(theirsPacked).substr(0, 2), "\x1f\x8b");
        const std::vector<TraceFrame> expected = read(theirsPlain, format);
        // The peer script writes six frames in each format.
        EXPECT_EQ(expected.size(), 6u);
        EXPECT_EQ(read(theirsPacked, format), expected);

        const fs::path oursPlain = dir / ("ours" + suffix);
        const fs::path oursPacked = dir / ("ours" + suffix + ".gz");
        write(oursPlain, format, expected);
        write(oursPacked, format, expected);
        // python-can's own printout of our plain file is the reference for what it must print for
        // our compressed one.
        const std::string peerPlain = testing_support::pythonCan("read", name, oursPlain);
        EXPECT_NE(peerPlain, "");
        EXPECT_EQ(testing_support::pythonCan("read", name, oursPacked), peerPlain);
    }
}

}  // namespace
}  // namespace tarvelo::trace
