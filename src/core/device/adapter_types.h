// The four adapter families: their device type codes, menu commands and the window
// title each one gives the main window.
#pragma once

#include "core/text/core_text.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "can/vci.h"

namespace tarvelo {

struct AdapterType {
    std::uint8_t code;   // device type code passed to every driver call
    const char* name;    // menu text, also the end of the window title
    int command;         // menu command id
    const char* prompt;  // status-bar prompt while the item is highlighted
};

// In menu order.
inline constexpr std::array<AdapterType, 4> kAdapterTypes{{
    {kDeviceTypeUsbCan1, "USBCAN1", 32772, CORE_TEXT_NOOP("CoreText", "第一代USB转CAN模块")},
    {kDeviceTypeUsbCan2, "USBCAN2", 32774, CORE_TEXT_NOOP("CoreText", "第二代USB转CAN模块")},
    {kDeviceTypeCan232, "CAN232", 32775, CORE_TEXT_NOOP("CoreText", "单路CAN转232模块")},
    {kDeviceTypePciCan, "PCICAN", 32776, CORE_TEXT_NOOP("CoreText", "单路CAN转PCI模块")},
}};

// The main window's title before the program sets its own, and for any code outside
// the table.
inline constexpr const char* kUntitledWindowTitle = "USBCAN2";

// "Tarvelo - " and the family's name; nothing for a code outside the table.
inline std::optional<std::string> windowTitleForDeviceType(std::uint8_t code) {
    for (const AdapterType& type : kAdapterTypes) {
        if (type.code == code) {
            return std::string("Tarvelo - ") + type.name;
        }
    }
    return std::nullopt;
}

}  // namespace tarvelo
