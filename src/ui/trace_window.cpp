#include "ui/trace_window.h"
#include "ui/column_widths.h"

#include "core/signals/signal_databases.h"
#include "dbc/signal_csv.h"
#include "ui/signal_window.h"

#include <array>
#include <fstream>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <variant>

#include "core/record/trace_rows.h"
#include "trace/frame_filter.h"
#include "ui/desktop_launcher.h"
#include "ui/frame_list_model.h"
#include "ui/message_box_sink.h"
#include "ui/retranslate.h"
#include "ui/trace_list_model.h"

namespace tarvelo {

namespace {

// "25,000,000": digits in groups of three, whatever the locale.
QString number(std::uint64_t n) {
    QString digits = QString::number(static_cast<qulonglong>(n));
    for (int at = digits.size() - 3; at > 0; at -= 3) {
        digits.insert(at, QLatin1Char(','));
    }
    return digits;
}

}  // namespace

TraceWindow::TraceWindow(std::unique_ptr<trace::TraceIndex> index, Services services,
                         QWidget* parent)
    : QWidget(parent, Qt::Window), m_index(std::move(index)), m_services(std::move(services)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QFileInfo(QString::fromStdString(m_index->path())).fileName() +
                   QStringLiteral(" - Tarvelo"));
    resize(1200, 720);

    m_model = new TraceListModel(*m_index, this);
    m_model->setDatabases(m_services.databases);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("traceTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ContiguousSelection);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->horizontalHeader()->setStretchLastSection(true);
    for (int c = 0; c < kTraceColumnDateTime; ++c) {
        m_table->setColumnWidth(c, FrameListModel::columnWidth(c) + 10);
    }
    m_table->setColumnWidth(kColumnData, 260);
    // The date column sits before the data, where it is seen.
    m_table->horizontalHeader()->moveSection(kTraceColumnDateTime, kColumnTime + 1);
    m_table->setColumnWidth(kTraceColumnDateTime, 190);
    // Sequence numbers of a long trace run to eight digits.
    m_table->setColumnWidth(
        kColumnSequence,
        std::max(m_table->columnWidth(kColumnSequence),
                 m_table->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 14));
    rememberColumnWidths(m_table->horizontalHeader(), QStringLiteral("TRACE WINDOW"));

    m_filterEdit = new QLineEdit(this);
    m_filterEdit->setObjectName(QStringLiteral("traceFilter"));
    m_filterEdit->setPlaceholderText(QStringLiteral("100-1FF 7E0:7F0 123~7FF can1 rx ext fd ..."));
    m_filterError = new QLabel(this);
    m_filterError->setStyleSheet(QStringLiteral("color: #c00000"));
    m_countLabel = new QLabel(this);
    m_countLabel->setObjectName(QStringLiteral("traceCount"));
    m_findId = new QLineEdit(this);
    m_findId->setPlaceholderText(QStringLiteral("ID (Hex)"));
    m_findId->setMaximumWidth(100);
    m_findData = new QLineEdit(this);
    m_findData->setPlaceholderText(QStringLiteral("12 ?? 34"));
    m_findData->setMaximumWidth(180);
    m_goTo = new QLineEdit(this);
    m_goTo->setPlaceholderText(QStringLiteral("12:03:15.200 / +63.2 s"));
    m_goTo->setMaximumWidth(170);
    m_notes = new QLabel(this);
    m_notes->setObjectName(QStringLiteral("traceNotes"));
    m_notes->setWordWrap(true);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 1000);
    m_progress->setMaximumWidth(220);
    m_details = new QPlainTextEdit(this);
    m_details->setReadOnly(true);
    m_details->setMinimumWidth(220);

    QPushButton* filterButton = trButton(this, QT_TR_NOOP("筛选"));
    QPushButton* previous = trButton(this, QT_TR_NOOP("上一个"));
    QPushButton* next = trButton(this, QT_TR_NOOP("下一个"));
    QPushButton* goButton = trButton(this, QT_TR_NOOP("转到"));
    QPushButton* first = trButton(this, QT_TR_NOOP("首行"));
    QPushButton* last = trButton(this, QT_TR_NOOP("末行"));
    QPushButton* exportButton = trButton(this, QT_TR_NOOP("导出..."));
    bindText(exportButton, "toolTip", this,
             QT_TR_NOOP("把选中的行（或显示的全部行）保存为跟踪文件"));

