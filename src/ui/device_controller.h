// The main window's device commands and the state they share: the adapter type, the
// device-open flag, opening, closing, information and relay; the commands and panel
// buttons enabled by that state, the channel labels, the bus-off mark and how the bus
// thread is scheduled. The window assembles it and forwards to it.
#pragma once

#include <QCoreApplication>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/bus/view_state.h"
#include "core/device/device_settings.h"

class QAction;
class QLabel;
class QStatusBar;

namespace tarvelo {

class CMainFrame;
class CTarveloView;
class CTransmitPanel;
class SettingsFile;
class StatusPanes;
class TransmitListWindow;

class DeviceController {
    Q_DECLARE_TR_FUNCTIONS(tarvelo::DeviceController)

  public:
    struct Parts {
        CMainFrame* window = nullptr;  // the dialogs' owner, titled by the adapter type
        SettingsFile* settings = nullptr;
        CTarveloView* view = nullptr;
        CTransmitPanel* panel = nullptr;
        StatusPanes* panes = nullptr;     // the message pane says the timing
        QStatusBar* statusBar = nullptr;  // gets the bus-off mark
        std::function<QAction*(int)> action;
        // The transmit list, whose channels follow the device; null until it is made.
        std::function<TransmitListWindow*()> list;
    };
    // Reads the stored adapter type and titles the window by it.
    explicit DeviceController(const Parts& parts);
    DeviceController(const DeviceController&) = delete;
    DeviceController& operator=(const DeviceController&) = delete;

    std::uint8_t deviceType() const { return m_deviceType; }
    std::int32_t deviceOpen() const { return m_deviceOpen; }
    std::int32_t& deviceOpenFlag() { return m_deviceOpen; }
    // Whether `channel` (0 or 1) can send now.
    bool channelCanSend(int channel) const;
    // The bit rate `channel` was opened with; 0 while the device is closed.
    std::uint32_t openedBitRate(int channel) const;
    // The data phase's bit rate of an open CAN FD channel; 0 for a classic one.
    std::uint32_t openedDataBitRate(int channel) const;

    // Whether the bus thread asks for real-time scheduling: `wanted` for this run
    // (--realtime) when given, else Tarvelo.ini.
    void setRealtime(std::optional<bool> wanted) { m_realtime = wanted; }
    bool realtimeWanted();

    // The adapter-type commands: store the code at once and retitle the window.
    void OnDeviceType(std::uint8_t code);
    // "打开设备": the device settings dialog, modal.
    void OnOpenDevice();
    // "关闭设备": resets the channels and closes the device.
    void OnCloseDevice();
    void OnDeviceInfo();
    void OnRelaySetting();
    // Closing the window: the device closes without asking anything.
    void closeOnExit();

    // Enables and checks every command, toolbar button and panel button by the
    // device state.
    void updateCommandStates();
    // Returns the controllers' states it read (Unknown for a channel not running).
    std::array<ControllerState, 2> updateChannelLabels();
    // The 100 ms tick: a red mark while a started channel is bus-off.
    void updateBusOffStatus();
    QLabel* busOffPane() const { return m_busOffPane; }

  private:
    void applyTitle();
    // The bus thread's scheduling in the message pane, once the thread has asked.
    void sayTiming(int triesLeft = 100);

    Parts m_parts;
    std::uint8_t m_deviceType = 0;
    std::int32_t m_deviceOpen = 0;
    std::optional<bool> m_realtime;
    // The device was open at the last command-state update: an opening says once in
    // the message pane how the bus thread is scheduled.
    bool m_wasOpen = false;
    QLabel* m_busOffPane = nullptr;
    // The channels' settings as stored by the last opening, for the state labels.
    std::array<ChannelFields, 2> m_channelFields{};
    bool m_channelFieldsLoaded = false;
};

}  // namespace tarvelo
