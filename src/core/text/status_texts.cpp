/*
 * Builds the status bar's texts. Each user-visible word passes through CoreText::tr, and numbers
 * go in as %1-style arguments so that a translation can move them. The functions share no state;
 * only busLoadTenths reads the bit-rate table.
 */
#include "core/text/status_texts.h"
#include "core/text/core_text.h"

#include <cstdio>

namespace tarvelo {

std::string countPaneText(std::string_view prefix, std::int32_t count) {
    std::string text(prefix);
    text += std::to_string(count);
    return text;
}

std::string failedSendsText(std::int32_t count) {
    return CoreText::tr("发送失败：%1", {std::to_string(count)});
}

std::optional<std::uint32_t> busLoadTenths(std::int32_t baudIndex, std::int32_t framesDelta) {
    if (baudIndex < 0 || baudIndex >= static_cast<std::int32_t>(g_busTimePerFrameUs.size())) {
        return std::nullopt;
    }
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
    text += static_cast<char>('0' + *tenths % 10);
    text += '%';
    return text;
}

std::string elapsedText(std::uint32_t elapsedMs) {
    const std::uint32_t hours = elapsedMs / 3'600'000;
    const std::uint32_t minutes = elapsedMs % 3'600'000 / 60'000;
    const std::uint32_t seconds = elapsedMs % 60'000 / 1'000;
    // Hours can pass two digits (up to 1193 for a 32-bit count), so h is larger; minutes and
    // seconds stay below 60 and fit in four bytes.
    char h[16];
    char m[4];
    char s[4];
    std::snprintf(h, sizeof h, "%02u", hours);
    std::snprintf(m, sizeof m, "%02u", minutes);
    std::snprintf(s, sizeof s, "%02u", seconds);
    return CoreText::tr("%1时%2分%3秒", {h, m, s});
}

std::string controllerStateText(ControllerState state) {
    switch (state) {
        case ControllerState::Active:
            return CoreText::tr("主动错误（正常）");
        case ControllerState::Warning:
            return CoreText::tr("错误警告");
        case ControllerState::Passive:
            return CoreText::tr("被动错误");
        case ControllerState::BusOff:
            return CoreText::tr("总线关闭");
        case ControllerState::Unknown:
            break;
    }
    // An Unknown state, or any value not listed, gives the dash untranslated.
    return "—";
}

std::string busOffText(const std::vector<int>& channels) {
    std::string text;
    for (int c : channels) {
        // The separator is translated for each channel after the first, and then the list takes
        // the place of %1: {0, 1} gives "CAN1、CAN2 总线关闭".
        text += (text.empty() ? "CAN" : CoreText::tr("、CAN")) + std::to_string(c + 1);
    }
    return text.empty() ? text : CoreText::tr("%1 总线关闭", {text});
}

}  // namespace tarvelo
