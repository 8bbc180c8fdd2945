// core/device/: opening the device, channel control, device information, bit-rate
// detection and bit timing. May use: core/settings, core/serve, core/bus, core/text.
//
// Opening the device: the settings dialog's entries, how they are loaded from
// Tarvelo.ini, and the OK procedure that checks and stores them, opens the adapter
// and initialises its channels. The dialog only gathers entries and shows messages.
#pragma once

#include "can/bus_health.h"

#include "core/text/core_text.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "can/can_backend.h"
#include "core/settings/settings_file.h"
#include "core/text/message_sink.h"

namespace tarvelo {

// The data phase's bit rate of channels opened on a backend whose bus carries CAN FD.
inline constexpr std::uint32_t kFdDataBitRate = 2'000'000;
// The data bit rate channels open with on a backend of `caps`: kFdDataBitRate where
// its bus carries CAN FD, 0 (classic channels) elsewhere.
inline std::uint32_t openingDataBitRate(const BackendCapabilities& caps) {
    return caps.fd ? kFdDataBitRate : 0;
}

struct BitRate {
    const char* text;
    std::uint8_t timing0;
    std::uint8_t timing1;
    std::uint32_t bitsPerSecond;
};

// The bit-rate list, by index.
inline constexpr std::array<BitRate, 10> kBitRates{{
    {"1Mbps", 0x00, 0x14, 1'000'000},
    {"800Kbps", 0x00, 0x16, 800'000},
    {"500Kbps", 0x00, 0x1C, 500'000},
    {"250Kbps", 0x01, 0x1C, 250'000},
    {"125Kbps", 0x03, 0x1C, 125'000},
    {"100Kbps", 0x04, 0x1C, 100'000},
    {"50Kbps", 0x09, 0x1C, 50'000},
    {"20Kbps", 0x18, 0x1C, 20'000},
    {"10Kbps", 0x31, 0x1C, 10'000},
    {"5Kbps", 0xBF, 0xFF, 5'000},
}};

// The working-mode list: "正常收发", "自收自发", "只听".
inline constexpr std::array<const char*, 3> kWorkingModes{CORE_TEXT_NOOP("CoreText", "正常收发"),
                                                          CORE_TEXT_NOOP("CoreText", "自收自发"),
                                                          CORE_TEXT_NOOP("CoreText", "只听")};
inline constexpr std::array<const char*, 5> kDeviceIndexes{"0", "1", "2", "3", "4"};

// The bit-rate text of an index, empty outside 0-9.
std::string bitRateText(std::int32_t index);

// The working-mode byte for a selected mode item: only "只听" (2) is 1.
std::uint8_t workingModeByte(int modeIndex);

// What the dialog shows when it opens, per channel: combo texts and edit texts.
struct ChannelFields {
    std::string baudText;  // a bit-rate text, or empty for an index outside the list
    std::string modeText;  // "只听" or "正常收发"
    std::string btr0;
    std::string btr1;
    std::string startId;  // acceptance code text
    std::string endId;    // acceptance mask text
};

struct DeviceSettingsFields {
    std::string deviceIndexText = "0";
    std::array<ChannelFields, 2> channels;
};

// Reads the fields from the settings (pointing them at "Tarvelo.ini" first). What the
// settings do not hold (a first start) is a setting that opens at once: 500 kbit/s,
// normal mode, the filter open (00000000 / FFFFFFFF).
DeviceSettingsFields loadDeviceSettings(SettingsFile& settings);

// The device type of a first start: the two-channel USB adapter.
inline constexpr int kFirstStartDeviceType = kDeviceTypeUsbCan2;
inline constexpr int kFirstStartBitRateIndex = 2;  // 500Kbps
inline constexpr const char* kOpenAccCode = "00000000";
inline constexpr const char* kOpenAccMask = "FFFFFFFF";

// The bits per second of a channel opened with `fields`: its entry in the bit-rate
// list, or what its timing bytes give (SJA1000 at 16 MHz); 0 when neither reads.
std::uint32_t bitRateOf(const ChannelFields& fields);

// A channel's state in a few words for the panel: "设备未打开", "500Kbps 未启动",
// "500Kbps 运行 只听", with " 中继" while relay mode is on. A bit rate set by its two
// timing bytes reads "BTR 00 1C". A started controller that left error-active says so
// in place of " 运行": "500Kbps 总线关闭", "500Kbps 被动错误".
std::string channelStateText(bool deviceOpen, bool started, const ChannelFields& fields, bool relay,
                             ControllerState state = ControllerState::Unknown);

// What the user chose, per channel; an index of -1 is no selection.
struct ChannelEntries {
    int baudIndex = -1;
    bool customBaud = false;
    std::string btr0;
    std::string btr1;
    std::string startId;
    std::string endId;
    bool filterOn = false;
    int modeIndex = -1;
};

struct DeviceEntries {
    int deviceIndex = -1;
    std::array<ChannelEntries, 2> channels;
};

// Which entry OK refused, so that the dialog can put the cursor there.
struct RefusedEntry {
    enum class Field { None, Btr0, Btr1, AccCode, AccMask };
    int channel = -1;
    Field field = Field::None;
};

// The parts of the program that opening touches.
struct OpenDeviceTarget {
    SettingsFile& settings;
    std::uint8_t deviceType;
    std::atomic<std::int32_t>& deviceIndex;  // the view's, read by the bus worker
    std::int32_t& deviceOpen;                // the main window's
    MessageSink& messages;
    RefusedEntry* refused = nullptr;  // set when an entry was refused
};

// The entries OK would take from `fields` as the dialog shows them: the bit rate by
// its text (the list's first where the text is none of the list's), the working mode,
// the acceptance texts; device index 0. For opening without the dialog (--open).
DeviceEntries deviceEntriesOf(const DeviceSettingsFields& fields);

// What a channel opened with `entries` shows (label, bit rate for the statistics):
// the list's rate, or the timing bytes when they were set by hand.
ChannelFields openedChannelFields(const ChannelEntries& entries);

// The OK button: stores each channel's entries (stopping at the first bad length),
// opens the adapter, initialises CAN1 (and CAN2 on USBCAN2), reads the relay flag
// and marks the device open. Returns true when the device is open and the dialog is
// to close; on false everything done before the stop stays done.
bool openDeviceFromEntries(const DeviceEntries& entries, OpenDeviceTarget target);

}  // namespace tarvelo
