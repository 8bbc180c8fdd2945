// Hexadecimal texts as the user types them: identifiers, data bytes, bit timings and
// acceptance filters.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/text/message_sink.h"

namespace tarvelo {

// A lower-case letter becomes upper case; anything that is then not 0-9 or A-F
// becomes 'F'. "g" gives 'F', "a" gives 'A'.
char normalizeHexChar(char c);

// 16 * value(high) + value(low), low 8 bits, where value is c - '0' for digits and
// c - 55 otherwise: meant for normalised characters ('A' gives 10).
std::uint8_t HexPairToByte(char high, char low);

// The first 2 (HexTextToByte) or 8 (HexTextToUInt32) characters of `text`, which the
// caller has checked to be long enough, first pair most significant. A space among
// them shows "存在空格" and gives 0; "1c" gives 0x1C, "G1" gives 0xF1, "000007ff"
// gives 0x7FF.
std::uint8_t HexTextToByte(std::string_view text, MessageSink& messages);
std::uint32_t HexTextToUInt32(std::string_view text, MessageSink& messages);

}  // namespace tarvelo
