/*
 * Shows watched signals as a table of values and a plot, in one of two modes. Live, a ring
 * subscribed from the fan-out is drained into the SignalWatch on each 100 ms tick. Without a
 * fan-out, each signal's points arrive through setPoints, which the added handler is there to
 * prompt. The watch's item list is the one source: refreshTable and refreshPlot match rows, graphs
 * and value axes to it by index, so row r, graph r and m_axes[r] are the same signal in the same
 * colour. When the databases' generation changes, tick rebinds the watch and refills the picker
 * before anything is fed.
 */
#include "ui/signal_window.h"
#include "ui/retranslate.h"

#include <qcustomplot.h>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "dbc/signal_csv.h"

namespace tarvelo {

namespace {

// The size passed to the fan-out for this window's ring; the ring is drained into m_batch on every
// tick.
constexpr std::size_t kRingFrames = 1 << 16;

// The order matters: refreshTable right-aligns every column from kColValue on except kColUnit.
// kColumns is the count, 6, given to the table.
enum Column { kColPlot, kColSignal, kColValue, kColUnit, kColLowest, kColHighest, kColumns };

// Row r's check cell, graph r and its own value axis all take kColors[r % 8], so the ninth signal
// repeats the first colour.
const QColor kColors[] = {QColor(31, 119, 180),  QColor(214, 39, 40),   QColor(44, 160, 44),
                          QColor(255, 127, 14),  QColor(148, 103, 189), QColor(140, 86, 75),
                          QColor(227, 119, 194), QColor(23, 190, 207)};

// A value with the decimals its signal's factor and offset give; without the signal
// (no longer in the databases), to a millionth.
QString number(const dbc::Signal* signal, double v) {
    // Without a signal, the value is rounded to six decimals first: 1.23456789 becomes
    // round(1234567.89) / 1e6 = 1.234568.
    return QString::fromStdString(signal ? dbc::physicalText(*signal, v)
                                         : dbc::plainNumber(std::round(v * 1e6) / 1e6));
}

}  // namespace

// A null fanout leaves m_ring null, which is what live() tests. The databases are held by
// reference, so they must outlive the window.
SignalWindow::SignalWindow(FrameFanout* fanout, const SignalDatabases& databases, QWidget* parent)
    : QWidget(parent),
      m_fanout(fanout),
      m_databases(databases),
      m_ring(fanout ? fanout->subscribe(kRingFrames) : nullptr) {
    // The buffer drainRing pops frames into; clear() empties the ring through it too.
    m_batch.resize(4096);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* top = new QHBoxLayout;
    top->addWidget(trLabel(this, QT_TR_NOOP("信号：")));
    m_picker = new QComboBox(this);
    m_picker->setObjectName(QStringLiteral("signalPicker"));
    m_picker->setEditable(true);
    // NoInsert keeps typed text out of the list. With the completer settings below, "speed" finds
    // any signal whose name contains "Speed", whatever the case.
    m_picker->setInsertPolicy(QComboBox::NoInsert);
    m_picker->setMinimumWidth(260);
    m_picker->completer()->setFilterMode(Qt::MatchContains);
    m_picker->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    m_picker->completer()->setCompletionMode(QCompleter::PopupCompletion);
    bindText(m_picker->lineEdit(), "placeholderText", this, QT_TR_NOOP("输入信号名查找，如 Speed"));
    top->addWidget(m_picker, 1);
    m_add = trButton(this, QT_TR_NOOP("添加"));
    m_remove = trButton(this, QT_TR_NOOP("移除"));
    m_pause = new QPushButton(this);
    m_pause->setCheckable(true);
    bindText(m_pause, "toolTip", this,
             QT_TR_NOOP("暂停后曲线停住，可用滚轮缩放、拖动平移；值照常更新"));
    top->addWidget(m_add);
    top->addWidget(m_remove);
    top->addWidget(m_pause);
    m_separate = new QCheckBox(this);
    bindText(m_separate, "text", this, QT_TR_NOOP("分开纵轴"));
    bindText(m_separate, "toolTip", this,
             QT_TR_NOOP("每个信号用自己的纵轴（颜色相同），否则共用一个纵轴"));
    top->addWidget(m_separate);
    layout->addLayout(top);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("signalNote"));
    // Retranslates the note only while the picker is empty and a note is showing, which is how
    // refreshChoices leaves it when no signal is loaded.
    onLanguageChange(m_note, [this] {
        if (m_picker->count() == 0 && !m_note->text().isEmpty()) {
            m_note->setText(tr("没有加载信号数据库：查看 > 信号数据库"));
        }
    });
    layout->addWidget(m_note);

