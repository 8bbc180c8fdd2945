/*
 * Serves the identifier snapshots as a two-level Qt tree, with identifier rows on top and one
 * child row per database signal. `m_rows` keeps the entries in the order they appeared, and
 * `m_order`/`m_rowOf` map shown rows to entries and back. `update` swaps in each tick's snapshot.
 * It appends new rows at the bottom, or resets the whole tree when the snapshot shrinks or the
 * databases change. `sort` permutes only `m_order`, so persistent indexes can follow their rows. A
 * child index stores its parent's entry plus one, so `parent` finds that entry's current row after
 * any sort.
 */
#include "ui/id_view_model.h"

#include <QColor>
#include <QFont>
#include <algorithm>
#include <cmath>

#include "core/record/trace_rows.h"
#include "core/text/log_row.h"

namespace tarvelo {

namespace {

// Zero or negative cycle times show as empty. Below 10 ms two decimals are kept, otherwise one, so
// 9.876 gives "9.88" and 12.34 gives "12.3".
QString milliseconds(double ms) {
    return ms <= 0 ? QString() : QString::number(ms, 'f', ms < 10 ? 2 : 1);
}

}  // namespace

IdViewModel::IdViewModel(QObject* parent) : QAbstractItemModel(parent) {}

// Rebuilds `m_rowOf` as the inverse of `m_order`. `m_order` must hold each index of `m_rows`
// exactly once, or the write below goes out of range.
void IdViewModel::renumber() {
    m_rowOf.assign(m_order.size(), 0);
    for (std::size_t row = 0; row < m_order.size(); ++row) {
        m_rowOf[static_cast<std::size_t>(m_order[row])] = static_cast<int>(row);
    }
}

// Three cases follow. A smaller snapshot or a new database generation resets the tree and restores
// appearance order, dropping any sort. A larger one inserts the extra entries as new bottom rows,
// whatever the sort. Equal sizes only swap the rows in place.
void IdViewModel::update(std::vector<analysis::IdRow>& rows, std::int64_t nowNs) {
    m_nowNs = nowNs;
    const int before = static_cast<int>(m_rows.size());
    const int after = static_cast<int>(rows.size());
    // New databases change which rows have signals under them: the tree starts over.
    const bool newDatabases = m_databases && m_databases->generation() != m_databasesSeen;
    if (after < before || newDatabases) {
        beginResetModel();
        m_rows.swap(rows);
        m_order.resize(m_rows.size());
        for (int i = 0; i < after; ++i) {
            m_order[static_cast<std::size_t>(i)] = i;
        }
        renumber();
        // With no databases the generation seen is 0, so attaching any databases later triggers
        // one reset.
        m_databasesSeen = m_databases ? m_databases->generation() : 0;
        endResetModel();
        return;
    }
    if (after > before) {
        // The new entries take the next shown rows. With 5 rows before and 8 after, rows 5 to 7
        // show entries 5 to 7, so both maps simply grow by the same value.
        beginInsertRows({}, before, after - 1);
        m_rows.swap(rows);
        for (int i = before; i < after; ++i) {
            m_order.push_back(i);
            m_rowOf.push_back(i);
        }
        endInsertRows();
    } else {
        m_rows.swap(rows);
    }
    // Any cell of an existing row may have changed, so all of its columns are reported. The
    // inserted rows were already announced.
    if (before > 0) {
        emit dataChanged(index(0, 0), index(before - 1, kColumnCount - 1));
    }
}

void IdViewModel::reset() {
    beginResetModel();
    m_rows.clear();
    m_order.clear();
    m_rowOf.clear();
    endResetModel();
}

// A signal's row carries its identifier's entry (its index into m_rows) plus one, so
// that it keeps its parent while the identifiers are sorted.
QModelIndex IdViewModel::index(int row, int column, const QModelIndex& parent) const {
    // A request outside the rows or columns of `parent` gets an invalid index.
    if (row < 0 || column < 0 || column >= kColumnCount || row >= rowCount(parent)) {
        return {};
    }
    if (!parent.isValid()) {
        // Top-level rows carry internal id 0, which is what `isSignalRow` tests.
        return createIndex(row, column, quintptr{0});
    }
    // The id is the entry behind the parent's shown row, plus one. If shown row 2 holds entry 5,
    // its signals carry id 6.
    return createIndex(row, column,
                       static_cast<quintptr>(m_order[static_cast<std::size_t>(parent.row())]) + 1);
}

QModelIndex IdViewModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || !isSignalRow(child)) {
        return {};
    }
    // The id maps back through `m_rowOf` to wherever that entry is shown now. An entry past the
    // table gives no parent.
    const auto entry = static_cast<std::size_t>(child.internalId() - 1);
    return entry < m_rowOf.size() ? createIndex(m_rowOf[entry], 0, quintptr{0}) : QModelIndex();
}

int IdViewModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return static_cast<int>(m_order.size());
    }
    // Signal rows have no children, and only column 0 of an identifier row has them.
    if (isSignalRow(parent) || parent.column() != 0 || parent.row() >= rowCount()) {
        return 0;
    }
    // Every signal of the message, also those the last frame did not carry: the rows
    // under a message stay put while its frames come and go.
    const dbc::Message* m = messageOf(rowAt(parent.row()));
    return m ? static_cast<int>(m->signalList.size()) : 0;
}

int IdViewModel::columnCount(const QModelIndex&) const {
    return kColumnCount;
}

const dbc::Signal* IdViewModel::signalAt(const QModelIndex& index,
                                         const analysis::IdRow** row) const {
    // `*row` is set only when a signal is returned; callers must check the result before using it.
    const QModelIndex up = parent(index);
    if (!up.isValid()) {
        return nullptr;
    }
    const analysis::IdRow& r = rowAt(up.row());
    const dbc::Message* m = messageOf(r);
    if (!m || index.row() >= static_cast<int>(m->signalList.size())) {
        return nullptr;
    }
    *row = &r;
    return &m->signalList[static_cast<std::size_t>(index.row())];
}

QString IdViewModel::signalName(const QModelIndex& index) const {
    const analysis::IdRow* r = nullptr;
    const dbc::Signal* signal = signalAt(index, &r);
    return signal ? QString::fromStdString(signal->name) : QString();
}

QString IdViewModel::signalValue(const QModelIndex& index) const {
    const analysis::IdRow* r = nullptr;
    const dbc::Signal* signal = signalAt(index, &r);
    // Remote frames carry no data bytes, so their signals show no value.
    if (!signal || r->last.has(trace::kRemote)) {
        return {};
    }
    const dbc::Message& m = *messageOf(*r);
    // The signal is decoded from the last frame's first `length` bytes. When the decode yields
    // nothing, the cell stays empty.
    const auto value =
        dbc::decode(m, *signal, std::span<const std::uint8_t>(r->last.data.data(), r->last.length));
    return value ? QString::fromStdString(signalValueText({signal, *value})) : QString();
}

