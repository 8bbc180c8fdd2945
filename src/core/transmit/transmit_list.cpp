/*
 * Reads and writes the transmit list's text format. parseTransmitList hands each numbered line to
 * parseRow, which splits off nine ';' fields and the comment, checks the spelling of each field,
 * fills a TransmitListRow and then runs transmitListRowProblem, whose last step is the panel's own
 * parseFrameEntry. The first failing check becomes the line's single error, and the line is
 * dropped. formatTransmitList writes rows in the same field order and blanks characters that would
 * break the split, so each row stays on one line with its ten fields.
 */
#include "core/transmit/transmit_list.h"

#include <algorithm>

#include <variant>

#include "trace/text_lines.h"

namespace tarvelo {

namespace {

// Empty text passes. At most nine digits keeps the value below 10^9, inside a 32-bit int:
// "999999999" passes and "1000000000" fails on its length.
bool allDigits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return s.size() <= 9;
}

bool hasControlCharacter(std::string_view s) {
    for (char c : s) {
        // The unsigned view lets UTF-8 bytes of 0x80 and above through; only ASCII controls and
        // DEL count.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return true;
        }
    }
    return false;
}

std::string rowError(std::uint64_t line, std::string_view what) {
    return "line " + std::to_string(line) + ": " + std::string(what);
}

}  // namespace

bool isFireKey(std::string_view key) {
    // An empty key means the row has no key, which is allowed.
    if (key.empty()) {
        return true;
    }
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
        const std::string_view n = key.substr(1);
        // The leading-zero test makes "F0" and "F01" fail; n is never empty because the key has at
        // least two characters.
        if (!allDigits(n) || n[0] == '0') {
            return false;
        }
        const int number = std::stoi(std::string(n));
        // Two digits pass allDigits, so "F13" to "F99" are stopped by this range.
        return number >= 1 && number <= 12;
    }
    return key.size() == 6 && key.substr(0, 5) == "Ctrl+" && key[5] >= 'A' && key[5] <= 'Z';
}

std::optional<std::string> transmitListRowProblem(const TransmitListRow& row) {
    const FrameEntryTexts& t = row.texts;
    // These ranges are checked first, so parseFrameEntry never sees -1 or any other index that it
    // would read as extended or remote.
    if (row.channel < 0 || row.channel > 1 || t.frameTypeIndex < 0 || t.frameTypeIndex > 1 ||
        t.frameFormatIndex < 0 || t.frameFormatIndex > kFormatFdBrs) {
        return "channel, format or type out of range";
    }
    if (hasControlCharacter(t.id) || hasControlCharacter(t.data)) {
        return "control characters in the identifier or data";
    }
    // An empty period and an empty count pass this check.
    if (!allDigits(t.period) || !allDigits(t.count)) {
        return "period and count must be digits";
    }
    if (!isFireKey(row.key)) {
        return "key must be F1-F12 or Ctrl+A-Ctrl+Z";
    }
    // The panel's own rules and messages for the identifier and data.
    const auto parsed = parseFrameEntry(t);
    if (const auto* message = std::get_if<std::string>(&parsed)) {
        return *message;
    }
    return std::nullopt;
}

