/*
 * Presents a trace index as a table. Each list row is a frame of the index, or of a selection when
 * one is set, and a frame expanded by toggleSignals is followed by one row per signal of its
 * database message. m_expanded, kept sorted by frame, lets place and rowOfFrame convert between
 * table rows and frames, and a small block cache with the most recent block in front serves frame
 * reads. refresh only appends rows as the index grows, while setSelection resets the model and
 * drops all expansions.
 */
#include "ui/trace_list_model.h"

#include <QBrush>
#include <QColor>
#include <algorithm>
#include <climits>
#include <optional>

#include "core/record/trace_rows.h"
#include "core/text/log_row.h"
#include "ui/frame_list_model.h"

namespace tarvelo {

TraceListModel::TraceListModel(trace::TraceIndex& index, QObject* parent)
    : QAbstractTableModel(parent), m_index(index) {}

int TraceListModel::countNow() const {
    const std::uint64_t n = m_selection ? m_selection->count() : m_index.frameCount();
    // Qt counts rows in int, so a larger count is capped at INT_MAX.
    return static_cast<int>(std::min<std::uint64_t>(n, INT_MAX));
}

void TraceListModel::refresh() {
    // Relative times are taken from the first frame, which is read once, as soon as the index
    // holds one.
    if (!m_startKnown && m_index.frameCount() > 0) {
        trace::TraceFrame first;
        if (frame(0, first)) {
            m_startNs = first.timeNs;
            m_startKnown = true;
        }
    }
    const int now = countNow();
    if (now > m_rows) {
        // New frames come after every row, expanded ones included.
        beginInsertRows({}, m_rows + m_signalRows, now + m_signalRows - 1);
        m_rows = now;
        endInsertRows();
    }
}

void TraceListModel::setSelection(std::shared_ptr<const trace::FrameSelection> selection) {
    beginResetModel();
    m_selection = std::move(selection);
    m_rows = countNow();
    // Expansions are dropped, since their signal rows sit at positions of the old selection.
    m_expanded.clear();
    m_signalRows = 0;
    endResetModel();
}

std::uint64_t TraceListModel::frameOfListRow(int listRow) const {
    return m_selection ? m_selection->frameOfRow(static_cast<std::uint64_t>(listRow))
                       : static_cast<std::uint64_t>(listRow);
}

// Few frames are expanded at a time (each by a double click): a walk over them is
// cheaper than any table kept beside the rows.
TraceListModel::Place TraceListModel::place(int row) const {
    int before = 0;  // signal rows above
    for (const Expanded& e : m_expanded) {
        const auto listRow =
            static_cast<int>(m_selection ? m_selection->rowOfFrame(e.frame) : e.frame);
        const int own = listRow + before;
        // For example, with list row 2 expanded into 3 signals, row 4 gives own 2 and signal 1.
        // Row 6 falls past that expansion, so before becomes 3 and the frame row is list row 3.
        if (row <= own) {
            break;
        }
        if (row <= own + e.signalRows) {
            return {listRow, row - own - 1};
        }
        before += e.signalRows;
    }
    return {row - before, -1};
}

std::uint64_t TraceListModel::frameOfRow(int row) const {
    return frameOfListRow(place(row).listRow);
}

int TraceListModel::rowOfFrame(std::uint64_t frame) const {
    const std::uint64_t listRow = m_selection ? m_selection->rowOfFrame(frame) : frame;
    std::uint64_t row = listRow;
    for (const Expanded& e : m_expanded) {
        // Only expansions of earlier frames push the row down; the frame's own signal rows lie
        // below it.
        if (e.frame >= frame) {
            break;
        }
        row += static_cast<std::uint64_t>(e.signalRows);
    }
    // The result is capped at rowCount, so a frame not yet listed maps to one past the last row.
    return static_cast<int>(std::min<std::uint64_t>(row, static_cast<std::uint64_t>(rowCount())));
}

const dbc::Message* TraceListModel::messageOf(const trace::TraceFrame& frame) const {
    // Remote and error frames are never matched to a message.
    return m_databases && !frame.has(trace::kRemote) && !frame.has(trace::kError)
               ? m_databases->message(frame.channel, frame.id, frame.has(trace::kExtended))
               : nullptr;
}

bool TraceListModel::toggleSignals(int row) {
    if (row < 0 || row >= rowCount()) {
        return false;
    }
    const Place p = place(row);
    // own is the frame's row. For a signal row it is signal + 1 rows up, so toggling on a signal
    // row collapses its frame.
    const int own = row - (p.signal + 1);
    const std::uint64_t f = frameOfListRow(p.listRow);
    const auto at =
        std::lower_bound(m_expanded.begin(), m_expanded.end(), f,
                         [](const Expanded& e, std::uint64_t v) { return e.frame < v; });
    // lower_bound on the sorted list finds either the frame's entry or the insertion point that
    // keeps the order.
    if (at != m_expanded.end() && at->frame == f) {
        beginRemoveRows({}, own + 1, own + at->signalRows);
        m_signalRows -= at->signalRows;
        m_expanded.erase(at);
        endRemoveRows();
        return true;
    }
    trace::TraceFrame frame;
    const dbc::Message* m = this->frame(f, frame) ? messageOf(frame) : nullptr;
    if (!m || m->signalList.empty()) {
        return false;
    }
    // The number of signal rows is fixed when the frame is expanded, and removal uses that stored
    // count.
    const int count = static_cast<int>(m->signalList.size());
    beginInsertRows({}, own + 1, own + count);
    m_expanded.insert(at, {f, count});
    m_signalRows += count;
    endInsertRows();
    return true;
}

QString TraceListModel::signalRowText(std::uint64_t f, int signal) const {
    trace::TraceFrame frame;
    const dbc::Message* m = this->frame(f, frame) ? messageOf(frame) : nullptr;
    if (!m || signal >= static_cast<int>(m->signalList.size())) {
        return {};
    }
    const dbc::Signal& s = m->signalList[static_cast<std::size_t>(signal)];
    const auto value =
        dbc::decode(*m, s, std::span<const std::uint8_t>(frame.data.data(), frame.length));
    // Indented under the frame's own "message: signals" text.
    return QStringLiteral("    ") + QString::fromStdString(s.name) + QStringLiteral(" = ") +
           (value ? QString::fromStdString(signalValueText({&s, *value})) : QString());
}

bool TraceListModel::frame(std::uint64_t frame, trace::TraceFrame& out) const {
    // Blocks start at multiples of kBlock. A hit must also hold the frame, since a block read near
    // the end of a growing index may be shorter.
    const std::uint64_t first = frame - frame % kBlock;
    auto hit = std::find_if(m_cache.begin(), m_cache.end(), [&](const Block& b) {
        return b.first == first && frame - first < b.frames.size();
    });
    if (hit == m_cache.end()) {
        // The least recently used block goes.
        hit = m_cache.end() - 1;
        if (!m_index.read(first, kBlock, hit->frames) || frame - first >= hit->frames.size()) {
            // A failed or short read marks the block with UINT64_MAX, so it matches no block start
            // until it is reused.
            hit->first = UINT64_MAX;
            return false;
        }
        hit->first = first;
    }
    std::rotate(m_cache.begin(), hit, hit + 1);
    out = m_cache.front().frames[frame - first];
    return true;
}

void TraceListModel::setHighlight(std::optional<std::uint64_t> frame) {
    m_highlight = frame;
    // The previous highlight's row is not kept, so every row's background is re-read.
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, kTraceColumnCount - 1),
                         {Qt::BackgroundRole});
    }
}

int TraceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows + m_signalRows;
}

int TraceListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnDelta + 1;
}

void TraceListModel::setDeltaPerIdentifier(bool perIdentifier) {
    m_deltaPerId = perIdentifier;
    // The delta column's title and every delta change with the mode.
    emit headerDataChanged(Qt::Horizontal, kColumnDelta, kColumnDelta);
    if (rowCount() > 0) {
        emit dataChanged(index(0, kColumnDelta), index(rowCount() - 1, kColumnDelta));
    }
}

QString TraceListModel::deltaText(int listRow, std::uint64_t f,
                                  const trace::TraceFrame& frame) const {
    std::optional<std::uint64_t> before;
    if (!m_deltaPerId) {
        // Without per-identifier mode, the gap is to the list row above, which under a selection
        // is the previous selected frame. The first row has none.
        if (listRow > 0) {
            before = frameOfListRow(listRow - 1);
        }
    } else {
        // The index's keys are in memory: a walk back over them reads no file.
        const trace::FrameKey key = m_index.key(f);
        // The walk covers at most kDeltaReach earlier frames of the whole index, selection or not.
        // It matches id, channel, and the extended and error flags; other flags may differ.
        const std::uint64_t stop = f > kDeltaReach ? f - kDeltaReach : 0;
        for (std::uint64_t i = f; i > stop;) {
            const trace::FrameKey k = m_index.key(--i);
            if (k.id == key.id && k.channel == key.channel &&
                ((k.flags ^ key.flags) & (trace::kExtended | trace::kError)) == 0) {
                before = i;
                break;
            }
        }
    }
    trace::TraceFrame previous;
    if (!before || !this->frame(*before, previous)) {
        return {};
    }
    // Nanoseconds become milliseconds with three decimals: 1500000 ns shows as 1.500.
    return QString::number(static_cast<double>(frame.timeNs - previous.timeNs) / 1e6, 'f', 3);
}

QVariant TraceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Place p = place(index.row());
    const std::uint64_t f = frameOfListRow(p.listRow);
    if (p.signal >= 0) {
        // Signal rows show text in the signals column only, and are never highlighted.
        return role == Qt::DisplayRole && index.column() == kColumnSignals
                   ? QVariant(signalRowText(f, p.signal))
                   : QVariant();
    }
    if (role == Qt::BackgroundRole) {
        return m_highlight && *m_highlight == f ? QVariant(QBrush(QColor(255, 230, 120)))
                                                : QVariant();
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    trace::TraceFrame frame;
    if (!this->frame(f, frame)) {
        return {};
    }
    if (index.column() == kColumnDelta) {
        return deltaText(p.listRow, f, frame);
    }
    if (index.column() == kColumnSignals) {
        const dbc::Message* m = messageOf(frame);
        return m ? QString::fromStdString(m->name + ": " +
                                          signalSummary(*m, std::span<const std::uint8_t>(
                                                                frame.data.data(), frame.length)))
                 : QString();
    }
    // All other columns come from traceCell, given the first frame's time m_startNs.
    return QString::fromStdString(traceCell(f, frame, index.column(), m_startNs));
}

QVariant TraceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    // The first kLogColumnCount titles are the frame list's, so both lists name their shared
    // columns alike.
    if (section >= 0 && section < kLogColumnCount) {
        return FrameListModel::columnTitle(section);
    }
    if (section == kColumnSignals) {
        return tr("报文/信号");
    }
    if (section == kColumnDelta) {
        return m_deltaPerId ? tr("同ID间隔(ms)") : tr("间隔(ms)");
    }
    return section == kTraceColumnDateTime ? tr("日期时间") : QVariant();
}

}  // namespace tarvelo
