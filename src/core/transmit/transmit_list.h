// core/transmit/: frame entries as typed, the transmit list and its control. May use:
// core/settings, core/serve, core/bus, core/text.
//
// The transmit list: many messages per channel, each with its own period, count, fire
// key and comment, kept in a small text file of our own.
//
// A row holds the texts the user typed, parsed with the transmit panel's own rules
// (parseFrameEntry), so that the list and the panel never disagree on what a text means.
//
// File grammar (UTF-8, lines end at LF, a CR before it is ignored):
//   file    = *(comment / blank / row)
//   comment = "#" *CHAR
//   row     = channel ";" id ";" format ";" type ";" data ";" period ";" count ";"
//             enabled ";" key ";" text
//   channel = "CAN1" / "CAN2"
//   id      = 8 characters, as the panel takes them ("00000123")
//   format  = "standard" / "extended"
//   type    = "data" / "remote" / "fd" / "fdbrs" (CAN FD, with bit-rate switch)
//   data    = hex bytes as the panel takes them ("11 22 33"; up to 8 bytes, 64 for
//             an FD frame, whose length is padded up to an FD length when sent)
//   period  = milliseconds, digits (0: a one-shot, sent when fired)
//   count   = sends, digits (0: until stopped)
//   enabled = "on" / "off"
//   key     = "" / "F1".."F12" / "Ctrl+A".."Ctrl+Z"
//   text    = the comment: the rest of the line, ";" included
//
// Worked example:
//   # Tarvelo transmit list
//   CAN1;00000123;standard;data;11 22 33 44 55 66 77 88;100;0;on;F1;engine speed
//   CAN2;18FEF100;extended;remote;;0;1;off;Ctrl+R;ask for the cruise data
//   CAN1;18DA10F1;extended;fdbrs;02 10 03 00 00 00 00 00 00 00 00 00;0;1;on;F2;diagnostics
//
// A line that breaks the grammar, holds control characters in its identifier or data,
// or that the panel would refuse (its messages), is reported with its number and left
// out; the other rows load.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/transmit/frame_entry.h"

namespace tarvelo {

struct TransmitListRow {
    int channel = 0;  // 0 = CAN1
    FrameEntryTexts texts;
    bool enabled = false;
    std::string key;
    std::string comment;
    bool operator==(const TransmitListRow&) const = default;
};

// "F1".."F12", "Ctrl+A".."Ctrl+Z" or empty.
bool isFireKey(std::string_view key);

// Why `row` cannot stand in the list (for its identifier, the panel's message), or
// nothing when it can.
std::optional<std::string> transmitListRowProblem(const TransmitListRow& row);

struct TransmitListLoad {
    std::vector<TransmitListRow> rows;
    std::vector<std::string> errors;  // "line 3: ID位数必须为8位"
};

TransmitListLoad parseTransmitList(std::string_view text);
std::string formatTransmitList(const std::vector<TransmitListRow>& rows);

}  // namespace tarvelo
