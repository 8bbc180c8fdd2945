/*
 * Dialog composing one frame's data signal by signal from the channel's DBC messages. The
 * constructor lists the messages of every database of the channel in a combo box, preselects the
 * first whose id and extended flag match the frame, and shows its signals decoded from the frame's
 * data. Editing a value cell encodes all the table's values through encodeSignals onto m_encoded,
 * showing the bytes in hex or the reason in red; OK is enabled only after a successful encoding.
 * m_choices holds message pointers in combo order, so a combo index picks its message.
 */
#include "ui/signal_edit_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "dbc/signal_csv.h"

namespace tarvelo {

namespace {

enum Column { kColName, kColValue, kColUnit, kColRange, kColumns };

// Capital hex, zero-padded to 8 digits for extended and 3 for standard ids, e.g. 0x1A gives 01A or
// 0000001A.
QString idText(const dbc::Message& m) {
    return QStringLiteral("%1").arg(m.id, m.extended ? 8 : 3, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

SignalEditDlg::SignalEditDlg(const SignalDatabases& databases, int channel, std::uint32_t id,
                             bool extended, const std::vector<std::uint8_t>& data, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("按信号编辑（CAN%1）").arg(channel + 1));
    auto* layout = new QVBoxLayout(this);
    m_messages = new QComboBox(this);
    m_messages->setObjectName(QStringLiteral("messageCombo"));
    int start = -1;
    for (const SignalDatabases::Entry& e : databases.entries(channel)) {
        for (const dbc::Message& m : e.database->messages) {
            if (m.length > 64) {
                continue;  // no frame carries it
            }
            // Recorded before the push, so start is that message's combo index.
            if (m.id == id && m.extended == extended && start < 0) {
                start = static_cast<int>(m_choices.size());
            }
            m_choices.push_back(&m);
            m_messages->addItem(QString::fromStdString(m.name) + QStringLiteral("  (") + idText(m) +
                                QStringLiteral(")"));
        }
    }
    layout->addWidget(m_messages);
    m_table = new QTableWidget(0, kColumns, this);
    m_table->setObjectName(QStringLiteral("signalValues"));
    m_table->setHorizontalHeaderLabels({tr("信号"), tr("值"), tr("单位"), tr("范围 / 值表")});
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(kColRange, QHeaderView::Stretch);
    m_table->setMinimumSize(520, 220);
    layout->addWidget(m_table, 1);
    m_bytes = new QLabel(this);
    m_bytes->setObjectName(QStringLiteral("encodedBytes"));
    m_bytes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_bytes);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(tr("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // A message chosen in the combo is shown from empty data, not from the frame's bytes.
    connect(m_messages, &QComboBox::currentIndexChanged, this,
            [this] { showMessage(std::vector<std::uint8_t>{}); });
    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == kColValue) {
            encode();
        }
    });
    if (m_choices.empty()) {
        m_bytes->setText(tr("CAN%1 没有加载信号数据库（查看 > 信号数据库）").arg(channel + 1));
        m_ok->setEnabled(false);
        return;
    }
    // Signals are blocked so this index change does not run the handler above; the frame's data is
    // used only when a matching message was found, otherwise index 0 is shown from empty data.
    m_messages->blockSignals(true);
    m_messages->setCurrentIndex(std::max(start, 0));
    m_messages->blockSignals(false);
    showMessage(start >= 0 ? data : std::vector<std::uint8_t>{});
}

const dbc::Message* SignalEditDlg::message() const {
    const int i = m_messages->currentIndex();
    return i >= 0 && i < static_cast<int>(m_choices.size()) ? m_choices[static_cast<std::size_t>(i)]
                                                            : nullptr;
}

void SignalEditDlg::showMessage(const std::vector<std::uint8_t>& data) {
    const dbc::Message* m = message();
    if (!m) {
        return;
    }
    m_encoded = data;
    // Blocked while rows are filled so each setItem does not trigger encode on a half-built table;
    // one encode follows.
    m_table->blockSignals(true);
    m_table->setRowCount(static_cast<int>(m->signalList.size()));
    for (int r = 0; r < static_cast<int>(m->signalList.size()); ++r) {
        const dbc::Signal& s = m->signalList[static_cast<std::size_t>(r)];
        auto* name = new QTableWidgetItem(QString::fromStdString(s.name));
        // Only the value column keeps the default editable flags.
        name->setFlags(Qt::ItemIsEnabled);
        m_table->setItem(r, kColName, name);
        m_table->setItem(r, kColValue,
                         new QTableWidgetItem(QString::fromStdString(signalEditText(*m, s, data))));
        auto* unit = new QTableWidgetItem(QString::fromStdString(s.unit));
        unit->setFlags(Qt::ItemIsEnabled);
        m_table->setItem(r, kColUnit, unit);
        QString range = QString::fromStdString(dbc::plainNumber(s.minimum)) +
                        QStringLiteral(" … ") + QString::fromStdString(dbc::plainNumber(s.maximum));
        // Each value-table entry follows the range as raw=text, e.g. "0 … 3  0=Off  1=On".
        for (const auto& [raw, text] : s.values) {
            range += QStringLiteral("  %1=%2").arg(raw).arg(QString::fromStdString(text));
        }
        auto* rangeItem = new QTableWidgetItem(range);
        rangeItem->setFlags(Qt::ItemIsEnabled);
        rangeItem->setToolTip(range);
        m_table->setItem(r, kColRange, rangeItem);
    }
    m_table->blockSignals(false);
    encode();
}

void SignalEditDlg::encode() {
    const dbc::Message* m = message();
    if (!m) {
        return;
    }
    std::vector<SignalSetting> settings;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        // Row r holds signalList[r] as showMessage built it, pairing each value text with its
        // signal.
        settings.push_back({&m->signalList[static_cast<std::size_t>(r)],
                            m_table->item(r, kColValue)->text().toStdString()});
    }
    // On failure m_encoded keeps its bytes, so the next attempt again starts from the last good
    // ones.
    const auto result = encodeSignals(*m, settings, m_encoded);
    if (const auto* reason = std::get_if<std::string>(&result)) {
        m_bytes->setText(QStringLiteral("<span style='color:#c00000'>%1</span>")
                             .arg(QString::fromStdString(*reason).toHtmlEscaped()));
        m_ok->setEnabled(false);
        return;
    }
    m_encoded = std::get<std::vector<std::uint8_t>>(result);
    QString hex;
    // Each byte as two capital hex digits and a space, trimmed at the end, e.g. 0A FF.
    for (std::uint8_t b : m_encoded) {
        hex += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    m_bytes->setText(tr("帧ID %1  数据 %2").arg(idText(*m), hex.trimmed()));
    m_ok->setEnabled(true);
}

}  // namespace tarvelo
