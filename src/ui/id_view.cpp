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
#include <cmath>
#include <variant>

#include "core/record/trace_rows.h"
#include "core/text/log_row.h"
#include "ui/frame_info_dlg.h"
#include "ui/retranslate.h"

namespace tarvelo {

namespace {

// Frames the view's ring holds: more than 1.5 s of two saturated 1 Mbit/s buses.
constexpr std::size_t kRingFrames = 1 << 16;

std::int64_t wallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QString milliseconds(double ms) {
    return ms <= 0 ? QString() : QString::number(ms, 'f', ms < 10 ? 2 : 1);
}

// The last data, a byte at a time, each changed byte on a background that fades.
class DataDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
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
        const bool quiet = model->nowNs() - r.lastSeenNs >= IdViewModel::kQuietMs * 1'000'000;
        QColor text =
            selected ? option.palette.highlightedText().color() : option.palette.text().color();
        if (quiet && !selected) {
            text = option.palette.color(QPalette::Disabled, QPalette::Text);
        }
        const int n = r.last.has(trace::kRemote) ? 0 : r.last.length;
        int x = option.rect.left() + 4;
        for (int i = 0; i < n && x < option.rect.right(); ++i) {
            const std::int64_t age = model->nowNs() - r.byteChangedNs[i];
            if (r.byteChangedNs[i] != 0 && age >= 0 && age < IdViewModel::kFadeNs) {
                QColor mark(255, 170, 0);
                mark.setAlphaF(1.0 - static_cast<double>(age) / IdViewModel::kFadeNs);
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

IdViewModel::IdViewModel(QObject* parent) : QAbstractItemModel(parent) {}

void IdViewModel::renumber() {
    m_rowOf.assign(m_order.size(), 0);
    for (std::size_t row = 0; row < m_order.size(); ++row) {
        m_rowOf[static_cast<std::size_t>(m_order[row])] = static_cast<int>(row);
    }
}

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
        m_databasesSeen = m_databases ? m_databases->generation() : 0;
        endResetModel();
        return;
    }
    if (after > before) {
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
    if (row < 0 || column < 0 || column >= kColumnCount || row >= rowCount(parent)) {
        return {};
    }
    if (!parent.isValid()) {
        return createIndex(row, column, quintptr{0});
    }
    return createIndex(row, column,
                       static_cast<quintptr>(m_order[static_cast<std::size_t>(parent.row())]) + 1);
}

QModelIndex IdViewModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || !isSignalRow(child)) {
        return {};
    }
    const auto entry = static_cast<std::size_t>(child.internalId() - 1);
    return entry < m_rowOf.size() ? createIndex(m_rowOf[entry], 0, quintptr{0}) : QModelIndex();
}

int IdViewModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return static_cast<int>(m_order.size());
    }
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
    if (!signal || r->last.has(trace::kRemote)) {
        return {};
    }
    const dbc::Message& m = *messageOf(*r);
    const auto value =
        dbc::decode(m, *signal, std::span<const std::uint8_t>(r->last.data.data(), r->last.length));
    return value ? QString::fromStdString(signalValueText({signal, *value})) : QString();
}

