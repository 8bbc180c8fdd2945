// The frame list's model: it owns no texts. It knows how many rows the list shows
// and, for each cell being painted, formats that cell from the frame log.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QPointF>
#include <QRawFont>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <array>
#include <vector>

#include "core/bus/frame_log.h"

namespace tarvelo {

class FrameListModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    explicit FrameListModel(const FrameLog& log, QObject* parent = nullptr);

    // The display tick's new item count: growth is reported as inserted rows (the
    // view keeps its selection and scroll position); a smaller count, after a clear or
    // a wrap, resets the model.
    void setRowCount(int rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The nine texts of one row, for the details dialog, copying and the delegate;
    // with `maxChars`, no more than that many (the delegate's data column, whose text
    // is hex digits and spaces).
    QString cellText(int row, int column, qsizetype maxChars = -1) const;

    static QString columnTitle(int column);
    static int columnWidth(int column);
    // Whether the row is a send the adapter refused (drawn apart from sent rows).
    bool isFailedSend(int row) const { return entry(row).direction == Direction::SendFailed; }

  private:
    const LogEntry& entry(int row) const;

    const FrameLog& m_log;
    int m_rows = 0;
    // A paint asks for the nine cells of a row one after another: the row is read
    // from the log once and kept here until another row is asked for or the count
    // changes.
    mutable int m_cachedRow = -1;
    mutable LogEntry m_cachedEntry;
};

// Paints a cell's text straight from the model, skipping the style machinery that
// would ask the model for a dozen roles per cell.
class FrameCellDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  private:
    // The data column is hex digits, spaces and at most an ellipsis: its glyphs are
    // looked up once per font and placed by their advances, so that a cell is drawn
    // without laying its text out (a CAN FD row holds up to 192 characters).
    struct DataGlyphs {
        QFont font;
        QRawFont raw;
        std::array<quint32, 128> glyph{};  // by character; 0: none
        std::array<qreal, 128> advance{};
        quint32 ellipsis = 0;
        qreal ellipsisAdvance = 0;
        int byteWidth = 0;  // the widest "XX "
        qreal ascent = 0;
        qreal height = 0;
        bool usable = false;
    };
    const DataGlyphs& dataGlyphs(const QFont& font) const;
    // False when the text holds a character the glyph table lacks.
    bool paintData(QPainter* painter, const QRect& rect, const QString& text) const;
    // The columns of a few texts each (channel, direction, type, format, length) keep
    // them laid out, so that a paint does not shape the same Chinese words row after
    // row.
    void paintKnownText(QPainter* painter, const QRect& rect, const QString& text) const;

    mutable DataGlyphs m_glyphs;
    mutable std::vector<quint32> m_runGlyphs;
    mutable std::vector<QPointF> m_runPositions;
    mutable QFont m_laidOutFont;
    mutable qreal m_laidOutHeight = -1;  // ascent and descent of that font; -1: none yet
    mutable QHash<QString, QStaticText> m_laidOut;
};

}  // namespace tarvelo