QString IdViewModel::text(int row, int column) const {
    const analysis::IdRow& r = rowAt(row);
    const trace::TraceFrame& f = r.last;
    switch (column) {
        case kColChannel:
            // Channels are counted from zero but shown from one, so channel 0 reads "CAN1".
            return QStringLiteral("CAN%1").arg(r.channel + 1);
        case kColId:
            // Upper-case hex, zero-padded to 3 digits for standard and 8 for extended identifiers:
            // 0x7DF gives "7DF" and 0x18DAF110 gives "18DAF110".
            return QStringLiteral("%1")
                .arg(r.id, r.extended ? 8 : 3, 16, QLatin1Char('0'))
                .toUpper();
        case kColType:
            return r.extended ? tr("扩展帧") : tr("标准帧");
        case kColFormat:
            // The trace table's cell text is reused, with padding trimmed, so both views read
            // alike.
            return QString::fromStdString(traceCell(0, f, kColumnFrameFormat, 0)).trimmed();
        case kColDlc:
            return QString::number(f.dlc);
        case kColData:
            return QString::fromStdString(traceCell(0, f, kColumnData, 0)).trimmed();
        case kColCount:
            return QString::number(r.count);
        case kColRate:
            // A rate of zero shows as an empty cell.
            return r.framesPerSecond > 0 ? QString::number(r.framesPerSecond, 'f', 1) : QString();
        case kColCycleLast:
            return milliseconds(r.cycleLastMs);
        case kColCycleMin:
            return milliseconds(r.cycleMinMs);
        case kColCycleMean:
            return milliseconds(r.cycleMeanMs);
        case kColCycleMax:
            return milliseconds(r.cycleMaxMs);
        case kColSinceLast:
            return QString::number(r.sinceLastMs);
        case kColMessage:
            if (const dbc::Message* m = messageOf(r)) {
                return QString::fromStdString(m->name);
            }
            return {};
        case kColSignals:
            // Remote frames get no signal summary.
            if (const dbc::Message* m = messageOf(r); m && !f.has(trace::kRemote)) {
                return QString::fromStdString(
                    signalSummary(*m, std::span<const std::uint8_t>(f.data.data(), f.length)));
            }
            return {};
        default:
            return {};
    }
}

void IdViewModel::setDatabases(const SignalDatabases* databases) {
    // This resets the tree, but `m_databasesSeen` is not touched here; the next `update` compares
    // generations on its own.
    beginResetModel();
    m_databases = databases;
    endResetModel();
}

trace::FrameFilter::NameLookup IdViewModel::nameLookup() const {
    if (!m_databases) {
        return {};
    }
    // The lambda holds the pointer, so the databases must outlive the lookup it returns.
    return [databases = m_databases](std::string_view name) { return databases->idsNamed(name); };
}

const dbc::Message* IdViewModel::messageOf(const analysis::IdRow& r) const {
    return m_databases ? m_databases->message(r.channel, r.id, r.extended) : nullptr;
}

std::optional<std::string> IdViewModel::cycleWarning(const analysis::IdRow& r) const {
    const dbc::Message* m = messageOf(r);
    // Without a known message there is no expected cycle to compare, so no warning.
    return m ? cycleTimeWarning(*m, r.cycleMeanMs) : std::nullopt;
}

QVariant IdViewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    // Signal rows show text only in the message and signals columns, and dim along with their
    // identifier.
    if (isSignalRow(index)) {
        const int c = index.column();
        if (role == Qt::DisplayRole) {
            return c == kColMessage   ? QVariant(signalName(index))
                   : c == kColSignals ? QVariant(signalValue(index))
                                      : QVariant();
        }
        if (role == Qt::ForegroundRole &&
            m_nowNs - rowAt(parent(index).row()).lastSeenNs >= kQuietMs * 1'000'000) {
            return QColor(150, 150, 150);
        }
        return {};
    }
    if (index.row() >= rowCount()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        // The data column gets no display value from the model, while `text` still yields it for
        // copying.
        return index.column() == kColData ? QVariant()
                                          : QVariant(text(index.row(), index.column()));
    }
    const int c = index.column();
    const bool cycleColumn = c >= kColCycleLast && c <= kColCycleMax;
    // On a quiet row, dimming wins over the cycle warning colour, though the warning tooltip below
    // still appears.
    if (role == Qt::ForegroundRole &&
        m_nowNs - rowAt(index.row()).lastSeenNs >= kQuietMs * 1'000'000) {
        return QColor(150, 150, 150);
    }
    if (cycleColumn && (role == Qt::ForegroundRole || role == Qt::ToolTipRole)) {
        if (const std::optional<std::string> warning = cycleWarning(rowAt(index.row()))) {
            return role == Qt::ForegroundRole ? QVariant(QColor(200, 80, 0))
                                              : QVariant(QString::fromStdString(*warning));
        }
    }
    // Message and signals text align left; all other columns except data align right.
    if (role == Qt::TextAlignmentRole && c != kColData) {
        const bool left = c == kColMessage || c == kColSignals;
        return QVariant::fromValue(
            Qt::Alignment((left ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter));
    }
    return {};
}