QString IdViewModel::text(int row, int column) const {
    const analysis::IdRow& r = rowAt(row);
    const trace::TraceFrame& f = r.last;
    switch (column) {
        case kColChannel:
            return QStringLiteral("CAN%1").arg(r.channel + 1);
        case kColId:
            return QStringLiteral("%1")
                .arg(r.id, r.extended ? 8 : 3, 16, QLatin1Char('0'))
                .toUpper();
        case kColType:
            return r.extended ? tr("扩展帧") : tr("标准帧");
        case kColFormat:
            return QString::fromStdString(traceCell(0, f, kColumnFrameFormat, 0)).trimmed();
        case kColDlc:
            return QString::number(f.dlc);
        case kColData:
            return QString::fromStdString(traceCell(0, f, kColumnData, 0)).trimmed();
        case kColCount:
            return QString::number(r.count);
        case kColRate:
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
    beginResetModel();
    m_databases = databases;
    endResetModel();
}

trace::FrameFilter::NameLookup IdViewModel::nameLookup() const {
    if (!m_databases) {
        return {};
    }
    return [databases = m_databases](std::string_view name) { return databases->idsNamed(name); };
}

const dbc::Message* IdViewModel::messageOf(const analysis::IdRow& r) const {
    return m_databases ? m_databases->message(r.channel, r.id, r.extended) : nullptr;
}

std::optional<std::string> IdViewModel::cycleWarning(const analysis::IdRow& r) const {
    const dbc::Message* m = messageOf(r);
    return m ? cycleTimeWarning(*m, r.cycleMeanMs) : std::nullopt;
}

QVariant IdViewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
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
        return index.column() == kColData ? QVariant()
                                          : QVariant(text(index.row(), index.column()));
    }
    const int c = index.column();
    const bool cycleColumn = c >= kColCycleLast && c <= kColCycleMax;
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
    return section >= 0 && section < kColumnCount ? tr(kTitles[section]) : QVariant();
}