    auto* bar1 = new QHBoxLayout;
    bar1->addWidget(trLabel(this, QT_TR_NOOP("筛选：")));
    bar1->addWidget(m_filterEdit, 1);
    bar1->addWidget(filterButton);
    bar1->addWidget(m_filterError);
    bar1->addStretch(0);
    bar1->addWidget(m_countLabel);
    auto* bar2 = new QHBoxLayout;
    bar2->addWidget(trLabel(this, QT_TR_NOOP("查找：")));
    bar2->addWidget(m_findId);
    bar2->addWidget(m_findData);
    bar2->addWidget(previous);
    bar2->addWidget(next);
    bar2->addSpacing(16);
    bar2->addWidget(m_goTo);
    bar2->addWidget(goButton);
    bar2->addWidget(first);
    bar2->addWidget(last);
    bar2->addStretch(1);
    bar2->addWidget(exportButton);
    QPushButton* signalsButton = trButton(this, QT_TR_NOOP("导出信号..."));
    bindText(
        signalsButton, "toolTip", this,
        QT_TR_NOOP(
            "把选中的行（或显示的全部行）按信号数据库解码，保存为CSV：时间、报文、各信号的值"));
    bar2->addWidget(signalsButton);
    connect(signalsButton, &QPushButton::clicked, this, &TraceWindow::exportSignals);
    QPushButton* plotButton = trButton(this, QT_TR_NOOP("绘制信号..."));
    bindText(plotButton, "toolTip", this,
             QT_TR_NOOP("按信号数据库解码显示的全部行，画出选定信号随时间的曲线（可缩放、拖动）"));
    plotButton->setEnabled(m_services.databases != nullptr);
    bar2->addWidget(plotButton);
    connect(plotButton, &QPushButton::clicked, this, [this] { openPlot(); });
    auto* split = new QSplitter(this);
    split->addWidget(m_table);
    split->addWidget(m_details);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    split->setSizes({960, 210});
    // Replay onto the bus.
    m_replayWhat = new QComboBox(this);
    bindItems(m_replayWhat, this,
              {QT_TR_NOOP("整个文件"), QT_TR_NOOP("显示的行"), QT_TR_NOOP("选中的行")});
    for (int c = 0; c < 2; ++c) {
        m_replayMap[c] = new QComboBox(this);
        bindItems(m_replayMap[c], this, {"CAN1", "CAN2", QT_TR_NOOP("无")});
        m_replayMap[c]->setCurrentIndex(c);
    }
    m_replaySpeed = new QComboBox(this);
    bindItems(m_replaySpeed, this,
              {"0.1x", "0.2x", "0.5x", "1x", "2x", "5x", "10x", QT_TR_NOOP("最快")});
    m_replaySpeed->setCurrentIndex(3);
    m_replayLoop = new QCheckBox(this);
    bindText(m_replayLoop, "text", this, QT_TR_NOOP("循环"));
    m_replayStart = trButton(this, QT_TR_NOOP("开始回放"));
    m_replayPause = trButton(this, QT_TR_NOOP("暂停"));
    m_replayStop = trButton(this, QT_TR_NOOP("停止"));
    m_replayStatus = new QLabel(this);
    m_replayStatus->setObjectName(QStringLiteral("replayStatus"));
    auto* bar3 = new QHBoxLayout;
    bar3->addWidget(trLabel(this, QT_TR_NOOP("回放：")));
    bar3->addWidget(m_replayWhat);
    bar3->addWidget(trLabel(this, QT_TR_NOOP("通道1→")));
    bar3->addWidget(m_replayMap[0]);
    bar3->addWidget(trLabel(this, QT_TR_NOOP("通道2→")));
    bar3->addWidget(m_replayMap[1]);
    bar3->addWidget(trLabel(this, QT_TR_NOOP("速度")));
    bar3->addWidget(m_replaySpeed);
    bar3->addWidget(m_replayLoop);
    bar3->addWidget(m_replayStart);
    bar3->addWidget(m_replayPause);
    bar3->addWidget(m_replayStop);
    bar3->addWidget(m_replayStatus, 1);
    connect(m_replayStart, &QPushButton::clicked, this, &TraceWindow::startReplay);
    connect(m_replayPause, &QPushButton::clicked, this, &TraceWindow::pauseReplay);
    connect(m_replayStop, &QPushButton::clicked, this, &TraceWindow::stopReplay);
    if (!m_services.replay) {
        for (QWidget* w :
             {static_cast<QWidget*>(m_replayStart), static_cast<QWidget*>(m_replayPause),
              static_cast<QWidget*>(m_replayStop)}) {
            w->setEnabled(false);
        }
    }

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_notes, 1);
    bottom->addWidget(m_progress);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar1);
    layout->addLayout(bar2);
    layout->addWidget(split, 1);
    layout->addLayout(bar3);
    layout->addLayout(bottom);

    connect(m_filterEdit, &QLineEdit::returnPressed, this, &TraceWindow::applyFilter);
    connect(filterButton, &QPushButton::clicked, this, &TraceWindow::applyFilter);
    connect(next, &QPushButton::clicked, this, &TraceWindow::findNext);
    connect(previous, &QPushButton::clicked, this, &TraceWindow::findPrevious);
    connect(m_findId, &QLineEdit::returnPressed, this, &TraceWindow::findNext);
    connect(m_findData, &QLineEdit::returnPressed, this, &TraceWindow::findNext);
    connect(m_goTo, &QLineEdit::returnPressed, this, &TraceWindow::goTo);
    connect(goButton, &QPushButton::clicked, this, &TraceWindow::goTo);
    connect(first, &QPushButton::clicked, this, &TraceWindow::goToFirst);
    connect(last, &QPushButton::clicked, this, &TraceWindow::goToLast);
    connect(exportButton, &QPushButton::clicked, this, &TraceWindow::exportRows);
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TraceWindow::showDetails);
    // A double click shows the frame's signals in rows under it, or folds them again.
    connect(m_table, &QTableView::doubleClicked, this,
            [this](const QModelIndex& i) { m_model->toggleSignals(i.row()); });
    followLanguage(m_table);
    onLanguageChange(m_details, [this] { showDetails(); });

    trace::TraceIndex* built = m_index.get();
    m_builder = std::jthread([built] { built->build(); });
    m_tick.setInterval(100);
    connect(&m_tick, &QTimer::timeout, this, &TraceWindow::onTick);
    m_tick.start();
    onTick();
}

