/*
 * Sets up the frame list table over FrameListModel: fixed-height rows with a hidden row header,
 * whole-row extended selection, no editing, and FrameCellDelegate for painting. Column widths are
 * worked out again on each language change, widening for translated titles and for the direction
 * and FD format texts. Copy puts the selected rows on the clipboard as tab-separated lines in row
 * order. Enter, the context menu and double clicks become signals for the owner to act on.
 */
#include "ui/frame_list_view.h"

#include "can/can_backend.h"

#include "core/text/core_text.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>

#include "ui/frame_list_model.h"
#include "ui/language.h"
#include "ui/retranslate.h"

namespace tarvelo {

FrameListView::FrameListView(FrameListModel* model, QWidget* parent)
    : QTableView(parent), m_model(model) {
    setModel(model);
    setItemDelegate(new FrameCellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Fixed row heights: 100,000 rows cost nothing to lay out.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is the font height plus 4 px, set once here and not updated on later font
    // changes.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    // The Chinese columns keep their given widths; a translation's longer titles widen
    // their columns to be read whole. The direction column always fits "发送失败": cut
    // to "发送", a refused send would read as a sent frame.
    onLanguageChange(this, [this] {
        const QFontMetrics fm = horizontalHeader()->fontMetrics();
        for (int c = 0; c < m_model->columnCount(); ++c) {
            int width = FrameListModel::columnWidth(c);
            // In Chinese the table widths are kept exactly. Other languages take the title's width
            // plus 14 px when that is wider.
            if (currentLanguage() != Language::Chinese) {
                width = std::max(width, fm.horizontalAdvance(FrameListModel::columnTitle(c)) + 14);
            }
            if (c == kColumnDirection) {
                width = std::max(width, fontMetrics().horizontalAdvance(
                                            QString::fromStdString(CoreText::tr("发送失败"))) +
                                            8);
            }
            // On a CAN FD bus the format column shows whether a frame switched its bit
            // rate: " FD数据帧(BRS)" is read whole.
            if (c == kColumnFrameFormat && canBackend().capabilities().fd) {
                width = std::max(width, fontMetrics().horizontalAdvance(QString::fromStdString(
                                            CoreText::tr(" FD数据帧(BRS)"))) +
                                            8);
            }
            // Each width is the largest of the table default, the title and the special texts.
            setColumnWidth(c, width);
        }
    });
    followLanguage(this);
    QPalette pal = palette();
    const QColor background(80, 100, 180);
    pal.setColor(QPalette::Base, background);
    // Base and AlternateBase get the same colour, so alternating rows show no stripes.
    pal.setColor(QPalette::AlternateBase, background);
    pal.setColor(QPalette::Text, Qt::white);
    setPalette(pal);
}

int FrameListView::firstSelectedRow() const {
    // selectedRows comes in no guaranteed row order, so the lowest row is found by a minimum
    // search.
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return -1;
    }
    return std::min_element(
               rows.begin(), rows.end(),
               [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); })
        ->row();
}

QString FrameListView::selectedRowsText() const {
    QModelIndexList rows = selectionModel()->selectedRows();
    // Sorting copies the rows in list order whatever the selection order. Each row ends in a
    // newline, and an empty selection gives an empty string.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString text;
    for (const QModelIndex& index : rows) {
        for (int c = 0; c < m_model->columnCount(); ++c) {
            if (c > 0) {
                text += QLatin1Char('\t');
            }
            text += m_model->cellText(index.row(), c);
        }
        text += QLatin1Char('\n');
    }
    return text;
}

void FrameListView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(selectedRowsText());
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        emit enterPressed();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void FrameListView::contextMenuEvent(QContextMenuEvent* event) {
    emit contextMenuAt(event->globalPos());
    event->accept();
}

void FrameListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The table's own handling runs first. The signal is then emitted wherever the click landed,
    // including below the last row.
    QTableView::mouseDoubleClickEvent(event);
    emit doubleClickedAnywhere();
}

}  // namespace tarvelo
