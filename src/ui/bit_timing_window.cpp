/*
 * Lays out the bit-timing calculator in two groups: bit rate, sample point and SJW to BTR0/BTR1,
 * and two hex bytes back to a description of the timing. Both directions go through busTimingFor
 * and describeBusTiming. The forward result is described by decoding the very bytes it produced,
 * so both groups show the same kind of text. Both results are computed once at construction. After
 * that, the forward one is recomputed on its button or on a rate picked from the list, and the
 * reverse one only on its button.
 */
#include "ui/bit_timing_window.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/device/bit_timing_calc.h"
#include "core/device/device_settings.h"
#include "ui/ui_text.h"

namespace tarvelo {

namespace {

// "500Kbps" -> 500000, "1Mbps" -> 1000000, "83.333" (kbit/s typed) -> 83333.
std::uint32_t bitRateFromText(QString text) {
    // Lower-casing first lets "Mbps", "MBPS" and "kbps" all match; text without a suffix keeps the
    // kbit/s scale of 1000, e.g. "500Kbps" becomes "500kbps", then "500", then 500000.
    text = text.trimmed().toLower();
    double scale = 1000.0;
    if (text.endsWith(QStringLiteral("mbps"))) {
        scale = 1e6;
        text.chop(4);
    } else if (text.endsWith(QStringLiteral("kbps"))) {
        text.chop(4);
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Adding 0.5 before truncating rounds to the nearest bit/s: "83.333" gives 83333.5, then
    // 83333. Unparsable, zero or negative text gives 0.
    return ok && value > 0 ? static_cast<std::uint32_t>(value * scale + 0.5) : 0;
}

QString hexByte(std::uint8_t b) {
    // Two upper-case hex digits, zero-padded: 12 gives "0C".
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

QString describe(const BusTimingInfo& info) {
    return UiText::tr(
               "波特率 %1 bit/s，采样点 %2%，SJW %3，每位 %4 个时间份额（TSEG1 %5，"
               "TSEG2 %6），分频 %7%8")
        .arg(info.bitRate, 0, 'f', 0)
        .arg(info.samplePoint, 0, 'f', 1)
        .arg(info.sjw)
        .arg(info.quanta)
        .arg(info.tseg1)
        .arg(info.tseg2)
        .arg(info.prescaler)
        .arg(info.tripleSampling ? UiText::tr("，三次采样") : QString());
}

}  // namespace

BitTimingWindow::BitTimingWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(tr("Tarvelo 波特率计算器"));
    auto* layout = new QVBoxLayout(this);

    auto* forward = new QGroupBox(tr("由波特率求 BTR0/BTR1（SJA1000，16 MHz）"), this);
    auto* form = new QFormLayout(forward);
    m_bitRate = new QComboBox(forward);
    m_bitRate->setEditable(true);
    // Fastest first, with the rates in use that are no whole divisor of the clock
    // (low-speed body buses) among them.
    for (const int index : kBitRatesFastFirst) {
        m_bitRate->addItem(QString::fromUtf8(kBitRates[static_cast<std::size_t>(index)].text));
    }
    // Index 2 in the fastest-first order is the rate preselected when the window opens.
    m_bitRate->setCurrentIndex(2);
    m_samplePoint = new QDoubleSpinBox(forward);
    m_samplePoint->setRange(50.0, 95.0);
    m_samplePoint->setSingleStep(0.5);
    m_samplePoint->setSuffix(QStringLiteral(" %"));
    m_samplePoint->setValue(87.5);
    m_sjw = new QSpinBox(forward);
    m_sjw->setRange(1, 4);
    auto* calculate = new QPushButton(tr("计算"), forward);
    m_forwardResult = new QLabel(forward);
    m_forwardResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_forwardResult->setWordWrap(true);
    form->addRow(tr("波特率（kbit/s 或选择）："), m_bitRate);
    form->addRow(tr("采样点："), m_samplePoint);
    form->addRow(tr("SJW："), m_sjw);
    form->addRow(calculate);
    form->addRow(m_forwardResult);
    layout->addWidget(forward);

    auto* reverse = new QGroupBox(tr("由 BTR0/BTR1 求波特率"), this);
    auto* form2 = new QFormLayout(reverse);
    // The validator admits at most two hex digits, so the parsed values fit in a byte. It also
    // admits an empty field, which calculateReverse reports.
    const auto* hex = new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,2}"), this);
    m_btr0 = new QLineEdit(QStringLiteral("00"), reverse);
    m_btr0->setValidator(hex);
    m_btr1 = new QLineEdit(QStringLiteral("1C"), reverse);
    m_btr1->setValidator(hex);
    auto* calculate2 = new QPushButton(tr("计算"), reverse);
    m_reverseResult = new QLabel(reverse);
    m_reverseResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_reverseResult->setWordWrap(true);
    form2->addRow(tr("BTR0：0x"), m_btr0);
    form2->addRow(tr("BTR1：0x"), m_btr1);
    form2->addRow(calculate2);
    form2->addRow(m_reverseResult);
    layout->addWidget(reverse);

    // Room for the three lines a result may take, so that the layout never clips one.
    for (QLabel* result : {m_forwardResult, m_reverseResult}) {
        result->setMinimumHeight(result->fontMetrics().lineSpacing() * 3 + 4);
    }
    connect(calculate, &QPushButton::clicked, this, &BitTimingWindow::calculateForward);
    connect(calculate2, &QPushButton::clicked, this, &BitTimingWindow::calculateReverse);
    // Picking a rate from the list recomputes at once; changes to the sample point or SJW wait for
    // the button.
    connect(m_bitRate, &QComboBox::currentIndexChanged, this, &BitTimingWindow::calculateForward);
    calculateForward();
    calculateReverse();
    resize(480, 420);
}

void BitTimingWindow::calculateForward() {
    const std::uint32_t rate = bitRateFromText(m_bitRate->currentText());
    const auto timing = busTimingFor(rate, m_samplePoint->value(), m_sjw->value());
    // An empty result means no setting reached the rate within kRateTolerancePercent, and the
    // message states that tolerance.
    if (!timing) {
        m_forwardResult->setText(
            tr("16 MHz 时钟无法在 %1% 以内得到该波特率。").arg(kRateTolerancePercent));
        return;
    }
    QString text = tr("BTR0 = 0x%1，BTR1 = 0x%2\n%3")
                       .arg(hexByte(timing->btr0), hexByte(timing->btr1),
                            describe(describeBusTiming(timing->btr0, timing->btr1)));
    // The deviation note is added only when it is not effectively zero, so exact rates get no
    // trailing text.
    if (timing->rateErrorPercent > 1e-9) {
        text += tr("（与所求波特率相差 %1%）").arg(timing->rateErrorPercent, 0, 'f', 4);
    }
    m_forwardResult->setText(text);
}

void BitTimingWindow::calculateReverse() {
    bool ok0 = false;
    bool ok1 = false;
    // An empty field fails to parse and leaves its ok flag false, which leads to the prompt below.
    const uint b0 = m_btr0->text().toUInt(&ok0, 16);
    const uint b1 = m_btr1->text().toUInt(&ok1, 16);
    if (!ok0 || !ok1) {
        m_reverseResult->setText(tr("请输入两位十六进制数。"));
        return;
    }
    m_reverseResult->setText(
        describe(describeBusTiming(static_cast<std::uint8_t>(b0), static_cast<std::uint8_t>(b1))));
}

}  // namespace tarvelo
