// Which frames to show: a filter expression, parsed once and then matched against each
// frame's identifier, channel and flags (all of which a trace index keeps per frame, so
// a filter runs over an index without touching the file); and a data pattern for search.
//
// Filter grammar (terms separated by spaces or commas, case ignored):
//   term     = id / range / masked / inverted / channel / direction / format / type / fd
//   id       = 1*8HEXDIG                 that identifier           "123"
//   range    = id "-" id                 from one to the other     "100-1FF"
//   masked   = id ":" id                 (frame id & mask) == (id & mask), as candump's
//                                         filters                  "7E0:7F0"
//   inverted = id "~" id                 the frames that do not match id:mask  "123~7FF"
//   channel  = "can" 1*3DIGIT            "can1" is the first channel
//   direction= "rx" / "tx"
//   format   = "std" / "ext"
//   type     = "data" / "remote" / "error"
//   fd       = "fd" / "classic"
//   name     = a message name of a loaded database (given by the caller; it is looked
//              up before the term is read as an identifier, so "EEC1" is the message
//              when a database has one of that name): the identifiers of that name,
//              each on the channels whose databases give it that name
//
// A frame passes when, in every kind of term the expression has, it matches one of that
// kind's terms: identifiers (id, range, masked) are one kind, channels, directions,
// formats, types and fd/classic the others. An inverted term excludes what it matches
// from every frame, whatever the other terms say. An empty expression passes every frame.
//
// Worked examples:
//   ""                      every frame
//   "100-1FF 7E8"           identifiers 0x100 to 0x1FF, and 0x7E8
//   "7E0:7F0 can2 rx"       0x7E0-0x7EF received on the second channel
//   "123~7FF 456~7FF"       everything but 0x123 and 0x456
//   "std remote, ext data"  standard or extended frames that are data or remote
//   "1x3"                   an error: "bad identifier '1x3'"
//
// Data patterns: hexadecimal bytes with "??" for any byte, spaces optional between
// bytes ("12 ?? 34", "12??34"); a frame matches when the pattern occurs anywhere in its
// data bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "trace/trace_frame.h"

namespace tarvelo::trace {

class FrameFilter {
  public:
    // An identifier a message name stands for, and the channels on which it does (bit
    // n: channel n; 0: every channel).
    struct NamedId {
        std::uint32_t id = 0;
        std::uint64_t channels = 0;
    };
    // The identifiers a message name stands for (none: not a name).
    using NameLookup = std::function<std::vector<NamedId>(std::string_view name)>;

    // The filter, or a one-line reason why the expression is not one.
    static std::variant<FrameFilter, std::string> parse(std::string_view text,
                                                        const NameLookup& names = {});

    // Whether it passes every frame (no term at all).
    bool passesAll() const { return m_passesAll; }

    bool matches(std::uint32_t id, std::uint8_t channel, std::uint8_t flags) const {
        if (m_passesAll) {
            return true;
        }
        for (const IdTerm& t : m_excluded) {
            if (t.matches(id, channel)) {
                return false;
            }
        }
        if (!m_ids.empty()) {
            bool any = false;
            for (const IdTerm& t : m_ids) {
                any = any || t.matches(id, channel);
            }
            if (!any) {
                return false;
            }
        }
        if (m_channels != 0 && (channel >= 64 || ((m_channels >> channel) & 1) == 0)) {
            return false;
        }
        const std::uint16_t kinds = kindsOf(flags);
        for (std::uint16_t group : kGroups) {
            const std::uint16_t allowed = m_choices & group;
            if (allowed != 0 && (kinds & allowed) == 0) {
                return false;
            }
        }
        return true;
    }
    bool matches(const TraceFrame& f) const { return matches(f.id, f.channel, f.flags); }

  private:
    struct IdTerm {
        std::uint32_t low = 0;
        std::uint32_t high = 0;  // a range when mask is 0
        std::uint32_t mask = 0;
        std::uint64_t channels = 0;  // a message name's: where it has that name; 0 any
        bool matches(std::uint32_t id, std::uint8_t channel) const {
            if (channels != 0 && (channel >= 64 || ((channels >> channel) & 1) == 0)) {
                return false;
            }
            return mask != 0 ? (id & mask) == (low & mask) : (id >= low && id <= high);
        }
    };
    // The words of the flag terms as bits, in groups of which a frame is one of each.
    enum Choice : std::uint16_t {
        kRx = 1 << 0,
        kTxChoice = 1 << 1,
        kStd = 1 << 2,
        kExt = 1 << 3,
        kData = 1 << 4,
        kRemoteChoice = 1 << 5,
        kErrorChoice = 1 << 6,
        kFdChoice = 1 << 7,
        kClassic = 1 << 8,
    };
    static constexpr std::uint16_t kGroups[] = {
        kRx | kTxChoice, kStd | kExt, kData | kRemoteChoice | kErrorChoice, kFdChoice | kClassic};
    // The one word of each group that describes a frame with `flags`.
    static std::uint16_t kindsOf(std::uint8_t flags) {
        return static_cast<std::uint16_t>(((flags & kTx) ? kTxChoice : kRx) |
                                          ((flags & kExtended) ? kExt : kStd) |
                                          ((flags & kError)    ? kErrorChoice
                                           : (flags & kRemote) ? kRemoteChoice
                                                               : kData) |
                                          ((flags & kFd) ? kFdChoice : kClassic));
    }

    bool m_passesAll = true;
    std::vector<IdTerm> m_ids;
    std::vector<IdTerm> m_excluded;
    std::uint64_t m_channels = 0;  // bit n: channel n; 0: any
    std::uint16_t m_choices = 0;   // the flag words the expression has
};

class DataPattern {
  public:
    static std::variant<DataPattern, std::string> parse(std::string_view text);
    bool empty() const { return m_bytes.empty(); }
    bool matches(const std::uint8_t* data, std::size_t length) const;
    bool matches(const TraceFrame& f) const { return matches(f.data.data(), f.length); }

  private:
    std::vector<std::int16_t> m_bytes;  // -1: any byte
};

}  // namespace tarvelo::trace
