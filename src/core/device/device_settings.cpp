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

constexpr std::array<ChannelKeys, 2> kKeys{{
    {"DEFAULT", "C1CFG1", "C1CFG2", "ACCCODE", "ACCMASK", "CAN0"},
    {"DEFAULT2", "C1CFG3", "C1CFG4", "ACCCODE2", "ACCMASK2", "CAN1"},
}};

// A failed driver call: the backend's reason goes with the message.
void explainFailure(MessageSink& messages, std::string_view message, const std::string& reason) {
    messages.explain(reason.empty() ? "the adapter driver gave no reason" : reason);
    messages.show(message);
}

// True when `text` holds a control character: pasted line breaks and the like would
// be stored in the settings and passed to the driver as digits.
bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

bool isHexText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// One channel's share of OK: false after a message that stops it, with the entry that
// was refused in `refused`.
bool storeChannel(const ChannelEntries& e, const ChannelKeys& keys, SettingsFile& settings,
                  MessageSink& messages, ChannelInitConfig& config, RefusedEntry::Field& refused) {
    using Field = RefusedEntry::Field;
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
    settings.WriteString("FILTER", keys.code, e.startId);
    settings.WriteString("MASK", keys.mask, e.endId);
    config.filterMode = 0;
    if (!e.filterOn) {
        config.accCode = 0x00000000;
        config.accMask = 0xFFFFFFFF;
    }
    config.mode = workingModeByte(e.modeIndex);
    settings.WriteInt("CANMODE", keys.mode, config.mode);
    return true;
}

}  // namespace

std::string bitRateText(std::int32_t index) {
    return index >= 0 && index < static_cast<std::int32_t>(kBitRates.size())
               ? kBitRates[static_cast<std::size_t>(index)].text
               : "";
}

std::uint8_t workingModeByte(int modeIndex) {
    return modeIndex == 2 ? 1 : 0;
}

DeviceSettingsFields loadDeviceSettings(SettingsFile& settings) {
    settings.SetFileName(settingsFileName());
    DeviceSettingsFields f;
    f.deviceIndexText = "0";
    ChannelFields& c1 = f.channels[0];
    ChannelFields& c2 = f.channels[1];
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
    c2.startId = orOpen(settings.ReadString("FILTER", "ACCCODE2", c1.startId), kOpenAccCode);
    c2.endId = orOpen(settings.ReadString("MASK", "ACCMASK2", c1.endId), kOpenAccMask);
    return f;
}

bool openDeviceFromEntries(const DeviceEntries& entries, OpenDeviceTarget t) {
    t.deviceIndex.store(entries.deviceIndex);
    t.settings.SetFileName(settingsFileName());
    std::array<ChannelConfig, 2> configs{};
    for (int c = 0; c < 2; ++c) {
        RefusedEntry::Field refused = RefusedEntry::Field::None;
        if (!storeChannel(entries.channels[c], kKeys[c], t.settings, t.messages, configs[c].init,
                          refused)) {
            if (t.refused) {
                *t.refused = {c, refused};
            }
            return false;
        }
    }
    const DeviceId device{t.deviceType, static_cast<std::uint32_t>(entries.deviceIndex)};
    CanBackend& backend = canBackend();
    // A backend whose bus carries CAN FD opens its channels as FD channels, the data
    // phase at 2 Mbit/s.
    if (const std::uint32_t data = openingDataBitRate(backend.capabilities())) {
        for (ChannelConfig& config : configs) {
            config.fd = true;
            config.dataBitRate = data;
        }
    }
    if (!backend.open(device)) {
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
    if (t.deviceType == kDeviceTypeUsbCan2 && !backend.configure(device, 1, configs[1])) {
        explainFailure(t.messages, CoreText::tr("CAN2初始化失败！"), driverFailureReason());
        backend.close(device);
        return false;
    }
    std::uint8_t relay = kRegisterRelayMode;
    backend.readRegister(device, 0, relay);
    g_relayMode.store(relay);
    t.deviceOpen = 1;
    return true;
}

std::uint32_t bitRateOf(const ChannelFields& fields) {
    for (const BitRate& rate : kBitRates) {
        if (fields.baudText == rate.text) {
            return rate.bitsPerSecond;
        }
    }
    if (fields.baudText.empty() && fields.btr0.size() == 2 && fields.btr1.size() == 2 &&
        isHexText(fields.btr0) && isHexText(fields.btr1)) {
        const auto byte = [](const std::string& t) {
            return static_cast<std::uint8_t>(std::stoul(t, nullptr, 16));
        };
        const double rate = describeBusTiming(byte(fields.btr0), byte(fields.btr1)).bitRate;
        return static_cast<std::uint32_t>(rate + 0.5);
    }
    return 0;
}

DeviceEntries deviceEntriesOf(const DeviceSettingsFields& fields) {
    DeviceEntries entries;
    entries.deviceIndex = 0;
    for (std::size_t c = 0; c < entries.channels.size(); ++c) {
        const ChannelFields& f = fields.channels[c];
        ChannelEntries& e = entries.channels[c];
        const auto rate = std::find_if(kBitRates.begin(), kBitRates.end(),
                                       [&](const BitRate& r) { return f.baudText == r.text; });
        e.baudIndex = rate == kBitRates.end() ? 0 : static_cast<int>(rate - kBitRates.begin());
        e.startId = f.startId;
        e.endId = f.endId;
        e.modeIndex = f.modeText == "只听" ? 2 : 0;
    }
    return entries;
}

ChannelFields openedChannelFields(const ChannelEntries& e) {
    ChannelFields f;
    // A selection outside the list opens at 1 Mbit/s (the list's first timing).
    f.baudText = e.customBaud                       ? std::string()
                 : bitRateText(e.baudIndex).empty() ? std::string(kBitRates[0].text)
                                                    : bitRateText(e.baudIndex);
    f.modeText = workingModeByte(e.modeIndex) == 1 ? "只听" : "正常收发";
    f.btr0 = e.btr0;
    f.btr1 = e.btr1;
    f.startId = e.startId;
    f.endId = e.endId;
    return f;
}

std::string channelStateText(bool deviceOpen, bool started, const ChannelFields& fields, bool relay,
                             ControllerState state) {
    if (!deviceOpen) {
        return CoreText::tr("设备未打开");
    }
    std::string text =
        fields.baudText.empty() ? "BTR " + fields.btr0 + " " + fields.btr1 : fields.baudText;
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
