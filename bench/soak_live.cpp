// The whole program under a full load for a long time: the simulated adapter filling
// both buses (--sim-rate=max), both channels started, the per-identifier view and the
// statistics shown, every frame recorded to a BLF file. At the end it prints every
// loss counter the status bar's warning mark reads, and what arrived.
//
//   soak_live [SECONDS]     (default 600; QT_QPA_PLATFORM=offscreen works)
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>

#include "can/sim/sim_adapter.h"
#include "core/bus/shared_state.h"
#include "core/device/device_settings.h"
#include "core/record/recorder.h"
#include "core/text/message_sink.h"
#include "ui/command_ids.h"
#include "ui/desktop_launcher.h"
#include "ui/id_view.h"
#include "ui/main_frame.h"
#include "ui/tarvelo_view.h"

namespace tarvelo {
namespace {

class RecordTo final : public SaveFileChooser {
  public:
    explicit RecordTo(QString path) : m_path(std::move(path)) {}
    std::optional<QString> chooseReportFile(QWidget*) override { return std::nullopt; }
    std::optional<QString> chooseTraceFile(QWidget*, const QString&) override { return m_path; }

  private:
    QString m_path;
};

class Silent final : public MessageSink {
  public:
    void show(std::string_view text) override {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    }
};

}  // namespace
}  // namespace tarvelo

int main(int argc, char** argv) {
    using namespace tarvelo;
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    auto sim =
        std::make_shared<SimAdapter>(SimOptions{std::numeric_limits<double>::infinity(), 100'000});
    installCanDriver(sim);
    int rc = 0;
    {
        CMainFrame frame;
        frame.settings().keepInMemory();
        frame.setSaveFileChooser(std::make_unique<RecordTo>(dir.filePath("soak.blf")));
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
            return 1;
        }
        if (!frame.action(kCmdIdView)->isChecked()) {
            frame.action(kCmdIdView)->trigger();
        }
        if (!frame.action(kCmdStatistics)->isChecked()) {
            frame.action(kCmdStatistics)->trigger();
        }
        frame.OnRecordTrace();  // before the first frame, so that it records them all
        frame.view()->OnStartCan1();
        frame.view()->OnStartCan2();
        frame.updateCommandStates();
        QTimer::singleShot(seconds * 1000, &frame, [&] {
            // The channels stop first, so that every frame received is also recorded
            // by the time the recording stops.
            frame.view()->OnResetCan1();
            frame.view()->OnResetCan2();
            QEventLoop settle;
            QTimer::singleShot(500, &settle, &QEventLoop::quit);
            settle.exec();
            frame.OnRecordTrace();  // stops, writing out what is queued
            const Recorder::Status recording = frame.recorder().status();
            std::printf("seconds %d\n", seconds);
            for (std::uint32_t c = 0; c < 2; ++c) {
                std::printf("CAN%u received %d\n", c + 1, g_framesReceived[c].load());
            }
            std::printf("recorded %llu frames, %llu bytes\n",
                        static_cast<unsigned long long>(recording.frames),
                        static_cast<unsigned long long>(recording.bytes));
            const auto received = static_cast<std::uint64_t>(g_framesReceived[0].load()) +
                                  static_cast<std::uint64_t>(g_framesReceived[1].load());
            std::printf("recorded %s every frame received\n",
                        recording.frames == received ? "exactly" : "NOT");
            for (const LossCount& stage : frame.lossStages()) {
                std::printf("lost %llu  %s\n", static_cast<unsigned long long>(stage.frames),
                            stage.where.c_str());
            }
            QApplication::quit();
        });
        rc = QApplication::exec();
    }
    installCanDriver(nullptr);
    return rc;
}