TraceWindow::~TraceWindow() {
    // The replay reads this window's index: it ends first.
    if (replaying()) {
        m_services.replay->stop();
    }
    stopJob();
    m_index->cancel();
    if (m_builder.joinable()) {
        m_builder.join();
    }
}

void TraceWindow::closeEvent(QCloseEvent* event) {
    if (replaying()) {
        m_services.replay->stop();
    }
    stopJob();
    m_index->cancel();
    QWidget::closeEvent(event);
}

bool TraceWindow::busy() const {
    // Done once this window has taken the results in, not when the threads end.
    return !m_builtSeen || m_job != nullptr;
}

void TraceWindow::startJob(std::uint64_t total, std::function<void(Job&)> work,
                           std::function<void()> done) {
    stopJob();
    m_job = std::make_unique<Job>();
    m_job->total = std::max<std::uint64_t>(total, 1);
    m_job->done = std::move(done);
    Job* job = m_job.get();
    job->thread = std::jthread([job, work = std::move(work)] {
        work(*job);
        job->finished.store(true, std::memory_order_release);
    });
}

void TraceWindow::stopJob() {
    if (m_job) {
        m_job->cancel.store(true);
        if (m_job->thread.joinable()) {
            m_job->thread.join();
        }
        m_job.reset();
    }
}

