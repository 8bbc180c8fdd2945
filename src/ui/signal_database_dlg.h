// "信号数据库": the DBC files of each channel, added and removed; what a file could not
// give is said under the lists, and each file's tooltip lists its skipped lines.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <optional>

#include "core/signals/signal_databases.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace tarvelo {

class SignalDatabaseDlg : public QDialog {
    Q_OBJECT

  public:
    // `choose` asks for a file to add; `changed` runs after every change.
    SignalDatabaseDlg(SignalDatabases& databases, std::function<std::optional<QString>()> choose,
                      std::function<void()> changed, QWidget* parent = nullptr);

    QListWidget* list(int channel) const { return m_lists[channel]; }
    QPushButton* addButton(int channel) const { return m_add[channel]; }
    QPushButton* removeButton(int channel) const { return m_remove[channel]; }
    QLabel* summary() const { return m_summary; }

  private:
    void refresh();

    SignalDatabases& m_databases;
    std::function<std::optional<QString>()> m_choose;
    std::function<void()> m_changed;
    std::array<QListWidget*, 2> m_lists{};
    std::array<QPushButton*, 2> m_add{};
    std::array<QPushButton*, 2> m_remove{};
    QLabel* m_summary = nullptr;
};

}  // namespace tarvelo