    auto* split = new QSplitter(Qt::Horizontal, this);
    m_table = new QTableWidget(0, kColumns, split);
    m_table->setObjectName(QStringLiteral("signalTable"));
    onLanguageChange(m_table, [this] {
        m_table->setHorizontalHeaderLabels(
            {tr("曲线"), tr("信号"), tr("值"), tr("单位"), tr("最小"), tr("最大")});
    });
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(kColSignal, QHeaderView::Stretch);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_plot = new QCustomPlot(split);
    m_plot->setObjectName(QStringLiteral("signalPlot"));
    m_plot->setMinimumSize(360, 200);
    onLanguageChange(m_plot, [this] {
        m_plot->xAxis->setLabel(tr("时间 (s)"));
        m_plot->replot();
    });
    m_plot->legend->setVisible(true);
    m_plot->legend->setFont(QFont(font().family(), 8));
    m_plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    // No drag or zoom at first; the pause toggle and trace mode turn them on.
    m_plot->setInteractions(QCP::Interactions());
    // The plot owns the line; it stays hidden until the mouse moves over the plot.
    m_cursorLine = new QCPItemStraightLine(m_plot);
    m_cursorLine->setPen(QPen(QColor(120, 120, 120), 1, Qt::DashLine));
    m_cursorLine->setVisible(false);
    // The filter catches mouse moves for the cursor line, and tracking makes moves arrive without
    // a button held.
    m_plot->installEventFilter(this);
    m_plot->setMouseTracking(true);
    split->addWidget(m_table);
    split->addWidget(m_plot);
    split->setStretchFactor(1, 2);
    split->setSizes({460, 800});
    m_table->horizontalHeader()->setSectionResizeMode(kColPlot, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->resizeSection(kColUnit, 44);
    // Values, minimum and maximum are as wide as what they show (a long value was cut).
    for (const int column : {kColValue, kColLowest, kColHighest}) {
        m_table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    m_table->horizontalHeader()->setMinimumSectionSize(44);
    layout->addWidget(split, 1);
    m_cursor = new QLabel(this);
    m_cursor->setObjectName(QStringLiteral("cursorValues"));
    layout->addWidget(m_cursor);

    connect(m_add, &QPushButton::clicked, this, &SignalWindow::addChosen);
    connect(m_picker->lineEdit(), &QLineEdit::returnPressed, this, &SignalWindow::addChosen);
    connect(m_remove, &QPushButton::clicked, this, [this] {
        // The row is also the watch index, because refreshTable keeps rows in item order; with no
        // current row it is -1 and nothing is removed.
        const int row = m_table->currentRow();
        if (row >= 0) {
            m_watch.remove(static_cast<std::size_t>(row));
            refreshTable();
            refreshPlot();
        }
    });
    onLanguageChange(m_pause, [this] {
        m_pause->setText(m_pause->isChecked() ? tr("继续曲线") : tr("暂停曲线"));
    });
    connect(m_pause, &QPushButton::toggled, this, [this](bool paused) {
        m_pause->setText(paused ? tr("继续曲线") : tr("暂停曲线"));
        // Paused, the plot is the user's to zoom and drag; live, it scrolls by itself.
        m_plot->setInteractions(paused ? QCP::iRangeDrag | QCP::iRangeZoom : QCP::Interactions());
        refreshPlot();
    });
    connect(m_separate, &QCheckBox::toggled, this, [this] {
        // New axes are assigned on the next redraw, so they are fitted once even while paused or
        // in trace mode.
        m_fitValues = true;
        refreshPlot();
    });
    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // refreshTable blocks the table's signals, so only the user's ticks get here; the row
        // check guards against a table briefly longer than the list.
        if (item->column() == kColPlot && item->row() < static_cast<int>(m_watch.items().size())) {
            m_watch.items()[static_cast<std::size_t>(item->row())].plotted =
                item->checkState() == Qt::Checked;
            refreshPlot();
        }
    });
    // Every change of the time range redraws, so decimation is redone for the new range and width.
    if (!live()) {
        // A trace's plot: all there is, zoomed and dragged at will, redrawn for its range.
        m_pause->hide();
        m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
        connect(m_plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
                [this] { refreshPlot(); });
    }
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &SignalWindow::tick);
    m_timer.start();
    // m_generation starts at the largest uint64, so this first tick normally finds the generation
    // changed and fills the picker before the first timeout.
    tick();
}

