/*
 * Tests a Recorder that subscribes to a FrameFanout and writes the frames published to it into
 * trace files. Here the test publishes batches in place of the bus worker, and each file is read
 * back with `readTraceFile` to compare frames one by one. The cases cover the counts in
 * `status()`, a filter, a full disk, splitting into numbered files, and a path that cannot be
 * created. In every case the fanout must be left without subscribers once the recording has ended.
 */
#include "core/recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <variant>

#include "trace/trace_file.h"
#include "worker_fixture.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using testing_support::eventually;
using trace::TraceFrame;

TraceFrame numbered(std::uint32_t n) {
    TraceFrame f;
    // Each frame is rebuilt from its number, so read-back frames can be compared with
    // `numbered(next++)`. For example, n = 1000 gives time 1,000,000 ns, id 0x3E8, channel 0 and
    // data E8 03 AA 55; odd numbers go to channel 1.
    f.timeNs = std::int64_t{n} * 1000;
    f.id = n & 0x7FF;
    f.channel = static_cast<std::uint8_t>(n & 1);
    f.length = f.dlc = 4;
    f.data = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0xAA, 0x55};
    return f;
}

class RecorderTest : public testing::Test {
  protected:
    void SetUp() override {
        // The process id in the directory name keeps concurrent test runs apart.
        dir = fs::temp_directory_path() / ("tarvelo-recorder-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The test plays the bus worker: batches of frames into the fan-out.
    void publish(std::uint32_t from, std::uint32_t count) {
        std::vector<TraceFrame> batch;
        for (std::uint32_t i = from; i < from + count; ++i) {
            batch.push_back(numbered(i));
        }
        fanout.publish(batch.data(), batch.size());
    }

    fs::path dir;
    FrameFanout fanout;
};

// Recorded while the writer thread drains: the file holds exactly the frames
// published, in order, and is complete once stopped.
TEST_F(RecorderTest, FileHoldsExactlyTheFramesPublished) {
    Recorder recorder(fanout);
    const std::string path = (dir / "run.log").string();
    std::string error;
    ASSERT_TRUE(recorder.start(path, trace::TraceFormat::Candump, error)) << error;
    EXPECT_TRUE(recorder.status().recording);
    for (std::uint32_t i = 0; i < 50'000; i += 500) {
        publish(i, 500);
    }
    recorder.stop();
    const Recorder::Status s = recorder.status();
    EXPECT_FALSE(s.recording);
    EXPECT_EQ(s.frames, 50'000u);
    EXPECT_EQ(s.dropped, 0u);
    EXPECT_TRUE(s.error.empty()) << s.error;
    // After `stop()` the byte count equals the file's size, so stopping must have flushed
    // everything the writer held.
    EXPECT_EQ(s.bytes, fs::file_size(path));
    EXPECT_FALSE(fanout.hasSubscribers());

    std::uint32_t next = 0;
    bool same = true;
    const auto summary =
        trace::readTraceFile(path, trace::TraceFormat::Candump,
                             [&](const TraceFrame& f) { same = same && f == numbered(next++); });
    EXPECT_EQ(summary.frames, 50'000u);
    EXPECT_TRUE(same);
}

// With a filter, exactly the frames it passes are recorded, and the rest counted.
TEST_F(RecorderTest, AFilterKeepsWhatItPasses) {
    Recorder recorder(fanout);
    const std::string path = (dir / "can2.log").string();
    std::string error;
    // `parse` returns a variant; `std::get` throws if the text did not parse as a filter.
    const auto filter = std::get<trace::FrameFilter>(trace::FrameFilter::parse("can2"));
    ASSERT_TRUE(recorder.start(path, trace::TraceFormat::Candump, error, {}, filter)) << error;
    publish(0, 1000);
    recorder.stop();
    std::uint64_t can2 = 0;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        // Only odd numbers are on channel 1, the one "can2" passes, so 500 of the 1000 frames
        // count here.
        can2 += numbered(i).channel == 1 ? 1 : 0;
    }
    const Recorder::Status s = recorder.status();
    EXPECT_EQ(s.frames, can2);
    EXPECT_EQ(s.filtered, 1000 - can2);
    bool onlyCan2 = true;
    const auto summary =
        trace::readTraceFile(path, trace::TraceFormat::Candump,
                             [&](const TraceFrame& f) { onlyCan2 = onlyCan2 && f.channel == 1; });
    EXPECT_EQ(summary.frames, can2);
    EXPECT_TRUE(onlyCan2);
}

// A full disk ends the recording with its reason; the producer goes on untouched.
TEST_F(RecorderTest, FullDiskStopsTheRecordingNotTheWorker) {
    // Writes to /dev/full fail with "No space left", which is what ends this recording.
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    Recorder recorder(fanout);
    std::string error;
    ASSERT_TRUE(recorder.start("/dev/full", trace::TraceFormat::Candump, error)) << error;
    std::uint32_t published = 0;
    // Keeps publishing until the writer's failure turns recording off; each pass adds another 1000
    // frames.
    ASSERT_TRUE(eventually([&] {
        publish(published, 1000);
        published += 1000;
        return !recorder.status().recording;
    }));
    EXPECT_NE(recorder.status().error.find("No space left"), std::string::npos)
        << recorder.status().error;
    EXPECT_FALSE(fanout.hasSubscribers());
    publish(published, 1000);  // the worker's side carries on
    recorder.stop();
    EXPECT_FALSE(recorder.status().error.empty());
}

// A long run split by size: numbered files, each complete, holding every frame once
// and in order between them.
TEST_F(RecorderTest, SplitsIntoNumberedFilesThatTogetherHoldEveryFrame) {
    // Part 1 keeps the name as given; later parts get a three-digit number before the extension,
    // and a dot in a directory name is not taken as an extension.
    EXPECT_EQ(Recorder::splitPath("/a/run.log", 1), "/a/run.log");
    EXPECT_EQ(Recorder::splitPath("/a/run.log", 2), "/a/run-002.log");
    EXPECT_EQ(Recorder::splitPath("/a.b/run", 12), "/a.b/run-012");

    Recorder recorder(fanout);
    const std::string path = (dir / "run.asc").string();
    std::string error;
    // `{200'000, 0}` asks for splitting, and 20,000 ASC frames are expected to fill at least three
    // files.
    ASSERT_TRUE(recorder.start(path, trace::TraceFormat::Asc, error, {200'000, 0})) << error;
    for (std::uint32_t i = 0; i < 20'000; i += 100) {
        publish(i, 100);
    }
    recorder.stop();
    const Recorder::Status s = recorder.status();
    EXPECT_GE(s.files, 3u);
    EXPECT_EQ(s.frames, 20'000u);
    std::uint32_t next = 0;
    bool same = true;
    std::uint64_t bytes = 0;
    // `next` runs on across files, so frames must continue in order from one file to the next,
    // with none repeated or lost.
    for (std::uint32_t file = 1; file <= s.files; ++file) {
        const std::string name = Recorder::splitPath(path, file);
        bytes += fs::file_size(name);
        const auto summary = trace::readTraceFile(
            name, trace::TraceFormat::Asc,
            [&](const TraceFrame& f) { same = same && f == numbered(next++); });
        EXPECT_EQ(summary.skipped.skipped, 0u) << name;
    }
    EXPECT_EQ(next, 20'000u);
    EXPECT_TRUE(same);
    EXPECT_EQ(bytes, s.bytes);
    // No file exists past the count that `status()` reports.
    EXPECT_FALSE(fs::exists(Recorder::splitPath(path, s.files + 1)));
}

TEST_F(RecorderTest, AFileThatCannotBeCreatedIsAOneLineError) {
    Recorder recorder(fanout);
    std::string error;
    EXPECT_FALSE(
        recorder.start((dir / "gone" / "x.log").string(), trace::TraceFormat::Candump, error));
    // The one-line error names the path that could not be created.
    EXPECT_NE(error.find((std::filesystem::path("gone") / "x.log").string()), std::string::npos)
        << error;
    EXPECT_FALSE(recorder.status().recording);
    EXPECT_FALSE(fanout.hasSubscribers());
}

}  // namespace
}  // namespace tarvelo
