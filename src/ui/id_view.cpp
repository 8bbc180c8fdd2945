/*
 * Shows one row per identifier seen on the bus, with its last data, counts and decoded signals,
 * refreshed every 100 ms. The view subscribes a ring to the frame fanout. Each tick drains the
 * ring into the identifier table m_ids and the frame clock, then snapshots the rows. When a filter
 * is set, it narrows the snapshot to the rows that passed, in first-seen order, and hands the
 * result to the model. DataDelegate draws each data byte with a fading mark after it changes, and
 * greys rows that have gone quiet. applyFilter, clear and setDatabases change what the model
 * shows, and the destructor unsubscribes the ring.
 */
#include "ui/id_view.h"
#include "ui/column_widths.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <variant>

#include "core/record/trace_rows.h"
#include "ui/frame_info_dlg.h"
#include "ui/retranslate.h"

namespace tarvelo {

namespace {

// Frames the view's ring holds: more than 1.5 s of two saturated 1 Mbit/s buses.
constexpr std::size_t kRingFrames = 1 << 16;

// Wall-clock nanoseconds since the epoch. tick uses this when no time is passed in.
std::int64_t wallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The last data, a byte at a time, each changed byte on a background that fades.
class DataDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Only identifier rows in the data column are drawn here. Signal rows and the other
        // columns use the default painting.
        if (index.column() != IdViewModel::kColData || IdViewModel::isSignalRow(index)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const auto* model = static_cast<const IdViewModel*>(index.model());
        const analysis::IdRow& r = model->rowAt(index.row());
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) {
            painter->fillRect(option.rect, option.palette.highlight());
        }
        const QFontMetrics fm(option.font);
        const int byteWidth = fm.horizontalAdvance(QStringLiteral("00 "));
        // kQuietMs is in milliseconds and nowNs in nanoseconds, hence the factor of one million.
        const bool quiet = model->nowNs() - r.lastSeenNs >= IdViewModel::kQuietMs * 1'000'000;
        QColor text =
            selected ? option.palette.highlightedText().color() : option.palette.text().color();
        if (quiet && !selected) {
            text = option.palette.color(QPalette::Disabled, QPalette::Text);
        }
        // A remote frame carries no data bytes, so none are drawn for it.
        const int n = r.last.has(trace::kRemote) ? 0 : r.last.length;
        int x = option.rect.left() + 4;
        // Drawing stops once x reaches the cell's right edge, even if bytes remain.
        for (int i = 0; i < n && x < option.rect.right(); ++i) {
            const std::int64_t age = model->nowNs() - r.byteChangedNs[i];
            // A zero change time means the byte never changed. The mark's opacity falls linearly
            // from 1 at the change to 0 at kFadeNs, so halfway through it is 0.5.
            if (r.byteChangedNs[i] != 0 && age >= 0 && age < IdViewModel::kFadeNs) {
                QColor mark(255, 170, 0);
                mark.setAlphaF(1.0 - static_cast<double>(age) / IdViewModel::kFadeNs);
                // The mark covers the two digits plus a pixel on each side, leaving the trailing
                // space bare.
                painter->fillRect(
                    QRect(x - 1, option.rect.top() + 1, byteWidth - fm.horizontalAdvance(' ') + 2,
                          option.rect.height() - 2),
                    mark);
            }
            painter->setPen(text);
            painter->drawText(
                QRect(x, option.rect.top(), byteWidth, option.rect.height()),
                Qt::AlignLeft | Qt::AlignVCenter,
                QStringLiteral("%1").arg(r.last.data[i], 2, 16, QLatin1Char('0')).toUpper());
            x += byteWidth;
        }
    }
};

}  // namespace

