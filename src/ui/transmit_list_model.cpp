/*
 * Presents the rows of a TransmitListControl as a Qt table. Reads go through m_control.row(), and
 * every change goes through the control's setEnabled, replace, insert, remove, move or load. Each
 * change is wrapped in Qt's begin/end calls or followed by dataChanged, and listChanged is emitted
 * after every change that lands. An edit the control refuses is reported through editRefused.
 */
#include "ui/transmit_list_model.h"

#include <algorithm>
#include <variant>

namespace tarvelo {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

TransmitListModel::TransmitListModel(TransmitListControl& control, QObject* parent)
    : QAbstractTableModel(parent), m_control(control) {}

int TransmitListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_control.size());
}

int TransmitListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

// A row's stored integer is a position in this list; for example, channel 0 shows as CAN1. The key
// list has 39 entries: an empty string at index 0, then F1 to F12, then Ctrl+A to Ctrl+Z. Columns
// without a fixed list get an empty list.
QStringList TransmitListModel::choices(int column) {
    switch (column) {
        case kColChannel:
            return {QStringLiteral("CAN1"), QStringLiteral("CAN2")};
        case kColFrameType:
            return {tr("标准帧"), tr("扩展帧")};
        case kColFrameFormat:
            return {tr("数据帧"), tr("远程帧"), tr("FD数据帧"), tr("FD数据帧(BRS)")};
        case kColKey: {
            QStringList keys{QString()};
            for (int n = 1; n <= 12; ++n) {
                keys << QStringLiteral("F%1").arg(n);
            }
            for (char c = 'A'; c <= 'Z'; ++c) {
                keys << QStringLiteral("Ctrl+") + QChar::fromLatin1(c);
            }
            return keys;
        }
        default:
            return {};
    }
}

// Row headers are 1-based, so section 0 shows 1. Column titles are marked with QT_TR_NOOP and
// translated by tr() at lookup; the last column's title is blank, and a section out of range gives
// no value.
QVariant TransmitListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        return section + 1;
    }
    static const char* const kHeaders[kColumnCount] = {
        QT_TR_NOOP("启用"), QT_TR_NOOP("通道"), QT_TR_NOOP("帧类型"), QT_TR_NOOP("帧格式"),
        QT_TR_NOOP("帧ID"), QT_TR_NOOP("DLC"),  QT_TR_NOOP("帧数据"), QT_TR_NOOP("周期(ms)"),
        QT_TR_NOOP("次数"), QT_TR_NOOP("按键"), QT_TR_NOOP("注释"),   "",
    };
    return section >= 0 && section < kColumnCount ? tr(kHeaders[section]) : QVariant();
}

// DLC is derived from the data and the send column only shows an action, so neither is editable;
// the enabled column is toggled by its checkbox.
Qt::ItemFlags TransmitListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    switch (index.column()) {
        case kColEnabled:
            return f | Qt::ItemIsUserCheckable;
        case kColDlc:
        case kColSend:
            return f;
        default:
            return f | Qt::ItemIsEditable;
    }
}

QVariant TransmitListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const TransmitListRow& r = m_control.row(static_cast<std::size_t>(index.row()));
    const int col = index.column();
    // Roles are answered in order: the check state of the enabled column, centring for all columns
    // but comment and data, then integer positions under EditRole for the three list columns, so
    // that an editor gets an index rather than text.
    if (role == Qt::CheckStateRole && col == kColEnabled) {
        return r.enabled ? Qt::Checked : Qt::Unchecked;
    }
    if (role == Qt::TextAlignmentRole && col != kColComment && col != kColData) {
        return Qt::AlignCenter;
    }
    if (role == Qt::EditRole) {
        switch (col) {
            case kColChannel:
                return r.channel;
            case kColFrameType:
                return r.texts.frameTypeIndex;
            case kColFrameFormat:
                return r.texts.frameFormatIndex;
            default:
                break;
        }
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole) {
        return {};
    }
    switch (col) {
        case kColChannel:
        case kColFrameType:
        case kColFrameFormat: {
            const int i = col == kColChannel     ? r.channel
                          : col == kColFrameType ? r.texts.frameTypeIndex
                                                 : r.texts.frameFormatIndex;
            // An index outside the list gives an empty string, because QStringList::value returns
            // a default value when out of range.
            return choices(col).value(i);
        }
        case kColId:
            return qs(r.texts.id);
        case kColDlc: {
            // DLC is reparsed from the row's texts on every read; if parsing does not yield a
            // FrameEntry, the cell is left empty.
            const auto parsed = parseFrameEntry(r.texts);
            const auto* e = std::get_if<FrameEntry>(&parsed);
            return e ? QVariant(e->dataLen) : QVariant();
        }
        case kColData:
            return qs(r.texts.data);
        case kColPeriod:
            return qs(r.texts.period);
        case kColCount:
            return qs(r.texts.count);
        case kColKey:
            return qs(r.key);
        case kColComment:
            return qs(r.comment);
        case kColSend:
            return TransmitListControl::isOneShot(r) ? tr("发送") : QVariant();
        default:
            return {};
    }
}

