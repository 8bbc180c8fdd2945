// The transmit list's table: one row per list row, edited in place. Every edit goes
// through TransmitListControl, which checks it with the transmit panel's rules; a
// refused edit leaves the row as it was and reports the reason.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <optional>

#include "core/transmit/transmit_list_control.h"

namespace tarvelo {

class TransmitListModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column {
        kColEnabled,
        kColChannel,
        kColFrameType,
        kColFrameFormat,
        kColId,
        kColDlc,
        kColData,
        kColPeriod,
        kColCount,
        kColKey,
        kColComment,
        kColSend,
        kColumnCount
    };

    explicit TransmitListModel(TransmitListControl& control, QObject* parent = nullptr);

    TransmitListControl& control() { return m_control; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The choices of the combo columns, in their index order.
    static QStringList choices(int column);

    // List changes that go past setData; each reports the rows it moved.
    bool insertListRow(int at, const TransmitListRow& row);
    bool duplicateRow(int row);
    void removeListRow(int row);
    bool moveListRow(int from, int to);
    // Row `row` becomes `edited`; the reason when it cannot.
    std::optional<std::string> replaceListRow(int row, const TransmitListRow& edited);
    std::vector<std::string> loadList(std::string_view text);
    // Boxes switched by a key or "全部停止": every row is repainted.
    void refreshAll();

  signals:
    // An edit was refused: the reason, as the panel would show it.
    void editRefused(const QString& message);
    // The list changed in any way (to be remembered).
    void listChanged();

  private:
    TransmitListControl& m_control;
};

}  // namespace tarvelo
