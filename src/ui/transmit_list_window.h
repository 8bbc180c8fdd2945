// The transmit list window, docked beside the frame list: its table, the buttons that
// add, copy, remove and move rows, open and save list files and stop everything, and
// the rows' fire keys. The list is remembered in the settings file at every change.
#pragma once

#include <QHash>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "core/transmit/transmit_list_control.h"

class QAction;
class QLabel;
class QShortcut;
class QTableView;

namespace tarvelo {

class SaveFileChooser;
class SignalDatabases;
class TransmitListModel;

class TransmitListWindow : public QWidget {
    Q_OBJECT

  public:
    // `shortcutOwner` carries the fire keys (the main window); `settings` keeps the list
    // between runs and `chooser` gives the dialog that asks for list files. All must
    // outlive the window.
    using ChooserSource = std::function<SaveFileChooser&()>;
    TransmitListWindow(TransmitListJobs& jobs, SettingsFile& settings, ChooserSource chooser,
                       QWidget* shortcutOwner, QWidget* parent = nullptr);
    ~TransmitListWindow() override;

    TransmitListControl& control() { return m_control; }
    TransmitListModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    QLabel* statusLabel() const { return m_status; }

    // Which channels can send now (device open, channel started).
    void setChannelsLive(bool can1, bool can2);

    // The buttons' actions, on the current row.
    void addRow();
    void duplicateRow();
    void removeRow();
    void moveRow(int by);
    void openList();
    void saveList();
    void stopAll();
    // Sends one-shot row `row`, as its button does.
    void fireRow(int row);
    // The fire key `key` ("F1", "Ctrl+A"), as if pressed.
    void pressKey(const QString& key);
    // Reads a list file into the table; reports the lines left out. False when the
    // file cannot be read at all.
    bool loadFile(const QString& path);
    bool saveFile(const QString& path);
    // "按信号...": the current row's frame set by the signals of a database message.
    void editBySignals();
    void setDatabases(const SignalDatabases* databases) { m_databases = databases; }

  private:
    int currentRow() const;
    void selectRow(int row);
    void onListChanged();
    void updateShortcuts();
    void updateStatus();

    TransmitListControl m_control;
    const SignalDatabases* m_databases = nullptr;
    SettingsFile& m_settings;
    ChooserSource m_chooser;
    TransmitListModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_status = nullptr;
    QHash<QString, QShortcut*> m_shortcuts;
    std::vector<std::string> m_recallErrors;
};

}  // namespace tarvelo
