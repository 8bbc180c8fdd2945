// Start-up: the command line picks the backend before any window exists, so that a
// mistake ends the program with one line instead of a half-started window.
#include <QApplication>
#include <QStatusBar>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/alsa_beeper.h"
#include "app/realtime_kit.h"
#include "can/can_backend.h"
#include "can/driver_factory.h"
#include "can/qtcanbus/qt_can_bus_adapter.h"
#include "can/vci.h"
#include "core/bus/shared_state.h"
#include "core/device/device_settings.h"
#include "core/settings/command_line.h"
#include "core/settings/settings_location.h"
#include "core/transmit/frame_entry.h"
#include "dbc/dbc.h"
#include "ui/language.h"
#include "ui/main_frame.h"
#include "ui/message_box_sink.h"
#include "ui/status_line.h"
#include "ui/tarvelo_view.h"
#include "ui/termination_signals.h"

namespace {

bool envSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// On X11 and Wayland desktops Qt needs a display; without one it would abort with a
// platform-plugin error that tells the user nothing useful.
bool displayAvailable(const tarvelo::CommandLine& options) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    for (const std::string& arg : options.passThrough) {
        if (arg == "-platform" || arg.rfind("-platform=", 0) == 0) {
            return true;
        }
    }
    return envSet("QT_QPA_PLATFORM") || envSet("DISPLAY") || envSet("WAYLAND_DISPLAY");
#else
    (void)options;
    return true;
#endif
}

// The program's own path, as the user can type it again: what the hint names.
std::string programPath(const char* argv0) {
    std::error_code ec;
#ifdef __linux__
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        return self.string();
    }
#endif
    const std::filesystem::path given = std::filesystem::absolute(argv0, ec);
    return ec ? std::string(argv0) : given.string();
}

// A first look without any set-up: the simulated adapter opened as a USBCAN2 at
// 500 kbit/s (on an FD bus as FD channels, the data phase at 2 Mbit/s) through the
// same procedure as the settings dialog, both channels
// started, and a few frames sent from CAN1. The demo's settings live in memory: the
// user's Tarvelo.ini is read but never written.
void startDemo(tarvelo::CMainFrame& frame) {
    using namespace tarvelo;
    frame.settings().ReadString("DEVICE TYPE", "DEFAULT", "");
    frame.settings().keepInMemory();
    if (frame.deviceType() != kDeviceTypeUsbCan2) {
        frame.OnDeviceType(kDeviceTypeUsbCan2);
    }
    DeviceEntries entries;
    entries.deviceIndex = 0;
    const bool fd = canBackend().capabilities().fd;
    for (ChannelEntries& c : entries.channels) {
        c.baudIndex = 2;
        c.startId = "00000000";
        c.endId = "FFFFFFFF";
        c.modeIndex = 0;
        c.fd = fd;
        c.dataBaudText = bitRateTextOf(kFirstStartDataBitRate);
    }
    MessageBoxSink messages(&frame);
    if (!openDeviceFromEntries(entries,
                               {frame.settings(), frame.deviceType(), frame.view()->m_deviceIndex,
                                frame.deviceOpenFlag(), messages})) {
        return;
    }
    frame.view()->OnStartCan1();
    frame.view()->OnStartCan2();
    SendFromPanel(0, {0, 0, "00000123", "11 22 33 44 55 66 77 88", "5", "100"}, messages);
    frame.updateCommandStates();
}

// What an unattended start's procedures said, for one line on standard error.
class CollectingSink final : public tarvelo::MessageSink {
  public:
    void show(std::string_view text) override { said(text); }
    void explain(std::string_view text) override { m_reason = std::string(text); }
    std::string line() const { return m_reason.empty() ? m_text : m_text + ": " + m_reason; }

  private:
    void said(std::string_view text) {
        if (m_text.empty()) {
            m_text = std::string(text);
        }
    }
    std::string m_text;
    std::string m_reason;
};

// --open: the device opened as "打开设备" and OK would open it, with the stored settings
// (a first start's where there are none), and its channels started. False with a
// one-line reason.
bool openAndStart(tarvelo::CMainFrame& frame, std::string& error) {
    using namespace tarvelo;
    const DeviceEntries entries =
        deviceEntriesOf(loadDeviceSettings(frame.settings(), canBackend().capabilities()));
    CollectingSink messages;
    if (!openDeviceFromEntries(entries,
                               {frame.settings(), frame.deviceType(), frame.view()->m_deviceIndex,
                                frame.deviceOpenFlag(), messages})) {
        error = "--open: " + messages.line();
        return false;
    }
    frame.view()->OnStartCan1();
    if (frame.deviceType() == kDeviceTypeUsbCan2) {
        frame.view()->OnStartCan2();
    }
    frame.updateCommandStates();
    const std::string said = messages.line();
    if (!said.empty()) {
        error = "--open: " + said;
        return false;
    }
    return true;
}

