// A trace window's exports: the rows shown (or selected) as a trace file in any format,
// and their decoded signals as CSV, each written in the background.
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>
#include <fstream>

#include "core/signals/signal_databases.h"
#include "dbc/signal_csv.h"
#include "ui/desktop_launcher.h"
#include "ui/message_box_sink.h"
#include "ui/trace_window.h"
#include "ui/ui_text.h"

namespace tarvelo {

// Asks for a path and exports nothing when the dialog is cancelled; the format comes from the
// chosen path's suffix in exportRowsTo.
void TraceWindow::exportRows() {
    if (const auto path = m_services.chooser().chooseTraceFile(this, tr("导出所显示的帧"))) {
        exportRowsTo(*path);
    }
}

// Each check runs on the UI thread before any job starts: the suffix must name a known format, the
// span must hold rows, and a writer must open. A failure reports and returns without starting a
// background task.
void TraceWindow::exportRowsTo(const QString& path) {
    const auto format = trace::formatFromPath(path.toStdString());
    if (!format) {
        MessageBoxSink(this).showText(tr("不认识的跟踪文件类型：%1").arg(path));
        return;
    }
    // The selected rows, else every row shown.
    const auto [firstFrame, endFrame] =
        rowSpan(!m_table->selectionModel()->selectedRows().isEmpty());
    if (endFrame <= firstFrame) {
        m_notes->setText(tr("没有可导出的行"));
        return;
    }
    // The writer is shared so that both the worker and the completion lambda hold it: the worker
    // writes frames and the completion reads framesStored() and leftOut().
    std::string error;
    std::shared_ptr<trace::TraceWriter> writer =
        trace::createTraceWriter(path.toStdString(), *format, error);
    if (!writer) {
        MessageBoxSink(this).show(error);
        return;
    }
    // Channel names are handed to the writer here, before the worker starts.
    for (const auto& [channel, name] : m_index->channelNames()) {
        writer->nameChannel(channel, name);
    }
    // A snapshot of the filter's selection, so the worker does not read the live selection that
    // grows on every tick.
    const std::shared_ptr<const trace::FrameSelection> selection = selectionCopy();
    // Results cross from the worker thread to the completion through these shared values; the
    // worker fills them and the completion reads them after the job ends.
    auto written = std::make_shared<std::uint64_t>(0);
    auto failure = std::make_shared<std::string>();
    trace::TraceIndex* index = m_index.get();
    // The total is the span's frame count; for example, frames 100 to 250 give 150, and copyFrames
    // advances job.progress against it.
    startJob(
        endFrame - firstFrame,
        [=](Job& job) {
            *failure = trace::copyFrames(*index, firstFrame, endFrame, selection.get(), *writer,
                                         &job.cancel, &job.progress);
            *written = writer->framesStored();
        },
        [this, written, failure, path, writer] {
            // An empty string from copyFrames means success; anything else is shown as the error
            // and no note is written.
            if (!failure->empty()) {
                MessageBoxSink(this).show(*failure);
                return;
            }
            QString note = tr("已导出%1帧到 %2").arg(groupedNumber(*written), path);
            // What the writer could not store is appended to the note after "; ".
            if (const std::string left = writer->leftOut(); !left.empty()) {
                note += QStringLiteral("; ") + QString::fromStdString(left);
            }
            m_notes->setText(note);
        });
}

void TraceWindow::exportSignals() {
    if (const auto path = m_services.chooser().chooseSignalCsvFile(this)) {
        exportSignalsTo(*path);
    }
}

// Nothing is exported unless at least one signal database is loaded; the checks then run in the
// same order as exportRowsTo, with the file opened on the UI thread.
void TraceWindow::exportSignalsTo(const QString& path) {
    if (!m_services.databases || m_services.databases->empty()) {
        MessageBoxSink(this).showText(tr("没有加载信号数据库（查看 > 信号数据库）"));
        return;
    }
    const auto [firstFrame, endFrame] =
        rowSpan(!m_table->selectionModel()->selectedRows().isEmpty());
    if (endFrame <= firstFrame) {
        m_notes->setText(tr("没有可导出的行"));
        return;
    }
    // The stream is opened before the job starts, so an unwritable path is reported at once rather
    // than from the worker.
    auto out = std::make_shared<std::ofstream>(path.toStdString(), std::ios::binary);
    if (!*out) {
        MessageBoxSink(this).showText(tr("无法写入 %1").arg(path));
        return;
    }
    // The databases as they are now: the export runs on while the user may change them.
    auto csv = std::make_shared<dbc::SignalCsv>(
        signalCsvOf(std::make_shared<const DatabaseSnapshot>(*m_services.databases)));
    const std::shared_ptr<const trace::FrameSelection> selection = selectionCopy();
    // writeSignalRows fills this count by reference, and the completion shows it.
    auto rows = std::make_shared<std::uint64_t>(0);
    auto failure = std::make_shared<std::string>();
    trace::TraceIndex* index = m_index.get();
    startJob(
        endFrame - firstFrame,
        [=](Job& job) {
            *failure = writeSignalRows(*index, firstFrame, endFrame, selection.get(), *csv, *out,
                                       *rows, &job.cancel, &job.progress);
        },
        [this, rows, failure, path] {
            if (!failure->empty()) {
                MessageBoxSink(this).show(*failure);
                return;
            }
            m_notes->setText(tr("已导出%1帧的信号到 %2").arg(groupedNumber(*rows), path));
        });
}

}  // namespace tarvelo
