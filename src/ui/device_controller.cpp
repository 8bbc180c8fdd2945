/*
 * Carries out the main window's device commands around two pieces of state: the adapter type byte
 * and the device-open flag, which commandStates() turns into what may be used. The constructor
 * reads the stored type, adds a hidden bus-off label to the status bar and titles the window. The
 * type, open and close handlers call core device functions and then updateCommandStates(), which
 * refreshes actions, panel buttons and the transmit list, then redraws the channel labels.
 * m_channelFields keeps the settings the device was opened with, and the labels and bit-rate
 * getters read them. updateBusOffStatus() reuses the controller states the labels read to show or
 * hide the red mark.
 */
#include "ui/device_controller.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "core/bus/shared_state.h"
#include "core/device/adapter_types.h"
#include "core/device/channel_control.h"
#include "core/device/device_info.h"
#include "core/settings/command_line.h"
#include "core/settings/settings_file.h"
#include "core/text/status_texts.h"
#include "ui/command_ids.h"
#include "ui/device_info_dlg.h"
#include "ui/device_settings_dlg.h"
#include "ui/main_frame.h"
#include "ui/message_box_sink.h"
#include "ui/status_panes.h"
#include "ui/tarvelo_view.h"
#include "ui/transmit_list_window.h"
#include "ui/transmit_panel.h"

