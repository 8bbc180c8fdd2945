// The live capture under a full load for a long time: the simulated adapter filling
// both buses (--sim-rate=max), both channels started, the capture's window open,
// filtered and following. At the end it prints every loss counter the status bar's
// warning mark reads, the window's tick times, the process's CPU share and memory,
// and what the session holds.
//
//   soak_capture [SECONDS]     (default 600; QT_QPA_PLATFORM=offscreen works)
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "can/sim/sim_adapter.h"
#include "core/bus/shared_state.h"
#include "core/device/device_settings.h"
#include "core/record/live_capture.h"
#include "core/text/message_sink.h"
#include "ui/capture_controller.h"
#include "ui/main_frame.h"
#include "ui/tarvelo_view.h"
#include "ui/trace_list_model.h"
#include "ui/trace_window.h"

namespace {

// Each message is printed to stderr, one per line, and nothing else is done with it; it is the
// sink that openDeviceFromEntries reports to.
class Silent final : public tarvelo::MessageSink {
  public:
    void show(std::string_view text) override {
        // The precision in %.*s limits output to text.size() bytes, since a string_view need not
        // end in a null byte.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    }
};

// User plus system CPU time of the whole process in seconds: 2 s 600,000 µs user and 1 s 500,000
// µs system give 3 + 1.1 = 4.1.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The text after "VmRSS:" is parsed by atol, which skips the spaces and stops at " kB", so "VmRSS:
// 123456 kB" gives 123456; if the file can't be read or has no such line, the result is 0.
long rssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarvelo;
    QTemporaryDir dir;
    // The cache directory is set before QApplication is built and points into the temporary
    // directory, which is removed when dir goes out of scope.
    qputenv("XDG_CACHE_HOME", dir.filePath("cache").toUtf8());
    QApplication app(argc, argv);
    // A missing count falls back to 600, and a non-numeric or non-positive argument becomes 1,
    // since atoi gives 0 for text it can't parse.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    // Files written with relative paths land in the temporary directory.
    QDir::setCurrent(dir.path());
    auto sim =
        std::make_shared<SimAdapter>(SimOptions{std::numeric_limits<double>::infinity(), 100'000});
    installCanDriver(sim);
    int rc = 0;
    {
        CMainFrame frame;
        frame.settings().keepInMemory();
        frame.show();
        if (frame.deviceType() != kDeviceTypeUsbCan2) {
            frame.OnDeviceType(kDeviceTypeUsbCan2);
        }
        DeviceEntries entries;
        entries.deviceIndex = 0;
        for (ChannelEntries& c : entries.channels) {
            c.baudIndex = 2;  // 500 kbit/s
            c.startId = "00000000";
            c.endId = "FFFFFFFF";
            c.modeIndex = 0;
        }
        Silent messages;
        if (!openDeviceFromEntries(
                entries, {frame.settings(), frame.deviceType(), frame.view()->m_deviceIndex,
                          frame.deviceOpenFlag(), messages})) {
            // A failed open ends the run with status 1; why it failed has already reached stderr
            // through Silent.
            return 1;
        }
        TraceWindow* window = frame.OnLiveCapture();
        if (!window) {
            return 1;
        }
        std::vector<std::int64_t> ticks;
        // How far behind the bus the window's newest row is after each tick: the frame's
        // time (the adapter's stamp on the wall clock) to now.
        std::vector<std::int64_t> behind;
        std::vector<trace::TraceFrame> last;
        window->setTickObserver([&](std::int64_t ns) {
            ticks.push_back(ns);
            const std::uint64_t n = window->index().frameCount();
            // From the third second on: the first rows wait for the session to begin.
            if (ticks.size() > 20 && n > 0 && window->index().read(n - 1, 1, last) &&
                !last.empty()) {
                const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
                // The frame's time and now are both nanoseconds since the system clock's epoch, so
                // their difference is the row's age in wall time.
                behind.push_back(now - last[0].timeNs);
            }
        });
        window->filterEdit()->setText(QStringLiteral("can1 100-1FF 18FEF100:1FFFFF00"));
        // The filter is applied before the channels start, so it is in force for every frame of
        // the run.
        window->applyFilter();
        // The CPU, memory and wall-clock baselines are taken before the channels start, so what
        // follows measures only the loaded run.
        const double cpuStart = cpuSeconds();
        const long rssStart = rssKiB();
        const auto wallStart = std::chrono::steady_clock::now();
        frame.view()->OnStartCan1();
        frame.view()->OnStartCan2();
        frame.updateCommandStates();
        QTimer::singleShot(seconds * 1000, &frame, [&] {
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            const double cpu = cpuSeconds() - cpuStart;
            // The channels stop first, then a nested 500 ms event loop lets queued frames reach
            // the window before its counts are read.
            frame.view()->OnResetCan1();
            frame.view()->OnResetCan2();
            QEventLoop settle;
            QTimer::singleShot(500, &settle, &QEventLoop::quit);
            settle.exec();
            const std::uint64_t indexed = window->index().frameCount();
            const std::size_t indexBytes = window->index().memoryBytes();
            const long rss = rssKiB();
            // The capture stops before its status is read, so the totals are final.
            frame.liveCapture().capture().stop();
            const Recorder::Status s = frame.liveCapture().capture().status();
            const auto received = static_cast<std::uint64_t>(g_framesReceived[0].load()) +
                                  static_cast<std::uint64_t>(g_framesReceived[1].load());
            std::printf("seconds %d\n", seconds);
            std::printf("received %llu frames\n", static_cast<unsigned long long>(received));
            // The captured total is compared with the sum of both channels' received counters; any
            // difference prints NOT.
            std::printf("captured %llu frames, %llu bytes (%s every frame received)\n",
                        static_cast<unsigned long long>(s.frames),
                        static_cast<unsigned long long>(s.bytes),
                        s.frames == received ? "exactly" : "NOT");
            std::printf("captured late (out of time order) %llu\n",
                        static_cast<unsigned long long>(s.late));
            for (const LossCount& stage : frame.lossStages()) {
                std::printf("lost %llu  %s\n", static_cast<unsigned long long>(stage.frames),
                            stage.where.c_str());
            }
            std::sort(ticks.begin(), ticks.end());
            // Percentile by index floor(q × (n − 1)) into the sorted tick times, converted from ns
            // to ms; with 1,000 ticks, q = 0.99 picks index 989 and q = 1.0 the maximum.
            const auto at = [&](double q) {
                return ticks.empty() ? 0.0
                                     : static_cast<double>(ticks[static_cast<std::size_t>(
                                           q * static_cast<double>(ticks.size() - 1))]) /
                                           1e6;
            };
            std::printf("window ticks %zu: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", ticks.size(),
                        at(0.5), at(0.99), at(1.0));
            std::sort(behind.begin(), behind.end());
            const auto lag = [&](double q) {
                return behind.empty() ? 0.0
                                      : static_cast<double>(behind[static_cast<std::size_t>(
                                            q * static_cast<double>(behind.size() - 1))]) /
                                            1e6;
            };
            std::printf(
                "newest row behind the bus after a tick: p50 %.1f ms, p99 %.1f ms, max "
                "%.1f ms\n",
                lag(0.5), lag(0.99), lag(1.0));
            std::printf("rows shown %d of %llu indexed\n", window->model()->rowCount(),
                        static_cast<unsigned long long>(indexed));
            // CPU over wall time: 120 s of CPU in a 600 s run prints 20.0 %.
            std::printf("process CPU %.1f %% of one core\n", 100.0 * cpu / wall);
            // At least 1, so the per-frame figures never divide by zero when nothing was indexed.
            const double frames = static_cast<double>(std::max<std::uint64_t>(indexed, 1));
            std::printf(
                "index %.2f bytes a frame; process RSS %ld KiB, grown by %ld KiB since "
                "the channels started (%.2f bytes a frame)\n",
                static_cast<double>(indexBytes) / frames, rss, rss - rssStart,
                1024.0 * static_cast<double>(rss - rssStart) / frames);
            QApplication::quit();
        });
        rc = QApplication::exec();
    }
    // Runs only after the frame has been destroyed at the end of the scope above.
    installCanDriver(nullptr);
    return rc;
}
