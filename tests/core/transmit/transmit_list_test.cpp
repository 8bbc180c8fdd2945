/*
 * Tests the text form of the transmit list: one row per line, with ten semicolon-separated fields.
 * The fields are channel, identifier, frame type, format, data, period, count, on/off, fire key
 * and comment. `parseTransmitList` returns the good rows plus one numbered message per bad line.
 * `formatTransmitList` writes rows that parse back to the same rows. `isFireKey` decides which key
 * names a row may carry.
 */
#include "core/transmit/transmit_list.h"

#include <gtest/gtest.h>

namespace tarvelo {
namespace {

// Sets every field. The expected rows show the mappings: "standard" is type 0 and "extended" is 1;
// "data" is format 0, "remote" is 1, and "fd" and "fdbrs" map to their named constants.
TransmitListRow row(int channel, const char* id, int type, int format, const char* data,
                    const char* period, const char* count, bool enabled, const char* key,
                    const char* comment) {
    TransmitListRow r;
    r.channel = channel;
    r.texts.id = id;
    r.texts.frameTypeIndex = type;
    r.texts.frameFormatIndex = format;
    r.texts.data = data;
    r.texts.period = period;
    r.texts.count = count;
    r.enabled = enabled;
    r.key = key;
    r.comment = comment;
    return r;
}

TEST(TransmitListFile, WorkedExampleAndRoundTrip) {
    // The '#' line, the blank line and the CR before a line break produce neither a row nor an
    // error. The comment takes everything after the ninth separator, so "; twice" stays in it.
    const TransmitListLoad load = parseTransmitList(
        "# Tarvelo transmit list\n"
        "CAN1;00000123;standard;data;11 22 33 44 55 66 77 88;100;0;on;F1;engine speed\r\n"
        "\n"
        "CAN2;18FEF100;extended;remote;;0;1;off;Ctrl+R;ask for the cruise data; twice\n"
        "CAN1;18DA10F1;extended;fdbrs;02 10 03 00 00 00 00 00 00 00 00 00;0;1;on;F2;diag\n"
        "CAN2;00000100;standard;fd;;5;0;off;;\n");
    EXPECT_TRUE(load.errors.empty());
    const std::vector<TransmitListRow> expected = {
        row(0, "00000123", 0, 0, "11 22 33 44 55 66 77 88", "100", "0", true, "F1", "engine speed"),
        row(1, "18FEF100", 1, 1, "", "0", "1", false, "Ctrl+R", "ask for the cruise data; twice"),
        row(0, "18DA10F1", 1, kFormatFdBrs, "02 10 03 00 00 00 00 00 00 00 00 00", "0", "1", true,
            "F2", "diag"),
        row(1, "00000100", 0, kFormatFd, "", "5", "0", false, "", ""),
    };
    EXPECT_EQ(load.rows, expected);
    // Writing the rows out and parsing them again gives the same rows with no errors.
    const TransmitListLoad again = parseTransmitList(formatTransmitList(load.rows));
    EXPECT_TRUE(again.errors.empty());
    EXPECT_EQ(again.rows, expected);
}

// Each bad line is named with its number and why (the panel's own messages where it
// is the panel's rule); the good rows around it load.
TEST(TransmitListFile, BadLinesAreReportedAndTheRestLoads) {
    const TransmitListLoad load = parseTransmitList(
        "CAN1;00000123;standard;data;01;10;0;on;;good\n"                      // 1
        "CAN3;00000123;standard;data;01;10;0;on;;\n"                          // 2
        "CAN1;123;standard;data;01;10;0;on;;\n"                               // 3
        "CAN1;00000800;standard;data;01;10;0;on;;\n"                          // 4
        "CAN1;00000123;standard;data;01;1x;0;on;;\n"                          // 5
        "CAN1;00000123;standard;data;01;10;0;yes;;\n"                         // 6
        "CAN1;00000123;standard;data;01;10;0;on;F13;\n"                       // 7
        "CAN1;00000123;standard;data\n"                                       // 8
        "CAN1;0000012\r;standard;data;01;10;0;on;;\n"                         // 9
        "CAN2;1FFFFFFF;extended;data;;0;0;off;Ctrl+Z;also good\n"             // 10
        "CAN1;00000123;standard;data;01 02 03 04 05 06 07 08 09;10;0;on;;\n"  // 11
        "CAN1;00000123;standard;data;0102030405060708;10;0;on;;eight\n"       // 12
        "CAN1;00000123;standard;fd;0102030405060708090A;10;0;on;;ten\n"       // 13
        "CAN1;00000123;standard;canfd;01;10;0;on;;\n"                         // 14
        "CAN1;00000123;standard;fdbrs;" +
        std::string(130, '1') + ";10;0;on;;\n");  // 15
    ASSERT_EQ(load.rows.size(), 4u);
    EXPECT_EQ(load.rows[3].texts.frameFormatIndex, kFormatFd);
    EXPECT_EQ(load.rows[1].comment, "also good");
    EXPECT_EQ(
        load.errors,
        (std::vector<std::string>{
            "line 2: channel must be CAN1 or CAN2", "line 3: ID位数必须为8位",
            "line 4: 标准帧ID不能大于0x07ff", "line 5: period and count must be digits",
            "line 6: enabled must be on or off", "line 7: key must be F1-F12 or Ctrl+A-Ctrl+Z",
            "line 8: fewer than ten fields", "line 9: control characters in the identifier or data",
            "line 11: 9 data bytes: a classic frame carries 8 at most",
            "line 14: type must be data, remote, fd or fdbrs",
            "line 15: 65 data bytes: an FD frame carries 64 at most"}));
}

TEST(TransmitListFile, FireKeys) {
    // The empty key is accepted and means the row has no key.
    for (const char* key : {"", "F1", "F9", "F10", "F12", "Ctrl+A", "Ctrl+Z"}) {
        EXPECT_TRUE(isFireKey(key)) << key;
    }
    // Refused: numbers outside 1–12, a leading zero, a bare F, lowercase or a digit after Ctrl,
    // another modifier, a lone letter, and a trailing space.
    for (const char* key : {"F0", "F13", "F01", "F", "Ctrl+a", "Ctrl+1", "Alt+A", "A", "F1 "}) {
        EXPECT_FALSE(isFireKey(key)) << key;
    }
}

TEST(TransmitListFile, NoFieldCarriesTheSeparatorOrALineBreak) {
    const std::vector<TransmitListRow> rows = {
        row(0, "00000123", 0, 0, "01", "10", "0", true, "", "two\nlines; and a separator")};
    // A line break in the comment would split the row, so it comes back as a space. The separator
    // survives because the comment is the last field.
    const TransmitListLoad load = parseTransmitList(formatTransmitList(rows));
    ASSERT_EQ(load.rows.size(), 1u);
    EXPECT_EQ(load.rows[0].comment, "two lines; and a separator");
}

}  // namespace
}  // namespace tarvelo