SignalWindow::~SignalWindow() {
    // Only a live window subscribed, so only it has a ring to give back.
    if (m_fanout) {
        m_fanout->unsubscribe(m_ring);
    }
}

// An index past the list is ignored. Empty points mark the item unseen and leave its old lowest,
// highest and last as they were. Points are taken to be in rising time, since front() and back()
// serve as the first and last times.
void SignalWindow::setPoints(std::size_t index, std::vector<analysis::PlotPoint> points) {
    if (index >= m_watch.items().size()) {
        return;
    }
    SignalWatch::Item& item = m_watch.items()[index];
    item.points = std::move(points);
    item.seen = !item.points.empty();
    if (item.seen) {
        // Both extremes in one pass, compared by value only.
        const auto [low, high] = std::minmax_element(
            item.points.begin(), item.points.end(),
            [](const analysis::PlotPoint& a, const analysis::PlotPoint& b) { return a.v < b.v; });
        item.lowest = low->v;
        item.highest = high->v;
        item.last = item.points.back().v;
    }
    // Everything there is, in view.
    double t0 = 0, t1 = 0;
    bool any = false;
    for (const SignalWatch::Item& i : m_watch.items()) {
        if (i.seen) {
            t0 = any ? std::min(t0, i.points.front().t) : i.points.front().t;
            t1 = any ? std::max(t1, i.points.back().t) : i.points.back().t;
            any = true;
        }
    }
    refreshTable();
    m_fitValues = true;
    if (any) {
        // A single instant gets a range one second wide: points at t = 3 only give 3 to 4.
        m_plot->xAxis->setRange(t0, t1 > t0 ? t1 : t0 + 1);
    }
    refreshPlot();
}

void SignalWindow::refreshChoices() {
    // What the user was typing survives the refill, and index -1 keeps any list item from being
    // picked in its place.
    const QString typed = m_picker->currentText();
    m_picker->clear();
    for (const std::string& c : SignalWatch::choices(m_databases)) {
        m_picker->addItem(QString::fromStdString(c));
    }
    m_picker->setCurrentIndex(-1);
    m_picker->setEditText(typed);
    m_note->setText(m_picker->count() == 0 ? tr("没有加载信号数据库：查看 > 信号数据库")
                                           : QString());
}

void SignalWindow::addChosen() {
    const std::string choice = m_picker->currentText().trimmed().toStdString();
    if (choice.empty()) {
        return;
    }
    // add() fails for a name the databases lack and for one already watched; the note then names
    // it and the typed text stays for correction.
    if (!m_watch.add(m_databases, choice)) {
        m_note->setText(tr("没有这个信号，或已在列表中：") + QString::fromStdString(choice));
        return;
    }
    m_note->clear();
    m_picker->setEditText(QString());
    refreshTable();
    refreshPlot();
    if (m_added) {
        // The new item is the last one, so its index is size - 1; in trace mode the handler uses
        // it to fetch that signal's points for setPoints.
        m_added(m_watch.items().size() - 1);
    }
}

void SignalWindow::clear() {
    // Throws away the frames waiting in the ring, so nothing from before the clear is fed
    // afterwards; the loop stops when a pop returns none.
    while (m_ring && m_ring->pop(m_batch.data(), m_batch.size()) > 0) {
    }
    m_watch.clear();
    refreshTable();
    refreshPlot();
}

void SignalWindow::tick() {
    // Rebinding comes before feeding, so the frames below are decoded with the current databases.
    if (m_generation != m_databases.generation()) {
        m_generation = m_databases.generation();
        m_watch.rebind(m_databases);
        refreshChoices();
    }
    if (!live()) {
        return;  // a trace's plot changes only when points come or the range moves
    }
    drainRing(*m_ring, m_batch, [this](const trace::TraceFrame& f) { m_watch.feed(f); });
    refreshTable();
    // The table updates even while paused; only the plot holds still.
    if (!m_pause->isChecked()) {
        refreshPlot();
    }
}