bool TransmitListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rowCount()) {
        return false;
    }
    const auto i = static_cast<std::size_t>(index.row());
    const int col = index.column();
    if (role == Qt::CheckStateRole && col == kColEnabled) {
        // Only Qt::Checked enables the row; any other state, including partially checked, disables
        // it.
        m_control.setEnabled(i, value.toInt() == Qt::Checked);
        emit dataChanged(index, index);
        emit listChanged();
        return true;
    }
    if (role != Qt::EditRole) {
        return false;
    }
    // The edit is applied to a copy and handed whole to replace(), so the control judges the full
    // row. A refusal is emitted as editRefused, and setData returns false.
    TransmitListRow edited = m_control.row(i);
    const std::string text = value.toString().toStdString();
    switch (col) {
        case kColChannel:
            edited.channel = value.toInt();
            break;
        case kColFrameType:
            edited.texts.frameTypeIndex = value.toInt();
            break;
        case kColFrameFormat:
            edited.texts.frameFormatIndex = value.toInt();
            break;
        case kColId:
            edited.texts.id = text;
            break;
        case kColData:
            edited.texts.data = text;
            break;
        case kColPeriod:
            edited.texts.period = text;
            break;
        case kColCount:
            edited.texts.count = text;
            break;
        case kColKey:
            edited.key = text;
            break;
        case kColComment:
            edited.comment = text;
            break;
        default:
            return false;
    }
    if (const auto problem = m_control.replace(i, edited)) {
        emit editRefused(qs(*problem));
        return false;
    }
    // The whole row is refreshed because one edit can change other cells, such as DLC from the
    // data or the send cell.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), kColumnCount - 1));
    emit listChanged();
    return true;
}

bool TransmitListModel::insertListRow(int at, const TransmitListRow& row) {
    // The position is clamped, so -5 inserts at 0 and a position past the end appends.
    at = std::clamp(at, 0, rowCount());
    // The row limit and the row's own problems are checked before beginInsertRows, so a refused
    // row never starts a Qt insert.
    if (m_control.size() >= TransmitListControl::kMaxRows || transmitListRowProblem(row)) {
        return false;
    }
    beginInsertRows({}, at, at);
    const bool ok = m_control.insert(static_cast<std::size_t>(at), row);
    endInsertRows();
    if (ok) {
        emit listChanged();
    }
    return ok;
}

bool TransmitListModel::duplicateRow(int row) {
    if (row < 0 || row >= rowCount()) {
        return false;
    }
    // The copy goes directly below its source, subject to the same limit and checks as any insert.
    return insertListRow(row + 1, m_control.row(static_cast<std::size_t>(row)));
}

// Returns the refusal text, or nullopt on success; unlike setData, it does not emit editRefused.
std::optional<std::string> TransmitListModel::replaceListRow(int row,
                                                             const TransmitListRow& edited) {
    if (row < 0 || row >= rowCount()) {
        return tr("没有当前行").toStdString();
    }
    if (auto refused = m_control.replace(static_cast<std::size_t>(row), edited)) {
        return refused;
    }
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
    emit listChanged();
    return std::nullopt;
}

// An index out of range is ignored without a message.
void TransmitListModel::removeListRow(int row) {
    if (row < 0 || row >= rowCount()) {
        return;
    }
    beginRemoveRows({}, row, row);
    m_control.remove(static_cast<std::size_t>(row));
    endRemoveRows();
    emit listChanged();
}

bool TransmitListModel::moveListRow(int from, int to) {
    if (from < 0 || to < 0 || from >= rowCount() || to >= rowCount() || from == to) {
        return false;
    }
    // Qt counts the destination before the move: one further down when moving down.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    // For example, moving row 2 to 5 tells Qt destination 6, while moving row 5 to 2 tells it 2;
    // the control takes the row's final index.
    m_control.move(static_cast<std::size_t>(from), static_cast<std::size_t>(to));
    endMoveRows();
    emit listChanged();
    return true;
}

// Loading replaces the whole list, so views are reset rather than told row by row. listChanged is
// emitted even when the returned error list is not empty.
std::vector<std::string> TransmitListModel::loadList(std::string_view text) {
    beginResetModel();
    auto errors = m_control.load(text);
    endResetModel();
    emit listChanged();
    return errors;
}

// Tells views that every cell may have changed without changing the row count. An empty list skips
// dataChanged, since there is no valid range to report, but listChanged is still emitted.
void TransmitListModel::refreshAll() {
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
    }
    emit listChanged();
}

}  // namespace tarvelo
