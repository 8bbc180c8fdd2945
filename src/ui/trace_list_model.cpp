#include "ui/trace_list_model.h"

#include <QBrush>
#include <QColor>
#include <algorithm>
#include <climits>

#include "core/log_row.h"
#include "core/trace_rows.h"
#include "ui/frame_list_model.h"

namespace tarvelo {

TraceListModel::TraceListModel(trace::TraceIndex& index, QObject* parent)
    : QAbstractTableModel(parent), m_index(index) {}

int TraceListModel::countNow() const {
    const std::uint64_t n = m_selection ? m_selection->count() : m_index.frameCount();
    return static_cast<int>(std::min<std::uint64_t>(n, INT_MAX));
}

void TraceListModel::refresh() {
    if (!m_startKnown && m_index.frameCount() > 0) {
        trace::TraceFrame first;
        if (frame(0, first)) {
            m_startNs = first.timeNs;
            m_startKnown = true;
        }
    }
    const int now = countNow();
    if (now > m_rows) {
        beginInsertRows({}, m_rows, now - 1);
        m_rows = now;
        endInsertRows();
    }
}

void TraceListModel::setSelection(std::shared_ptr<const trace::FrameSelection> selection) {
    beginResetModel();
    m_selection = std::move(selection);
    m_rows = countNow();
    endResetModel();
}

std::uint64_t TraceListModel::frameOfRow(int row) const {
    return m_selection ? m_selection->frameOfRow(static_cast<std::uint64_t>(row))
                       : static_cast<std::uint64_t>(row);
}

int TraceListModel::rowOfFrame(std::uint64_t frame) const {
    const std::uint64_t row = m_selection ? m_selection->rowOfFrame(frame) : frame;
    return static_cast<int>(std::min<std::uint64_t>(row, static_cast<std::uint64_t>(m_rows)));
}

bool TraceListModel::frame(std::uint64_t frame, trace::TraceFrame& out) const {
    const std::uint64_t first = frame - frame % kBlock;
    auto hit = std::find_if(m_cache.begin(), m_cache.end(), [&](const Block& b) {
        return b.first == first && frame - first < b.frames.size();
    });
    if (hit == m_cache.end()) {
        // The least recently used block goes.
        hit = m_cache.end() - 1;
        if (!m_index.read(first, kBlock, hit->frames) || frame - first >= hit->frames.size()) {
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
    if (m_rows > 0) {
        emit dataChanged(index(0, 0), index(m_rows - 1, kTraceColumnCount - 1),
                         {Qt::BackgroundRole});
    }
}

int TraceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int TraceListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnSignals + 1;
}

QVariant TraceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows) {
        return {};
    }
    const std::uint64_t f = frameOfRow(index.row());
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
    if (index.column() == kColumnSignals) {
        const dbc::Message* m =
            m_databases && !frame.has(trace::kRemote) && !frame.has(trace::kError)
                ? m_databases->message(frame.channel, frame.id, frame.has(trace::kExtended))
                : nullptr;
        return m ? QString::fromStdString(m->name + ": " +
                                          signalSummary(*m, std::span<const std::uint8_t>(
                                                                frame.data.data(), frame.length)))
                 : QString();
    }
    return QString::fromStdString(traceCell(f, frame, index.column(), m_startNs));
}

QVariant TraceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    if (section >= 0 && section < kLogColumnCount) {
        return FrameListModel::columnTitle(section);
    }
    if (section == kColumnSignals) {
        return tr("报文/信号");
    }
    return section == kTraceColumnDateTime ? tr("日期时间") : QVariant();
}

}  // namespace tarvelo
