// The main window's recording and saving commands: "录制" of every frame into a trace
// file, with its status pane; "保存数据" (the text report), "另存为跟踪文件" and "导出信号"
// of the rows the list shows. The window assembles it and forwards the commands.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QStatusBar;
class QWidget;

namespace tarvelo {

class CTarveloView;
class HelpCommands;
class Recorder;
class SaveFileChooser;
class SettingsFile;
class SignalDatabases;

class RecordingController {
    Q_DECLARE_TR_FUNCTIONS(tarvelo::RecordingController)

  public:
    struct Parts {
        QWidget* window = nullptr;  // the dialogs' owner
        SettingsFile* settings = nullptr;
        CTarveloView* view = nullptr;
        SignalDatabases* databases = nullptr;
        QAction* recordAction = nullptr;  // checked while recording
        QStatusBar* statusBar = nullptr;  // gets the record pane
        // The file chooser and the help commands as they are at each command (tests
        // put their own in place after the window is made).
        std::function<SaveFileChooser&()> chooser;
        std::function<HelpCommands&()> help;
    };
    explicit RecordingController(const Parts& parts);
    ~RecordingController();
    RecordingController(const RecordingController&) = delete;
    RecordingController& operator=(const RecordingController&) = delete;

    Recorder& recorder() { return *m_recorder; }
    // "录制": stops a recording, or asks for a file and starts one.
    void OnRecordTrace();
    // Records every frame to `file` (format by its suffix) from now on; false with a
    // one-line `error`.
    bool startRecording(const std::string& file, std::string& error);
    // The 100 ms tick: the record pane while recording; a recording that ended by
    // itself (a full disk) is said once.
    void updateRecordingStatus();
    void OnSaveData();
    void OnSaveTrace();
    void OnExportSignals();

  private:
    Parts m_parts;
    std::unique_ptr<Recorder> m_recorder;
    QLabel* m_recordPane = nullptr;
    bool m_recordingErrorShown = false;
};

}  // namespace tarvelo