namespace tarvelo {

DeviceController::DeviceController(const Parts& parts) : m_parts(parts) {
    // The stored code is kept as the byte it is passed to the driver as.
    m_deviceType = static_cast<std::uint8_t>(
        m_parts.settings->ReadInt("DEVICE TYPE", "DEFAULT", kFirstStartDeviceType));
    // The label is parented to the window and starts hidden; only updateBusOffStatus() shows it,
    // when at least one channel is bus-off.
    m_busOffPane = new QLabel(m_parts.window);
    m_busOffPane->setObjectName(QStringLiteral("busOffPane"));
    m_busOffPane->setStyleSheet(
        QStringLiteral("color: white; background: #c00000; font-weight: bold; padding: 0 4px"));
    m_busOffPane->hide();
    // As a permanent widget it sits at the right of the status bar and is not covered by temporary
    // status messages.
    m_parts.statusBar->addPermanentWidget(m_busOffPane);
    // Must follow the read of m_deviceType above, because the title is chosen from that code.
    applyTitle();
}

// Recomputed from the current flag and type on each call; channel 0 reads can1Transmit, and any
// other value reads can2Transmit.
bool DeviceController::channelCanSend(int channel) const {
    const CommandStates s = commandStates(m_deviceOpen, m_deviceType);
    return channel == 0 ? s.can1Transmit : s.can2Transmit;
}

// The channel indexes m_channelFields unchecked, so it must be 0 or 1; while the device is closed
// the result is 0 whatever fields are stored.
std::uint32_t DeviceController::openedBitRate(int channel) const {
    return m_deviceOpen != 0 ? bitRateOf(m_channelFields[static_cast<std::size_t>(channel)]) : 0u;
}

std::uint32_t DeviceController::openedDataBitRate(int channel) const {
    return m_deviceOpen != 0 ? dataBitRateOf(m_channelFields[static_cast<std::size_t>(channel)])
                             : 0u;
}

bool DeviceController::realtimeWanted() {
    return tarvelo::realtimeWanted(m_realtime, *m_parts.settings);
}

// A code for which windowTitleForDeviceType() gives nothing leaves the current title unchanged.
void DeviceController::applyTitle() {
    if (const auto title = windowTitleForDeviceType(m_deviceType)) {
        m_parts.window->setWindowTitle(QString::fromStdString(*title));
    }
}

// The code is written to "DEVICE TYPE"/"DEFAULT" at once, so the next start's constructor reads it
// back; the update then checks only the matching adapter-type action.
void DeviceController::OnDeviceType(std::uint8_t code) {
    m_deviceType = code;
    m_parts.settings->WriteInt("DEVICE TYPE", "DEFAULT", code);
    applyTitle();
    updateCommandStates();
}

// The dialog opens the device itself from OK, through the window's open flag, so Accepted means
// the device is open.
void DeviceController::OnOpenDevice() {
    CDeviceSettingsDlg dialog(m_parts.window);
    if (dialog.exec() == QDialog::Accepted) {
        // What the device was opened with, also a timing set by hand (which the
        // settings file does not say was chosen).
        for (int c = 0; c < 2; ++c) {
            m_channelFields[c] = openedChannelFields(dialog.entries().channels[c]);
        }
        // Marked loaded so that updateCommandStates() keeps these fields and does not replace them
        // with what loadDeviceSettings() reads.
        m_channelFieldsLoaded = true;
    }
    updateCommandStates();
}

// updateCommandStates() runs after closing; once it sees the flag as closed, it clears
// m_channelFieldsLoaded so the next opening reads fresh fields.
void DeviceController::OnCloseDevice() {
    MessageBoxSink messages(m_parts.window);
    closeDevice(*m_parts.settings, m_deviceType, m_parts.view->m_deviceIndex.load(), m_deviceOpen,
                messages);
    updateCommandStates();
}

// The information dialog is built only inside the callback, so it appears only when
// showDeviceInfo() calls it with texts.
void DeviceController::OnDeviceInfo() {
    MessageBoxSink messages(m_parts.window);
    showDeviceInfo(m_deviceOpen, m_deviceType, m_parts.view->m_deviceIndex.load(), messages,
                   [this](const DeviceInfoTexts& texts) {
                       CDeviceInfoDlg dialog(m_parts.window);
                       dialog.setTexts(texts);
                       dialog.exec();
                   });
}

void DeviceController::OnRelaySetting() {
    MessageBoxSink messages(m_parts.window);
    // With the device closed a message is shown and no relay dialog opens.
    if (!requireOpenDevice(m_deviceOpen, messages)) {
        return;
    }
    CRelayDlg dialog(m_deviceType, m_parts.view->m_deviceIndex.load(), m_parts.window);
    dialog.exec();
    // The warning box closed the dialog behind it; the keyboard goes back to the list.
    m_parts.window->activateWindow();
    m_parts.view->setFocus(Qt::OtherFocusReason);
}

// No command-state update follows, because the window is closing.
void DeviceController::closeOnExit() {
    closeDeviceOnExit(m_deviceType, m_parts.view->m_deviceIndex.load(), m_deviceOpen);
}

// Polls the bus thread's grant every 50 ms while it is Unknown; with the default 100 tries it
// gives up silently after about 5 s. The window is the timer's context, so no callback runs after
// the window is gone.
void DeviceController::sayTiming(int triesLeft) {
    const RealtimeGrant grant = m_parts.view->worker().realtimeGrant();
    if (grant.kind == RealtimeGrant::Kind::Unknown) {
        if (triesLeft > 0) {
            QTimer::singleShot(50, m_parts.window, [this, triesLeft] { sayTiming(triesLeft - 1); });
        }
        return;
    }
    // The pane is narrow: the whole text, and why, in its tooltip as well.
    const QString text = QString::fromStdString(timingText(grant));
    const std::string note = m_parts.view->worker().realtimeNote();
    m_parts.panes->setText(kPaneMessage, text);
    m_parts.panes->setToolTip(
        kPaneMessage,
        note.empty() ? text : text + QLatin1Char('\n') + QString::fromStdString(note));
}

void DeviceController::updateCommandStates() {
    const CommandStates s = commandStates(m_deviceOpen, m_deviceType);
    // Only the change from closed to open reports the timing, so repeated updates while open say
    // it once.
    if (m_deviceOpen != 0 && !m_wasOpen) {
        sayTiming();
    }
    m_wasOpen = m_deviceOpen != 0;
    const auto& action = m_parts.action;
    for (const AdapterType& type : kAdapterTypes) {
        action(type.command)->setChecked(type.code == m_deviceType);
    }
    action(kCmdOpenDevice)->setEnabled(s.openDevice);
    action(kCmdCloseDevice)->setEnabled(s.deviceOpen);
    action(kCmdSound)->setChecked(s.soundChecked);
    action(kCmdPause)->setChecked(s.pauseChecked);
    CTransmitPanel* panel = m_parts.panel;
    panel->startButton(0)->setEnabled(s.deviceOpen);
    panel->resetButton(0)->setEnabled(s.deviceOpen);
    panel->startButton(1)->setEnabled(s.can2Control);
    panel->resetButton(1)->setEnabled(s.can2Control);
    for (int c = 0; c < 2; ++c) {
        const bool on = c == 0 ? s.can1Transmit : s.can2Transmit;
        panel->row(c).send->setEnabled(on);
        panel->row(c).stop->setEnabled(on);
    }
    // The list window may not exist yet; it then gets its channel states when it asks.
    if (TransmitListWindow* list = m_parts.list()) {
        list->setChannelsLive(s.can1Transmit, s.can2Transmit);
    }
    // The settings the device was opened with, read once per opening.
    if (s.deviceOpen != m_channelFieldsLoaded) {
        m_channelFieldsLoaded = s.deviceOpen;
        if (s.deviceOpen) {
            m_channelFields =
                loadDeviceSettings(*m_parts.settings, canBackend().capabilities()).channels;
        }
    }
    // Runs last so the labels use the fields just loaded.
    updateChannelLabels();
}

// The panel's channel labels: rate, started or not, and the controller's state once it
// has left error-active (error-passive, bus-off), as the status bar says it.
std::array<ControllerState, 2> DeviceController::updateChannelLabels() {
    const CommandStates s = commandStates(m_deviceOpen, m_deviceType);
    const bool relay = g_relayMode.load(std::memory_order_relaxed) != 0;
    std::array<ControllerState, 2> states{};
    for (int c = 0; c < 2; ++c) {
        // Channel 0 is always present; channel 1 is shown while closed, or while open when CAN2
        // can be controlled, and otherwise reads "无此通道".
        const bool present = c == 0 || s.can2Control || !s.deviceOpen;
        const bool started = g_channelStarted[c].load(std::memory_order_relaxed) != 0;
        // The driver is asked for bus health only for an open, started channel; every other case
        // gives Unknown.
        const ControllerState state = s.deviceOpen && started
                                          ? driverBusHealth(static_cast<std::uint32_t>(c)).state
                                          : ControllerState::Unknown;
        states[static_cast<std::size_t>(c)] = state;
        const QString text = present ? QString::fromStdString(channelStateText(
                                           s.deviceOpen, started, m_channelFields[c], relay, state))
                                     : tr("无此通道");
        QLabel* label = m_parts.panel->stateLabel(c);
        // Text and colour are set only when the text changes, so the 100 ms tick does not restyle
        // unchanged labels.
        if (label->text() != text) {
            label->setText(text);
            label->setStyleSheet(state == ControllerState::BusOff ? QStringLiteral("color: red")
                                 : state == ControllerState::Passive
                                     ? QStringLiteral("color: #c06000")
                                     : QString());
        }
    }
    return states;
}

void DeviceController::updateBusOffStatus() {
    const std::array<ControllerState, 2> states = updateChannelLabels();
    // Collects the channel numbers (0 or 1) that are bus-off; an empty list hides the mark.
    std::vector<int> off;
    for (int c = 0; c < 2; ++c) {
        if (states[static_cast<std::size_t>(c)] == ControllerState::BusOff) {
            off.push_back(c);
        }
    }
    m_busOffPane->setText(QString::fromStdString(busOffText(off)));
    m_busOffPane->setToolTip(tr("控制器因错误过多已离开总线，不收不发；复位并重新启动通道可恢复"));
    m_busOffPane->setVisible(!off.empty());
}

}  // namespace tarvelo