void SignalWindow::refreshTable() {
    const auto& items = m_watch.items();
    // Setting check states would fire itemChanged and write them back into the watch; blocking
    // stops that loop.
    m_table->blockSignals(true);
    if (m_table->rowCount() != static_cast<int>(items.size())) {
        m_table->setRowCount(static_cast<int>(items.size()));
    }
    for (int r = 0; r < static_cast<int>(items.size()); ++r) {
        const SignalWatch::Item& i = items[static_cast<std::size_t>(r)];
        // Items are made on first use and their text set only when it differs, so an unchanged
        // cell is left alone each tick.
        auto cell = [&](int column, const QString& text) {
            QTableWidgetItem* item = m_table->item(r, column);
            if (!item) {
                item = new QTableWidgetItem;
                item->setTextAlignment(column >= kColValue && column != kColUnit
                                           ? Qt::AlignRight | Qt::AlignVCenter
                                           : Qt::AlignLeft | Qt::AlignVCenter);
                m_table->setItem(r, column, item);
            }
            if (item->text() != text) {
                item->setText(text);
            }
            return item;
        };
        QTableWidgetItem* plot = cell(kColPlot, QString());
        plot->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // The watch's plotted flag decides the tick, so a row's box always shows the watch's
        // state.
        plot->setCheckState(i.plotted ? Qt::Checked : Qt::Unchecked);
        plot->setBackground(kColors[static_cast<std::size_t>(r) % std::size(kColors)]);
        cell(kColSignal, QString::fromStdString(i.label()))
            ->setToolTip(i.signal ? QString() : tr("已加载的数据库中没有这个信号"));
        QString value = i.seen ? number(i.signal, i.last) : QString();
        // The value's text, when the watch has one, follows in parentheses, as in "3 (text)".
        if (i.seen && i.lastText) {
            value +=
                QStringLiteral(" (") + QString::fromStdString(*i.lastText) + QStringLiteral(")");
        }
        cell(kColValue, value);
        cell(kColUnit, i.signal ? QString::fromStdString(i.signal->unit) : QString());
        cell(kColLowest, i.seen ? number(i.signal, i.lowest) : QString());
        cell(kColHighest, i.seen ? number(i.signal, i.highest) : QString());
    }
    m_table->blockSignals(false);
}