QVariant IdViewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    static const char* const kTitles[kColumnCount] = {
        QT_TR_NOOP("通道"),       QT_TR_NOOP("帧ID"),  QT_TR_NOOP("帧类型"),
        QT_TR_NOOP("帧格式"),     QT_TR_NOOP("DLC"),   QT_TR_NOOP("数据(Hex)"),
        QT_TR_NOOP("次数"),       QT_TR_NOOP("帧/秒"), QT_TR_NOOP("周期(ms)"),
        QT_TR_NOOP("最小"),       QT_TR_NOOP("平均"),  QT_TR_NOOP("最大"),
        QT_TR_NOOP("距上次(ms)"), QT_TR_NOOP("报文"),  QT_TR_NOOP("信号")};
    // A section outside the columns gets no title.
    return section >= 0 && section < kColumnCount ? tr(kTitles[section]) : QVariant();
}

void IdViewModel::sort(int column, Qt::SortOrder order) {
    emit layoutAboutToBeChanged();
    // The persistent indexes follow their rows.
    // A signal's row keeps its place under its identifier's row, wherever that goes.
    QModelIndexList before;
    std::vector<int> entryOf;
    // Only identifier rows move; a signal row's index keeps its row under a parent that is found
    // through its entry.
    for (const QModelIndex& i : persistentIndexList()) {
        if (!isSignalRow(i)) {
            before << i;
            entryOf.push_back(m_order[static_cast<std::size_t>(i.row())]);
        }
    }
    // Numeric columns sort on the number. Message sorts on its name. Every other column (type,
    // format, data, signals) sorts on the data cell's text.
    const auto key = [&](int entry) -> std::tuple<double, QString> {
        const analysis::IdRow& r = m_rows[static_cast<std::size_t>(entry)];
        switch (column) {
            case kColChannel:
                return {static_cast<double>(r.channel), {}};
            case kColId:
                // Adding 2^32 places every extended identifier after every standard one, so
                // standard 0x7FF sorts before extended 0x100.
                return {static_cast<double>(r.id) + (r.extended ? 4294967296.0 : 0), {}};
            case kColDlc:
                return {static_cast<double>(r.last.dlc), {}};
            case kColCount:
                return {static_cast<double>(r.count), {}};
            case kColRate:
                return {r.framesPerSecond, {}};
            case kColCycleLast:
                return {r.cycleLastMs, {}};
            case kColCycleMin:
                return {r.cycleMinMs, {}};
            case kColCycleMean:
                return {r.cycleMeanMs, {}};
            case kColCycleMax:
                return {r.cycleMaxMs, {}};
            case kColSinceLast:
                return {static_cast<double>(r.sinceLastMs), {}};
            case kColMessage: {
                const dbc::Message* m = messageOf(r);
                return {0, m ? QString::fromStdString(m->name) : QString()};
            }
            default:
                return {0, QString::fromStdString(traceCell(0, r.last, kColumnData, 0))};
        }
    };
    // A stable sort keeps tied rows in their current order. Descending swaps the operands instead
    // of reversing, so ties stay stable there too.
    std::stable_sort(m_order.begin(), m_order.end(), [&](int a, int b) {
        return order == Qt::AscendingOrder ? key(a) < key(b) : key(b) < key(a);
    });
    renumber();
    QModelIndexList after;
    for (std::size_t k = 0; k < entryOf.size(); ++k) {
        // Each remembered index moves to its entry's new row, keeping its column.
        after << index(m_rowOf[static_cast<std::size_t>(entryOf[k])],
                       before[static_cast<int>(k)].column());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

}  // namespace tarvelo
