// The frame list widget: a table with fixed row heights over FrameListModel, with
// copying, the pop-up menu, double clicks anywhere and the Enter key reported to the
// view.
#pragma once

#include <QTableView>

namespace tarvelo {

class FrameListModel;

class FrameListView : public QTableView {
    Q_OBJECT

  public:
    explicit FrameListView(FrameListModel* model, QWidget* parent = nullptr);

    // The selected rows' texts, one line per row, the nine texts separated by tabs.
    QString selectedRowsText() const;
    // The first selected row in list order, or -1.
    int firstSelectedRow() const;

  signals:
    void enterPressed();
    void contextMenuAt(const QPoint& globalPos);
    void doubleClickedAnywhere();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    FrameListModel* m_model;
};

}  // namespace tarvelo
