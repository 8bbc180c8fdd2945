/*
 * Supplies the frame comparison, the mapping between CAN FD DLC codes and data lengths, and the
 * counting and wording of SkipReport. A reader calls add and addRepaired as it finds bad lines or
 * objects, keepFirstSkipped and addNote for detail, and finishText at the end of a text file.
 * summary then combines the note, the counts and up to kListed places into one line.
 */
#include "trace/trace_frame.h"

#include <algorithm>
#include <cstring>

namespace tarvelo::trace {

namespace {
// Index is the DLC code, value the data length it stands for in CAN FD; codes 0 to 8 mean the
// length itself.
constexpr std::array<std::uint8_t, 16> kFdLengths{0, 1,  2,  3,  4,  5,  6,  7,
                                                  8, 12, 16, 20, 24, 32, 48, 64};
}  // namespace

// Only the first `length` data bytes are compared (at most 64), and a remote frame's bytes not at
// all, so stale bytes past the length do not make two frames differ.
bool TraceFrame::operator==(const TraceFrame& o) const {
    // Bytes beyond the length carry nothing.
    const std::size_t n = has(kRemote) ? 0 : std::min<std::size_t>(length, data.size());
    return timeNs == o.timeNs && id == o.id && channel == o.channel && flags == o.flags &&
           length == o.length && dlc == o.dlc && std::memcmp(data.data(), o.data.data(), n) == 0;
}

// Only the low four bits are used, so any byte maps into the table; for example, DLC 13 gives 32
// bytes.
std::uint8_t fdLengthOfDlc(std::uint8_t dlc) {
    return kFdLengths[dlc & 0x0F];
}

// Returns the first code whose length is at least `length`: 10 bytes gives code 9 (12 bytes), and
// anything above 64 gives 15.
std::uint8_t dlcOfLength(std::uint8_t length) {
    for (std::uint8_t dlc = 0; dlc < kFdLengths.size(); ++dlc) {
        if (kFdLengths[dlc] >= length) {
            return dlc;
        }
    }
    return 15;
}

bool isFdLength(std::uint8_t length) {
    return std::find(kFdLengths.begin(), kFdLengths.end(), length) != kFdLengths.end();
}

// Every skip is counted, but only the first kListed places are kept.
void SkipReport::add(std::uint64_t position) {
    ++skipped;
    if (where.size() < kListed) {
        where.push_back(position);
    }
}

void SkipReport::addRepaired(std::uint64_t position) {
    ++repaired;
    if (repairedWhere.size() < kListed) {
        repairedWhere.push_back(position);
    }
}

// Keeps at most 60 characters with trailing CR and LF removed, and adds "..." when the line was
// longer; later calls leave the first line in place.
void SkipReport::keepFirstSkipped(std::string_view text) {
    if (firstSkipped.empty()) {
        constexpr std::size_t kShown = 60;
        firstSkipped = std::string(text.substr(0, kShown));
        while (!firstSkipped.empty() &&
               (firstSkipped.back() == '\r' || firstSkipped.back() == '\n')) {
            firstSkipped.pop_back();
        }
        if (text.size() > kShown) {
            firstSkipped += "...";
        }
    }
}

void SkipReport::addNote(const std::string& text) {
    note += (note.empty() ? "" : "; ") + text;
}

// Speaks only when no frames were read and nothing is noted yet: "empty file" for zero bytes,
// otherwise a "not a trace file" note that covers every skip.
void SkipReport::finishText(std::uint64_t framesRead, std::uint64_t fileSize) {
    if (framesRead > 0 || !note.empty()) {
        return;
    }
    if (fileSize == 0) {
        note = "empty file";
    } else if (skipped > 0) {
        note = "not a trace file this program reads (first line: " + firstSkipped + ")";
        noteSaysAll = true;
    }
}

// A note marked noteSaysAll stands alone, without the counts; repaired objects are always added at
// the end.
std::string SkipReport::summary(const char* unit) const {
    std::string text = skipped == 0 || noteSaysAll ? note
                       : note.empty()              ? counts(unit)
                                                   : note + "; " + counts(unit);
    if (repaired > 0) {
        text += (text.empty() ? "" : "; ") + std::to_string(repaired) +
                (repaired == 1 ? " object" : " objects") +
                " repaired: " + places(repairedWhere, repaired);
    }
    return text;
}

std::string SkipReport::counts(const char* unit) const {
    if (skipped == 0) {
        return {};
    }
    std::string noun(unit);
    // Singular for a single skip: "1 line skipped: 17".
    if (skipped == 1 && !noun.empty() && noun.back() == 's') {
        noun.pop_back();
    }
    return std::to_string(skipped) + " " + noun + " skipped: " + places(where, skipped);
}

std::string SkipReport::places(const std::vector<std::uint64_t>& listed, std::uint64_t count) {
    std::string text;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        text += (i ? ", " : "") + std::to_string(listed[i]);
    }
    // "..." is added when more places were counted than listed, for example 12 skips with 10
    // places.
    return count > listed.size() ? text + ", ..." : text;
}

}  // namespace tarvelo::trace