IdView::IdView(FrameFanout& fanout, QWidget* parent)
    : QWidget(parent), m_fanout(fanout), m_ring(fanout.subscribe(kRingFrames)) {
    // The batch buffer lets drainRing and clear pop up to 4096 frames at a time.
    m_batch.resize(4096);
    m_model = new IdViewModel(this);
    m_table = new QTreeView(this);
    m_table->setObjectName(QStringLiteral("idTable"));
    m_table->setModel(m_model);
    m_table->setItemDelegate(new DataDelegate(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSortingEnabled(true);
    m_table->header()->setSortIndicatorShown(true);
    // A sort column of -1 starts the rows unsorted while still showing the indicator.
    m_table->header()->setSortIndicator(-1, Qt::AscendingOrder);
    m_table->header()->setStretchLastSection(false);
    // Rows of one height: many identifiers and their signals lay out at no cost.
    m_table->setUniformRowHeights(true);
    m_table->setAllColumnsShowFocus(true);
    m_table->setIndentation(12);
    const QFontMetrics fm = m_table->fontMetrics();
    m_table->setColumnWidth(IdViewModel::kColData,
                            fm.horizontalAdvance(QStringLiteral("00 ")) * 8 + 12);
    // The narrow columns fit their values and their titles in the window's language.
    onLanguageChange(m_table, [this] {
        const QFontMetrics metrics = m_table->header()->fontMetrics();
        for (int c : {int(IdViewModel::kColChannel), int(IdViewModel::kColDlc)}) {
            const QString title =
                m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            // The first column also holds the branch marks of the signal rows.
            const int branch = c == 0 ? m_table->indentation() + 8 : 0;
            // The width is the larger of "CAN2" and the title plus 8, then plus 16 px. Column 0
            // adds the indentation plus 8 for branch marks.
            m_table->setColumnWidth(c, std::max(metrics.horizontalAdvance(QStringLiteral("CAN2")),
                                                metrics.horizontalAdvance(title) + 8) +
                                           16 + branch);
        }
    });
    // Widths the user sets are kept under kWidthsKey. setDatabases and fitMessageColumn size
    // columns only while none are stored.
    rememberColumnWidths(m_table->header(), kWidthsKey);
    m_filterEdit = new QLineEdit(this);
    m_filterEdit->setObjectName(QStringLiteral("idFilter"));
    m_filterEdit->setPlaceholderText(QStringLiteral("100-1FF 7E0:7F0 123~7FF can1 rx ext ..."));
    m_filterError = new QLabel(this);
    m_filterError->setStyleSheet(QStringLiteral("color: #c00000"));
    m_status = new QLabel(this);
    auto* bar = new QHBoxLayout;
    bar->addWidget(trLabel(this, QT_TR_NOOP("筛选：")));
    bar->addWidget(m_filterEdit, 1);
    bar->addWidget(m_filterError);
    bar->addWidget(m_status);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(bar);
    layout->addWidget(m_table, 1);
    // The filter is applied on Return only, not on each keystroke.
    connect(m_filterEdit, &QLineEdit::returnPressed, this, &IdView::applyFilter);
    followLanguage(m_table);
    auto* copy = new QAction(this);
    copy->setShortcut(QKeySequence::Copy);
    // The copy shortcut fires only while the tree itself has focus.
    copy->setShortcutContext(Qt::WidgetShortcut);
    m_table->addAction(copy);
    connect(copy, &QAction::triggered, this, &IdView::copySelection);
    connect(m_table, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
        // Double-clicking a signal row opens the details of its identifier.
        showDetails(IdViewModel::isSignalRow(i) ? i.parent().row() : i.row());
    });
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    m_timer.start();
}

IdView::~IdView() {
    m_fanout.unsubscribe(m_ring);
}

namespace {

std::uint64_t rowKey(std::uint8_t channel, bool extended, std::uint32_t id) {
    // The channel goes in bits 33 and up, the extended flag in bit 32 and the identifier in bits 0
    // to 31. So standard 0x100 and extended 0x100 on one channel get different keys.
    return (std::uint64_t{channel} << 33) | (std::uint64_t{extended} << 32) | id;
}

}  // namespace

void IdView::showRowOf(const trace::TraceFrame& f) {
    const std::uint64_t key = rowKey(f.channel, f.has(trace::kExtended), f.id);
    // m_shown rejects repeats, so each key joins m_shownOrder once, at its first match.
    if (m_shown.insert(key).second) {
        m_shownOrder.push_back(key);
    }
}

void IdView::tick(std::optional<std::int64_t> nowNs) {
    // The filter state is read once per tick. Drained frames are matched one by one, so rows
    // appear in the order they first pass.
    const bool filtered = !m_filter.passesAll();
    const std::int64_t wall = nowNs.value_or(wallClockNs());
    drainRing(*m_ring, m_batch, [&](const trace::TraceFrame& f) {
        m_ids.add(f);
        // Each frame's time is paired with the wall time in the frame clock, whose now(wall) below
        // fixes the snapshot time.
        m_frameClock.arrived(f.timeNs, wall);
        if (filtered && m_filter.matches(f)) {
            showRowOf(f);
        }
    });
    const std::int64_t now = m_frameClock.now(wall);
    if (!filtered) {
        m_ids.snapshot(now, m_snapshot);
    } else {
        // With a filter, all rows are snapshotted into m_all and indexed by key, then copied to
        // m_snapshot in first-seen order. Keys with no row in the snapshot are skipped.
        m_ids.snapshot(now, m_all);
        std::unordered_map<std::uint64_t, std::size_t> at;
        at.reserve(m_all.size());
        for (std::size_t i = 0; i < m_all.size(); ++i) {
            at.emplace(rowKey(m_all[i].channel, m_all[i].extended, m_all[i].id), i);
        }
        m_snapshot.clear();
        for (const std::uint64_t key : m_shownOrder) {
            if (const auto it = at.find(key); it != at.end()) {
                m_snapshot.push_back(m_all[it->second]);
            }
        }
    }
    fitMessageColumn();
    m_model->update(m_snapshot, now);
    m_table->viewport()->update();
    QString status = tr("%1个ID").arg(m_ids.size());
    // dropped counts frames the ring lost because draining fell behind, and it is shown beside the
    // identifier count.
    if (m_ring->dropped() > 0) {
        status += tr("，分析跟不上，丢失%1帧").arg(m_ring->dropped());
    }
    m_status->setText(status);
}

void IdView::clear() {
    // The ring is emptied first so that frames received before the clear do not come back on the
    // next tick.
    while (m_ring->pop(m_batch.data(), m_batch.size()) > 0) {
    }
    m_ids.clear();
    m_frameClock.reset();
    m_shown.clear();
    m_shownOrder.clear();
    m_model->reset();
}

void IdView::applyFilter() {
    const auto parsed =
        trace::FrameFilter::parse(m_filterEdit->text().toStdString(), m_model->nameLookup());
    // On a parse error the message is shown and the previous filter stays in force.
    if (const auto* message = std::get_if<std::string>(&parsed)) {
        m_filterError->setText(QString::fromStdString(*message));
        return;
    }
    m_filterError->clear();
    m_filter = std::get<trace::FrameFilter>(parsed);
    // The rows the new filter passes, by their last frame, in the order they were first
    // seen; their counts and cycle times go on from where they were.
    m_shown.clear();
    m_shownOrder.clear();
    if (!m_filter.passesAll()) {
        m_ids.snapshot(m_frameClock.now(wallClockNs()), m_all);
        for (const analysis::IdRow& row : m_all) {
            // Before matching, the row's channel and identifier are copied onto its last frame, so
            // the filter judges the row by its own key.
            trace::TraceFrame last = row.last;
            last.channel = row.channel;
            last.id = row.id;
            if (m_filter.matches(last)) {
                showRowOf(last);
            }
        }
    }
    // The reset makes the next tick's snapshot replace the old rows.
    m_model->reset();
}

void IdView::copySelection() {
    QStringList lines;
    QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // In the order shown: an identifier's row, then its signals' rows.
    const auto place = [](const QModelIndex& i) {
        // Signal rows sort by their parent's row and then their own. Identifier rows sort by their
        // row with -1, so each identifier comes before its signals.
        return IdViewModel::isSignalRow(i) ? std::pair{i.parent().row(), i.row()}
                                           : std::pair{i.row(), -1};
    };
    std::sort(rows.begin(), rows.end(),
              [&](const QModelIndex& a, const QModelIndex& b) { return place(a) < place(b); });
    for (const QModelIndex& r : rows) {
        QStringList cells;
        for (int c = 0; c < IdViewModel::kColumnCount; ++c) {
            // Signal rows read their cells through model indexes under their parent, and
            // identifier rows through the model's text.
            cells << (IdViewModel::isSignalRow(r)
                          ? m_model->index(r.row(), c, r.parent()).data().toString()
                          : m_model->text(r.row(), c));
        }
        lines << cells.join(QLatin1Char('\t'));
    }
    // When nothing is selected, the clipboard is left as it was.
    if (!lines.isEmpty()) {
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }
}

void IdView::setDatabases(const SignalDatabases* databases) {
    m_model->setDatabases(databases);
    // The message's name reads best beside its identifier, the signals beside the data.
    QHeaderView* header = m_table->header();
    // Sections are found by visual index, because each move shifts the positions of the others.
    header->moveSection(header->visualIndex(IdViewModel::kColMessage),
                        header->visualIndex(IdViewModel::kColId) + 1);
    header->moveSection(header->visualIndex(IdViewModel::kColSignals),
                        header->visualIndex(IdViewModel::kColData) + 1);
    m_databases = databases;
    if (!columnWidthsStored(kWidthsKey)) {
        header->resizeSection(IdViewModel::kColSignals, 360);
    }
    fitMessageColumn();
}

// The message column fits the longest name of the databases (up to a bound), each time
// they change, unless the user has set the widths.
void IdView::fitMessageColumn() {
    // The generation check makes the fit run once per database change. The generation is recorded
    // even when stored widths skip the fit.
    if (!m_databases || m_databases->generation() == m_fittedGeneration) {
        return;
    }
    m_fittedGeneration = m_databases->generation();
    if (columnWidthsStored(kWidthsKey)) {
        return;
    }
    const QFontMetrics metrics = m_table->fontMetrics();
    const QString title =
        m_model->headerData(IdViewModel::kColMessage, Qt::Horizontal, Qt::DisplayRole).toString();
    int widest = m_table->header()->fontMetrics().horizontalAdvance(title);
    for (int channel = 0; channel < SignalDatabases::kChannels; ++channel) {
        for (const SignalDatabases::Entry& entry : m_databases->entries(channel)) {
            for (const dbc::Message& message : entry.database->messages) {
                widest = std::max(widest,
                                  metrics.horizontalAdvance(QString::fromStdString(message.name)));
            }
        }
    }
    // The width is capped at forty "x" widths, plus 16 px of padding.
    const int most = metrics.horizontalAdvance(QLatin1Char('x')) * 40;
    m_table->header()->resizeSection(IdViewModel::kColMessage, std::min(widest, most) + 16);
}

void IdView::showDetails(int row) {
    // Out-of-range rows, such as -1 from a bad parent, open nothing.
    if (row < 0 || row >= m_model->rowCount()) {
        return;
    }
    const analysis::IdRow& r = m_model->rowAt(row);
    CFrameInfoDlg dialog(this);
    for (int field = 0; field < CFrameInfoDlg::kFieldCount; ++field) {
        const int column = CFrameInfoDlg::kColumns[static_cast<std::size_t>(field)];
        // Each field takes its column from kColumns and is formatted from the row's last frame,
        // with count - 1 as its sequence number.
        dialog.setField(
            field, QString::fromStdString(traceCell(r.count - 1, r.last, column, r.last.timeNs)));
    }
    // Signals are decoded only for a message the databases know and a non-remote frame, over the
    // last frame's length in bytes.
    if (const dbc::Message* m = m_model->messageOf(r); m && !r.last.has(trace::kRemote)) {
        dialog.setSignals(
            QString::fromStdString(m->name),
            QString::fromStdString(
                signalLines(*m, std::span<const std::uint8_t>(r.last.data.data(), r.last.length))));
    }
    // exec is modal, and the dialog lives on the stack until the user closes it.
    dialog.exec();
}

}  // namespace tarvelo
