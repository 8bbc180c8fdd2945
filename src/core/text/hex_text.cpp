/*
 * Turns typed hexadecimal characters into byte and 32-bit values. Each character is normalised,
 * pairs are combined most significant first, and a space among the digits read is reported through
 * the message sink.
 */
#include "core/text/hex_text.h"
#include "core/text/core_text.h"

namespace tarvelo {

namespace {

// Converts the first 2 * `pairs` characters; 0 with the message on a space.
std::uint32_t hexTextToValue(std::string_view text, std::size_t pairs, MessageSink& messages) {
    // substr stops at the end of a shorter text, so fewer digits are read; the loop skips an odd
    // last character.
    const std::string_view digits = text.substr(0, 2 * pairs);
    if (digits.find(' ') != std::string_view::npos) {
        messages.show(CoreText::tr("存在空格"));
        return 0;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        value = (value << 8) |
                HexPairToByte(normalizeHexChar(digits[i]), normalizeHexChar(digits[i + 1]));
    }
    return value;
}

}  // namespace

char normalizeHexChar(char c) {
    if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    return hex ? c : 'F';
}

std::uint8_t HexPairToByte(char high, char low) {
    // 'A' is 65, so 'A' - 55 gives 10 and 'F' gives 15.
    auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c - 55; };
    return static_cast<std::uint8_t>(16 * value(high) + value(low));
}

std::uint8_t HexTextToByte(std::string_view text, MessageSink& messages) {
    return static_cast<std::uint8_t>(hexTextToValue(text, 1, messages));
}

std::uint32_t HexTextToUInt32(std::string_view text, MessageSink& messages) {
    return hexTextToValue(text, 4, messages);
}

}  // namespace tarvelo
