// The transmit panel docked along the top: one frame-entry row per channel and the
// channels' start and reset buttons. It holds widgets only; what the buttons do
// belongs to the view.
#pragma once

#include <QWidget>
#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarvelo {

class CTransmitPanel : public QWidget {
    Q_OBJECT

  public:
    struct ChannelRow {
        QComboBox* frameType = nullptr;    // "标准帧", "扩展帧"
        QComboBox* frameFormat = nullptr;  // "数据帧", "远程帧"
        // A CAN FD frame (then always a data frame), with bit-rate switch.
        QCheckBox* fd = nullptr;
        QCheckBox* brs = nullptr;
        QLineEdit* id = nullptr;
        QLineEdit* data = nullptr;
        // Beside the count: how an FD frame's data is padded up to an FD length.
        QLabel* dataNote = nullptr;
        QLineEdit* count = nullptr;
        QLineEdit* period = nullptr;
        QPushButton* send = nullptr;
        QPushButton* stop = nullptr;
    };

    explicit CTransmitPanel(QWidget* parent = nullptr);

    ChannelRow& row(int channel) { return m_rows[channel]; }
    QPushButton* startButton(int channel) const { return m_start[channel]; }
    QPushButton* resetButton(int channel) const { return m_reset[channel]; }
    // The channel's state in a few words, beside its buttons.
    QLabel* stateLabel(int channel) const { return m_state[channel]; }

    // The combos' items and the rows' initial texts, as the view puts them in place
    // when it is first shown.
    void fillDefaults();
    // The row's format as the frame entry takes it: the combo's, or CAN FD's with or
    // without BRS.
    int frameFormatIndex(int channel) const;

  private:
    QWidget* makeChannelGroup(int channel);
    void updateFd(int channel);

    std::array<ChannelRow, 2> m_rows;
    std::array<QPushButton*, 2> m_start{};
    std::array<QPushButton*, 2> m_reset{};
    std::array<QLabel*, 2> m_state{};
};

}  // namespace tarvelo
