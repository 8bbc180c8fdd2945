/*
 * Assembles a trace window around a TraceIndex: a table fed by TraceListModel, filter, find and
 * go-to fields, a details pane, the replay bar and the signal plot. A builder thread indexes the
 * file while a 100 ms timer runs onTick. The tick refreshes the model, the plot and the replay
 * bar, filters newly indexed frames, keeps a live view at its bottom and finishes background jobs.
 * Filtering and searching each run as a Job on a thread of their own, one at a time: startJob
 * stops the previous one, and the tick runs the job's done callback on the UI thread unless it was
 * cancelled. Closing ends this window's replay, the job and the indexing before the index is
 * freed.
 */
#include "ui/trace_window.h"
#include "ui/column_widths.h"

#include "core/signals/signal_databases.h"

#include <chrono>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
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
#include "ui/trace_plot.h"
#include "ui/trace_replay_bar.h"
#include "ui/ui_text.h"

namespace tarvelo {

TraceWindow::TraceWindow(std::unique_ptr<trace::TraceIndex> index, Services services,
                         QWidget* parent)
    : QWidget(parent, Qt::Window), m_index(std::move(index)), m_services(std::move(services)) {
    // With WA_DeleteOnClose, closing the window destroys it, so the destructor's cleanup runs
    // after closeEvent's.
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
    // Columns before the date take the live frame list's widths plus 10 pixels of margin.
    for (int c = 0; c < kTraceColumnDateTime; ++c) {
        m_table->setColumnWidth(c, FrameListModel::columnWidth(c) + 10);
    }
    m_table->setColumnWidth(kColumnData, 260);
    // The date column sits before the data, where it is seen.
    m_table->horizontalHeader()->moveSection(kTraceColumnDateTime, kColumnTime + 1);
    m_table->setColumnWidth(kTraceColumnDateTime, 190);
    // The interval after the date, where times are read.
    m_table->horizontalHeader()->moveSection(TraceListModel::kColumnDelta, kColumnTime + 2);
    m_table->setColumnWidth(TraceListModel::kColumnDelta, 110);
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
    m_deltaPerId = new QCheckBox(this);
    bindText(m_deltaPerId, "text", this, QT_TR_NOOP("间隔按ID"));
    bindText(m_deltaPerId, "toolTip", this,
             QT_TR_NOOP("间隔列：到同一ID（同通道、同帧类型）的上一帧，而不是到上一行"));
    connect(m_deltaPerId, &QCheckBox::toggled, this,
            [this](bool on) { m_model->setDeltaPerIdentifier(on); });
    bar1->addWidget(m_deltaPerId);
    // growing is set only when the file can still grow, so m_follow exists only then; onTick
    // checks it for null.
    if (m_services.growing) {
        m_follow = new QCheckBox(this);
        m_follow->setObjectName(QStringLiteral("traceFollow"));
        bindText(m_follow, "text", this, QT_TR_NOOP("跟随最新行"));
        m_follow->setChecked(true);
        connect(m_follow, &QCheckBox::toggled, this, [this](bool on) {
            if (on) {
                m_table->scrollToBottom();
            }
        });
        // Scrolling up to read stops the following; checking it again goes back down.
        QScrollBar* bar = m_table->verticalScrollBar();
        // actionTriggered fires before the scroll bar's value has changed, so the check is
        // deferred with a zero timer until the bar has moved; a scroll that leaves the bar short
        // of its maximum unchecks follow.
        connect(bar, &QScrollBar::actionTriggered, this, [this, bar] {
            QTimer::singleShot(0, this, [this, bar] {
                if (bar->value() < bar->maximum()) {
                    m_follow->setChecked(false);
                }
            });
        });
        bar1->addWidget(m_follow);
    }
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
    // Plotting decodes signals, so it needs databases; openPlot also returns null without them.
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
    m_replayBar = new TraceReplayBar(
        m_services.replay, m_services.channelCanSend,
        [this](int what) { return replaySource(what); }, this);

    // Notes take the spare width; the progress bar is shown and hidden by onTick.
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_notes, 1);
    bottom->addWidget(m_progress);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar1);
    layout->addLayout(bar2);
    layout->addWidget(split, 1);
    layout->addWidget(m_replayBar);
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
    // Moving the current row, by keys, clicks, search or go-to, refreshes the details pane.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TraceWindow::showDetails);
    // A double click shows the frame's signals in rows under it, or folds them again.
    connect(m_table, &QTableView::doubleClicked, this,
            [this](const QModelIndex& i) { m_model->toggleSignals(i.row()); });
    followLanguage(m_table);
    // The details text is built again when the language changes.
    onLanguageChange(m_details, [this] { showDetails(); });

    // The builder thread gets a raw pointer; the destructor cancels the build and joins the thread
    // before m_index is freed.
    trace::TraceIndex* built = m_index.get();
    m_builder = std::jthread([built] { built->build(); });
    m_tick.setInterval(100);
    // Each tick is timed, and the duration in nanoseconds goes to m_tickObserver when one is set.
    connect(&m_tick, &QTimer::timeout, this, [this] {
        const auto start = std::chrono::steady_clock::now();
        onTick();
        if (m_tickObserver) {
            m_tickObserver(std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
        }
    });
    m_tick.start();
    // The first tick runs now, not 100 ms later, so the window shows its state at once.
    onTick();
}

