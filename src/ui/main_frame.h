// The main window: menus, toolbar, transmit panel, status bar and the view, and the
// program's one settings file. It assembles the panels and docks and forwards the
// commands to its controllers: device, recording, serving, trace windows, the docked
// views and the language.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/bus/beeper.h"
#include "core/bus/tick_clock.h"
#include "core/bus/view_state.h"
#include "core/device/device_settings.h"
#include "core/help/help_commands.h"
#include "core/settings/settings_file.h"
#include "core/signals/signal_databases.h"
#include "ui/device_controller.h"
#include "ui/language.h"
#include "ui/language_controller.h"
#include "ui/status_panes.h"
#include "ui/trace_windows_controller.h"
#include "ui/views_controller.h"

class QActionGroup;
class QDockWidget;
class QMimeData;
class QLabel;
class QToolBar;

namespace tarvelo {

class CTarveloView;
class CaptureController;
class Recorder;
class RecordingController;
class ServeController;
class SocketcandServer;
struct ServeOptions;
class CTransmitPanel;
class IdView;
class StatisticsView;
class SignalWindow;
class TraceWindow;
class TransmitListWindow;
class SaveFileChooser;

class CMainFrame : public QMainWindow {
    Q_OBJECT

  public:
    // The beeper and clock serve the bus worker and the elapsed time; without them
    // the window uses silence and the steady clock.
    explicit CMainFrame(Beeper* beeper = nullptr, const TickClock* clock = nullptr,
                        QWidget* parent = nullptr);
    ~CMainFrame() override;

    QAction* action(int commandId) const { return m_actions.value(commandId); }
    QToolBar* toolBar() const { return m_toolBar; }
    StatusPanes& statusPanes() { return *m_panes; }
    CTransmitPanel* transmitPanel() const { return m_panel; }
    TransmitListWindow* transmitList() const { return m_views->transmitList(); }
    QDockWidget* transmitListDock() const { return m_views->transmitListDock(); }
    IdView* idView() const { return m_views->idView(); }
    QDockWidget* idViewDock() const { return m_views->idViewDock(); }
    CTarveloView* view() const { return m_view; }
    SettingsFile& settings() { return m_settings; }

    // Whether the bus thread asks for real-time scheduling (realtimeWanted in
    // core/settings/command_line.h): `wanted` for this run (--realtime) when given, else
    // Tarvelo.ini. Set before the window first shows.
    void setRealtime(std::optional<bool> wanted) { m_device->setRealtime(wanted); }
    bool realtimeWanted() { return m_device->realtimeWanted(); }

    std::uint8_t deviceType() const { return m_device->deviceType(); }
    std::int32_t deviceOpen() const { return m_device->deviceOpen(); }
    std::int32_t& deviceOpenFlag() { return m_device->deviceOpenFlag(); }

    // "打开设备": the device settings dialog, modal.
    void OnOpenDevice() { m_device->OnOpenDevice(); }
    // "关闭设备": resets the channels and closes the device.
    void OnCloseDevice() { m_device->OnCloseDevice(); }
    // "保存数据": the list as a text report, in a file the user chooses.
    void OnSaveData();
    // "另存为跟踪文件": the rows the list shows, as a trace file.
    void OnSaveTrace();
    // "录制到文件": starts recording every frame to a trace file, or stops it.
    void OnRecordTrace();
    // "导出信号": the decoded signals of the rows the list shows, as CSV.
    void OnExportSignals();
    // "打开跟踪文件": a trace file in a window of its own.
    void OnOpenTrace() { m_traces->OnOpenTrace(); }
    // "实时捕获": this run's session in a trace window that follows it.
    TraceWindow* OnLiveCapture();
    CaptureController& liveCapture() { return *m_capture; }
    // Opens `path` in a trace window; nothing (after a message) when it cannot.
    TraceWindow* openTraceFile(const QString& path) { return m_traces->openTraceFile(path); }
    // What a drop on the window does: each local file in `data` in a trace window.
    void openDroppedFiles(const QMimeData& data) { m_traces->openDroppedFiles(data); }
    void updateRecordingStatus();
    // Returns the controllers' states it read (Unknown for a channel not running).
    std::array<ControllerState, 2> updateChannelLabels() { return m_device->updateChannelLabels(); }
    // Records every frame to `file` (format by its suffix, [RECORD] FILTER and the
    // splitting settings applied); false with a one-line `error`.
    bool startRecording(const std::string& file, std::string& error);
    // --serve: shares the channels with socketcand clients from now on; false with a
    // one-line `error` when it cannot listen.
    bool startServing(const ServeOptions& options, std::string& error);
    SocketcandServer* server() const;
    // The 100 ms tick: the number of connected clients while serving.
    void updateServeStatus();
    QLabel* servePane() const;
    // The 100 ms tick: one warning mark when frames were lost anywhere on their way,
    // with a tooltip that says where.
    void updateLossStatus();
    // Every stage where frames can be lost, with its count.
    std::vector<LossCount> lossStages() const;
    StatisticsView* statisticsView() const { return m_views->statisticsView(); }
    SignalWindow* signalWindow() const { return m_views->signalWindow(); }
    QDockWidget* signalDock() const { return m_views->signalDock(); }
    QDockWidget* statisticsDock() const { return m_views->statisticsDock(); }
    QLabel* lossPane() const { return m_lossPane; }
    // The 100 ms tick: a red mark while a started channel is bus-off.
    void updateBusOffStatus() { m_device->updateBusOffStatus(); }
    QLabel* busOffPane() const { return m_device->busOffPane(); }
    Recorder& recorder();
    void OnDeviceInfo() { m_device->OnDeviceInfo(); }
    void OnRelaySetting() { m_device->OnRelaySetting(); }
    void OnAppAbout();
    // The Language menu: switches the window's language now and remembers it.
    void OnLanguage(Language language) { m_language->OnLanguage(language); }
    // "信号数据库": each channel's DBC files, remembered at every change.
    void OnSignalDatabases();
    // Each channel's databases; what is added here without the dialog (--dbc) is for
    // this run only.
    SignalDatabases& signalDatabases() { return m_databases; }
    HelpCommands& helpCommands() { return *m_help; }

