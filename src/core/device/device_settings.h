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
#include <optional>
#include <string>
#include <string_view>

#include "can/can_backend.h"
#include "core/settings/settings_file.h"
#include "core/text/message_sink.h"

namespace tarvelo {

struct BitRate {
    const char* text;
    std::uint8_t timing0;
    std::uint8_t timing1;
    std::uint32_t bitsPerSecond;
};

// The bit-rate list, by index (the index is what Tarvelo.ini stores, so entries are
// only ever added at the end).
inline constexpr std::array<BitRate, 12> kBitRates{{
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
    // Body and comfort buses: no whole divisor of the controller's clock, within
    // 0.01 % of the nominal rate.
    {"83.333Kbps", 0x05, 0x1C, 83'333},
    {"33.333Kbps", 0x0E, 0x1C, 33'333},
}};

// The list's indexes from the fastest rate to the slowest: the order the dialog shows
// them in and bit-rate detection tries them in.
inline constexpr std::array<int, kBitRates.size()> kBitRatesFastFirst{0,  1, 2,  3, 4, 5,
                                                                      10, 6, 11, 7, 8, 9};

// Whether a backend that takes `caps` can run at list entry `index`.
bool backendTakesBitRate(const BackendCapabilities& caps, int index);

// The data phase's bit-rate list of CAN FD channels, and the rate a first start offers.
inline constexpr std::array<const char*, 5> kDataBitRates{"1Mbps", "2Mbps", "4Mbps", "5Mbps",
                                                          "8Mbps"};
inline constexpr std::uint32_t kFirstStartDataBitRate = 2'000'000;
// The fastest data phase a channel may be set to.
inline constexpr std::uint32_t kMaxDataBitRate = 16'000'000;

// A bit rate as typed: "2Mbps", "2M", "2.5M", "500Kbps", "500k", "2000000" (bits per
// second); nothing for text that is not a rate, or that gives no whole number of bits
// per second or none above 0.
std::optional<std::uint32_t> parseBitRateText(std::string_view text);
// A rate as the lists write it: "2Mbps", "2.5Mbps", "500Kbps", "83.333Kbps", "1200bps".
std::string bitRateTextOf(std::uint32_t bitsPerSecond);
// A sample point as typed ("87.5%", "87.5", "80 %") in tenths of a percent; an empty
// text is 0 (the backend's own); nothing for text that is not a percentage from 50 to
// 95.
std::optional<std::uint16_t> parseSamplePointText(std::string_view text);
// Tenths of a percent as the dialog shows them: "87.5%", "80%"; empty for 0.
std::string samplePointText(std::uint16_t tenths);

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
    // CAN FD: the data phase's rate text, and the sample points (empty: the backend's).
    bool fd = false;
    std::string dataBaudText;
    std::string samplePoint;
    std::string dataSamplePoint;
};

struct DeviceSettingsFields {
    std::string deviceIndexText = "0";
    std::array<ChannelFields, 2> channels;
};

// Reads the fields from the settings (pointing them at "Tarvelo.ini" first). What the
// settings do not hold (a first start) is a setting that opens at once: 500 kbit/s,
// normal mode, the filter open (00000000 / FFFFFFFF), and on a backend of `caps` whose
// bus carries CAN FD, FD channels with the data phase at 2 Mbit/s (a classic channel
// on an FD bus would not see the FD frames). A channel is an FD channel only where
// `caps` has FD.
DeviceSettingsFields loadDeviceSettings(SettingsFile& settings, const BackendCapabilities& caps);

// The device type of a first start: the two-channel USB adapter.
inline constexpr int kFirstStartDeviceType = kDeviceTypeUsbCan2;
inline constexpr int kFirstStartBitRateIndex = 2;  // 500Kbps
inline constexpr const char* kOpenAccCode = "00000000";
inline constexpr const char* kOpenAccMask = "FFFFFFFF";

// The bits per second of a channel opened with `fields`: its entry in the bit-rate
// list, or what its timing bytes give (SJA1000 at 16 MHz); 0 when neither reads.
std::uint32_t bitRateOf(const ChannelFields& fields);
// The data phase's bits per second of an FD channel opened with `fields`; 0 for a
// classic channel or a rate that does not read.
std::uint32_t dataBitRateOf(const ChannelFields& fields);

// A channel's state in a few words for the panel: "设备未打开", "500Kbps 未启动",
// "500Kbps 运行 只听", with " 中继" while relay mode is on; an FD channel names both
// rates, "500Kbps/2Mbps 运行". A bit rate set by its two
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
    // CAN FD, with the data phase's rate and the sample points as typed (empty: the
    // backend's own sample points).
    bool fd = false;
    std::string dataBaudText;
    std::string samplePoint;
    std::string dataSamplePoint;
};

struct DeviceEntries {
    int deviceIndex = -1;
    std::array<ChannelEntries, 2> channels;
};

// Which entry OK refused, so that the dialog can put the cursor there.
struct RefusedEntry {
    enum class Field {
        None,
        Btr0,
        Btr1,
        AccCode,
        AccMask,
        DataBitRate,
        SamplePoint,
        DataSamplePoint
    };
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
// the acceptance texts, CAN FD as stored; device index 0. For opening without the
// dialog (--open).
DeviceEntries deviceEntriesOf(const DeviceSettingsFields& fields);

// What a channel opened with `entries` shows (label, bit rate for the statistics):
// the list's rate, or the timing bytes when they were set by hand.
ChannelFields openedChannelFields(const ChannelEntries& entries);

// The OK button: stores each channel's entries (stopping at the first bad length),
// opens the adapter, initialises CAN1 (and CAN2 on USBCAN2), reads the relay flag
// and marks the device open. An FD channel's data rate and sample points are checked
// and stored like the other entries; whether the backend takes them is its own answer
// (the FD choice is stored only where the backend offers FD, so that a classic
// backend's session does not forget it). Returns true when the device is open and the dialog is
// to close; on false everything done before the stop stays done.
bool openDeviceFromEntries(const DeviceEntries& entries, OpenDeviceTarget target);

}  // namespace tarvelo