// A start that cannot do what the command line asked: one line, and the program ends
// with status 1 once the event loop runs (closing the window, which completes any
// recording).
void failStart(tarvelo::CMainFrame& frame, const std::string& line) {
    std::fprintf(stderr, "tarvelo: %s\n", line.c_str());
    frame.close();
    QApplication::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // A file size limit (ulimit -f) is then a write error that a recording reports
    // and finishes its file on, not the end of the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    const std::vector<std::string> args(argv + 1, argv + argc);
    const tarvelo::CommandLineResult parsed = tarvelo::parseCommandLine(args);
    if (!parsed.ok) {
        std::fprintf(stderr, "tarvelo: %s\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(tarvelo::commandLineHelp().c_str(), stdout);
        return 0;
    }
    tarvelo::CommandLine options = parsed.options;
    tarvelo::chooseSettingsFileForThisRun();
    {
        tarvelo::SettingsFile settings;
        const std::string stored = tarvelo::resolveDriverChoice(options, settings);
        if (!stored.empty()) {
            std::fprintf(stderr, "tarvelo: %s\n", stored.c_str());
            return 2;
        }
    }
    tarvelo::registerQtCanBusBackend();
    std::string error;
    auto backend = tarvelo::createBackend(options.driver, options.sim, error);
    if (!backend) {
        std::fprintf(stderr, "tarvelo: %s\n", error.c_str());
        return 2;
    }
    // A database that cannot be read is a bad option like any other: said once, before
    // the window shows. Each is read here, once, and added to the window below.
    struct GivenDatabase {
        std::string path;
        std::vector<int> channels;
        tarvelo::dbc::LoadResult loaded;
    };
    std::vector<GivenDatabase> databases;
    for (const std::string& option : options.dbc) {
        GivenDatabase d;
        tarvelo::parseDbcOption(option, d.path, d.channels);
        d.loaded = tarvelo::dbc::load(d.path);
        if (d.loaded.unreadable()) {
            std::fprintf(stderr, "tarvelo: --dbc=%s: cannot read %s: %s\n", option.c_str(),
                         d.path.c_str(), d.loaded.errors.front().message.c_str());
            return 2;
        }
        databases.push_back(std::move(d));
    }
    if (!displayAvailable(options)) {
        std::fprintf(stderr,
                     "tarvelo: no display found; run it as 'xvfb-run -a %s' or with "
                     "QT_QPA_PLATFORM=offscreen\n",
                     programPath(argv[0]).c_str());
        return 1;
    }
    tarvelo::installCanBackend(std::move(backend));
    tarvelo::setRealtimeKit(tarvelo::realtimeKitOverDBus());

    QApplication app(argc, argv);
    QApplication::setApplicationName("Tarvelo");
    {
        tarvelo::SettingsFile settings;
        tarvelo::applyLanguage(tarvelo::chooseLanguage(tarvelo::parseLanguage(options.language),
                                                       settings, QLocale::system()));
    }
    tarvelo::AlsaBeeper beeper;
    tarvelo::SteadyTickClock clock;
    int rc = 0;
    {
        tarvelo::CMainFrame frame(&beeper, &clock);
        frame.setRealtime(options.realtime);
        tarvelo::TerminationSignals termination;
        QObject::connect(&termination, &tarvelo::TerminationSignals::received, &frame,
                         &QWidget::close);
        if (options.serve) {
            std::string serveError;
            if (!frame.startServing(options.serveOptions, serveError)) {
                std::fprintf(stderr, "tarvelo: %s\n", serveError.c_str());
                return 2;
            }
        }
        frame.show();
        for (const GivenDatabase& d : databases) {
            for (int channel : d.channels) {
                const std::string said = frame.signalDatabases().add(channel, d.path, d.loaded);
                const QString text = QString::fromStdString(said);
                tarvelo::showStatus(
                    frame.statusBar(), [text] { return text; }, 15000);
            }
        }
        // What is left after the toolkit took its own arguments: trace files to open,
        // from the running event loop, so that a file that cannot be opened is said in a
        // box while the signal handlers and --screenshot's timer work as always.
        const QStringList files = QApplication::arguments().mid(1);
        QTimer::singleShot(0, &frame, [&frame, files, &options] {
            for (const QString& file : files) {
                if (!file.startsWith(QLatin1Char('-'))) {
                    frame.openTraceFile(file);
                }
            }
            if (options.captureWindow) {
                frame.OnLiveCapture();
            }
        });
        if (options.demo || options.open) {
            QTimer::singleShot(0, &frame, [&frame, &options] {
                std::string error;
                if (options.demo) {
                    startDemo(frame);
                } else if (!openAndStart(frame, error)) {
                    failStart(frame, error);
                    return;
                }
                if (!options.record.empty() && !frame.startRecording(options.record, error)) {
                    failStart(frame, "--record=" + options.record + ": " + error);
                }
            });
        }
        if (!options.screenshot.empty()) {
            const QString file = QString::fromStdString(options.screenshot);
            QTimer::singleShot(3000, &frame, [&frame, file] {
                if (!frame.grab().save(file, "PNG")) {
                    std::fprintf(stderr, "tarvelo: cannot write %s\n", qPrintable(file));
                }
                QApplication::quit();
            });
        }
        rc = QApplication::exec();
    }
    tarvelo::installCanBackend(nullptr);
    return rc;
}
