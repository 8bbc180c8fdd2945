// The companion bit-timing calculator's window: a bit rate and sample point to the
// SJA1000's BTR0/BTR1 bytes, and two bytes back to bit rate, sample point and SJW.
#pragma once

#include <QWidget>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace tarvelo {

class BitTimingWindow : public QWidget {
    Q_OBJECT

  public:
    explicit BitTimingWindow(QWidget* parent = nullptr);

    QComboBox* bitRate() const { return m_bitRate; }
    QDoubleSpinBox* samplePoint() const { return m_samplePoint; }
    QSpinBox* sjw() const { return m_sjw; }
    QLineEdit* btr0() const { return m_btr0; }
    QLineEdit* btr1() const { return m_btr1; }
    QLabel* forwardResult() const { return m_forwardResult; }
    QLabel* reverseResult() const { return m_reverseResult; }

    void calculateForward();
    void calculateReverse();

  private:
    QComboBox* m_bitRate;
    QDoubleSpinBox* m_samplePoint;
    QSpinBox* m_sjw;
    QLabel* m_forwardResult;
    QLineEdit* m_btr0;
    QLineEdit* m_btr1;
    QLabel* m_reverseResult;
};

}  // namespace tarvelo
