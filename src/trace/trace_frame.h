// One frame of a trace: everything any of the trace formats carries, so that a frame
// read from one format and written to another loses nothing either can hold.
//
// Plain C++ with no dependency on the rest of the program; the bus worker's fan-out,
// the recorder, the readers and the writers all speak it. Trivially copyable and of
// fixed size, so that rings of them never allocate.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo::trace {

enum FrameFlag : std::uint8_t {
    kExtended = 0x01,  // 29-bit identifier
    kRemote = 0x02,    // remote (RTR) frame: no data bytes, `length` is what it asks for
    kError = 0x04,     // error frame: `id` holds the error class, `data` the details
    kFd = 0x08,        // CAN FD frame
    kBrs = 0x10,       // CAN FD: bit-rate switch
    kEsi = 0x20,       // CAN FD: error state indicator
    kTx = 0x40,        // sent by us (else received)
    // With kTx: a send the adapter refused, which never reached the bus. Only the live
    // capture keeps these; the other formats leave them out and say so.
    kSendFailed = 0x80,
};

struct TraceFrame {
    std::int64_t timeNs = 0;   // nanoseconds since 1970-01-01 00:00 UTC
    std::uint32_t id = 0;      // 11 or 29 bits, no flag bits
    std::uint8_t channel = 0;  // 0 = CAN1
    std::uint8_t flags = 0;    // FrameFlag bits
    std::uint8_t length = 0;   // data bytes, 0..8 classic, 0..64 FD
    std::uint8_t dlc = 0;      // the DLC code on the wire; a classic DLC may be 9..15
    std::array<std::uint8_t, 64> data{};

    bool has(FrameFlag f) const { return (flags & f) != 0; }
    bool operator==(const TraceFrame& other) const;
};

// CAN FD's lengths by DLC code, and the smallest code whose length holds `length`.
std::uint8_t fdLengthOfDlc(std::uint8_t dlc);
std::uint8_t dlcOfLength(std::uint8_t length);
// True when `length` is a length an FD frame can have (0-8, 12, 16, 20, 24, 32, 48, 64).
bool isFdLength(std::uint8_t length);

// A CAN FD frame's bits in its two phases, the dynamic stuff bits left out (as in
// classic counts) but the fixed stuff bits of the CRC field counted (always there):
//   arbitration, at the nominal rate: SOF 1, identifier 11, RRS 1, IDE 1, FDF 1, res 1,
//     BRS 1 (extended: SOF 1, base identifier 11, SRR 1, IDE 1, extension 18, RRS 1,
//     FDF 1, res 1, BRS 1) = 17 or 36; then ACK slot 1, ACK delimiter 1, EOF 7 and
//     intermission 3 = 12;
//   data, at the data rate when BRS is set: ESI 1, DLC 4, data 8n, stuff count 4,
//     CRC 17 (up to 16 bytes) or 21, its fixed stuff bits 6 or 7, CRC delimiter 1.
// Worked example: standard, 64 bytes, BRS, 500 kbit/s and 2 Mbit/s: 29 nominal bits
// (58 us) and 550 data bits (275 us), 333 us in all.
struct FdFrameBits {
    unsigned nominal = 0;
    unsigned data = 0;
};
inline FdFrameBits fdFrameBits(bool extended, unsigned length) {
    const unsigned bytes = length > 64u ? 64u : length;
    const bool longCrc = bytes > 16u;
    return {(extended ? 36u : 17u) + 12u, 1u + 4u + 8u * bytes + 4u + (longCrc ? 28u : 23u) + 1u};
}

// a + b, false when the sum leaves 64 bits (a malformed file's times).
inline bool addTimes(std::int64_t a, std::int64_t b, std::int64_t& sum) {
    return !__builtin_add_overflow(a, b, &sum);
}

// What a reader could not read: how many lines (or objects) it skipped, and the first
// few of their line numbers (or byte offsets), for a one-line summary.
struct SkipReport {
    static constexpr std::size_t kListed = 10;
    std::uint64_t skipped = 0;
    std::vector<std::uint64_t> where;  // at most kListed
    // What happened to the file as a whole, in words, where a count would not say it:
    // "empty file", "file ends inside a container at byte 51200: frames up to there
    // were read", "not a trace file this program reads (first line: ...)".
    std::string note;
    bool noteSaysAll = false;  // the note covers every skip (a file that is no trace)
    std::string firstSkipped;  // a text reader's first skipped line, shortened
    // Objects read with a field mended (a length past the object's end: the bytes that
    // are there, zeros after them), and the first few of their places.
    std::uint64_t repaired = 0;
    std::vector<std::uint64_t> repairedWhere;  // at most kListed

    void add(std::uint64_t position);
    // Adds a sentence to the note.
    void addNote(const std::string& text);
    void addRepaired(std::uint64_t position);
    // Keeps `text` (shortened) as the first skipped line, if none is kept yet.
    void keepFirstSkipped(std::string_view text);
    // At the end of a text file: what to say when nothing was read from it.
    void finishText(std::uint64_t framesRead, std::uint64_t fileSize);
    // "17, 18, 902" or "17, 18, ..." when `count` is more than the places listed.
    static std::string places(const std::vector<std::uint64_t>& listed, std::uint64_t count);
    // "3 lines skipped: 17, 18, 902"; empty when nothing was skipped.
    std::string counts(const char* unit = "lines") const;
    // The note, then the counts ("...; 2 lines skipped: 4, 9"); empty when there is
    // neither. A file that is not a trace at all gets its note alone.
    std::string summary(const char* unit = "lines") const;
};

}  // namespace tarvelo::trace