void TraceWindow::onTick() {
    m_model->refresh();
    std::uint64_t loadRead = 0;
    std::uint64_t loadTotal = 0;
    for (auto it = m_plotLoads.begin(); it != m_plotLoads.end();) {
        PlotLoad& load = **it;
        const bool finished = load.finished.load(std::memory_order_acquire);
        std::optional<std::size_t> item;
        const auto& items = m_plot->watch().items();
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (items[k].signal == load.signal && items[k].channel == load.channel) {
                item = k;
                break;
            }
        }
        if (finished) {
            if (item) {
                m_plot->setPoints(*item, std::move(load.points));
            }
            it = m_plotLoads.erase(it);
            continue;
        }
        // The points as they come, so that a long trace's plot grows instead of staying
        // empty until the end.
        {
            std::lock_guard lock(load.mutex);
            if (item && load.points.size() != load.shown) {
                load.shown = load.points.size();
                m_plot->setPoints(*item, load.points);
            }
        }
        loadRead += load.read.load(std::memory_order_relaxed);
        loadTotal += load.total;
        ++it;
    }
    if (m_plot) {
        const QString title = tr("信号曲线 - ") + windowTitle();
        m_plot->setWindowTitle(
            loadTotal > 0 ? title + tr("（读入中 %1%）").arg(100 * loadRead / loadTotal) : title);
    }
    // The first row is the current one as soon as there is one: its details show. It is
    // not selected: a selection is the user's, and export and replay take it as theirs.
    if (!m_table->currentIndex().isValid() && m_model->rowCount() > 0) {
        m_table->selectionModel()->setCurrentIndex(m_model->index(0, 0),
                                                   QItemSelectionModel::NoUpdate);
    }
    if (m_job && m_job->finished.load(std::memory_order_acquire)) {
        std::unique_ptr<Job> job = std::move(m_job);
        job->thread.join();
        if (!job->cancel.load() && job->done) {
            job->done();
        }
    }
    if (!m_builtSeen && m_index->complete()) {
        // The rows indexed since this tick's refresh go in before the window says it
        // is done: a reader that sees it done sees every row.
        m_model->refresh();
        m_builtSeen = true;
        QString notes;
        // BLF reports where a damaged object starts, in bytes; the text formats, lines.
        const bool blf = m_index->format() == trace::TraceFormat::Blf;
        const std::string skipped = m_index->skipped().summary(blf ? "BLF objects" : "lines");
        if (!skipped.empty()) {
            notes = QString::fromStdString(skipped) +
                    (blf ? QStringLiteral(" (byte offsets)") : QString());
        }
        if (!m_index->error().empty()) {
            notes += (notes.isEmpty() ? QString() : QStringLiteral("; ")) +
                     QString::fromStdString(m_index->error());
        }
        if (m_index->frameCount() == 0 && notes.isEmpty()) {
            notes = tr("文件中没有可读的帧");
        }
        m_notes->setText(notes);
        // A filter set while the file was still being indexed now covers all of it.
        if (!m_appliedFilter.isEmpty()) {
            m_appliedFilter.clear();
            applyFilter();
        }
    }
    if (!m_index->complete()) {
        m_progress->setValue(
            static_cast<int>(1000.0 * static_cast<double>(m_index->bytesIndexed()) /
                             static_cast<double>(std::max<std::uint64_t>(m_index->fileSize(), 1))));
        m_progress->show();
    } else if (m_job) {
        m_progress->setValue(static_cast<int>(1000.0 * static_cast<double>(m_job->progress.load()) /
                                              static_cast<double>(m_job->total)));
        m_progress->show();
    } else {
        m_progress->hide();
    }
    updateCount();
    updateReplay();
}

void TraceWindow::updateCount() {
    const std::uint64_t all = m_index->frameCount();
    QString text;
    if (const trace::FrameSelection* s = m_model->selection()) {
        text = tr("%1 / %2 帧").arg(number(s->count()), number(all));
    } else {
        text = tr("%1 帧").arg(number(all));
    }
    if (!m_index->complete()) {
        text = tr("正在建立索引… ") + text;
    }
    m_countLabel->setText(text);
}

