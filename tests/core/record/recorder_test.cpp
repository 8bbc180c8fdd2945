#include "core/record/recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstring>
#include <fstream>

#include <filesystem>
#include <variant>

#include "core/bus/beeper.h"
#include "core/bus/bus_worker.h"
#include "core/bus/tick_clock.h"
#include "core/bus/worker_fixture.h"
#include "core/record/time_order.h"
#include "support/shared_state_reset.h"
#include "trace/trace_file.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using testing_support::eventually;
using trace::TraceFrame;

TraceFrame numbered(std::uint32_t n) {
    TraceFrame f;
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
    const auto filter = std::get<trace::FrameFilter>(trace::FrameFilter::parse("can2"));
    ASSERT_TRUE(recorder.start(path, trace::TraceFormat::Candump, error, {}, filter)) << error;
    publish(0, 1000);
    recorder.stop();
    std::uint64_t can2 = 0;
    for (std::uint32_t i = 0; i < 1000; ++i) {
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
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    Recorder recorder(fanout);
    std::string error;
    ASSERT_TRUE(recorder.start("/dev/full", trace::TraceFormat::Candump, error)) << error;
    std::uint32_t published = 0;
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
    EXPECT_EQ(Recorder::splitPath("/a/run.log", 1), "/a/run.log");
    EXPECT_EQ(Recorder::splitPath("/a/run.log", 2), "/a/run-002.log");
    EXPECT_EQ(Recorder::splitPath("/a.b/run", 12), "/a.b/run-012");
    EXPECT_EQ(Recorder::splitPath("/a/run.asc.gz", 3), "/a/run-003.asc.gz");
    EXPECT_EQ(Recorder::splitPath("/a.b/run.gz", 2), "/a.b/run-002.gz");

    // Plain, and compressed (each part compressed when it is closed).
    for (const char* name : {"run.asc", "run.asc.gz"}) {
        SCOPED_TRACE(name);
        Recorder recorder(fanout);
        const std::string path = (dir / name).string();
        std::string error;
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
        for (std::uint32_t file = 1; file <= s.files; ++file) {
            const std::string part = Recorder::splitPath(path, file);
            bytes += fs::file_size(part);
            const auto summary = trace::readTraceFile(
                part, *trace::formatFromPath(part),
                [&](const TraceFrame& f) { same = same && f == numbered(next++); });
            EXPECT_EQ(summary.skipped.skipped, 0u) << part;
            EXPECT_FALSE(fs::exists(part + ".part"));
        }
        EXPECT_EQ(next, 20'000u);
        EXPECT_TRUE(same);
        // The status counts the trace's bytes: the plain files' size.
        if (std::string(name) == "run.asc") {
            EXPECT_EQ(bytes, s.bytes);
        } else {
            EXPECT_LT(bytes, s.bytes);
        }
        EXPECT_FALSE(fs::exists(Recorder::splitPath(path, s.files + 1)));
    }
}

TraceFrame at(std::int64_t ms, int channel = 0) {
    TraceFrame f;
    f.timeNs = ms * 1'000'000;
    f.channel = static_cast<std::uint8_t>(channel);
    f.id = static_cast<std::uint32_t>(ms);
    return f;
}

std::vector<std::int64_t> millisecondsOf(const std::vector<TraceFrame>& frames) {
    std::vector<std::int64_t> out;
    for (const TraceFrame& f : frames) {
        out.push_back(f.timeNs / 1'000'000);
    }
    return out;
}

// Two channels' batches read one after the other come out in time order, once the
// window has passed them; equal times keep their order of arrival.
TEST(TimeOrderTest, BatchesOfTwoChannelsComeOutInTimeOrder) {
    TimeOrder order(10'000'000, 1000);  // 10 ms
    const std::vector<TraceFrame> can1 = {at(10), at(12), at(14), at(20)};
    const std::vector<TraceFrame> can2 = {at(9, 1), at(12, 1), at(13, 1), at(21, 1)};
    order.add(can1.data(), can1.size());
    order.add(can2.data(), can2.size());
    std::vector<TraceFrame> out;
    order.release(0, out);  // the newest frame (21 ms) is "now": up to 11 ms go
    EXPECT_EQ(millisecondsOf(out), (std::vector<std::int64_t>{9, 10}));
    order.release(40'000'000, out);
    EXPECT_EQ(millisecondsOf(out), (std::vector<std::int64_t>{9, 10, 12, 12, 13, 14, 20, 21}));
    EXPECT_EQ(out[2].channel, 0) << "equal times keep the order they came in";
    EXPECT_EQ(order.late(), 0u);
}

// A frame older than one already handed on is not dropped: it goes next, counted.
// And memory is bounded: beyond the limit the oldest go on whatever their age.
TEST(TimeOrderTest, LateFramesAreCountedAndHeldFramesBounded) {
    TimeOrder order(10'000'000, 3);
    const std::vector<TraceFrame> first = {at(100), at(101)};
    order.add(first.data(), first.size());
    std::vector<TraceFrame> out;
    order.release(200'000'000, out);
    const TraceFrame late = at(50, 1);
    order.add(&late, 1);
    EXPECT_EQ(order.late(), 1u);
    const std::vector<TraceFrame> more = {at(300), at(301), at(302), at(303), at(304)};
    order.add(more.data(), more.size());
    order.release(0, out);
    EXPECT_EQ(millisecondsOf(out), (std::vector<std::int64_t>{100, 101, 50, 300, 301}));
    EXPECT_EQ(order.held(), 3u);
    order.releaseAll(out);
    EXPECT_EQ(out.size(), 8u);
}

// The recorder writes in time order what the worker published one channel's batch
// after the other's.
// (Times of today and a long window: a test thread held back between two batches
// cannot make a frame late.)
TEST_F(RecorderTest, WritesBothChannelsInTimeOrder) {
    Recorder recorder(fanout, 60'000'000'000);
    const std::string path = (dir / "order.asc").string();
    std::string error;
    ASSERT_TRUE(recorder.start(path, trace::TraceFormat::Asc, error)) << error;
    const std::int64_t today = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count() *
                               1'000'000'000;
    for (std::int64_t t = 0; t < 2000; t += 20) {
        std::vector<TraceFrame> can1;
        std::vector<TraceFrame> can2;
        for (std::int64_t k = 0; k < 20; k += 2) {
            can1.push_back(at(t + k, 0));
            can2.push_back(at(t + k + 1, 1));
            can1.back().timeNs += today;
            can2.back().timeNs += today;
        }
        fanout.publish(can1.data(), can1.size());
        fanout.publish(can2.data(), can2.size());
    }
    recorder.stop();
    EXPECT_EQ(recorder.status().frames, 2000u);
    EXPECT_EQ(recorder.status().late, 0u);
    std::int64_t expected = 0;
    std::int64_t first = 0;
    trace::readTraceFile(path, trace::TraceFormat::Asc, [&](const TraceFrame& f) {
        first = expected == 0 ? f.timeNs : first;
        EXPECT_EQ(f.timeNs - first, expected * 1'000'000);
        EXPECT_EQ(f.channel, expected % 2);
        ++expected;
    });
    EXPECT_EQ(expected, 2000);
}

// The whole path: both simulated channels at the most their bit rate allows, the bus
// worker on its thread, the recorder; the file read back is in time order and holds
// frames of both channels. The window is long here, so that a loaded machine that holds
// the worker back cannot make a frame late (late frames are counted, tested above).
TEST(RecordingOfTheSimulatedBus, BothChannelsAtFullRateAreInTimeOrder) {
    testing_support::resetSharedState();
    auto sim =
        std::make_shared<SimAdapter>(SimOptions{std::numeric_limits<double>::infinity(), 100'000});
    installCanDriver(sim);
    ChannelInitConfig config{};
    config.accMask = 0xFFFFFFFF;
    config.timing1 = 0x1C;  // 500 kbit/s
    ASSERT_EQ(sim->openDevice(kDeviceTypeUsbCan2, 0, 0), 1u);
    for (std::uint32_t c = 0; c < 2; ++c) {
        ASSERT_EQ(sim->initCan(kDeviceTypeUsbCan2, 0, c, config), 1u);
        ASSERT_EQ(sim->startCan(kDeviceTypeUsbCan2, 0, c), 1u);
        g_channelStarted[c] = 1;
    }
    FrameFanout fanout;
    FrameLog log{g_logRowCount};
    std::atomic<std::int32_t> deviceIndex{0};
    SilentBeeper beeper;
    SteadyTickClock clock;
    const auto path =
        fs::temp_directory_path() / ("tarvelo-order-" + std::to_string(::getpid()) + ".blf");
    {
        BusWorker worker(log, deviceIndex, beeper, clock, &fanout);
        Recorder recorder(fanout, 10'000'000'000);
        std::string error;
        ASSERT_TRUE(recorder.start(path.string(), trace::TraceFormat::Blf, error)) << error;
        worker.start();
        ASSERT_TRUE(eventually([&] { return log.count() >= 20'000; })) << "frames read";
        worker.stop();
        recorder.stop();
        EXPECT_EQ(recorder.status().late, 0u);
    }
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    std::uint64_t backwards = 0;
    std::uint64_t perChannel[2] = {0, 0};
    trace::readTraceFile(path.string(), trace::TraceFormat::Blf, [&](const TraceFrame& f) {
        backwards += f.timeNs < last ? 1 : 0;
        last = std::max(last, f.timeNs);
        ++perChannel[f.channel & 1];
    });
    fs::remove(path);
    EXPECT_EQ(backwards, 0u);
    EXPECT_GT(perChannel[0], 1000u);
    EXPECT_GT(perChannel[1], 1000u);
    installCanDriver(nullptr);
    testing_support::resetSharedState();
}

TEST_F(RecorderTest, AFileThatCannotBeCreatedIsAOneLineError) {
    Recorder recorder(fanout);
    std::string error;
    EXPECT_FALSE(
        recorder.start((dir / "gone" / "x.log").string(), trace::TraceFormat::Candump, error));
    EXPECT_NE(error.find((std::filesystem::path("gone") / "x.log").string()), std::string::npos)
        << error;
    EXPECT_FALSE(recorder.status().recording);
    EXPECT_FALSE(fanout.hasSubscribers());
}

#ifndef _WIN32
// The disk "fills" at `bytes` for this process (a file size limit: writes beyond it
// fail as on a full disk, a write that crosses it is taken in part); undone at the end.
class DiskFullAt {
  public:
    explicit DiskFullAt(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~DiskFullAt() { setrlimit(RLIMIT_FSIZE, &m_old); }

  private:
    rlimit m_old{};
};

std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// A disk that fills during a recording, or before it starts: in every format the status
// and the final count say exactly what the file holds, the file ends with whole lines
// or containers (read back, every frame is the one published), and a BLF's header
// holds the counts of what is in it, or the error says it could not be written.
TEST_F(RecorderTest, AFullDiskLeavesAWholeFileAndTheCountOfWhatItHolds) {
    using trace::TraceFormat;
    struct Case {
        TraceFormat format;
        const char* name;
    };
    for (const rlim_t limit : {rlim_t{300'000}, rlim_t{0}}) {
        for (const Case c :
             {Case{TraceFormat::Candump, "run.log"}, Case{TraceFormat::Asc, "run.asc"},
              Case{TraceFormat::Trc, "run.trc"}, Case{TraceFormat::Csv, "run.csv"},
              Case{TraceFormat::Gvret, "run.csv"}, Case{TraceFormat::Blf, "run.blf"},
              Case{TraceFormat::Capture, "run.tvcap"}}) {
            SCOPED_TRACE(std::string(trace::formatName(c.format)) + " full at " +
                         std::to_string(limit));
            const std::string path = (dir / c.name).string();
            Recorder recorder(fanout);
            Recorder::Status s;
            {
                DiskFullAt full(limit);
                std::string error;
                ASSERT_TRUE(recorder.start(path, c.format, error)) << error;
                std::uint32_t published = 0;
                ASSERT_TRUE(eventually([&] {
                    publish(published, 2000);
                    published += 2000;
                    return !recorder.status().recording;
                }));
                recorder.stop();
                s = recorder.status();
            }
            EXPECT_FALSE(s.error.empty());
            EXPECT_EQ(s.bytes, fs::file_size(path));
            std::uint32_t next = 0;
            bool same = true;
            const auto read = trace::readTraceFile(path, c.format, [&](const TraceFrame& f) {
                const TraceFrame want = numbered(next++);
                same = same && f.id == want.id && f.channel == want.channel && f.data == want.data;
            });
            EXPECT_EQ(read.frames, s.frames) << s.error;
            EXPECT_TRUE(same);
            EXPECT_EQ(read.skipped.skipped, 0u) << read.skipped.note;
            if (limit == 0) {
                EXPECT_EQ(s.frames, 0u);
            } else {
                EXPECT_GT(s.frames, 1000u);
            }
            if (c.format == TraceFormat::Blf) {
                std::ifstream in(path, std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), {});
                if (limit == 0) {
                    EXPECT_NE(s.error.find("header could not be written"), std::string::npos)
                        << s.error;
                } else {
                    ASSERT_GE(bytes.size(), 144u);
                    EXPECT_EQ(le32(bytes, 16), bytes.size()) << "the header's file size";
                    EXPECT_EQ(le32(bytes, 32), s.frames) << "the header's object count";
                }
            }
            fs::remove(path);
        }
    }
}

#endif

}  // namespace
}  // namespace tarvelo
