/*
 * Turns the frame log into a table and paints its cells quickly. FrameListModel stores only a row
 * count, set by the display tick, and formats each requested cell from the log on demand. It reads
 * a row's entry once and reuses it for the rest of that row's cells. FrameCellDelegate takes cell
 * text from the model directly and paints by column. The data column is drawn as one glyph run
 * from a per-font table of hex-digit glyphs, and the few-valued columns come from cached laid-out
 * texts. The other columns use plain drawText. The data text is cut to what the cell shows plus
 * one byte, so a wide CAN FD row is formatted only as far as it is seen.
 */
#include "ui/frame_list_model.h"

#include <QGlyphRun>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

namespace tarvelo {

namespace {

struct Column {
    const char* title;
    int width;
};

// Titles and default pixel widths, indexed by log column. The titles are marked under the model's
// translation context so that columnTitle's tr finds them.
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
    // Any count change drops the cached row. After a clear or wrap the same row number holds
    // another frame, and entry would otherwise return the stale one.
    m_cachedRow = -1;
    // Growth announces only the new rows: going from 100 to 103 inserts rows 100 to 102.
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

// The log is read only when the row changes. The returned reference points into the cache, so it
// holds only until another row is read.
const LogEntry& FrameListModel::entry(int row) const {
    if (row != m_cachedRow) {
        m_cachedEntry = m_log.read(row);
        m_cachedRow = row;
    }
    return m_cachedEntry;
}

QString FrameListModel::cellText(int row, int column, qsizetype maxChars) const {
    // Out-of-range rows or columns give an empty string without touching the log.
    if (row < 0 || row >= m_rows || column < 0 || column >= kLogColumnCount) {
        return {};
    }
    LogText text;
    formatLogCell(row, entry(row), column, text);
    std::string_view v = text.view();
    // maxChars cuts the UTF-8 text by bytes. The data column is ASCII hex and spaces, so bytes
    // equal characters there. With maxChars 42, a 64-byte text keeps its first 14 "XX " groups.
    if (maxChars >= 0 && static_cast<qsizetype>(v.size()) > maxChars) {
        v = v.substr(0, static_cast<std::size_t>(maxChars));
    }
    return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

QVariant FrameListModel::data(const QModelIndex& index, int role) const {
    // Only the display role is answered. The delegate paints from cellText and never asks for
    // other roles.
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

// The cache is returned only when it was usable and built for this same font. Otherwise the table
// is built again.
const FrameCellDelegate::DataGlyphs& FrameCellDelegate::dataGlyphs(const QFont& font) const {
    if (m_glyphs.usable && m_glyphs.font == font) {
        return m_glyphs;
    }
    DataGlyphs g;
    g.font = font;
    g.raw = QRawFont::fromFont(font);
    // Covers the sixteen hex digits, the space and the ellipsis. The table is usable only if the
    // raw font is valid and each of these maps to a nonzero glyph.
    const QString characters = QStringLiteral("0123456789ABCDEF ") + QChar(0x2026);
    const QList<quint32> indexes = g.raw.glyphIndexesForString(characters);
    g.usable = g.raw.isValid() && indexes.size() == characters.size();
    if (g.usable) {
        const QList<QPointF> advances = g.raw.advancesForGlyphIndexes(indexes);
        for (qsizetype i = 0; i < characters.size(); ++i) {
            g.usable = g.usable && indexes[i] != 0;
            const char16_t c = characters[i].unicode();
            // ASCII characters fill the per-character arrays, and the one character above 127 is
            // the ellipsis.
            if (c < 128) {
                g.glyph[c] = indexes[i];
                g.advance[c] = advances[i].x();
            } else {
                g.ellipsis = indexes[i];
                g.ellipsisAdvance = advances[i].x();
            }
        }
    }
    const QFontMetricsF metrics(font);
    g.ascent = metrics.ascent();
    g.height = metrics.ascent() + metrics.descent();
    // byteWidth is the widest of the sampled digit pairs plus a space, rounded up. This keeps a
    // proportional font from making a byte wider than budgeted. Example: advances 7.2 + 7.2 + 3.1
    // give 18.
    for (const char* digits : {"88 ", "FF ", "BB ", "00 ", "DD "}) {
        g.byteWidth = std::max(
            g.byteWidth, static_cast<int>(std::ceil(
                             g.advance[static_cast<unsigned char>(digits[0])] +
                             g.advance[static_cast<unsigned char>(digits[1])] + g.advance[' '])));
    }
    m_glyphs = std::move(g);
    return m_glyphs;
}

bool FrameCellDelegate::paintData(QPainter* painter, const QRect& rect, const QString& text) const {
    const DataGlyphs& g = dataGlyphs(painter->font());
    if (!g.usable) {
        return false;
    }
    // A CAN FD row's data is wider than a classic row's 8 bytes: as many bytes as the
    // column holds, then an ellipsis.
    constexpr qsizetype kClassicData = 8 * 3;
    qsizetype shown = text.size();
    bool cut = false;
    // The cut applies only to texts longer than a classic frame's 24 characters, and only when all
    // the "XX " groups would overflow the cell. Example: 42 characters at byteWidth 18 need 252
    // px. In a 245-px cell with an 11-px ellipsis, fit = (245 - 11) / 18 = 13, so 39 characters
    // are drawn and then the ellipsis.
    if (text.size() > kClassicData && (text.size() / 3) * g.byteWidth > rect.width()) {
        const qsizetype fit = std::max<qsizetype>(
            0, (rect.width() - static_cast<int>(std::ceil(g.ellipsisAdvance))) / g.byteWidth);
        shown = std::min(shown, fit * 3);
        cut = true;
    }
    m_runGlyphs.clear();
    m_runPositions.clear();
    // Centres the font's ascent-plus-descent box in the cell and puts the baseline one ascent
    // below its top.
    const qreal baseline = rect.y() + (rect.height() - g.height) / 2 + g.ascent;
    qreal x = rect.x();
    for (qsizetype i = 0; i < shown; ++i) {
        const char16_t c = text[i].unicode();
        // Any character without a glyph returns false, and paint then falls back to drawText.
        // Spaces only move x and add no glyph.
        if (c >= 128 || g.glyph[c] == 0) {
            return false;
        }
        if (c != ' ') {
            m_runGlyphs.push_back(g.glyph[c]);
            m_runPositions.emplace_back(x, baseline);
        }
        x += g.advance[c];
    }
    if (cut) {
        m_runGlyphs.push_back(g.ellipsis);
        m_runPositions.emplace_back(x, baseline);
    }
    if (!m_runGlyphs.empty()) {
        QGlyphRun run;
        run.setRawFont(g.raw);
        run.setRawData(m_runGlyphs.data(), m_runPositions.data(),
                       static_cast<int>(m_runGlyphs.size()));
        // The positions are already absolute cell coordinates, so the run is drawn at the origin.
        painter->drawGlyphRun(QPointF(0, 0), run);
    }
    return true;
}

void FrameCellDelegate::paintKnownText(QPainter* painter, const QRect& rect,
                                       const QString& text) const {
    // A handful of texts per column; a bound keeps a surprise from growing it.
    constexpr qsizetype kMostTexts = 256;
    // (The first font may equal a default-constructed one: the height says none yet.)
    if (m_laidOutHeight < 0 || painter->font() != m_laidOutFont || m_laidOut.size() >= kMostTexts) {
        m_laidOut.clear();
        m_laidOutFont = painter->font();
        const QFontMetricsF metrics(m_laidOutFont);
        m_laidOutHeight = metrics.ascent() + metrics.descent();
    }
    auto it = m_laidOut.find(text);
    if (it == m_laidOut.end()) {
        QStaticText laidOut(text);
        laidOut.setTextFormat(Qt::PlainText);
        // prepare shapes the text once for this font and an identity transform, so later
        // drawStaticText calls reuse that layout.
        laidOut.prepare(QTransform(), painter->font());
        it = m_laidOut.insert(text, laidOut);
    }
    const qreal top = rect.y() + (rect.height() - m_laidOutHeight) / 2;
    // A column narrowed below its text cuts it at its edge, as a text drawn in the
    // cell's rectangle is.
    const bool cut = it->size().width() > rect.width();
    // The painter state is saved and the clip narrowed only for overflowing texts. Texts that fit
    // are drawn with neither.
    if (cut) {
        painter->save();
        painter->setClipRect(rect, Qt::IntersectClip);
    }
    painter->drawStaticText(QPointF(rect.x(), top), *it);
    if (cut) {
        painter->restore();
    }
}

void FrameCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    // The static_cast relies on this delegate being installed only on views over FrameListModel.
    const auto* model = static_cast<const FrameListModel*>(index.model());
    // The delegate fills the selection background itself, since it does not call the style's
    // painting.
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
    // The data column needs no more bytes than it holds, and one more to know it cuts
    // (at least a classic frame's and one).
    qsizetype maxChars = -1;
    if (index.column() == kColumnData) {
        const DataGlyphs& g = dataGlyphs(painter->font());
        if (g.usable && g.byteWidth > 0) {
            // One byte more than fits lets paintData see that the text overruns and add the
            // ellipsis. The floor of nine bytes keeps the text above a classic frame's 24
            // characters, so the cut test can fire. Example: a 245-px text rect at byteWidth 18
            // gives 13 + 1 = 14 bytes, or 42 characters.
            maxChars = std::max<qsizetype>(textRect.width() / g.byteWidth + 1, 9) * 3;
        }
    }
    const QString text = model->cellText(index.row(), index.column(), maxChars);
    switch (index.column()) {
        case kColumnData:
            if (paintData(painter, textRect, text)) {
                return;
            }
            // A data cell paintData could not draw falls through to plain drawText.
            break;
        case kColumnChannel:
        case kColumnDirection:
        case kColumnFrameType:
        case kColumnFrameFormat:
        case kColumnDataLength:
            paintKnownText(painter, textRect, text);
            return;
        default:
            break;
    }
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

}  // namespace tarvelo