void TraceWindow::applyFilter() {
    const QString text = m_filterEdit->text();
    trace::FrameFilter::NameLookup names;
    if (m_services.databases) {
        names = [databases = m_services.databases](std::string_view name) {
            return databases->idsNamed(name);
        };
    }
    const auto parsed = trace::FrameFilter::parse(text.toStdString(), names);
    if (const auto* message = std::get_if<std::string>(&parsed)) {
        m_filterError->setText(QString::fromStdString(*message));
        return;
    }
    m_filterError->clear();
    const trace::FrameFilter& filter = std::get<trace::FrameFilter>(parsed);
    m_appliedFilter = text;
    if (filter.passesAll()) {
        stopJob();
        m_model->setSelection(nullptr);
        updateCount();
        return;
    }
    auto selection = std::make_shared<trace::FrameSelection>();
    trace::TraceIndex* index = m_index.get();
    const std::uint64_t frames = index->frameCount();
    startJob(
        frames,
        [index, filter, frames, selection](Job& job) {
            index->filter(filter, frames, *selection, &job.cancel, &job.progress);
        },
        [this, selection] {
            m_model->setSelection(selection);
            updateCount();
        });
}

void TraceWindow::find(bool forward) {
    std::optional<std::uint32_t> id;
    const QString idText = m_findId->text().trimmed();
    if (!idText.isEmpty()) {
        bool ok = false;
        const uint value = idText.toUInt(&ok, 16);
        if (!ok || value > 0x1FFFFFFF) {
            m_notes->setText(tr("ID应为十六进制，不大于1FFFFFFF：") + idText);
            return;
        }
        id = value;
    }
    const auto parsedPattern = trace::DataPattern::parse(m_findData->text().toStdString());
    if (const auto* message = std::get_if<std::string>(&parsedPattern)) {
        m_notes->setText(QString::fromStdString(*message));
        return;
    }
    const trace::DataPattern pattern = std::get<trace::DataPattern>(parsedPattern);
    if (!id && pattern.empty()) {
        m_notes->setText(tr("请输入要查找的ID或数据"));
        return;
    }
    const int current = m_table->currentIndex().isValid() ? m_table->currentIndex().row() : -1;
    const std::uint64_t frames = m_index->frameCount();
    const std::uint64_t from =
        current < 0 ? (forward ? 0 : frames) : m_model->frameOfRow(current) + (forward ? 1 : 0);
    auto found = std::make_shared<std::optional<std::uint64_t>>();
    const std::shared_ptr<const trace::FrameSelection> selection = selectionCopy();
    trace::TraceIndex* index = m_index.get();
    startJob(
        frames,
        [=](Job& job) {
            *found = trace::findFrame(*index, from, forward, id, pattern, selection.get(),
                                      &job.cancel, &job.progress);
        },
        [this, found, forward] {
            if (*found) {
                m_notes->clear();
                m_model->setHighlight(**found);
                selectFrame(**found);
            } else {
                m_notes->setText(forward ? tr("向后没有找到") : tr("向前没有找到"));
            }
        });
}

void TraceWindow::selectFrame(std::uint64_t frame) {
    const int row = m_model->rowOfFrame(frame);
    if (row >= m_model->rowCount()) {
        return;
    }
    const QModelIndex target = m_model->index(row, 0);
    m_table->setCurrentIndex(target);
    m_table->scrollTo(target, QAbstractItemView::PositionAtCenter);
}

void TraceWindow::goTo() {
    const auto time = parseGoToTime(m_goTo->text().toStdString(), m_model->startNs());
    if (!time) {
        m_notes->setText(tr("转到：请输入时刻（12:03:15.200）或相对开始的秒数（+63.2 s）"));
        return;
    }
    m_notes->clear();
    const std::uint64_t frame = m_index->frameAtOrAfter(*time);
    selectFrame(std::min(frame, m_index->frameCount() == 0 ? 0 : m_index->frameCount() - 1));
}

void TraceWindow::goToFirst() {
    if (m_model->rowCount() > 0) {
        selectFrame(m_model->frameOfRow(0));
    }
}

void TraceWindow::goToLast() {
    if (m_model->rowCount() > 0) {
        selectFrame(m_model->frameOfRow(m_model->rowCount() - 1));
    }
}