TraceWindow::~TraceWindow() {
    // The replay reads this window's index: it ends first.
    m_replayBar->endOwn();
    stopJob();
    m_index->cancel();
    if (m_builder.joinable()) {
        m_builder.join();
    }
}

void TraceWindow::closeEvent(QCloseEvent* event) {
    // The same order as the destructor, at close already; the destructor's repeat finds no job
    // left and a replay no longer this bar's.
    m_replayBar->endOwn();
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
    // One job at a time: a new filter or search cancels and joins the one running.
    stopJob();
    m_job = std::make_unique<Job>();
    // At least 1, so onTick's progress division never divides by zero.
    m_job->total = std::max<std::uint64_t>(total, 1);
    m_job->done = std::move(done);
    Job* job = m_job.get();
    // The raw job pointer stays valid: stopJob joins before reset, and onTick moves the owner out
    // and joins before it goes.
    job->thread = std::jthread([job, work = std::move(work)] {
        work(*job);
        // Release pairs with onTick's acquire, so whatever work wrote is visible to done.
        job->finished.store(true, std::memory_order_release);
    });
}

void TraceWindow::stopJob() {
    if (m_job) {
        // The work is expected to poll cancel; the join waits for it to return, so no thread
        // outlives its Job.
        m_job->cancel.store(true);
        if (m_job->thread.joinable()) {
            m_job->thread.join();
        }
        m_job.reset();
    }
}

void TraceWindow::onTick() {
    // Once the source stops growing, the index stops following and the progress bar and count text
    // switch to the indexing state.
    if (m_services.growing && m_index->following() && !m_services.growing()) {
        m_index->stopFollowing();
    }
    if (m_liveSelection) {
        // The filter's selection gets the frames indexed since the job finished, with the same
        // filter, so the filtered view keeps pace with a growing trace.
        m_index->filterOn(m_liveFilter, m_index->frameCount(), *m_liveSelection);
    }
    // Kept to tell whether this tick added rows, which is when following scrolls.
    const int rowsBefore = m_model->rowCount();
    m_model->refresh();
    if (m_plot) {
        m_plot->refresh();
    }
    // The first row is the current one as soon as there is one: its details show. It is
    // not selected: a selection is the user's, and export and replay take it as theirs.
    if (!m_table->currentIndex().isValid() && m_model->rowCount() > 0) {
        m_table->selectionModel()->setCurrentIndex(m_model->index(0, 0),
                                                   QItemSelectionModel::NoUpdate);
    }
    // Following: the bottom, after the first row became current (which scrolls to it).
    if (m_follow && m_follow->isChecked() && m_model->rowCount() > rowsBefore) {
        // The view lays the new rows out now, so that the bottom is theirs.
        m_table->doItemsLayout();
        m_table->scrollToBottom();
    }
    // The finished job is moved out of m_job before done runs, so busy() is already false inside
    // done and a later startJob finds nothing to stop.
    if (m_job && m_job->finished.load(std::memory_order_acquire)) {
        std::unique_ptr<Job> job = std::move(m_job);
        job->thread.join();
        // A cancelled job's results are incomplete, so its done is skipped.
        if (!job->cancel.load() && job->done) {
            job->done();
        }
    }
    // Runs once, on the first tick that finds indexing complete.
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
        // A file with no frames and nothing else to report still gets a note, so the empty table
        // is explained.
        if (m_index->frameCount() == 0 && notes.isEmpty()) {
            notes = tr("文件中没有可读的帧");
        }
        m_notes->setText(notes);
    }
    if (m_index->following()) {
        m_progress->hide();  // no end to measure against
    } else if (!m_index->complete()) {
        // Bytes indexed over the file size on a 0..1000 scale: 30 MB of 120 MB gives 250, a
        // quarter of the bar.
        m_progress->setValue(
            static_cast<int>(1000.0 * static_cast<double>(m_index->bytesIndexed()) /
                             static_cast<double>(std::max<std::uint64_t>(m_index->fileSize(), 1))));
        m_progress->show();
    } else if (m_job) {
        // During a filter or search, its progress over its frame total, on the same scale.
        m_progress->setValue(static_cast<int>(1000.0 * static_cast<double>(m_job->progress.load()) /
                                              static_cast<double>(m_job->total)));
        m_progress->show();
    } else {
        m_progress->hide();
    }
    updateCount();
    m_replayBar->refresh();
}

