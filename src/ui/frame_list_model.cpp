#include "ui/frame_list_model.h"

#include <QPainter>
#include <algorithm>
#include <array>

namespace tarvelo {

namespace {

struct Column {
    const char* title;
    int width;
};

constexpr std::array<Column, kLogColumnCount> kColumns{{
    {QT_TRANSLATE_NOOP("tarvelo::FrameListModel", " 序列"), 50},
    {QT_TRANSLATE_NOOP("tarvelo::FrameListModel", "通道号"), 50},
    {QT_TRANSLATE_NOOP("tarvelo::FrameListModel", "时间标识(ms)"), 90},
    {QT_TRANSLATE_NOOP("tarvelo::FrameListModel", "传输方向"), 60},
    {QT_TRANSLATE_NOOP("tarvelo::FrameListModel", "帧ID(Hex)"), 70},
    {QT_TRANSLATE_NOOP("tarvelo::FrameListModel", " 帧类型"), 60},
    {QT_TRANSLATE_NOOP("tarvelo::FrameListModel", " 帧格式"), 60},
    {QT_TRANSLATE_NOOP("tarvelo::FrameListModel", "数据长度"), 60},
    {QT_TRANSLATE_NOOP("tarvelo::FrameListModel", "数据(Hex)"), 250},
}};

}  // namespace

FrameListModel::FrameListModel(const FrameLog& log, QObject* parent)
    : QAbstractTableModel(parent), m_log(log) {}

QString FrameListModel::columnTitle(int column) {
    return tr(kColumns[column].title);
}
int FrameListModel::columnWidth(int column) {
    return kColumns[column].width;
}

void FrameListModel::setRowCount(int rows) {
    m_cachedRow = -1;
    if (rows > m_rows) {
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    } else if (rows < m_rows) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    }
}

int FrameListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int FrameListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kLogColumnCount;
}

const LogEntry& FrameListModel::entry(int row) const {
    if (row != m_cachedRow) {
        m_cachedEntry = m_log.read(row);
        m_cachedRow = row;
    }
    return m_cachedEntry;
}

QString FrameListModel::cellText(int row, int column) const {
    if (row < 0 || row >= m_rows || column < 0 || column >= kLogColumnCount) {
        return {};
    }
    LogText text;
    formatLogCell(row, entry(row), column, text);
    const std::string_view v = text.view();
    return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

QVariant FrameListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) {
        return {};
    }
    return cellText(index.row(), index.column());
}

QVariant FrameListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kLogColumnCount) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return columnTitle(section);
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    return {};
}

void FrameCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const auto* model = static_cast<const FrameListModel*>(index.model());
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) {
        painter->fillRect(option.rect, option.palette.highlight());
    }
    // A send the adapter refused stands out: it never crossed the bus.
    const bool failed = model->isFailedSend(index.row());
    painter->setPen(selected ? option.palette.highlightedText().color()
                    : failed ? QColor(255, 190, 160)
                             : option.palette.text().color());
    const QRect textRect = option.rect.adjusted(3, 0, -2, 0);
    QString text = model->cellText(index.row(), index.column());
    // A CAN FD row's data is wider than a classic row's 8 bytes: as many bytes as the
    // column holds, then an ellipsis.
    constexpr qsizetype kClassicData = 8 * 3;
    if (index.column() == kColumnData && text.size() > kClassicData) {
        if (m_byteWidth == 0 || painter->font() != m_measuredFont) {
            const QFontMetrics metrics = painter->fontMetrics();
            m_measuredFont = painter->font();
            m_byteWidth = metrics.horizontalAdvance(QStringLiteral("DD "));
            for (const QString& digits : {QStringLiteral("88 "), QStringLiteral("FF "),
                                          QStringLiteral("BB "), QStringLiteral("00 ")}) {
                m_byteWidth = std::max(m_byteWidth, metrics.horizontalAdvance(digits));
            }
            m_ellipsisWidth = metrics.horizontalAdvance(QChar(0x2026));
        }
        const qsizetype bytes = text.size() / 3;
        if (bytes * m_byteWidth > textRect.width()) {
            const qsizetype fit =
                std::max<qsizetype>(0, (textRect.width() - m_ellipsisWidth) / m_byteWidth);
            text.truncate(fit * 3);
            text += QChar(0x2026);
        }
    }
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

}  // namespace tarvelo