void TraceWindow::showDetails() {
    const QModelIndex current = m_table->currentIndex();
    trace::TraceFrame f;
    if (!current.isValid() || !m_model->frame(m_model->frameOfRow(current.row()), f)) {
        m_details->clear();
        return;
    }
    std::string details = traceFrameDetails(f, m_model->startNs());
    if (m_services.databases && !f.has(trace::kRemote) && !f.has(trace::kError)) {
        if (const dbc::Message* m =
                m_services.databases->message(f.channel, f.id, f.has(trace::kExtended))) {
            details += "\n" + m->name + "\n" +
                       signalLines(*m, std::span<const std::uint8_t>(f.data.data(), f.length));
        }
    }
    m_details->setPlainText(QString::fromStdString(details));
}

void TraceWindow::exportRows() {
    if (const auto path = m_services.chooser().chooseTraceFile(this, tr("导出所显示的帧"))) {
        exportRowsTo(*path);
    }
}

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
    std::string error;
    std::shared_ptr<trace::TraceWriter> writer =
        trace::createTraceWriter(path.toStdString(), *format, error);
    if (!writer) {
        MessageBoxSink(this).show(error);
        return;
    }
    for (const auto& [channel, name] : m_index->channelNames()) {
        writer->nameChannel(channel, name);
    }
    const std::shared_ptr<const trace::FrameSelection> selection = selectionCopy();
    auto written = std::make_shared<std::uint64_t>(0);
    auto failure = std::make_shared<std::string>();
    trace::TraceIndex* index = m_index.get();
    startJob(
        endFrame - firstFrame,
        [=](Job& job) {
            std::vector<trace::TraceFrame> batch;
            std::uint64_t next = firstFrame;
            while (!job.cancel.load(std::memory_order_relaxed) &&
                   trace::readSelected(*index, next, endFrame, selection.get(), batch)) {
                if (!writer->write(batch.data(), batch.size())) {
                    break;
                }
                job.progress.store(next - firstFrame, std::memory_order_relaxed);
            }
            if (next < endFrame && !job.cancel.load() && writer->error().empty()) {
                *failure = "cannot read " + index->path();
            }
            if (!writer->finish() && failure->empty()) {
                *failure = writer->error();
            }
            *written = writer->framesStored();
        },
        [this, written, failure, path, writer] {
            if (!failure->empty()) {
                MessageBoxSink(this).show(*failure);
                return;
            }
            QString note = tr("已导出%1帧到 %2").arg(number(*written), path);
            if (const std::string left = writer->leftOut(); !left.empty()) {
                note += QStringLiteral("; ") + QString::fromStdString(left);
            }
            m_notes->setText(note);
        });
}

SignalWindow* TraceWindow::openPlot() {
    if (!m_services.databases) {
        return nullptr;
    }
    if (!m_plot) {
        m_plot = new SignalWindow(nullptr, *m_services.databases, this);
        m_plot->setWindowFlag(Qt::Window);
        m_plot->setWindowTitle(tr("信号曲线 - ") + windowTitle());
        m_plot->resize(1000, 520);
        m_plot->setAddedHandler([this](std::size_t item) { loadPlotSignal(item); });
    }
    m_plot->show();
    m_plot->raise();
    return m_plot;
}