void IdViewModel::sort(int column, Qt::SortOrder order) {
    emit layoutAboutToBeChanged();
    // The persistent indexes follow their rows.
    // A signal's row keeps its place under its identifier's row, wherever that goes.
    QModelIndexList before;
    std::vector<int> entryOf;
    for (const QModelIndex& i : persistentIndexList()) {
        if (!isSignalRow(i)) {
            before << i;
            entryOf.push_back(m_order[static_cast<std::size_t>(i.row())]);
        }
    }
    const auto key = [&](int entry) -> std::tuple<double, QString> {
        const analysis::IdRow& r = m_rows[static_cast<std::size_t>(entry)];
        switch (column) {
            case kColChannel:
                return {static_cast<double>(r.channel), {}};
            case kColId:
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
    std::stable_sort(m_order.begin(), m_order.end(), [&](int a, int b) {
        return order == Qt::AscendingOrder ? key(a) < key(b) : key(b) < key(a);
    });
    renumber();
    QModelIndexList after;
    for (std::size_t k = 0; k < entryOf.size(); ++k) {
        after << index(m_rowOf[static_cast<std::size_t>(entryOf[k])],
                       before[static_cast<int>(k)].column());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

IdView::IdView(FrameFanout& fanout, QWidget* parent)
    : QWidget(parent), m_fanout(fanout), m_ring(fanout.subscribe(kRingFrames)) {
    m_batch.resize(4096);
    m_model = new IdViewModel(this);
    m_table = new QTreeView(this);
    m_table->setObjectName(QStringLiteral("idTable"));
    m_table->setModel(m_model);
    m_table->setItemDelegate(new DataDelegate(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSortingEnabled(true);
    m_table->header()->setSortIndicatorShown(true);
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
            m_table->setColumnWidth(c, std::max(metrics.horizontalAdvance(QStringLiteral("CAN2")),
                                                metrics.horizontalAdvance(title) + 8) +
                                           16 + branch);
        }
    });
    rememberColumnWidths(m_table->header(), QStringLiteral("ID VIEW"));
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
    connect(m_filterEdit, &QLineEdit::returnPressed, this, &IdView::applyFilter);
    followLanguage(m_table);
    auto* copy = new QAction(this);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    m_table->addAction(copy);
    connect(copy, &QAction::triggered, this, &IdView::copySelection);
    connect(m_table, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) {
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
    return (std::uint64_t{channel} << 33) | (std::uint64_t{extended} << 32) | id;
}

}  // namespace

void IdView::showRowOf(const trace::TraceFrame& f) {
    const std::uint64_t key = rowKey(f.channel, f.has(trace::kExtended), f.id);
    if (m_shown.insert(key).second) {
        m_shownOrder.push_back(key);
    }
}

void IdView::tick(std::optional<std::int64_t> nowNs) {
    const bool filtered = !m_filter.passesAll();
    drainRing(*m_ring, m_batch, [&](const trace::TraceFrame& f) {
        m_ids.add(f);
        if (filtered && m_filter.matches(f)) {
            showRowOf(f);
        }
    });
    const std::int64_t now = nowNs.value_or(wallClockNs());
    if (!filtered) {
        m_ids.snapshot(now, m_snapshot);
    } else {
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
    m_model->update(m_snapshot, now);
    m_table->viewport()->update();
    QString status = tr("%1个ID").arg(m_ids.size());
    if (m_ring->dropped() > 0) {
        status += tr("，分析跟不上，丢失%1帧").arg(m_ring->dropped());
    }
    m_status->setText(status);
}

void IdView::clear() {
    while (m_ring->pop(m_batch.data(), m_batch.size()) > 0) {
    }
    m_ids.clear();
    m_shown.clear();
    m_shownOrder.clear();
    m_model->reset();
}

void IdView::applyFilter() {
    const auto parsed =
        trace::FrameFilter::parse(m_filterEdit->text().toStdString(), m_model->nameLookup());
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
        m_ids.snapshot(wallClockNs(), m_all);
        for (const analysis::IdRow& row : m_all) {
            trace::TraceFrame last = row.last;
            last.channel = row.channel;
            last.id = row.id;
            if (m_filter.matches(last)) {
                showRowOf(last);
            }
        }
    }
    m_model->reset();
}

void IdView::copySelection() {
    QStringList lines;
    QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // In the order shown: an identifier's row, then its signals' rows.
    const auto place = [](const QModelIndex& i) {
        return IdViewModel::isSignalRow(i) ? std::pair{i.parent().row(), i.row()}
                                           : std::pair{i.row(), -1};
    };
    std::sort(rows.begin(), rows.end(),
              [&](const QModelIndex& a, const QModelIndex& b) { return place(a) < place(b); });
    for (const QModelIndex& r : rows) {
        QStringList cells;
        for (int c = 0; c < IdViewModel::kColumnCount; ++c) {
            cells << (IdViewModel::isSignalRow(r)
                          ? m_model->index(r.row(), c, r.parent()).data().toString()
                          : m_model->text(r.row(), c));
        }
        lines << cells.join(QLatin1Char('\t'));
    }
    if (!lines.isEmpty()) {
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }
}

void IdView::setDatabases(const SignalDatabases* databases) {
    m_model->setDatabases(databases);
    // The message's name reads best beside its identifier, the signals beside the data.
    QHeaderView* header = m_table->header();
    header->moveSection(header->visualIndex(IdViewModel::kColMessage),
                        header->visualIndex(IdViewModel::kColId) + 1);
    header->moveSection(header->visualIndex(IdViewModel::kColSignals),
                        header->visualIndex(IdViewModel::kColData) + 1);
    header->resizeSection(IdViewModel::kColSignals, 360);
}

void IdView::showDetails(int row) {
    if (row < 0 || row >= m_model->rowCount()) {
        return;
    }
    const analysis::IdRow& r = m_model->rowAt(row);
    CFrameInfoDlg dialog(this);
    for (int field = 0; field < CFrameInfoDlg::kFieldCount; ++field) {
        const int column = CFrameInfoDlg::kColumns[static_cast<std::size_t>(field)];
        dialog.setField(
            field, QString::fromStdString(traceCell(r.count - 1, r.last, column, r.last.timeNs)));
    }
    if (const dbc::Message* m = m_model->messageOf(r); m && !r.last.has(trace::kRemote)) {
        dialog.setSignals(
            QString::fromStdString(m->name),
            QString::fromStdString(
                signalLines(*m, std::span<const std::uint8_t>(r.last.data.data(), r.last.length))));
    }
    dialog.exec();
}

}  // namespace tarvelo
