/*
 * Builds the device settings dialog from the stored fields: an index combo and two channel groups
 * whose check boxes enable or disable their edits. OK collects the entries and passes them to
 * openDeviceFromEntries() with the main frame's settings, type, device index and open flag; on
 * refusal the dialog stays open and the refused entry gets the cursor. Bit-rate detection opens
 * the device on its own, runs the search on a worker thread and uses a local event loop to update
 * a progress dialog until the worker finishes, then closes the device and shows the result.
 */
#include "ui/device_settings_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <thread>

#include "can/can_backend.h"
#include "core/device/bit_rate_detect.h"

#include "ui/main_frame.h"
#include "ui/message_box_sink.h"
#include "ui/tarvelo_view.h"
#include "ui/ui_text.h"

namespace tarvelo {

namespace {

template <std::size_t N>
QComboBox* makeCombo(const std::array<const char*, N>& items, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    // Editable so that values outside the list can be typed in; NoInsert keeps typed text from
    // being added to the list.
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    // The working modes are core texts; bit rates and indexes pass through unchanged.
    for (const char* item : items) {
        combo->addItem(coreText(item));
    }
    return combo;
}

// Selects the first item whose text begins with `text`; an empty text selects none.
void selectByPrefix(QComboBox* combo, const std::string& text) {
    const QString prefix = QString::fromStdString(text);
    int found = -1;
    if (!prefix.isEmpty()) {
        for (int i = 0; i < combo->count(); ++i) {
            if (combo->itemText(i).startsWith(prefix)) {
                found = i;
                break;
            }
        }
    }
    // An index of -1 clears the selection; the prefix is then written into the edit text, so a
    // stored value with no matching item still shows.
    combo->setCurrentIndex(found);
    if (found < 0) {
        combo->setEditText(prefix);
    }
}

// A stored text longer than the edit's limit is shown whole, so that OK's length check
// sees it instead of a silently cut copy.
QLineEdit* makeEdit(const std::string& text, int maxLength, QWidget* parent) {
    const QString value = QString::fromStdString(text);
    auto* edit = new QLineEdit(parent);
    // Example: limit 4 with the stored text "12345" gives a limit of 5, so all five characters
    // appear.
    edit->setMaxLength(std::max(maxLength, static_cast<int>(value.size())));
    edit->setText(value);
    return edit;
}

std::string text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

}  // namespace

CDeviceSettingsDlg::CDeviceSettingsDlg(CMainFrame* frame)
    : QDialog(frame), m_frame(frame), m_caps(canBackend().capabilities()) {
    setWindowTitle(tr("设备属性设置"));
    const DeviceSettingsFields fields = loadDeviceSettings(frame->settings(), m_caps);

    auto* layout = new QVBoxLayout(this);
    auto* indexRow = new QHBoxLayout;
    indexRow->addWidget(new QLabel(tr("设备索引号："), this));
    m_deviceIndex = makeCombo(kDeviceIndexes, this);
    m_deviceIndex->setObjectName(QStringLiteral("deviceIndex"));
    m_deviceIndex->setMinimumWidth(64);
    selectByPrefix(m_deviceIndex, fields.deviceIndexText);
    indexRow->addWidget(m_deviceIndex);
    indexRow->addStretch(1);
    layout->addLayout(indexRow);

    auto* groups = new QHBoxLayout;
    groups->addWidget(makeChannelGroup(0, fields.channels[0]));
    groups->addWidget(makeChannelGroup(1, fields.channels[1]));
    layout->addLayout(groups);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(tr("确定"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole);
    m_ok->setDefault(true);
    m_ok->setObjectName(QStringLiteral("ok"));
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(m_ok, &QPushButton::clicked, this, &CDeviceSettingsDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QWidget* CDeviceSettingsDlg::makeChannelGroup(int channel, const ChannelFields& fields) {
    auto* group = new QGroupBox(channel == 0 ? tr("CAN1初始化参数") : tr("CAN2初始化参数"), this);
    auto* grid = new QGridLayout(group);
    ChannelControls& c = m_channels[channel];
    // Fastest first, the rates the backend can set; each item knows its list index.
    c.baud = makeCombo(std::array<const char*, 0>{}, group);
    for (const int index : kBitRatesFastFirst) {
        if (backendTakesBitRate(m_caps, index)) {
            c.baud->addItem(QString::fromUtf8(kBitRates[static_cast<std::size_t>(index)].text),
                            index);
        }
    }
    selectByPrefix(c.baud, fields.baudText);
    c.customBaud = new QCheckBox(tr("自定义波特率"), group);
    c.btr0 = makeEdit(fields.btr0, 4, group);
    c.btr1 = makeEdit(fields.btr1, 4, group);
    c.startId = makeEdit(fields.startId, 8, group);
    c.endId = makeEdit(fields.endId, 8, group);
    c.mode = makeCombo(kWorkingModes, group);
    // The stored mode is translated first, because the combo's items are translated core texts.
    selectByPrefix(c.mode, CoreText::tr(fields.modeText.c_str()));
    c.filter = new QCheckBox(tr("启动接收滤波器"), group);
    c.detect = new QPushButton(tr("检测波特率"), group);
    c.detect->setToolTip(
        tr("只听模式下依次尝试各标准波特率（从快到慢），选出能无错误收到帧的那个；不发送任何帧"));
    connect(c.detect, &QPushButton::clicked, this, [this, channel] { OnDetectBitRate(channel); });

    int row = 0;
    grid->addWidget(new QLabel(tr("CAN波特率："), group), row, 0);
    grid->addWidget(c.baud, row++, 1);
    grid->addWidget(c.detect, row++, 1);
    grid->addWidget(c.customBaud, row++, 0, 1, 2);
    grid->addWidget(new QLabel(tr("BTR0："), group), row, 0);
    grid->addWidget(c.btr0, row++, 1);
    grid->addWidget(new QLabel(tr("BTR1："), group), row, 0);
    grid->addWidget(c.btr1, row++, 1);
    grid->addWidget(new QLabel(tr("起始ID：0x"), group), row, 0);
    grid->addWidget(c.startId, row++, 1);
    grid->addWidget(new QLabel(tr("终止ID：0x"), group), row, 0);
    grid->addWidget(c.endId, row++, 1);
    grid->addWidget(new QLabel(tr("工作模式："), group), row, 0);
    grid->addWidget(c.mode, row++, 1);
    grid->addWidget(c.filter, row++, 0, 1, 2);

    c.fd = new QCheckBox(QStringLiteral("CAN FD"), group);
    c.classicOnly = new QLabel(tr("仅经典CAN"), group);
    c.classicOnly->setToolTip(tr("此适配器只收发经典CAN帧（最多8字节）"));
    c.dataBaud = makeCombo(kDataBitRates, group);
    selectByPrefix(c.dataBaud, fields.dataBaudText);
    c.dataBaud->setToolTip(
        tr("CAN FD数据段的波特率（BRS帧以此速率发送数据），可输入其他值，如 2.5M"));
    c.samplePoint = makeEdit(fields.samplePoint, 8, group);
    c.dataSamplePoint = makeEdit(fields.dataSamplePoint, 8, group);
    for (QLineEdit* edit : {c.samplePoint, c.dataSamplePoint}) {
        edit->setPlaceholderText(tr("适配器默认"));
    }
    auto* fdRow = new QHBoxLayout;
    fdRow->addWidget(c.fd);
    fdRow->addWidget(c.classicOnly);
    fdRow->addStretch(1);
    grid->addLayout(fdRow, row++, 0, 1, 2);
    grid->addWidget(new QLabel(tr("数据波特率："), group), row, 0);
    grid->addWidget(c.dataBaud, row++, 1);
    auto* pointLabel = new QLabel(tr("采样点："), group);
    auto* dataPointLabel = new QLabel(tr("数据段采样点："), group);
    grid->addWidget(pointLabel, row, 0);
    grid->addWidget(c.samplePoint, row++, 1);
    grid->addWidget(dataPointLabel, row, 0);
    grid->addWidget(c.dataSamplePoint, row++, 1);
    // Sample-point rows are shown only when the backend has both sample points and CAN FD.
    for (QWidget* w : std::initializer_list<QWidget*>{pointLabel, dataPointLabel, c.samplePoint,
                                                      c.dataSamplePoint}) {
        w->setVisible(m_caps.samplePoints && m_caps.fd);
    }
    c.fd->setEnabled(m_caps.fd);
    // Without CAN FD support the box stays unchecked, even when the stored fields say FD.
    c.fd->setChecked(m_caps.fd && fields.fd);
    c.classicOnly->setVisible(!m_caps.fd);
    connect(c.fd, &QCheckBox::toggled, this, [this, channel] { OnFd(channel); });
    // The toggled connection comes after setChecked(), so the initial state is applied here by
    // hand.
    applyFd(channel);

    // Every opening starts with both boxes clear, the BTR and ID edits disabled and
    // the combos enabled; the boxes are never restored from the settings.
    c.btr0->setEnabled(false);
    c.btr1->setEnabled(false);
    c.startId->setEnabled(false);
    c.endId->setEnabled(false);
    // Connected to clicked, which only a user's click emits; setChecked() from detection does not
    // reach these handlers.
    connect(c.customBaud, &QCheckBox::clicked, this,
            channel == 0 ? &CDeviceSettingsDlg::OnCustomBaud1 : &CDeviceSettingsDlg::OnCustomBaud2);
    connect(c.filter, &QCheckBox::clicked, this,
            channel == 0 ? &CDeviceSettingsDlg::OnFilter1 : &CDeviceSettingsDlg::OnFilter2);

    // Object names carry the channel number from 1, for example "baud1" and "baud2".
    const QString n = QString::number(channel + 1);
    c.baud->setObjectName(QStringLiteral("baud") + n);
    c.customBaud->setObjectName(QStringLiteral("customBaud") + n);
    c.btr0->setObjectName(QStringLiteral("btr0_") + n);
    c.btr1->setObjectName(QStringLiteral("btr1_") + n);
    c.startId->setObjectName(QStringLiteral("startId") + n);
    c.endId->setObjectName(QStringLiteral("endId") + n);
    c.mode->setObjectName(QStringLiteral("mode") + n);
    c.filter->setObjectName(QStringLiteral("filter") + n);
    c.detect->setObjectName(QStringLiteral("detect") + n);
    c.fd->setObjectName(QStringLiteral("fd") + n);
    c.classicOnly->setObjectName(QStringLiteral("classicOnly") + n);
    c.dataBaud->setObjectName(QStringLiteral("dataBaud") + n);
    c.samplePoint->setObjectName(QStringLiteral("samplePoint") + n);
    c.dataSamplePoint->setObjectName(QStringLiteral("dataSamplePoint") + n);
    return group;
}

// The rate combo and the BTR edits are enabled in turn: a checked box enables the BTR edits and
// disables the combo.
void CDeviceSettingsDlg::applyCustomBaud(int channel) {
    const ChannelControls& c = m_channels[channel];
    const bool custom = c.customBaud->isChecked();
    c.baud->setEnabled(!custom);
    c.btr0->setEnabled(custom);
    c.btr1->setEnabled(custom);
}

void CDeviceSettingsDlg::applyFilter(int channel) {
    const ChannelControls& c = m_channels[channel];
    const bool on = c.filter->isChecked();
    c.startId->setEnabled(on);
    c.endId->setEnabled(on);
}

void CDeviceSettingsDlg::applyFd(int channel) {
    const ChannelControls& c = m_channels[channel];
    const bool on = c.fd->isChecked();
    c.dataBaud->setEnabled(on);
    c.samplePoint->setEnabled(on);
    c.dataSamplePoint->setEnabled(on);
}

DeviceEntries CDeviceSettingsDlg::entries() const {
    DeviceEntries e;
    // The combo position, -1 when the typed text matches no item.
    e.deviceIndex = m_deviceIndex->currentIndex();
    for (int ch = 0; ch < 2; ++ch) {
        const ChannelControls& c = m_channels[ch];
        ChannelEntries& out = e.channels[ch];
        // The item's data, the kBitRates index, not the combo position; -1 when no item is
        // selected.
        out.baudIndex = c.baud->currentIndex() < 0 ? -1 : c.baud->currentData().toInt();
        out.customBaud = c.customBaud->isChecked();
        out.btr0 = text(c.btr0);
        out.btr1 = text(c.btr1);
        out.startId = text(c.startId);
        out.endId = text(c.endId);
        out.filterOn = c.filter->isChecked();
        out.modeIndex = c.mode->currentIndex();
        out.fd = c.fd->isChecked();
        // The text rather than an index, so a typed value such as 2.5M is passed on.
        out.dataBaudText = c.dataBaud->currentText().toStdString();
        out.samplePoint = text(c.samplePoint);
        out.dataSamplePoint = text(c.dataSamplePoint);
    }
    return e;
}

void CDeviceSettingsDlg::OnOK() {
    MessageBoxSink messages(this);
    RefusedEntry refused;
    const bool opened = openDeviceFromEntries(
        entries(), {m_frame->settings(), m_frame->deviceType(), m_frame->view()->m_deviceIndex,
                    m_frame->deviceOpenFlag(), messages, &refused});
    if (opened) {
        accept();
        return;
    }
    // A channel below 0 means the failure is tied to no entry; the dialog just stays open.
    if (refused.channel < 0) {
        return;
    }
    // The refused entry gets the cursor; a greyed one is made editable, so that what
    // OK checks can always be corrected.
    const ChannelControls& c = m_channels[refused.channel];
    QLineEdit* edit = nullptr;
    switch (refused.field) {
        case RefusedEntry::Field::Btr0:
            edit = c.btr0;
            break;
        case RefusedEntry::Field::Btr1:
            edit = c.btr1;
            break;
        case RefusedEntry::Field::AccCode:
            edit = c.startId;
            break;
        case RefusedEntry::Field::AccMask:
            edit = c.endId;
            break;
        case RefusedEntry::Field::DataBitRate:
            edit = c.dataBaud->lineEdit();
            // The edit belongs to the combo, so the combo itself must be enabled for the edit to
            // accept input.
            c.dataBaud->setEnabled(true);
            break;
        case RefusedEntry::Field::SamplePoint:
            edit = c.samplePoint;
            break;
        case RefusedEntry::Field::DataSamplePoint:
            edit = c.dataSamplePoint;
            break;
        case RefusedEntry::Field::None:
            break;
    }
    if (edit) {
        // Enabled first, because a refused edit may be greyed, for example a BTR edit while custom
        // baud is clear.
        edit->setEnabled(true);
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
    }
}

void CDeviceSettingsDlg::OnDetectBitRate(int channel) {
    MessageBoxSink messages(this);
    const std::uint8_t type = m_frame->deviceType();
    const int index = m_deviceIndex->currentIndex();
    // Only kDeviceTypeUsbCan2 has a second channel to test.
    if (channel == 1 && type != kDeviceTypeUsbCan2) {
        messages.showText(tr("此设备类型没有CAN2"));
        return;
    }
    if (index < 0) {
        messages.showText(tr("请选择设备索引号"));
        return;
    }
    const auto deviceIndex = static_cast<std::uint32_t>(index);
    // The device is opened here only for detection and closed again after the search, whatever the
    // outcome.
    if (!canBackend().open({type, deviceIndex})) {
        const std::string reason = driverFailureReason();
        messages.showText(reason.empty()
                              ? tr("打开设备失败，无法检测波特率")
                              : tr("打开设备失败，无法检测波特率：%1").arg(utf8(reason)));
        return;
    }
    QProgressDialog progress(this);
    progress.setObjectName(QStringLiteral("detectProgress"));
    progress.setWindowTitle(tr("检测波特率"));
    progress.setCancelButtonText(tr("取消"));
    // The range is the number of rates tried, so the value follows the worker's step counter.
    progress.setRange(0, static_cast<int>(kBitRatesFastFirst.size()));
    progress.setMinimumDuration(0);
    progress.setWindowModality(Qt::WindowModal);
    std::atomic<int> step{0};
    std::atomic<bool> done{false};
    BitRateDetection result;
    const std::uint32_t ch = static_cast<std::uint32_t>(channel);
    // The worker writes result and then done; the main thread reads result only after join(), so
    // the two threads never use it at once.
    std::jthread worker([&, ch](std::stop_token stop) {
        result = detectBitRate(type, deviceIndex, ch, s_listenPerRate, step, stop);
        done = true;
    });
    // The local loop keeps the dialog responsive while the 30 ms timer copies the worker's
    // progress.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(30);
    connect(&poll, &QTimer::timeout, &loop, [&] {
        // The step can reach the count after the last rate; clamping to the last index keeps the
        // lookup in range.
        const int at = std::min(step.load(), static_cast<int>(kBitRatesFastFirst.size()) - 1);
        const auto index =
            static_cast<std::size_t>(kBitRatesFastFirst[static_cast<std::size_t>(at)]);
        progress.setLabelText(tr("CAN%1 正在以 %2 只听……")
                                  .arg(channel + 1)
                                  .arg(QString::fromUtf8(kBitRates[index].text)));
        progress.setValue(step.load());
        if (progress.wasCanceled()) {
            // A cancel only asks the worker to stop; the loop ends when the worker sets done.
            worker.request_stop();
        }
        if (done) {
            loop.quit();
        }
    });
    poll.start();
    progress.show();
    loop.exec();
    worker.join();
    progress.close();
    canBackend().close({type, deviceIndex});
    switch (result.outcome) {
        case BitRateDetection::Outcome::Found: {
            ChannelControls& c = m_channels[channel];
            // setChecked() does not emit clicked, so applyCustomBaud() is called by hand to
            // re-enable the combo and disable the BTR edits.
            c.customBaud->setChecked(false);
            applyCustomBaud(channel);
            // findData() turns the kBitRates index into this combo's position.
            c.baud->setCurrentIndex(c.baud->findData(result.bitRateIndex));
            c.detect->setText(
                tr("检测到 %1")
                    .arg(QString::fromUtf8(
                        kBitRates[static_cast<std::size_t>(result.bitRateIndex)].text)));
            break;
        }
        case BitRateDetection::Outcome::Cancelled:
            break;
        // Any other outcome shows the message the detection returned.
        default:
            messages.show(result.message);
            break;
    }
}

}  // namespace tarvelo
