// "按信号编辑": a message of the channel's databases, its signals set by value (or by
// value-table name), the encoded bytes shown as they change. OK gives the transmit
// list row the message's identifier, format and bytes (CAN FD messages up to 64).
#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

#include "core/signals/signal_databases.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace tarvelo {

class SignalEditDlg : public QDialog {
    Q_OBJECT

  public:
    // Starts with the message of `id`/`extended` when the databases have it, its
    // signals read from `data`.
    SignalEditDlg(const SignalDatabases& databases, int channel, std::uint32_t id, bool extended,
                  const std::vector<std::uint8_t>& data, QWidget* parent = nullptr);

    QComboBox* messageCombo() const { return m_messages; }
    QTableWidget* table() const { return m_table; }
    QLabel* bytesLabel() const { return m_bytes; }
    QPushButton* okButton() const { return m_ok; }

    // The chosen message and its bytes as the values say (valid when OK is enabled).
    const dbc::Message* message() const;
    const std::vector<std::uint8_t>& bytes() const { return m_encoded; }

  private:
    void showMessage(const std::vector<std::uint8_t>& data);
    void encode();

    std::vector<const dbc::Message*> m_choices;
    QComboBox* m_messages = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_bytes = nullptr;
    QPushButton* m_ok = nullptr;
    std::vector<std::uint8_t> m_encoded;
};

}  // namespace tarvelo