void TraceWindow::updateCount() {
    const std::uint64_t all = m_index->frameCount();
    QString text;
    // With a filter, frames shown over all frames; without one, the total alone.
    if (const trace::FrameSelection* s = m_model->selection()) {
        text = tr("%1 / %2 帧").arg(groupedNumber(s->count()), groupedNumber(all));
    } else {
        text = tr("%1 帧").arg(groupedNumber(all));
    }
    if (m_index->following()) {
        text = tr("实时 ") + text;
    } else if (!m_index->complete()) {
        text = tr("正在建立索引… ") + text;
    }
    m_countLabel->setText(text);
}

void TraceWindow::applyFilter() {
    const QString text = m_filterEdit->text();
    trace::FrameFilter::NameLookup names;
    if (m_services.databases) {
        // With databases, the filter can name messages, and the names resolve to their
        // identifiers.
        names = [databases = m_services.databases](std::string_view name) {
            return databases->idsNamed(name);
        };
    }
    const auto parsed = trace::FrameFilter::parse(text.toStdString(), names);
    // A parse error is shown next to the field, and the current filter stays as it was.
    if (const auto* message = std::get_if<std::string>(&parsed)) {
        m_filterError->setText(QString::fromStdString(*message));
        return;
    }
    m_filterError->clear();
    const trace::FrameFilter& filter = std::get<trace::FrameFilter>(parsed);
    // A filter that passes everything drops the selection and cancels any filter job still
    // running, so every frame shows again.
    if (filter.passesAll()) {
        stopJob();
        m_liveSelection.reset();
        m_model->setSelection(nullptr);
        updateCount();
        return;
    }
    // The selection is filled on the job thread; the model and the tick see it only in done, after
    // the thread has been joined.
    auto selection = std::make_shared<trace::FrameSelection>();
    trace::TraceIndex* index = m_index.get();
    // The job covers the frames indexed now; once done, the tick's filterOn extends the same
    // selection to frames indexed later.
    const std::uint64_t frames = index->frameCount();
    startJob(
        frames,
        [index, filter, frames, selection](Job& job) {
            index->filter(filter, frames, *selection, &job.cancel, &job.progress);
        },
        [this, selection, filter] {
            // Frames indexed from here on are filtered as they come.
            m_liveSelection = selection;
            m_liveFilter = filter;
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
        // Identifiers are at most 29 bits.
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
    // At least one of identifier or data is needed; an empty search is refused.
    if (!id && pattern.empty()) {
        m_notes->setText(tr("请输入要查找的ID或数据"));
        return;
    }
    const int current = m_table->currentIndex().isValid() ? m_table->currentIndex().row() : -1;
    const std::uint64_t frames = m_index->frameCount();
    // Forward starts at the frame after the current row's; backward passes the current row's frame
    // itself. Without a current row, forward starts at 0 and backward at the frame count.
    const std::uint64_t from =
        current < 0 ? (forward ? 0 : frames) : m_model->frameOfRow(current) + (forward ? 1 : 0);
    // Shared between the worker, which writes it, and done, which reads it after the join.
    auto found = std::make_shared<std::optional<std::uint64_t>>();
    // A copy, since the tick extends the model's selection through filterOn while the search runs.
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
                // The hit is highlighted as well as made current, so it stands out among selected
                // rows.
                m_model->setHighlight(**found);
                selectFrame(**found);
            } else {
                m_notes->setText(forward ? tr("向后没有找到") : tr("向前没有找到"));
            }
        });
}

