/*
 * Checks the hex-text helpers: a two-character pair becomes a byte, eight characters become a
 * 32-bit value read most significant first, characters outside 0-9 and A-F read as F, and a space
 * stops the conversion with a message and a zero result.
 */
#include "core/text/hex_text.h"

#include <gtest/gtest.h>

namespace tarvelo {
namespace {

TEST(HexText, PairsNormaliseAndConvert) {
    struct Case {
        const char* text;
        std::uint8_t byte;
    };
    // 'G' and 'z' read as F and case is ignored. Only the first two characters count, so "14extra"
    // is 0x14.
    for (const Case& c :
         {Case{"00", 0x00}, Case{"1c", 0x1C}, Case{"1C", 0x1C}, Case{"G1", 0xF1}, Case{"zz", 0xFF},
          Case{"ff", 0xFF}, Case{"7F", 0x7F}, Case{"14extra", 0x14}}) {
        RecordingMessageSink sink;
        EXPECT_EQ(HexTextToByte(c.text, sink), c.byte) << c.text;
        EXPECT_TRUE(sink.messages.empty()) << c.text;
    }
}

TEST(HexText, EightCharactersMakeOneValueMostSignificantFirst) {
    RecordingMessageSink sink;
    EXPECT_EQ(HexTextToUInt32("000007ff", sink), 0x000007FFu);
    EXPECT_EQ(HexTextToUInt32("1FFFFFFF", sink), 0x1FFFFFFFu);
    // 'x' reads as F, so "0x000123" becomes the digits 0,F,0,0,0,1,2,3, which is 0x0F000123.
    EXPECT_EQ(HexTextToUInt32("0x000123", sink), 0x0F000123u);
    EXPECT_EQ(HexTextToUInt32("FFFFFFFF", sink), 0xFFFFFFFFu);
    EXPECT_TRUE(sink.messages.empty());
}

TEST(HexText, ASpaceShowsItsMessageAndGivesZero) {
    RecordingMessageSink sink;
    EXPECT_EQ(HexTextToByte("1 ", sink), 0);
    EXPECT_EQ(HexTextToUInt32("0000 7FF", sink), 0u);
    // Each failing call adds its own message to the sink, so two calls leave two equal entries.
    EXPECT_EQ(sink.messages, (std::vector<std::string>{"存在空格", "存在空格"}));
}

TEST(HexText, PairToByteUsesTheLowEightBits) {
    EXPECT_EQ(HexPairToByte('A', 'B'), 0xAB);
    EXPECT_EQ(HexPairToByte('0', '9'), 0x09);
    EXPECT_EQ(normalizeHexChar('g'), 'F');
    EXPECT_EQ(normalizeHexChar('b'), 'B');
    EXPECT_EQ(normalizeHexChar(' '), 'F');
}

}  // namespace
}  // namespace tarvelo