void SignalWindow::refreshPlot() {
    const auto& items = m_watch.items();
    // Graphs are removed from or added at the end until there is one per item; graph g then
    // belongs to item g.
    while (m_plot->graphCount() > static_cast<int>(items.size())) {
        m_plot->removeGraph(m_plot->graphCount() - 1);
    }
    while (m_plot->graphCount() < static_cast<int>(items.size())) {
        m_plot->addGraph();
    }
    // The newest time over all items, or 0 when none has a point.
    double newest = 0;
    for (const SignalWatch::Item& i : items) {
        if (!i.points.empty()) {
            newest = std::max(newest, i.points.back().t);
        }
    }
    const bool scrolling = live() && !m_pause->isChecked();
    if (scrolling) {
        // The last kLiveSeconds up to the newest point, never before 0: newest 4 gives 0 to 10,
        // newest 25 gives 15 to 25.
        m_plot->xAxis->setRange(std::max(0.0, newest - kLiveSeconds),
                                std::max(kLiveSeconds, newest));
    }
    const double t0 = m_plot->xAxis->range().lower;
    const double t1 = m_plot->xAxis->range().upper;
    // At least 100 pixels of columns for decimation, even when the plot is very narrow.
    const int width = std::max(100, m_plot->axisRect()->width());
    const bool separate = m_separate->isChecked();
    // Own axes are only ever added, never removed; those past the list, or for unticked signals,
    // are just hidden.
    while (m_axes.size() < items.size()) {
        m_axes.push_back(m_plot->axisRect()->addAxis(QCPAxis::atLeft));
    }
    m_plot->yAxis->setVisible(!separate);
    for (std::size_t a = 0; a < m_axes.size(); ++a) {
        m_axes[a]->setVisible(separate && a < items.size() && items[a].plotted);
    }
    const auto fit = [](QCPAxis* axis, double low, double high) {
        // A 5% margin each side, or 1 for a flat line: values 20 to 40 give 19 to 41, a constant 5
        // gives 4 to 6.
        const double margin = high > low ? (high - low) * 0.05 : 1.0;
        axis->setRange(low - margin, high + margin);
    };
    bool anyValue = false;
    double low = 0, high = 0;
    for (int g = 0; g < static_cast<int>(items.size()); ++g) {
        const SignalWatch::Item& i = items[static_cast<std::size_t>(g)];
        QCPGraph* graph = m_plot->graph(g);
        const QColor color = kColors[static_cast<std::size_t>(g) % std::size(kColors)];
        QCPAxis* axis = separate ? m_axes[static_cast<std::size_t>(g)] : m_plot->yAxis;
        if (graph->valueAxis() != axis) {
            graph->setValueAxis(axis);
        }
        if (separate) {
            axis->setLabel(QString::fromStdString(i.signalName));
            axis->setLabelColor(color);
            axis->setTickLabelColor(color);
            axis->setBasePen(QPen(color));
        }
        graph->setName(QString::fromStdString(i.label()));
        graph->setPen(QPen(color, 1.5));
        graph->setVisible(i.plotted);
        graph->removeFromLegend();
        if (i.plotted) {
            graph->addToLegend();
        }
        // Only the points in view, thinned to about the plot's width, go into the reused m_shown
        // buffer.
        analysis::decimateMinMax(i.points, t0, t1, width, m_shown);
        QVector<double> t(static_cast<int>(m_shown.size())), v(static_cast<int>(m_shown.size()));
        double ownLow = 0, ownHigh = 0;
        for (std::size_t k = 0; k < m_shown.size(); ++k) {
            t[static_cast<int>(k)] = m_shown[k].t;
            v[static_cast<int>(k)] = m_shown[k].v;
            ownLow = k == 0 ? m_shown[k].v : std::min(ownLow, m_shown[k].v);
            ownHigh = k == 0 ? m_shown[k].v : std::max(ownHigh, m_shown[k].v);
        }
        // Unticked graphs still get their data but count in no value fit, so the axes fit only
        // what is drawn.
        if (i.plotted && !m_shown.empty()) {
            low = anyValue ? std::min(low, ownLow) : ownLow;
            high = anyValue ? std::max(high, ownHigh) : ownHigh;
            anyValue = true;
            // Value axes follow the data while scrolling; paused or in trace mode they are fitted
            // only once when asked, so a user's zoom is kept.
            if (separate && (scrolling || m_fitValues)) {
                fit(axis, ownLow, ownHigh);
            }
        }
        // The true tells the plot the points are already sorted by time.
        graph->setData(t, v, true);
    }
    if (!separate && anyValue && (scrolling || m_fitValues)) {
        fit(m_plot->yAxis, low, high);
    }
    m_fitValues = false;
    // A queued replot joins several redraw requests into one repaint.
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

// Each ticked signal with points gives its name and value, after the time to three decimals, all
// joined by three spaces.
QString SignalWindow::valuesAt(double seconds) const {
    QStringList parts;
    parts << QStringLiteral("t = %1 s").arg(seconds, 0, 'f', 3);
    for (const SignalWatch::Item& i : m_watch.items()) {
        if (!i.plotted || i.points.empty()) {
            continue;
        }
        // The last value at or before the time: what the signal was then.
        const auto after =
            std::upper_bound(i.points.begin(), i.points.end(), seconds,
                             [](double t, const analysis::PlotPoint& p) { return t < p.t; });
        // A time before the signal's first point has no value, so that signal is left out.
        if (after == i.points.begin()) {
            continue;
        }
        parts << QString::fromStdString(i.signalName) + QStringLiteral(" = ") +
                     number(i.signal, std::prev(after)->v);
    }
    return parts.join(QStringLiteral("   "));
}

bool SignalWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_plot && event->type() == QEvent::MouseMove) {
        const auto* move = static_cast<QMouseEvent*>(event);
        // The mouse's x in pixels becomes a time on the current axis.
        const double t = m_plot->xAxis->pixelToCoord(move->position().x());
        // A straight line through (t, 0) and (t, 1) is vertical at t, whatever the value range.
        m_cursorLine->point1->setCoords(t, 0);
        m_cursorLine->point2->setCoords(t, 1);
        m_cursorLine->setVisible(true);
        m_cursor->setText(valuesAt(t));
        m_plot->replot(QCustomPlot::rpQueuedReplot);
    } else if (watched == m_plot && event->type() == QEvent::Leave) {
        // Leaving the plot hides the line but leaves the label's last text as it was.
        m_cursorLine->setVisible(false);
        m_plot->replot(QCustomPlot::rpQueuedReplot);
    }
    // The base filter's answer is passed on, so moves and wheel or drag input still reach the
    // plot.
    return QWidget::eventFilter(watched, event);
}

}  // namespace tarvelo
