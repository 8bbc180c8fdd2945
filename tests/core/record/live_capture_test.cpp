#include "core/record/live_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#endif

#include <filesystem>
#include <fstream>

#include "core/bus/worker_fixture.h"
#include "trace/trace_file.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using testing_support::dataFrame;
using testing_support::eventually;
using trace::TraceFrame;

fs::path scratchFolder(const char* name) {
    const fs::path dir =
        fs::temp_directory_path() / ("tarvelo-capture-" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void fill(const fs::path& path, std::size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// The sessions together stay within the size: the oldest go first; a session another
// copy of the program is writing (it holds the file's lock), the one being written
// here and files that are no sessions stay.
TEST(LiveCaptureSessions, TheOldestGoFirstNeverOneBeingWritten) {
    const fs::path dir = scratchFolder("bound");
    const fs::path a = dir / "session-20261201T080000Z-11.tvcap";
    const fs::path b = dir / "session-20261202T080000Z-12.tvcap";
    const fs::path c = dir / "session-20261203T080000Z-13.tvcap";
    const fs::path d = dir / "session-20261204T080000Z-14.tvcap";
    const fs::path other = dir / "notes.tvcap";
    fill(a, 4000);
    fill(b, 3000);
    fill(c, 2000);
    fill(d, 1000);
    fill(other, 50'000);
    EXPECT_EQ(LiveCapture::sessions(dir.string()),
              (std::vector<std::string>{a.string(), b.string(), c.string(), d.string()}));
#ifndef _WIN32
    // Another copy of the program writes b.
    const int held = ::open(b.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // d is this program's session: 1,000 bytes now, 1,500 reserved as it grows. The
    // others' 9,000 and those 1,500 do not fit in 6,000: a goes, b is being written,
    // c goes.
    EXPECT_EQ(LiveCapture::removeOldSessions(dir.string(), 6000, d.string(), 1500), 2u);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_FALSE(fs::exists(c));
    ::close(held);
    EXPECT_EQ(LiveCapture::removeOldSessions(dir.string(), 1000, d.string(), 1000), 1u);
    EXPECT_FALSE(fs::exists(b));
#else
    // There a session being written is open, which the system does not let go; none
    // is open here: a and b go.
    EXPECT_EQ(LiveCapture::removeOldSessions(dir.string(), 6000, d.string(), 1500), 2u);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(c));
#endif
    EXPECT_TRUE(fs::exists(d));
    EXPECT_TRUE(fs::exists(other));
    fs::remove_all(dir.parent_path());
}

class LiveCaptureTest : public testing_support::WorkerFixture {
  protected:
    void SetUp() override {
        WorkerFixture::SetUp();
        worker = std::make_unique<BusWorker>(log, deviceIndex, beeper, clock, &fanout);
        options.folder = scratchFolder("session").string();
    }
    void TearDown() override {
        WorkerFixture::TearDown();
        fs::remove_all(fs::path(options.folder).parent_path());
    }
    static std::vector<TraceFrame> readBack(const std::string& path) {
        std::vector<TraceFrame> frames;
        trace::readTraceFile(path, trace::TraceFormat::Capture,
                             [&](const TraceFrame& f) { frames.push_back(f); });
        return frames;
    }

    FrameFanout fanout;
    LiveCapture::Options options;
};

// The session holds what the list would and what it cannot: received and sent frames
// (CAN2's send crosses the simulated bus to CAN1), a refused send marked as one, and the
// adapter's errors as error frames, in time order.
TEST_F(LiveCaptureTest, TheSessionHoldsFramesRefusedSendsAndErrors) {
    LiveCapture capture(fanout, options);
    std::string error;
    ASSERT_TRUE(capture.start(error)) << error;
    EXPECT_EQ(fs::path(capture.sessionPath()).extension(), ".tvcap");
    EXPECT_EQ(LiveCapture::sessions(options.folder),
              std::vector<std::string>{capture.sessionPath()});
    worker->pollChannel(0);  // the adapter's counts start here
    sim->inject(0, std::vector<CanFrameRecord>{dataFrame(0x101, 8), dataFrame(0x102, 2)});
    arm(1, dataFrame(0x201, 1), 0, 1);
    worker->runOnce();
    sim->failNext(SimCall::Transmit, 1);
    arm(1, dataFrame(0x202, 1), 0, 1);
    worker->runOnce();
    sim->injectBusErrors(0, BusErrorKind::Stuff, 1);
    ASSERT_TRUE(eventually([&] {
        worker->pollChannel(0);
        return capture.status().frames >= 6;
    }));
    capture.stop();
    EXPECT_FALSE(capture.running());
    EXPECT_EQ(capture.status().error, "");
    const std::vector<TraceFrame> frames = readBack(capture.sessionPath());
    ASSERT_EQ(frames.size(), 6u);
    int refused = 0;
    int errors = 0;
    int sent = 0;
    int received = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(frames[i].timeNs, frames[i - 1].timeNs) << i;
        }
        refused += frames[i].has(trace::kSendFailed) && frames[i].id == 0x202;
        errors += frames[i].has(trace::kError);
        sent += frames[i].has(trace::kTx) && !frames[i].has(trace::kSendFailed);
        received += !frames[i].has(trace::kTx) && !frames[i].has(trace::kError);
    }
    EXPECT_EQ(received, 3);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(sent, 1);
}

// A session that alone reaches the size ends there and says so; the bus goes on, and
// the file holds every frame it counts. An empty session leaves no file; off in the
// settings, nothing starts.
TEST_F(LiveCaptureTest, ASessionAtItsSizeEndsAndSaysSo) {
    options.limitBytes = 20'000;
    LiveCapture capture(fanout, options);
    std::string error;
    ASSERT_TRUE(capture.start(error)) << error;
    std::uint32_t id = 0;
    ASSERT_TRUE(eventually([&] {
        std::vector<CanFrameRecord> batch;
        for (int i = 0; i < 100; ++i) {
            batch.push_back(dataFrame(++id & 0x7FF, 8));
        }
        sim->inject(0, batch);
        worker->pollChannel(0);
        return !capture.running();
    }));
    EXPECT_EQ(capture.status().error, "the file reached its size limit of 20000 bytes");
    sim->inject(0, std::vector<CanFrameRecord>{dataFrame(0x7, 1)});
    EXPECT_EQ(worker->pollChannel(0), 1u) << "the bus goes on";
    capture.stop();
    EXPECT_EQ(readBack(capture.sessionPath()).size(), capture.status().frames);
    EXPECT_GE(fs::file_size(capture.sessionPath()), 20'000u);

    // A session that took no frame leaves no file.
    LiveCapture quiet(fanout, options);
    ASSERT_TRUE(quiet.start(error)) << error;
    ASSERT_TRUE(fs::exists(quiet.sessionPath()));
    quiet.stop();
    EXPECT_FALSE(fs::exists(quiet.sessionPath()));

    options.on = false;
    LiveCapture off(fanout, options);
    EXPECT_FALSE(off.start(error));
    EXPECT_EQ(error, "the live capture is off ([CAPTURE] ON=0)");
}

}  // namespace
}  // namespace tarvelo
