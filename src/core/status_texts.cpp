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
    char text[64];
    std::snprintf(text, sizeof text, "%02u时%02u分%02u秒", hours, minutes, seconds);
    return text;
}

}  // namespace tarvelo
