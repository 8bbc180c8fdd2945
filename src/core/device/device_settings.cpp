/*
 * Turns the device-settings dialog's entries into backend channel configurations and settings-file
 * entries, and turns them back into texts for the dialog and the status line. Opening checks each
 * channel in turn: classic timing and acceptance filter first, then CAN FD data rate and sample
 * points. Each accepted value is written to the settings file as it goes. Only then is the device
 * opened and CAN1 configured, plus CAN2 for the two-channel adapter type, and the device is closed
 * again on any failure. The text parsers count in integer thousandths, so a rate such as 83.333
 * kbit/s is held exactly.
 */
#include "core/device/device_settings.h"
#include "core/text/core_text.h"

#include <algorithm>

#include "core/bus/shared_state.h"
#include "core/device/bit_timing_calc.h"
#include "core/settings/settings_location.h"
#include "core/text/hex_text.h"

namespace tarvelo {

namespace {

struct ChannelKeys {
    const char* baud;
    const char* btr0;
    const char* btr1;
    const char* code;
    const char* mask;
    const char* mode;
};

// Index 0 holds CAN1's keys and index 1 CAN2's, in the order of entries.channels.
constexpr std::array<ChannelKeys, 2> kKeys{{
    {"DEFAULT", "C1CFG1", "C1CFG2", "ACCCODE", "ACCMASK", "CAN0"},
    {"DEFAULT2", "C1CFG3", "C1CFG4", "ACCCODE2", "ACCMASK2", "CAN1"},
}};

// CAN FD's entries, in a section of their own.
constexpr const char* kFdSection = "CANFD";
struct FdKeys {
    const char* fd;
    const char* dataBaud;
    const char* samplePoint;
    const char* dataSamplePoint;
};
// Indexed by channel like kKeys, and all of these are read and written in the kFdSection section.
constexpr std::array<FdKeys, 2> kFdKeys{{
    {"FD0", "DBAUD0", "SP0", "DSP0"},
    {"FD1", "DBAUD1", "SP1", "DSP1"},
}};

bool isHexText(std::string_view text) {
    // An empty text passes, since all_of over nothing is true, so callers check the length first.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

char lower(char c) {
    // ASCII only. Only `text` is lowered in endsWithNoCase, so every suffix passed to it must
    // already be lower case.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    const std::string_view tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return lower(a) == b; });
}

// A decimal number of digits and at most one point, nothing else; in thousandths, so
// that "83.333" is exact.
std::optional<std::uint64_t> thousandthsOf(std::string_view text) {
    // Texts longer than 16 characters are refused up front, which keeps whole * 1000 within 64
    // bits.
    if (text.empty() || text.size() > 16) {
        return std::nullopt;
    }
    std::uint64_t whole = 0;
    std::uint64_t fraction = 0;
    // -1 until a point is seen, then the count of fraction digits kept, never more than 3.
    int fractionDigits = -1;  // -1: no point yet
    for (char c : text) {
        if (c == '.') {
            if (fractionDigits >= 0) {
                return std::nullopt;
            }
            fractionDigits = 0;
        } else if (c >= '0' && c <= '9') {
            if (fractionDigits < 0) {
                whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
            } else if (fractionDigits < 3) {
                fraction = fraction * 10 + static_cast<std::uint64_t>(c - '0');
                ++fractionDigits;
            } else if (c != '0') {
                return std::nullopt;  // finer than a thousandth
            }
        } else {
            return std::nullopt;
        }
    }
    // Checked after the loop, so "." ".5" and "5." are refused even though their characters passed
    // one by one.
    if (text == "." || text.front() == '.' || text.back() == '.') {
        return std::nullopt;
    }
    // Pads the fraction to three digits: "83.3" keeps fraction 3, which becomes 300, so the total
    // is 83300.
    for (int d = std::max(fractionDigits, 0); d < 3; ++d) {
        fraction *= 10;
    }
    return whole * 1000 + fraction;
}

// The bits per second two typed timing bytes give; 0 when they do not read.
double timingBitsPerSecond(const std::string& btr0, const std::string& btr1) {
    // Exactly two hex digits each, so the stoul calls below always read.
    if (btr0.size() != 2 || btr1.size() != 2 || !isHexText(btr0) || !isHexText(btr1)) {
        return 0;
    }
    const auto byte = [](const std::string& t) {
        return static_cast<std::uint8_t>(std::stoul(t, nullptr, 16));
    };
    return describeBusTiming(byte(btr0), byte(btr1)).bitRate;
}

// Bits per second of a list entry, or of timing bytes typed by hand; 0 when none reads.
double nominalBitsPerSecond(const ChannelEntries& e) {
    if (e.customBaud) {
        return timingBitsPerSecond(e.btr0, e.btr1);
    }
    // An index outside the list falls back to entry 0.
    const int index =
        e.baudIndex >= 0 && e.baudIndex < static_cast<int>(kBitRates.size()) ? e.baudIndex : 0;
    return kBitRates[static_cast<std::size_t>(index)].bitsPerSecond;
}

// A failed driver call: the backend's reason goes with the message.
void explainFailure(MessageSink& messages, std::string_view message, const std::string& reason) {
    // The reason is handed over before the message is shown. An empty reason is replaced by a
    // stock sentence.
    messages.explain(reason.empty() ? "the adapter driver gave no reason" : reason);
    messages.show(message);
}

// True when `text` holds a control character: pasted line breaks and the like would
// be stored in the settings and passed to the driver as digits.
bool hasControlCharacter(std::string_view text) {
    // DEL (0x7F) counts as well. Ordinary spaces do not, so they reach the hex checks below.
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// One channel's share of OK: false after a message that stops it, with the entry that
// was refused in `refused`.
bool storeChannel(const ChannelEntries& e, const ChannelKeys& keys, SettingsFile& settings,
                  MessageSink& messages, ChannelInitConfig& config, RefusedEntry::Field& refused) {
    using Field = RefusedEntry::Field;
    // The list selection's timing and index are set first, and custom bytes below override the
    // timing. An index outside the list stores 0 and uses 00 14, which describeBusTiming reads as
    // 1 Mbit/s.
    if (e.baudIndex >= 0 && e.baudIndex < static_cast<int>(kBitRates.size())) {
        config.timing0 = kBitRates[static_cast<std::size_t>(e.baudIndex)].timing0;
        config.timing1 = kBitRates[static_cast<std::size_t>(e.baudIndex)].timing1;
        settings.WriteInt("BAUDRATE", keys.baud, e.baudIndex);
    } else {
        config.timing0 = 0x00;
        config.timing1 = 0x14;
        settings.WriteInt("BAUDRATE", keys.baud, 0);
    }
    if (e.customBaud) {
        // The checks run in a fixed order: length, then control characters, then hex digits. The
        // first one that fails names its field and stops the channel.
        if (e.btr0.size() != 2) {
            messages.show(CoreText::tr("BTR0位数必须为2位"));
            refused = Field::Btr0;
            return false;
        }
        if (e.btr1.size() != 2) {
            messages.show(CoreText::tr("BTR1位数必须为2位"));
            refused = Field::Btr1;
            return false;
        }
        if (hasControlCharacter(e.btr0) || hasControlCharacter(e.btr1)) {
            messages.show(CoreText::tr("存在空格"));
            // When both texts hold a control character, BTR0 is the one named.
            refused = hasControlCharacter(e.btr0) ? Field::Btr0 : Field::Btr1;
            return false;
        }
        // Timing bytes are the controller's registers: a digit that is not hexadecimal
        // would set a timing nobody chose ("zz" read as FF FF, 5 kbit/s).
        if (!isHexText(e.btr0) && e.btr0.find(' ') == std::string::npos) {
            messages.show(CoreText::tr("BTR0必须是十六进制数"));
            refused = Field::Btr0;
            return false;
        }
        if (!isHexText(e.btr1) && e.btr1.find(' ') == std::string::npos) {
            messages.show(CoreText::tr("BTR1必须是十六进制数"));
            refused = Field::Btr1;
            return false;
        }
        config.timing0 = HexTextToByte(e.btr0, messages);
        config.timing1 = HexTextToByte(e.btr1, messages);
        // The typed bytes are stored only when custom timing is chosen. The list index was stored
        // above either way.
        settings.WriteString("BAUDRATE", keys.btr0, e.btr0);
        settings.WriteString("BAUDRATE", keys.btr1, e.btr1);
    }
    // The acceptance texts are checked and stored even with the filter off.
    if (e.startId.size() != 8) {
        messages.show(CoreText::tr("AccCode位数必须为8位"));
        refused = Field::AccCode;
        return false;
    }
    if (e.endId.size() != 8) {
        messages.show(CoreText::tr("AccMask位数必须为8位"));
        refused = Field::AccMask;
        return false;
    }
    if (hasControlCharacter(e.startId) || hasControlCharacter(e.endId)) {
        messages.show(CoreText::tr("存在空格"));
        refused = hasControlCharacter(e.startId) ? Field::AccCode : Field::AccMask;
        return false;
    }
    config.accCode = HexTextToUInt32(e.startId, messages);
    config.accMask = HexTextToUInt32(e.endId, messages);
    // The code goes into the FILTER section and the mask into the MASK section.
    settings.WriteString("FILTER", keys.code, e.startId);
    settings.WriteString("MASK", keys.mask, e.endId);
    config.filterMode = 0;
    // With the filter off, the typed texts stay stored, but the controller gets code 0 and an
    // all-ones mask, so every identifier is accepted.
    if (!e.filterOn) {
        config.accCode = 0x00000000;
        config.accMask = 0xFFFFFFFF;
    }
    // Mode index 2 gives byte 1 (listen-only) and every other index gives 0. The stored CANMODE
    // value is this byte, not the index.
    config.mode = workingModeByte(e.modeIndex);
    settings.WriteInt("CANMODE", keys.mode, config.mode);
    return true;
}

// One channel's CAN FD entries: the choice itself is stored only where the backend
// offers FD; an FD channel's data rate and sample points are checked and stored.
bool storeFdChannel(const ChannelEntries& e, const FdKeys& keys, bool fdOffered,
                    SettingsFile& settings, MessageSink& messages, ChannelConfig& config,
                    RefusedEntry::Field& refused) {
    using Field = RefusedEntry::Field;
    if (fdOffered) {
        // Without FD support the stored choice is left as it was, yet config.fd still follows the
        // entry.
        settings.WriteInt(kFdSection, keys.fd, e.fd ? 1 : 0);
    }
    config.fd = e.fd;
    if (!e.fd) {
        return true;
    }
    const std::optional<std::uint32_t> data = parseBitRateText(e.dataBaudText);
    const double nominal = nominalBitsPerSecond(e);
    // The data rate must read, be no more than kMaxDataBitRate and not fall below the nominal
    // rate. The 0.5 margin lets a custom timing's fractional rate equal a whole data rate: a
    // nominal rate of 83333.33 with data 83333 gives 83333.5, which is not below it, so it passes.
    // A nominal rate of 0 from unreadable bytes never refuses.
    if (!data || *data > kMaxDataBitRate || static_cast<double>(*data) + 0.5 < nominal) {
        messages.show(CoreText::tr("数据波特率须为不低于CAN波特率、不高于16Mbps的速率，如2Mbps"));
        refused = Field::DataBitRate;
        return false;
    }
    // An empty sample point reads as 0 and passes. It is stored as an empty text again.
    const std::optional<std::uint16_t> point = parseSamplePointText(e.samplePoint);
    if (!point) {
        messages.show(CoreText::tr("采样点须为50%到95%之间的百分数，如80%"));
        refused = Field::SamplePoint;
        return false;
    }
    const std::optional<std::uint16_t> dataPoint = parseSamplePointText(e.dataSamplePoint);
    if (!dataPoint) {
        messages.show(CoreText::tr("数据段采样点须为50%到95%之间的百分数，如75%"));
        refused = Field::DataSamplePoint;
        return false;
    }
    config.dataBitRate = *data;
    config.samplePoint = *point;
    config.dataSamplePoint = *dataPoint;
    // Stored in normalised form, so "2000k" is written as "2Mbps".
    settings.WriteString(kFdSection, keys.dataBaud, bitRateTextOf(*data));
    settings.WriteString(kFdSection, keys.samplePoint, samplePointText(*point));
    settings.WriteString(kFdSection, keys.dataSamplePoint, samplePointText(*dataPoint));
    return true;
}

}  // namespace

bool backendTakesBitRate(const BackendCapabilities& caps, int index) {
    // An index outside the list is never taken.
    if (index < 0 || index >= static_cast<int>(kBitRates.size())) {
        return false;
    }
    const std::uint32_t rate = kBitRates[static_cast<std::size_t>(index)].bitsPerSecond;
    // An empty backend list means every listed rate is taken.
    return caps.bitRates.empty() ||
           std::find(caps.bitRates.begin(), caps.bitRates.end(), rate) != caps.bitRates.end();
}

std::optional<std::uint32_t> parseBitRateText(std::string_view text) {
    text = trimmed(text);
    // At most one unit suffix is removed, in any letter case, and then spaces before it are
    // trimmed.
    for (std::string_view unit : {"bit/s", "bps", "b/s"}) {
        if (endsWithNoCase(text, unit)) {
            text.remove_suffix(unit.size());
            break;
        }
    }
    text = trimmed(text);
    std::uint64_t scale = 1;
    // Then one scale letter, k or m in either case: "2M", "2 Mbps" and "2000k" each give 2000000.
    if (endsWithNoCase(text, "k")) {
        scale = 1'000;
        text.remove_suffix(1);
    } else if (endsWithNoCase(text, "m")) {
        scale = 1'000'000;
        text.remove_suffix(1);
    }
    const std::optional<std::uint64_t> thousandths = thousandthsOf(trimmed(text));
    // A zero rate is refused along with unreadable text.
    if (!thousandths || *thousandths == 0) {
        return std::nullopt;
    }
    const std::uint64_t scaled = *thousandths * scale;
    // The result must be a whole number of bits per second that fits in 32 bits. "1.5" alone is
    // refused, while "1.5k" gives 1500.
    if (scaled % 1000 != 0 || scaled / 1000 > 0xFFFF'FFFFu) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(scaled / 1000);
}

std::string bitRateTextOf(std::uint32_t bitsPerSecond) {
    const auto decimal = [](std::uint32_t value, std::uint32_t unit) {
        std::string text = std::to_string(value / unit);
        std::uint32_t rest = value % unit;
        if (rest != 0) {
            // Three decimals at most: the lists name rates to the bit per second below
            // 1 Mbit/s and to the kbit/s above.
            std::string digits = std::to_string(rest * 1000 / unit + 1000).substr(1);
            // Adding 1000 and dropping the first digit pads to three places: 1005000 leaves rest
            // 5000 of 1000000, which gives 5, "1005", "005", so "1.005Mbps". A rest below a
            // thousandth of the unit leaves no digits, and only the whole part shows.
            while (!digits.empty() && digits.back() == '0') {
                digits.pop_back();
            }
            if (!digits.empty()) {
                text += "." + digits;
            }
        }
        return text;
    };
    if (bitsPerSecond >= 1'000'000) {
        return decimal(bitsPerSecond, 1'000'000) + "Mbps";
    }
    if (bitsPerSecond >= 1'000) {
        return decimal(bitsPerSecond, 1'000) + "Kbps";
    }
    return std::to_string(bitsPerSecond) + "bps";
}

std::optional<std::uint16_t> parseSamplePointText(std::string_view text) {
    text = trimmed(text);
    if (text.empty()) {
        // An empty text is accepted as 0, meaning no sample point was given.
        return std::uint16_t{0};
    }
    if (text.back() == '%') {
        text.remove_suffix(1);
    }
    const std::optional<std::uint64_t> thousandths = thousandthsOf(trimmed(text));
    // Only whole tenths of a percent from 50 to 95 pass. "87.5%" is 87500 thousandths, which gives
    // 875, while "87.55" fails the tenth test.
    if (!thousandths || *thousandths % 100 != 0 || *thousandths < 50'000 || *thousandths > 95'000) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*thousandths / 100);
}

std::string samplePointText(std::uint16_t tenths) {
    if (tenths == 0) {
        // 0 gives an empty text, the inverse of an empty entry in parseSamplePointText.
        return {};
    }
    // In tenths: 875 gives "87.5%" and 800 gives "80%".
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += "." + std::to_string(tenths % 10);
    }
    return text + "%";
}

std::string bitRateText(std::int32_t index) {
    return index >= 0 && index < static_cast<std::int32_t>(kBitRates.size())
               ? kBitRates[static_cast<std::size_t>(index)].text
               : "";
}

std::uint8_t workingModeByte(int modeIndex) {
    return modeIndex == 2 ? 1 : 0;
}

DeviceSettingsFields loadDeviceSettings(SettingsFile& settings, const BackendCapabilities& caps) {
    settings.SetFileName(settingsFileName());
    DeviceSettingsFields f;
    f.deviceIndexText = "0";
    ChannelFields& c1 = f.channels[0];
    ChannelFields& c2 = f.channels[1];
    // A stored index outside the list gives an empty rate text, which bitRateOf and
    // channelStateText read as custom timing.
    c1.baudText = bitRateText(settings.ReadInt("BAUDRATE", "DEFAULT", kFirstStartBitRateIndex));
    c2.baudText = bitRateText(settings.ReadInt("BAUDRATE", "DEFAULT2", kFirstStartBitRateIndex));
    c1.modeText = settings.ReadInt("CANMODE", "CAN0", 0) == 1 ? "只听" : "正常收发";
    c2.modeText = settings.ReadInt("CANMODE", "CAN1", 0) == 1 ? "只听" : "正常收发";
    c1.btr0 = settings.ReadString("BAUDRATE", "C1CFG1", "");
    c1.btr1 = settings.ReadString("BAUDRATE", "C1CFG2", "");
    c2.btr0 = settings.ReadString("BAUDRATE", "C1CFG3", "");
    c2.btr1 = settings.ReadString("BAUDRATE", "C1CFG4", "");
    // The acceptance edits are greyed while the filter is off, yet OK checks them: an
    // empty one would refuse OK with nothing the user could type into.
    auto orOpen = [](std::string text, const char* open) {
        return text.empty() ? std::string(open) : text;
    };
    c1.startId = orOpen(settings.ReadString("FILTER", "ACCCODE", ""), kOpenAccCode);
    c1.endId = orOpen(settings.ReadString("MASK", "ACCMASK", ""), kOpenAccMask);
    // CAN2's acceptance texts default to CAN1's values when they are not stored.
    c2.startId = orOpen(settings.ReadString("FILTER", "ACCCODE2", c1.startId), kOpenAccCode);
    c2.endId = orOpen(settings.ReadString("MASK", "ACCMASK2", c1.endId), kOpenAccMask);
    for (std::size_t c = 0; c < f.channels.size(); ++c) {
        ChannelFields& ch = f.channels[c];
        const FdKeys& keys = kFdKeys[c];
        // FD defaults to on when nothing is stored, but only where the backend offers FD.
        ch.fd = caps.fd && settings.ReadInt(kFdSection, keys.fd, 1) != 0;
        ch.dataBaudText = settings.ReadString(kFdSection, keys.dataBaud, "");
        // A missing data rate shows kFirstStartDataBitRate in the normal text form.
        if (ch.dataBaudText.empty()) {
            ch.dataBaudText = bitRateTextOf(kFirstStartDataBitRate);
        }
        ch.samplePoint = settings.ReadString(kFdSection, keys.samplePoint, "");
        ch.dataSamplePoint = settings.ReadString(kFdSection, keys.dataSamplePoint, "");
    }
    return f;
}

bool openDeviceFromEntries(const DeviceEntries& entries, OpenDeviceTarget t) {
    // Stored before any check, so the index changes even when OK is refused.
    t.deviceIndex.store(entries.deviceIndex);
    t.settings.SetFileName(settingsFileName());
    CanBackend& backend = canBackend();
    const bool fdOffered = backend.capabilities().fd;
    std::array<ChannelConfig, 2> configs{};
    for (std::size_t c = 0; c < configs.size(); ++c) {
        RefusedEntry::Field refused = RefusedEntry::Field::None;
        const ChannelEntries& e = entries.channels[c];
        // Channels are checked in order and the first refusal stops everything. Values already
        // written by the earlier checks stay in the settings file.
        if (!storeChannel(e, kKeys[c], t.settings, t.messages, configs[c].init, refused) ||
            !storeFdChannel(e, kFdKeys[c], fdOffered, t.settings, t.messages, configs[c],
                            refused)) {
            // `refused` is optional, and when it is set it receives the channel and the field that
            // was refused.
            if (t.refused) {
                *t.refused = {static_cast<int>(c), refused};
            }
            return false;
        }
    }
    const DeviceId device{t.deviceType, static_cast<std::uint32_t>(entries.deviceIndex)};
    if (!backend.open(device)) {
        // The reason is read before close is called.
        const std::string reason = driverFailureReason();
        backend.close(device);
        explainFailure(t.messages, CoreText::tr("打开设备失败！"), reason);
        return false;
    }
    if (!backend.configure(device, 0, configs[0])) {
        explainFailure(t.messages, CoreText::tr("CAN1初始化失败！"), driverFailureReason());
        backend.close(device);
        return false;
    }
    // CAN2 is configured only for kDeviceTypeUsbCan2, though its entries were still checked and
    // stored for other types.
    if (t.deviceType == kDeviceTypeUsbCan2 && !backend.configure(device, 1, configs[1])) {
        explainFailure(t.messages, CoreText::tr("CAN2初始化失败！"), driverFailureReason());
        backend.close(device);
        return false;
    }
    g_channelFd[0].store(configs[0].fd ? 1 : 0);
    g_channelFd[1].store(t.deviceType == kDeviceTypeUsbCan2 && configs[1].fd ? 1 : 0);
    // Preset to the register number, so a read that does not answer leaves that value.
    std::uint8_t relay = kRegisterRelayMode;
    backend.readRegister(device, 0, relay);
    g_relayMode.store(relay);
    // deviceOpen becomes 1 only after every step above succeeded.
    t.deviceOpen = 1;
    return true;
}

std::uint32_t bitRateOf(const ChannelFields& fields) {
    for (const BitRate& rate : kBitRates) {
        if (fields.baudText == rate.text) {
            return rate.bitsPerSecond;
        }
    }
    // A text matching no list entry gives 0 unless it is empty. An empty text means custom timing,
    // converted from the typed bytes and rounded to the nearest bit per second.
    return fields.baudText.empty()
               ? static_cast<std::uint32_t>(timingBitsPerSecond(fields.btr0, fields.btr1) + 0.5)
               : 0;
}

std::uint32_t dataBitRateOf(const ChannelFields& fields) {
    // 0 for a classic channel or an unreadable data-rate text.
    return fields.fd ? parseBitRateText(fields.dataBaudText).value_or(0) : 0;
}

DeviceEntries deviceEntriesOf(const DeviceSettingsFields& fields) {
    DeviceEntries entries;
    entries.deviceIndex = 0;
    for (std::size_t c = 0; c < entries.channels.size(); ++c) {
        const ChannelFields& f = fields.channels[c];
        ChannelEntries& e = entries.channels[c];
        const auto rate = std::find_if(kBitRates.begin(), kBitRates.end(),
                                       [&](const BitRate& r) { return f.baudText == r.text; });
        // An unmatched text, including the empty text of custom timing, becomes index 0.
        // customBaud and the timing bytes are not set here.
        e.baudIndex = rate == kBitRates.end() ? 0 : static_cast<int>(rate - kBitRates.begin());
        e.startId = f.startId;
        e.endId = f.endId;
        // Only the listen-only mode text maps to index 2, the index workingModeByte turns into 1.
        e.modeIndex = f.modeText == "只听" ? 2 : 0;
        e.fd = f.fd;
        e.dataBaudText = f.dataBaudText;
        e.samplePoint = f.samplePoint;
        e.dataSamplePoint = f.dataSamplePoint;
    }
    return entries;
}

ChannelFields openedChannelFields(const ChannelEntries& e) {
    ChannelFields f;
    // A selection outside the list opens at 1 Mbit/s (the list's first timing).
    f.baudText = e.customBaud                       ? std::string()
                 : bitRateText(e.baudIndex).empty() ? std::string(kBitRates[0].text)
                                                    : bitRateText(e.baudIndex);
    // Follows the mode byte, so only index 2 shows as listen-only.
    f.modeText = workingModeByte(e.modeIndex) == 1 ? "只听" : "正常收发";
    f.btr0 = e.btr0;
    f.btr1 = e.btr1;
    f.startId = e.startId;
    f.endId = e.endId;
    f.fd = e.fd;
    const std::optional<std::uint32_t> data = parseBitRateText(e.dataBaudText);
    // A readable data rate is shown in normalised form, so "2000k" shows as "2Mbps". An unreadable
    // one is shown as typed.
    f.dataBaudText = data ? bitRateTextOf(*data) : e.dataBaudText;
    f.samplePoint = e.samplePoint;
    f.dataSamplePoint = e.dataSamplePoint;
    return f;
}

std::string channelStateText(bool deviceOpen, bool started, const ChannelFields& fields, bool relay,
                             ControllerState state) {
    if (!deviceOpen) {
        return CoreText::tr("设备未打开");
    }
    std::string text =
        fields.baudText.empty() ? "BTR " + fields.btr0 + " " + fields.btr1 : fields.baudText;
    if (fields.fd) {
        text += "/" + fields.dataBaudText;
    }
    // Bus-off and error-passive are reported only while the channel is started. Otherwise the text
    // is just running or not started.
    if (started && state == ControllerState::BusOff) {
        text += std::string(" ") + CoreText::tr("总线关闭");
    } else if (started && state == ControllerState::Passive) {
        text += std::string(" ") + CoreText::tr("被动错误");
    } else {
        text += started ? CoreText::tr(" 运行") : CoreText::tr(" 未启动");
    }
    if (fields.modeText == "只听") {
        text += CoreText::tr(" 只听");
    }
    if (relay) {
        text += CoreText::tr(" 中继");
    }
    return text;
}

}  // namespace tarvelo
