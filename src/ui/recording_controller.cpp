#include "ui/recording_controller.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QStatusBar>
#include <QWidget>
#include <algorithm>
#include <ctime>
#include <fstream>
#include <optional>
#include <variant>

#include "core/bus/log_trace.h"
#include "core/help/help_commands.h"
#include "core/record/log_report.h"
#include "core/record/recorder.h"
#include "core/settings/settings_file.h"
#include "core/settings/settings_location.h"
#include "core/signals/signal_databases.h"
#include "trace/frame_filter.h"
#include "ui/desktop_launcher.h"
#include "ui/frame_list_model.h"
#include "ui/message_box_sink.h"
#include "ui/status_line.h"
#include "ui/tarvelo_view.h"
#include "ui/ui_text.h"

namespace tarvelo {

RecordingController::RecordingController(const Parts& parts)
    : m_parts(parts), m_recorder(std::make_unique<Recorder>(parts.view->fanout())) {
    m_recordPane = new QLabel(parts.window);
    m_recordPane->setObjectName(QStringLiteral("recordPane"));
    m_recordPane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_recordPane->hide();
    parts.statusBar->addPermanentWidget(m_recordPane);
}

RecordingController::~RecordingController() = default;

void RecordingController::OnSaveData() {
    // The rows and columns as the list shows them now, and the time now: the report
    // is of this moment, however long the dialog stays open.
    ReportInput input;
    input.rows = m_parts.view->model()->rowCount();
    input.columns = m_parts.view->model()->columnCount();
    readReportBitRates(*m_parts.settings, input);
    const std::time_t now = std::time(nullptr);
#ifdef _WIN32
    localtime_s(&input.time, &now);
#else
    localtime_r(&now, &input.time);
#endif
    const std::optional<QString> path = m_parts.chooser().chooseReportFile(m_parts.window);
    if (!path) {
        return;
    }
    // The current folder stays where it was (the settings file lives there); only
    // "打开记录" follows the report to its folder.
    if (const auto error = saveReport(path->toStdString(), input, m_parts.view->rows())) {
        MessageBoxSink(m_parts.window, QMessageBox::Critical).show(*error);
        return;
    }
    m_parts.help().setReportFolder(QFileInfo(*path).absolutePath().toStdString());
}

void RecordingController::OnSaveTrace() {
    // The rows the list shows now, whatever arrives while the dialog is open.
    const std::int32_t rows = m_parts.view->model()->rowCount();
    const std::optional<QString> path =
        m_parts.chooser().chooseTraceFile(m_parts.window, tr("把列表中的帧另存为跟踪文件"));
    if (!path) {
        return;
    }
    const std::string file = path->toStdString();
    const auto format = trace::formatFromPath(file);
    const std::optional<std::string> error =
        format ? saveLogAsTrace(m_parts.view->rows(), rows, file, *format)
               : std::optional<std::string>("the name must end in .log, .asc, .blf, .trc or .csv");
    if (error) {
        MessageBoxSink(m_parts.window, QMessageBox::Critical)
            .showText(tr("无法保存：%1").arg(utf8(*error)));
    }
}

void RecordingController::OnExportSignals() {
    if (m_parts.databases->empty()) {
        MessageBoxSink(m_parts.window).showText(tr("没有加载信号数据库（查看 > 信号数据库）"));
        return;
    }
    // The rows the list shows now, whatever arrives while the dialog is open.
    const std::int32_t rows = m_parts.view->model()->rowCount();
    const std::optional<QString> path = m_parts.chooser().chooseSignalCsvFile(m_parts.window);
    if (!path) {
        return;
    }
    std::string text;
    const std::size_t written =
        signalsCsv(*m_parts.databases, logAsTraceFrames(m_parts.view->rows(), rows), text);
    std::ofstream out(path->toStdString(), std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
        MessageBoxSink(m_parts.window, QMessageBox::Critical)
            .showText(tr("无法保存：%1").arg(*path));
        return;
    }
    showStatus(
        m_parts.statusBar,
        [written, path = *path] { return tr("已导出%1帧的信号到 %2").arg(written).arg(path); },
        10000);
}

// Long recordings may be split into numbered files: Tarvelo.ini [RECORD] SPLITMB and
// SPLITMINUTES (0 or absent: one file).
namespace {

RecordingSplit recordingSplit(SettingsFile& settings) {
    settings.SetFileName(settingsFileName());
    RecordingSplit split;
    split.bytes =
        static_cast<std::uint64_t>(std::max(0, settings.ReadInt("RECORD", "SPLITMB", 0))) *
        1'000'000;
    split.seconds =
        static_cast<std::uint32_t>(std::max(0, settings.ReadInt("RECORD", "SPLITMINUTES", 0))) * 60;
    return split;
}

}  // namespace

void RecordingController::OnRecordTrace() {
    if (m_recorder->status().recording) {
        m_recorder->stop();
        updateRecordingStatus();
        return;
    }
    m_parts.recordAction->setChecked(false);
    const std::optional<QString> path = m_parts.chooser().chooseTraceFile(m_parts.window);
    if (!path) {
        return;
    }
    std::string error;
    if (startRecording(path->toStdString(), error)) {
        return;
    }
    MessageBoxSink(m_parts.window, QMessageBox::Critical)
        .showText(tr("无法录制：%1").arg(utf8(error)));
}

bool RecordingController::startRecording(const std::string& file, std::string& error) {
    const auto format = trace::formatFromPath(file);
    // Tarvelo.ini [RECORD] FILTER: only the frames this expression passes are recorded.
    const std::string expression = m_parts.settings->ReadString("RECORD", "FILTER", "");
    const auto filter = trace::FrameFilter::parse(expression);
    if (!format) {
        error = "the name must end in .log, .asc, .blf, .trc or .csv";
    } else if (const auto* message = std::get_if<std::string>(&filter)) {
        error = "[RECORD] FILTER=" + expression + ": " + *message;
    } else if (m_recorder->start(file, *format, error, recordingSplit(*m_parts.settings),
                                 std::get<trace::FrameFilter>(filter))) {
        updateRecordingStatus();
        return true;
    }
    return false;
}

// The 100 ms tick: the record pane while recording; and a recording that ended by
// itself (a full disk) is said once.
void RecordingController::updateRecordingStatus() {
    const Recorder::Status s = m_recorder->status();
    m_parts.recordAction->setChecked(s.recording);
    if (s.recording) {
        QString text = tr("● 录制 %1 帧 %2")
                           .arg(s.frames)
                           .arg(QLocale::c().formattedDataSize(static_cast<qint64>(s.bytes)));
        if (s.dropped > 0) {
            text += tr("，丢失 %1 帧").arg(s.dropped);
        }
        if (s.late > 0) {
            // Written, but after frames that are younger: the machine held the worker
            // back longer than the time-order window.
            text += tr("，%1 帧未按时间顺序").arg(s.late);
        }
        m_recordPane->setText(text);
        m_recordPane->setToolTip(QString::fromStdString(s.path));
        m_recordPane->show();
        return;
    }
    m_recordPane->hide();
    if (!s.error.empty() && !m_recordingErrorShown) {
        m_recordingErrorShown = true;
        m_recorder->stop();
        MessageBoxSink(m_parts.window, QMessageBox::Critical)
            .showText(
                tr("录制已停止：%1（此前录制的 %2 帧已保存）").arg(utf8(s.error)).arg(s.frames));
    }
    if (s.error.empty()) {
        m_recordingErrorShown = false;
    }
}

}  // namespace tarvelo
