/*
 * Builds the status bar's texts from counts, bus load, elapsed time and controller states; each
 * function stands alone, with no shared state. The texts are fixed Chinese literals and never pass
 * through a translator.
 */
#include "core/status_texts.h"

#include <cstdio>

namespace tarvelo {

std::string countPaneText(std::string_view prefix, std::int32_t count) {
    std::string text(prefix);
    text += std::to_string(count);
    return text;
}

std::string failedSendsText(std::int32_t count) {
    return "发送失败：" + std::to_string(count);
}

std::optional<std::uint32_t> busLoadTenths(std::int32_t baudIndex, std::int32_t framesDelta) {
    if (baudIndex < 0 || baudIndex >= static_cast<std::int32_t>(g_busTimePerFrameUs.size())) {
        return std::nullopt;
    }
    // Example: index 2 gives 250 µs per frame, and 2000 frames give 250 * 2000 / 1000 = 500
    // tenths, shown as 50.0%.
    return g_busTimePerFrameUs[static_cast<std::size_t>(baudIndex)] *
           static_cast<std::uint32_t>(framesDelta) / 1000u;
}

std::string loadPaneText(std::string_view prefix, std::optional<std::uint32_t> tenths) {
    std::string text(prefix);
    if (!tenths) {
        return text + "--";
    }
    text += std::to_string(*tenths / 10);
    text += '.';
    // Only the last digit of the tenths follows the point: 1234 gives "123" then ".4".
    text += static_cast<char>('0' + *tenths % 10);
    text += '%';
    return text;
}

std::string elapsedText(std::uint32_t elapsedMs) {
    const std::uint32_t hours = elapsedMs / 3'600'000;
    const std::uint32_t minutes = elapsedMs % 3'600'000 / 60'000;
    // 3'909'000 ms gives hours 1, minutes 309'000 / 60'000 = 5 and seconds 9'000 / 1'000 = 9,
    // "01时05分09秒".
    const std::uint32_t seconds = elapsedMs % 60'000 / 1'000;
    char text[64];
    std::snprintf(text, sizeof text, "%02u时%02u分%02u秒", hours, minutes, seconds);
    return text;
}

std::string controllerStateText(ControllerState state) {
    switch (state) {
        case ControllerState::Active:
            return "主动错误（正常）";
        case ControllerState::Warning:
            return "错误警告";
        case ControllerState::Passive:
            return "被动错误";
        case ControllerState::BusOff:
            return "总线关闭";
        case ControllerState::Unknown:
            break;
    }
    return "—";
}

std::string busOffText(const std::vector<int>& channels) {
    std::string text;
    for (int c : channels) {
        // The first channel gets no separator: {0, 1} gives "CAN1" then "、CAN2".
        text += (text.empty() ? "CAN" : "、CAN") + std::to_string(c + 1);
    }
    return text.empty() ? text : text + " 总线关闭";
}

}  // namespace tarvelo
