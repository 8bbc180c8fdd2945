// The launcher and the save dialog that the program uses; tests replace both.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <functional>
#include <optional>

#include "core/help/help_commands.h"

class QWidget;

namespace tarvelo {

// The installed data folder, found from the program's own folder (`bin/` beside
// `share/tarvelo/`), so that an installed or unpacked tree finds its documents and
// translations wherever it lies.
QString installedDataFolder();

// Starts programs detached and opens documents with the desktop's program for them,
// and says in the window what it did: what it started or opened and where the file is
// (`done`, the status bar), or what it could not find or start and where it looked
// (`failed`, a message).
class DesktopLauncher final : public ShellLauncher {
    Q_DECLARE_TR_FUNCTIONS(tarvelo::DesktopLauncher)

  public:
    using Say = std::function<void(const QString&)>;
    DesktopLauncher(Say done = {}, Say failed = {})
        : m_done(std::move(done)), m_failed(std::move(failed)) {}

    void launch(const LaunchRequest& request) override;
    void cannotLaunch(const std::string& why) override;

    // Where a relative name is looked for: the current folder, then Tarvelo's own, then
    // the installed data folder.
    static QString resolve(const QString& name);

  private:
    Say m_done;
    Say m_failed;
};

// The save dialog of the report.
class SaveFileChooser {
    Q_DECLARE_TR_FUNCTIONS(tarvelo::SaveFileChooser)

  public:
    virtual ~SaveFileChooser() = default;
    // The chosen path, or nothing when the dialog was cancelled.
    virtual std::optional<QString> chooseReportFile(QWidget* owner) = 0;
    // A trace file to write (record to, save the list as, export rows to); its suffix
    // picks the format. `title` says which; empty: "录制到文件".
    virtual std::optional<QString> chooseTraceFile(QWidget* owner, const QString& title = {});
    // A trace file to open in a window.
    virtual std::optional<QString> chooseTraceToOpen(QWidget* owner);
    // A transmit list file to open (`saving` false) or to save.
    virtual std::optional<QString> chooseTransmitListFile(QWidget* owner, bool saving);
    // A DBC database to load.
    virtual std::optional<QString> chooseDbcFile(QWidget* owner);
    // A CSV file to write decoded signals to.
    virtual std::optional<QString> chooseSignalCsvFile(QWidget* owner);
};

// "通信窗口数据保存", proposing "CANMessage" with the extension "txt", asking before
// an existing file is replaced.
class ReportSaveDialog final : public SaveFileChooser {
    Q_DECLARE_TR_FUNCTIONS(tarvelo::ReportSaveDialog)

  public:
    std::optional<QString> chooseReportFile(QWidget* owner) override;
};

// The record command's file dialog: the trace formats by suffix.
inline constexpr const char* kTraceFileFilters =
    QT_TRANSLATE_NOOP("tarvelo::SaveFileChooser",
                      "candump 日志 (*.log);;Vector ASC (*.asc);;Vector BLF (*.blf);;PEAK TRC "
                      "(*.trc);;CSV (*.csv);;Tarvelo 实时捕获 (*.tvcap)");

}  // namespace tarvelo