void TraceWindow::selectFrame(std::uint64_t frame) {
    // rowOfFrame gives the next shown row when the frame is filtered out; a frame past every row
    // shown gives a row past the end, and nothing is selected.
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
    // A time past the last frame goes to the last frame; an empty index asks for frame 0, which
    // selectFrame then finds no row for.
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
    // A signal row maps to its frame, so its details are the frame's.
    if (!current.isValid() || !m_model->frame(m_model->frameOfRow(current.row()), f)) {
        m_details->clear();
        return;
    }
    std::string details = traceFrameDetails(f, m_model->startNs());
    // Remote and error frames carry no data to decode into signals.
    if (m_services.databases && !f.has(trace::kRemote) && !f.has(trace::kError)) {
        if (const dbc::Message* m =
                m_services.databases->message(f.channel, f.id, f.has(trace::kExtended))) {
            details += "\n" + m->name + "\n" +
                       signalLines(*m, std::span<const std::uint8_t>(f.data.data(), f.length));
        }
    }
    m_details->setPlainText(QString::fromStdString(details));
}

SignalWindow* TraceWindow::openPlot() {
    if (!m_services.databases) {
        return nullptr;
    }
    if (!m_plot) {
        // Made at the first use; the callbacks are asked again for each signal loaded, so each
        // reader sees the filter and start time current then.
        m_plot = std::make_unique<TracePlot>(TracePlot::Parts{
            m_index.get(), m_services.databases, this, [this] { return selectionCopy(); },
            [this] { return m_model->startNs(); }});
    }
    return m_plot->open();
}

std::pair<std::uint64_t, std::uint64_t> TraceWindow::rowSpan(bool selectedOnly) const {
    // Returns a half-open range of frame numbers, {0, 0} for none. Without selectedOnly it spans
    // every row shown.
    int firstRow = 0;
    int lastRow = m_model->rowCount() - 1;
    if (selectedOnly) {
        const QModelIndexList rows = m_table->selectionModel()->selectedRows();
        if (rows.isEmpty()) {
            return {0, 0};
        }
        // The selection is contiguous but its rows come in no fixed order, so the lowest and
        // highest are searched: rows 5 to 9 showing frames 100 to 180 give {100, 181}.
        firstRow = lastRow = rows.front().row();
        for (const QModelIndex& r : rows) {
            firstRow = std::min(firstRow, r.row());
            lastRow = std::max(lastRow, r.row());
        }
    }
    // With no rows at all, lastRow is -1 and the range is empty.
    if (lastRow < firstRow) {
        return {0, 0};
    }
    return {m_model->frameOfRow(firstRow), m_model->frameOfRow(lastRow) + 1};
}

std::shared_ptr<const trace::FrameSelection> TraceWindow::selectionCopy() const {
    // A copy, so a reader on another thread never sees the live selection change under it while
    // the tick extends it.
    const trace::FrameSelection* shown = m_model->selection();
    return shown ? std::make_shared<const trace::FrameSelection>(*shown) : nullptr;
}

// Whole file (0) reads every frame, filtered or not; rows shown (1) and selected rows (2) read
// only the frames the current filter passed within their range.
std::optional<Replay::Source> TraceWindow::replaySource(int what) const {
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
        return std::nullopt;
    }
    // The position is shared by next and restart, so a looped replay starts again at the range's
    // first frame.
    auto next = std::make_shared<std::uint64_t>(first);
    trace::TraceIndex* index = m_index.get();
    Replay::Source source;
    source.next = [index, next, end, selection](std::vector<trace::TraceFrame>& batch) {
        return trace::readSelected(*index, *next, end, selection.get(), batch);
    };
    source.restart = [next, first] { *next = first; };
    return source;
}

}  // namespace tarvelo