void TraceWindow::loadPlotSignal(std::size_t item) {
    const SignalWatch::Item& i = m_plot->watch().items()[item];
    if (!i.signal) {
        return;
    }
    // The databases stay alive for the read, whatever the user does meanwhile.
    auto keep = std::make_shared<const DatabaseSnapshot>(*m_services.databases);
    auto load = std::make_unique<PlotLoad>();
    load->channel = i.channel;
    load->signal = i.signal;
    load->total = std::max<std::uint64_t>(m_index->frameCount(), 1);
    PlotLoad* target = load.get();
    const std::shared_ptr<const trace::FrameSelection> selection = selectionCopy();
    const std::uint64_t end = m_index->frameCount();
    const std::int64_t startNs = m_model->startNs();
    trace::TraceIndex* index = m_index.get();
    const dbc::Message* message = i.message;
    const dbc::Signal* signal = i.signal;
    const auto channel = static_cast<std::uint8_t>(i.channel);
    const std::uint32_t id = i.id;
    const bool extended = i.extended;
    load->thread = std::jthread([=, keep = std::move(keep)](std::stop_token stop) {
        (void)keep;  // the message and signal below live in its databases
        std::vector<trace::TraceFrame> batch;
        std::vector<analysis::PlotPoint> found;  // this batch's, handed over under one lock
        double lastT = -std::numeric_limits<double>::infinity();
        std::uint64_t next = 0;
        while (!stop.stop_requested() &&
               trace::readSelected(*index, next, end, selection.get(), batch)) {
            found.clear();
            for (const trace::TraceFrame& f : batch) {
                if (f.channel != channel || f.id != id || f.has(trace::kExtended) != extended ||
                    f.has(trace::kRemote) || f.has(trace::kError)) {
                    continue;
                }
                const double t = static_cast<double>(f.timeNs - startNs) / 1e9;
                if (const auto v = dbc::decode(
                        *message, *signal, std::span<const std::uint8_t>(f.data.data(), f.length));
                    v && t >= lastT) {
                    found.push_back({t, v->physical});
                    lastT = t;
                }
            }
            if (!found.empty()) {
                std::lock_guard lock(target->mutex);
                target->points.insert(target->points.end(), found.begin(), found.end());
            }
            target->read.store(next, std::memory_order_relaxed);
        }
        target->finished.store(true, std::memory_order_release);
    });
    m_plotLoads.push_back(std::move(load));
}

void TraceWindow::exportSignals() {
    if (const auto path = m_services.chooser().chooseSignalCsvFile(this)) {
        exportSignalsTo(*path);
    }
}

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
    auto out = std::make_shared<std::ofstream>(path.toStdString(), std::ios::binary);
    if (!*out) {
        MessageBoxSink(this).showText(tr("无法写入 %1").arg(path));
        return;
    }
    // The databases as they are now: the export runs on while the user may change them.
    auto csv = std::make_shared<dbc::SignalCsv>(
        signalCsvOf(std::make_shared<const DatabaseSnapshot>(*m_services.databases)));
    const std::shared_ptr<const trace::FrameSelection> selection = selectionCopy();
    auto rows = std::make_shared<std::uint64_t>(0);
    auto failure = std::make_shared<std::string>();
    trace::TraceIndex* index = m_index.get();
    startJob(
        endFrame - firstFrame,
        [=](Job& job) {
            std::string text = csv->header();
            std::vector<trace::TraceFrame> batch;
            std::uint64_t next = firstFrame;
            while (!job.cancel.load(std::memory_order_relaxed) &&
                   trace::readSelected(*index, next, endFrame, selection.get(), batch)) {
                *rows += appendSignalRows(*csv, batch, text);
                out->write(text.data(), static_cast<std::streamsize>(text.size()));
                text.clear();
                job.progress.store(next - firstFrame, std::memory_order_relaxed);
            }
            out->write(text.data(), static_cast<std::streamsize>(text.size()));
            out->flush();
            if (!*out) {
                *failure = "cannot write the signals";
            } else if (next < endFrame && !job.cancel.load()) {
                *failure = "cannot read " + index->path();
            }
        },
        [this, rows, failure, path] {
            if (!failure->empty()) {
                MessageBoxSink(this).show(*failure);
                return;
            }
            m_notes->setText(tr("已导出%1帧的信号到 %2").arg(number(*rows), path));
        });
}

std::pair<std::uint64_t, std::uint64_t> TraceWindow::rowSpan(bool selectedOnly) const {
    int firstRow = 0;
    int lastRow = m_model->rowCount() - 1;
    if (selectedOnly) {
        const QModelIndexList rows = m_table->selectionModel()->selectedRows();
        if (rows.isEmpty()) {
            return {0, 0};
        }
        firstRow = lastRow = rows.front().row();
        for (const QModelIndex& r : rows) {
            firstRow = std::min(firstRow, r.row());
            lastRow = std::max(lastRow, r.row());
        }
    }
    if (lastRow < firstRow) {
        return {0, 0};
    }
    return {m_model->frameOfRow(firstRow), m_model->frameOfRow(lastRow) + 1};
}

