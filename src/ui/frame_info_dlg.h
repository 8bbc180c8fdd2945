// The frame-details dialog: one row's texts in eight read-only fields, and the
// frame's decoded signals when a database knows its message.
#pragma once

#include <QDialog>
#include <array>

class QGroupBox;
class QLineEdit;
class QPlainTextEdit;

namespace tarvelo {

class CFrameInfoDlg : public QDialog {
    Q_OBJECT

  public:
    // Field order: number, direction, frame type, frame format, ID, length, timestamp,
    // data.
    static constexpr int kFieldCount = 8;
    // The list column each field shows.
    static constexpr std::array<int, kFieldCount> kColumns{0, 3, 5, 6, 4, 7, 2, 8};

    explicit CFrameInfoDlg(QWidget* parent = nullptr);
    void setField(int field, const QString& text);
    QString field(int field) const;
    // Shows "<message>" and its signals, one per line, under the fields.
    void setSignals(const QString& message, const QString& lines);
    QString signalText() const;

  private:
    std::array<QLineEdit*, kFieldCount> m_fields{};
    QGroupBox* m_signalBox = nullptr;
    QPlainTextEdit* m_signals = nullptr;
};

}  // namespace tarvelo