namespace {

// One line of the file: a row into `load.rows`, or its reason into `load.errors`.
void parseRow(std::string_view line, std::uint64_t number, TransmitListLoad& load) {
    // CRLF files load like LF files.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // The blank test comes first, so front() is never read on an empty view; a '#' after leading
    // spaces is not a comment and goes on as a row.
    if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') {
        return;
    }
    // Nine fields, then the comment (which may hold ";" itself).
    std::string_view f[9];
    std::size_t at = 0;
    bool complete = true;
    // Each pass takes the text up to the next ';'. After nine passes, `at` points past the ninth
    // separator, and whatever is left, ';' included, is the comment.
    for (std::string_view& field : f) {
        const std::size_t semicolon = line.find(';', at);
        if (semicolon == std::string_view::npos) {
            complete = false;
            break;
        }
        field = line.substr(at, semicolon - at);
        at = semicolon + 1;
    }
    // Fewer than nine ';' leave no comment field; the message counts the comment as the tenth
    // field.
    if (!complete) {
        load.errors.push_back(rowError(number, "fewer than ten fields"));
        return;
    }
    TransmitListRow row;
    row.comment = std::string(line.substr(at));
    if (f[0] != "CAN1" && f[0] != "CAN2") {
        load.errors.push_back(rowError(number, "channel must be CAN1 or CAN2"));
        return;
    }
    row.channel = f[0] == "CAN1" ? 0 : 1;
    if (f[2] != "standard" && f[2] != "extended") {
        load.errors.push_back(rowError(number, "format must be standard or extended"));
        return;
    }
    // The position in this table is the panel's frame-format index: data 0, remote 1, fd 2, fdbrs
    // 3.
    constexpr std::string_view kTypes[] = {"data", "remote", "fd", "fdbrs"};
    const auto type = std::find(std::begin(kTypes), std::end(kTypes), f[3]);
    if (type == std::end(kTypes)) {
        load.errors.push_back(rowError(number, "type must be data, remote, fd or fdbrs"));
        return;
    }
    const int formatIndex = static_cast<int>(type - std::begin(kTypes));
    if (!allDigits(f[5]) || !allDigits(f[6])) {
        load.errors.push_back(rowError(number, "period and count must be digits"));
        return;
    }
    if (f[7] != "on" && f[7] != "off") {
        load.errors.push_back(rowError(number, "enabled must be on or off"));
        return;
    }
    // The panel keeps the first 8 bytes of what is typed (64 of an FD frame); a file
    // that says more says a frame this list cannot send, and loading it cut would send
    // something else.
    const std::size_t digits = static_cast<std::size_t>(
        std::count_if(f[4].begin(), f[4].end(), [](char c) { return c != ' '; }));
    const bool fd = isFdFormat(formatIndex);
    // Example: 17 digits on a classic row are reported as (17+1)/2 = 9 data bytes.
    if (digits > (fd ? 128u : 16u)) {
        load.errors.push_back(
            rowError(number, std::to_string((digits + 1) / 2) +
                                 (fd ? " data bytes: an FD frame carries 64 at most"
                                     : " data bytes: a classic frame carries 8 at most")));
        return;
    }
    row.texts.id = std::string(f[1]);
    row.texts.frameTypeIndex = f[2] == "standard" ? 0 : 1;
    row.texts.frameFormatIndex = formatIndex;
    row.texts.data = std::string(f[4]);
    row.texts.period = std::string(f[5]);
    row.texts.count = std::string(f[6]);
    row.enabled = f[7] == "on";
    row.key = std::string(f[8]);
    // Re-checks the assembled row by the rules an edited row meets, adding the checks for control
    // characters, the key and the panel's identifier messages.
    if (const auto problem = transmitListRowProblem(row)) {
        load.errors.push_back(rowError(number, *problem));
        return;
    }
    load.rows.push_back(std::move(row));
}

}  // namespace

TransmitListLoad parseTransmitList(std::string_view text) {
    TransmitListLoad load;
    // Lines carry their numbers into the error texts.
    trace::forEachTextLine(
        text, [&](std::string_view line, std::uint64_t number) { parseRow(line, number, load); });
    return load;
}

std::string formatTransmitList(const std::vector<TransmitListRow>& rows) {
    std::string text =
        "# Tarvelo transmit list\n"
        "# channel;id;format;type;data;period ms (0 one-shot);count (0 until stopped);"
        "enabled;key;comment\n";
    // A space keeps the field positions, though it changes the text that is saved.
    auto clean = [](std::string s) {
        // A field never carries the separator or a line break into the file.
        for (char& c : s) {
            if (c == ';' || c == '\r' || c == '\n') {
                c = ' ';
            }
        }
        return s;
    };
    for (const TransmitListRow& r : rows) {
        // Any channel other than 0 is written as CAN2.
        text += r.channel == 0 ? "CAN1;" : "CAN2;";
        text += clean(r.texts.id) + ";";
        text += r.texts.frameTypeIndex == 0 ? "standard;" : "extended;";
        static constexpr const char* kTypeFields[] = {"data;", "remote;", "fd;", "fdbrs;"};
        // Clamped so that an out-of-range index still picks one of the four words instead of
        // reading past the table.
        text += kTypeFields[std::clamp(r.texts.frameFormatIndex, 0, kFormatFdBrs)];
        text +=
            clean(r.texts.data) + ";" + clean(r.texts.period) + ";" + clean(r.texts.count) + ";";
        text += r.enabled ? "on;" : "off;";
        text += clean(r.key) + ";";
        // The comment is the last field and the parser keeps its ';', so only line breaks are
        // replaced.
        std::string comment = r.comment;
        for (char& c : comment) {
            if (c == '\r' || c == '\n') {
                c = ' ';
            }
        }
        text += comment + "\n";
    }
    return text;
}

}  // namespace tarvelo