std::shared_ptr<const trace::FrameSelection> TraceWindow::selectionCopy() const {
    const trace::FrameSelection* shown = m_model->selection();
    return shown ? std::make_shared<const trace::FrameSelection>(*shown) : nullptr;
}

bool TraceWindow::replaying() const {
    return m_services.replay && m_replayGeneration != 0 &&
           m_services.replay->generation() == m_replayGeneration && m_services.replay->running();
}

void TraceWindow::startReplay() {
    Replay* replay = m_services.replay;
    if (!replay) {
        return;
    }
    ReplayOptions options;
    options.channelMap.fill(-1);
    for (int c = 0; c < 2; ++c) {
        const int to = m_replayMap[c]->currentIndex();
        options.channelMap[c] = to < 2 ? to : -1;
        if (to < 2 && m_services.channelCanSend && !m_services.channelCanSend(to)) {
            m_replayStatus->setText(tr("CAN%1未启动：打开设备并启动通道后再回放").arg(to + 1));
            return;
        }
    }
    static constexpr double kSpeeds[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 0};
    options.speed = kSpeeds[std::clamp(m_replaySpeed->currentIndex(), 0, 7)];
    options.loop = m_replayLoop->isChecked();
    const int what = m_replayWhat->currentIndex();
    std::uint64_t first = 0;
    std::uint64_t end = m_index->frameCount();
    const std::shared_ptr<const trace::FrameSelection> selection =
        what >= 1 ? selectionCopy() : nullptr;
    if (what == 1) {
        std::tie(first, end) = rowSpan(false);
    } else if (what == 2) {
        std::tie(first, end) = rowSpan(true);
    }
    if (end <= first) {
        m_replayStatus->setText(tr("没有可回放的行"));
        return;
    }
    auto next = std::make_shared<std::uint64_t>(first);
    trace::TraceIndex* index = m_index.get();
    Replay::Source source;
    source.next = [index, next, end, selection](std::vector<trace::TraceFrame>& batch) {
        return trace::readSelected(*index, *next, end, selection.get(), batch);
    };
    source.restart = [next, first] { *next = first; };
    m_replayGeneration = replay->start(std::move(source), options);
    m_replayStoppedByUser = false;
    updateReplay();
}

void TraceWindow::pauseReplay() {
    if (!replaying()) {
        return;
    }
    if (m_services.replay->paused()) {
        m_services.replay->resume();
    } else {
        m_services.replay->pause();
    }
    updateReplay();
}

void TraceWindow::stopReplay() {
    const bool wasRunning = replaying();
    if (wasRunning) {
        m_services.replay->stop();
    }
    m_replayStoppedByUser = wasRunning;
    updateReplay();
}

void TraceWindow::updateReplay() {
    const Replay* replay = m_services.replay;
    if (!replay || m_replayGeneration == 0) {
        m_replayPause->setEnabled(false);
        m_replayStop->setEnabled(false);
        return;
    }
    const bool mine = replay->generation() == m_replayGeneration;
    const bool running = replaying();
    m_replayPause->setEnabled(running);
    m_replayStop->setEnabled(running);
    m_replayPause->setText(running && replay->paused() ? tr("继续") : tr("暂停"));
    if (!mine && !running && !m_replayStoppedByUser) {
        return;  // another window's replay: the last words stay
    }
    const std::int64_t reached = replay->traceTimeReached();
    QString text = tr("已发送%1帧").arg(number(replay->framesSent()));
    if (replay->framesSkipped() > 0) {
        text += tr("，跳过%1帧").arg(number(replay->framesSkipped()));
    }
    if (reached != 0) {
        text += tr("，到 ") + QString::fromStdString(traceDateTime(reached)).mid(11);
    }
    m_replayStatus->setText((running ? (replay->paused() ? tr("已暂停：") : tr("回放中："))
                             : m_replayStoppedByUser ? tr("已停止：")
                                                     : tr("回放结束：")) +
                            text);
}

}  // namespace tarvelo