    // What happens when closing the window does not finish within kShutdownLimit
    // (the default ends the process); tests put their own in place.
    static constexpr std::chrono::milliseconds kShutdownLimit{2000};
    void setHungShutdownHandler(std::function<void()> handler) {
        m_onHungShutdown = std::move(handler);
    }

    // Tests put their own launcher and save dialog in place.
    void setShellLauncher(std::unique_ptr<ShellLauncher> launcher);
    void setSaveFileChooser(std::unique_ptr<SaveFileChooser> chooser);

    // The adapter-type commands: store the code at once and retitle the window.
    void OnDeviceType(std::uint8_t code) { m_device->OnDeviceType(code); }
    // Enables and checks every command, toolbar button and panel button by the
    // device state.
    void updateCommandStates() {
        if (m_device) {
            m_device->updateCommandStates();
        }
    }
    // The 1000 ms tick: elapsed time and the Scroll Lock indicator.
    void OnFrameTimer();

    // Swallows the toolbar buttons' tooltips (only the about button keeps one).
    bool eventFilter(QObject* watched, QEvent* event) override;

  protected:
    bool event(QEvent* event) override;
    // Closing the window closes an open device first.
    void closeEvent(QCloseEvent* event) override;
    // Trace files dropped on the window open in trace windows.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    // `text` and `prompt` are translated in `context` (this class when null) now and on
    // every language change.
    QAction* addCommand(int id, const char* text, const char* prompt = nullptr,
                        const char* context = nullptr);
    void createActions();
    void createMenus();
    void createToolBar();
    void createTransmitPanel();

    std::unique_ptr<Beeper> m_ownBeeper;
    std::unique_ptr<TickClock> m_ownClock;
    const TickClock* m_clock;

    SettingsFile m_settings;
    std::uint32_t m_startTick = 0;

    std::unique_ptr<ShellLauncher> m_launcher;
    std::unique_ptr<HelpCommands> m_help;
    std::unique_ptr<SaveFileChooser> m_saveChooser;

    QHash<int, QAction*> m_actions;
    QActionGroup* m_typeGroup = nullptr;
    QToolBar* m_toolBar = nullptr;
    QToolBar* m_panelBar = nullptr;
    CTransmitPanel* m_panel = nullptr;
    std::unique_ptr<StatusPanes> m_panes;
    CTarveloView* m_view = nullptr;
    QTimer m_frameTimer;
    std::function<void()> m_onHungShutdown;
    std::unique_ptr<RecordingController> m_recording;
    std::unique_ptr<ServeController> m_serve;
    std::unique_ptr<LanguageController> m_language;
    std::unique_ptr<ViewsController> m_views;
    std::unique_ptr<DeviceController> m_device;
    std::unique_ptr<TraceWindowsController> m_traces;
    std::unique_ptr<CaptureController> m_capture;
    SignalDatabases m_databases;
    QLabel* m_lossPane = nullptr;
};

}  // namespace tarvelo
