/*
 * Finds programs and documents by name and starts or opens them, and wraps the file dialogs for
 * saving reports, recording and opening traces, transmit lists, signal databases and signal
 * exports. launch resolves the target, then reports the outcome as text through the optional
 * m_done and m_failed callbacks. cannotLaunch sends a reason from outside to the same failure
 * callback. Each chooser runs a modal dialog and returns the first selected path, or nothing when
 * the dialog is cancelled.
 */
#include "ui/desktop_launcher.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace tarvelo {

// The share/tarvelo folder beside the executable's folder: with the executable in /opt/x/bin,
// cleanPath removes the ".." and gives /opt/x/share/tarvelo.
QString installedDataFolder() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/tarvelo"));
}

// An absolute name is returned only if it exists. A relative one is tried in the current folder,
// then the executable's folder, then the installed data folder; the first match wins, and the
// result is empty when none matches.
QString DesktopLauncher::resolve(const QString& name) {
    const QFileInfo given(name);
    if (given.isAbsolute()) {
        return given.exists() ? name : QString();
    }
    for (const QString& folder :
         {QDir::currentPath(), QCoreApplication::applicationDirPath(), installedDataFolder()}) {
        const QFileInfo candidate(QDir(folder), name);
        if (candidate.exists()) {
            return candidate.absoluteFilePath();
        }
    }
    return {};
}

void DesktopLauncher::launch(const LaunchRequest& request) {
    const QString target = QString::fromStdString(request.target);
    // The same three folders, joined only for the not-found messages.
    const QString places = QStringList{QDir::currentPath(), QCoreApplication::applicationDirPath(),
                                       installedDataFolder()}
                               .join(QStringLiteral(", "));
    // Both wrappers do nothing when no callback is set, so launch works without a listener.
    auto done = [this](const QString& text) {
        if (m_done) {
            m_done(text);
        }
    };
    auto failed = [this](const QString& text) {
        if (m_failed) {
            m_failed(text);
        }
    };
    if (request.kind == LaunchRequest::Kind::Program) {
        QString program = resolve(target);
        if (program.isEmpty()) {
            // Only programs fall back to a PATH lookup; documents are looked for in the three
            // folders alone.
            program = QStandardPaths::findExecutable(target);
        }
        if (program.isEmpty()) {
            failed(tr("找不到程序 %1（找过 %2 和 PATH）").arg(target, places));
        } else if (QProcess::startDetached(program, {})) {
            done(tr("已启动 %1").arg(program));
        } else {
            failed(tr("无法启动 %1").arg(program));
        }
        return;
    }
    const QString document = resolve(target);
    if (document.isEmpty()) {
        failed(tr("找不到 %1（找过 %2）").arg(target, places));
    } else if (QDesktopServices::openUrl(QUrl::fromLocalFile(document))) {
        done(tr("已请桌面打开 %1").arg(document));
    } else {
        failed(
            tr("桌面没有打开 %1 的程序；文件在 %2").arg(QFileInfo(document).fileName(), document));
    }
}

void DesktopLauncher::cannotLaunch(const std::string& why) {
    if (m_failed) {
        m_failed(QString::fromStdString(why));
    }
}

std::optional<QString> ReportSaveDialog::chooseReportFile(QWidget* owner) {
    QFileDialog dialog(owner, tr("通信窗口数据保存"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QStringLiteral("Text files(*.txt)"), QStringLiteral("All Files(*.*)")});
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.selectFile(QStringLiteral("CANMessage"));
    // Cancelling, or an empty selection, gives nullopt.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().first();
}

std::optional<QString> SaveFileChooser::chooseTraceFile(QWidget* owner, const QString& title) {
    QFileDialog dialog(owner, title.isEmpty() ? tr("录制到文件") : title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // kTraceFileFilters holds the per-type filters separated by ";;".
    dialog.setNameFilters(tr(kTraceFileFilters).split(QStringLiteral(";;")));
    dialog.setDefaultSuffix(QStringLiteral("log"));
    dialog.selectFile(QStringLiteral("trace"));
    // The suffix follows the chosen type unless the name already has one of its own.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& f) {
        // The default suffix is taken from the first "*." in the chosen filter, at most three
        // letters: a filter "Name (*.asc)" gives "asc".
        const int star = f.indexOf(QStringLiteral("*."));
        if (star >= 0) {
            dialog.setDefaultSuffix(f.mid(star + 2, 3));
        }
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().first();
}

std::optional<QString> SaveFileChooser::chooseTraceToOpen(QWidget* owner) {
    QFileDialog dialog(owner, tr("打开跟踪文件"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The combined filter comes first, so it is the one preselected. The per-type filters follow,
    // then all files.
    QStringList filters{tr("跟踪文件 (*.log *.asc *.blf *.trc *.csv *.tvcap *.gz)")};
    filters += tr(kTraceFileFilters).split(QStringLiteral(";;"));
    filters += QStringLiteral("All Files(*.*)");
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().first();
}

std::optional<QString> SaveFileChooser::chooseTransmitListFile(QWidget* owner, bool saving) {
    // saving switches the title, the accept mode and whether the file must exist; only saving
    // proposes a file name.
    QFileDialog dialog(owner, saving ? tr("保存发送列表") : tr("打开发送列表"));
    dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters({tr("发送列表 (*.txt)"), QStringLiteral("All Files(*.*)")});
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    if (saving) {
        dialog.selectFile(QStringLiteral("transmit-list"));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().first();
}

std::optional<QString> SaveFileChooser::chooseDbcFile(QWidget* owner) {
    QFileDialog dialog(owner, tr("添加信号数据库"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({tr("DBC 数据库 (*.dbc)"), QStringLiteral("All Files(*.*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front();
}

std::optional<QString> SaveFileChooser::chooseSignalCsvFile(QWidget* owner) {
    QFileDialog dialog(owner, tr("导出信号"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("CSV (*.csv)")});
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    // The proposed name already ends in the default suffix "csv", so that suffix is not added
    // again.
    dialog.selectFile(QStringLiteral("signals.csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front();
}

}  // namespace tarvelo
