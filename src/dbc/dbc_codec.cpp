// Signal values in and out of frame bytes.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "dbc/dbc.h"

namespace tarvelo::dbc {

namespace {

#if defined(__SIZEOF_INT128__)
// A signal of up to 64 bits that starts mid-byte spans up to 9 bytes (71 bits), so the byte window
// needs more than 64 bits.
__extension__ typedef unsigned __int128 Wide;
#else
// Where the compiler has no 128-bit integer (32-bit targets): the window as two words.
// It never holds more than 9 bytes, and it is shifted by at most 8 bits at a time.
struct Wide {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;

    constexpr Wide() = default;
    constexpr Wide(std::uint64_t v) : lo(v) {}  // NOLINT: converts as an integer would
    constexpr Wide(std::uint64_t low, std::uint64_t high) : lo(low), hi(high) {}

    friend constexpr Wide operator<<(Wide a, unsigned n) {
        // Shifting a 64-bit word by 64 is undefined, so a shift of 0 must not reach the a.lo >>
        // (64 - n) term.
        return n == 0 ? a : Wide(a.lo << n, (a.hi << n) | (a.lo >> (64 - n)));
    }
    friend constexpr Wide operator>>(Wide a, unsigned n) {
        return n == 0 ? a : Wide((a.lo >> n) | (a.hi << (64 - n)), a.hi >> n);
    }
    constexpr Wide& operator>>=(unsigned n) { return *this = *this >> n; }
    friend constexpr Wide operator|(Wide a, Wide b) { return {a.lo | b.lo, a.hi | b.hi}; }
    friend constexpr Wide operator&(Wide a, Wide b) { return {a.lo & b.lo, a.hi & b.hi}; }
    friend constexpr Wide operator~(Wide a) { return {~a.lo, ~a.hi}; }
    explicit constexpr operator std::uint64_t() const { return lo; }
    explicit constexpr operator std::uint8_t() const { return static_cast<std::uint8_t>(lo); }
};
#endif

// Where a signal's bits lie: bytes first..last, and how far its least significant bit
// sits from the low end of the accumulated window (see window()).
struct Placement {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t shift = 0;
};

// Little-endian, start bit 12, length 8: bytes 1..2, shift 4. Big-endian, start bit 7, length 4:
// msb 0, lsb 3, byte 0, shift 4, which is bits 7..4.
Placement placementOf(const Signal& s) {
    Placement p;
    if (s.order == ByteOrder::LittleEndian) {
        p.first = s.startBit / 8;
        p.last = (s.startBit + s.length - 1) / 8;
        p.shift = s.startBit % 8;
    } else {
        // Counting bits from the most significant bit of byte 0 onwards.
        const std::uint32_t msb = s.startBit / 8 * 8 + (7 - s.startBit % 8);
        const std::uint32_t lsb = msb + s.length - 1;
        p.first = msb / 8;
        p.last = lsb / 8;
        p.shift = p.last * 8 + 7 - lsb;
    }
    return p;
}

// The bytes first..last as one number: byte `first` lowest for little-endian
// signals, highest for big-endian ones.
Wide window(const Signal& s, const Placement& p, std::span<const std::uint8_t> data) {
    Wide w = 0;
    if (s.order == ByteOrder::LittleEndian) {
        // Counts down from last to first so that byte `first` ends up lowest. The test `b-- >
        // p.first` stops without wrapping when first is 0.
        for (std::uint32_t b = p.last + 1; b-- > p.first;) {
            w = (w << 8) | data[b];
        }
    } else {
        for (std::uint32_t b = p.first; b <= p.last; ++b) {
            w = (w << 8) | data[b];
        }
    }
    return w;
}

void putWindow(const Signal& s, const Placement& p, Wide w, std::span<std::uint8_t> data) {
    if (s.order == ByteOrder::LittleEndian) {
        for (std::uint32_t b = p.first; b <= p.last; ++b) {
            data[b] = static_cast<std::uint8_t>(w);
            w >>= 8;
        }
    } else {
        // Mirrors window(): the low byte of w goes back to the byte that window() put lowest.
        for (std::uint32_t b = p.last + 1; b-- > p.first;) {
            data[b] = static_cast<std::uint8_t>(w);
            w >>= 8;
        }
    }
}

std::uint64_t maskOf(std::uint32_t length) {
    // A length of 64 gets all ones directly, because 1 << 64 is undefined.
    return length >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
}

bool fits(const Signal& s, std::size_t bytes) {
    // Besides frame size, this rejects lengths 0 and above 64 before any placement is worked out.
    return s.length >= 1 && s.length <= 64 && s.bytesNeeded() <= bytes;
}

}  // namespace

std::uint32_t Signal::bytesNeeded() const {
    if (length == 0 || length > 64) {
        // An invalid length needs the largest count, so it exceeds any frame length and never
        // decodes or encodes.
        return std::numeric_limits<std::uint32_t>::max();
    }
    return placementOf(*this).last + 1;
}

namespace {

// A frame's bytes, with its first eight also as one little-endian and one big-endian
// word (zero beyond the frame), so that a signal within them is a shift and a mask.
struct FrameView {
    // Copies up to 8 bytes into a zeroed buffer. le is swapped on big-endian hosts so that byte 0
    // is always its lowest byte; be is its byte reverse, with byte 0 highest.
    explicit FrameView(std::span<const std::uint8_t> bytes) : data(bytes) {
        std::uint8_t head[8] = {};
        if (!bytes.empty()) {
            std::memcpy(head, bytes.data(), std::min<std::size_t>(bytes.size(), 8));
        }
        std::memcpy(&le, head, 8);
        if constexpr (std::endian::native == std::endian::big) {
            le = __builtin_bswap64(le);
        }
        be = __builtin_bswap64(le);
    }
    std::span<const std::uint8_t> data;
    std::uint64_t le = 0;
    std::uint64_t be = 0;
};

[[gnu::always_inline]] inline std::optional<std::uint64_t> bitsOf(const Signal& s,
                                                                  const FrameView& f) {
    if (s.length == 0 || s.length > 64) {
        return std::nullopt;
    }
    std::uint64_t v = 0;
    if (s.order == ByteOrder::LittleEndian) {
        const std::uint32_t end = s.startBit + s.length;  // one past the top bit
        // The frame must hold every byte the signal touches. For example, start 60 and length 8
        // give end 68, so 9 bytes are needed.
        if ((end + 7) / 8 > f.data.size()) {
            return std::nullopt;
        }
        // A signal within the first 64 bits is a shift of le. Otherwise the wide window starts at
        // byte `first`, so the shift is only startBit % 8.
        v = end <= 64 ? (f.le >> s.startBit) & maskOf(s.length)
                      : static_cast<std::uint64_t>(window(s, placementOf(s), f.data) >>
                                                   (s.startBit % 8)) &
                            maskOf(s.length);
    } else {
        // The same lsb as placementOf(). For example, start 7 and length 16 give lsb 15, so be >>
        // 48 yields byte 0 high and byte 1 low.
        const std::uint32_t lsb = (s.startBit & ~7u) + (7 - (s.startBit & 7u)) + s.length - 1;
        if (lsb / 8 + 1 > f.data.size()) {
            return std::nullopt;
        }
        if (lsb < 64) {
            v = (f.be >> (63 - lsb)) & maskOf(s.length);
        } else {
            const Placement p = placementOf(s);
            v = static_cast<std::uint64_t>(window(s, p, f.data) >> p.shift) & maskOf(s.length);
        }
    }
    // Sign extension. For example, 4 bits 1010 become -6. A 64-bit value already fills the word.
    if (s.isSigned && s.length < 64 && (v >> (s.length - 1)) & 1u) {
        v |= ~maskOf(s.length);
    }
    return v;
}

// The signal's value, multiplexing aside.
[[gnu::always_inline]] inline bool valueOf(const Signal& s, const FrameView& f, Value& v) {
    const std::optional<std::uint64_t> bits = bitsOf(s, f);
    if (!bits) {
        return false;
    }
    // raw keeps the bit pattern, so an unsigned 64-bit value above INT64_MAX shows as negative
    // here. Its physical value is therefore computed from *bits.
    v.raw = static_cast<std::int64_t>(*bits);
    if (s.type == ValueType::Integer) {
        v.physical =
            (s.isSigned ? static_cast<double>(v.raw) : static_cast<double>(*bits)) * s.factor +
            s.offset;
    } else if (s.type == ValueType::Float32 && s.length == 32) {
        v.physical = std::bit_cast<float>(static_cast<std::uint32_t>(*bits)) * s.factor + s.offset;
    } else if (s.type == ValueType::Float64 && s.length == 64) {
        v.physical = std::bit_cast<double>(*bits) * s.factor + s.offset;
    } else {
        v.physical = static_cast<double>(*bits) * s.factor + s.offset;
    }
    v.text = nullptr;
    if (!s.values.empty()) {
        // The value table is keyed by the sign-extended raw value.
        const auto it = s.values.find(v.raw);
        if (it != s.values.end()) {
            v.text = &it->second;
        }
    }
    return true;
}

bool multiplexed(const Signal& s) {
    // A resolved index or a name: either one marks a signal that depends on a multiplexor.
    return s.multiplexorIndex >= 0 || !s.multiplexor.empty();
}

// Whether a multiplexed signal's multiplexor (itself present, and selected in turn
// when it is multiplexed too) selects it.
bool selected(const Message& message, const Signal& s, const FrameView& f, int depth = 0) {
    // Uses the index set by the reader when it is in range, and otherwise looks the multiplexor up
    // by name.
    const Signal* mux = s.multiplexorIndex >= 0 && static_cast<std::size_t>(s.multiplexorIndex) <
                                                       message.signalList.size()
                            ? &message.signalList[static_cast<std::size_t>(s.multiplexorIndex)]
                            : message.signal(s.multiplexor);
    Value switchValue;
    // Absent when there is no multiplexor, when the signal names itself, when a chain runs deeper
    // than 8, when the multiplexor cannot be read, or when a multiplexed multiplexor is not itself
    // selected.
    if (!mux || mux == &s || depth > 8 || !valueOf(*mux, f, switchValue) ||
        (multiplexed(*mux) && !selected(message, *mux, f, depth + 1))) {
        return false;
    }
    const auto selector = static_cast<std::uint64_t>(switchValue.raw);
    // Ranges are inclusive: {3,5} selects on 3, 4 and 5.
    for (const auto& [lo, hi] : s.multiplexValues) {
        if (selector >= lo && selector <= hi) {
            return true;
        }
    }
    return false;
}

std::optional<Value> decodeIn(const Message& message, const Signal& s, const FrameView& f) {
    Value v;
    if ((multiplexed(s) && !selected(message, s, f)) || !valueOf(s, f, v)) {
        return std::nullopt;
    }
    return v;
}

}  // namespace

std::optional<std::uint64_t> rawBits(const Signal& s, std::span<const std::uint8_t> data) {
    return bitsOf(s, FrameView(data));
}

std::optional<Value> decode(const Message& message, const Signal& s,
                            std::span<const std::uint8_t> data) {
    return decodeIn(message, s, FrameView(data));
}

void decodeAll(const Message& message, std::span<const std::uint8_t> data,
               std::vector<Decoded>& out) {
    // The caller's vector is cleared but keeps its storage. The FrameView is built once for every
    // signal of the message.
    out.clear();
    const FrameView frame(data);
    Value v;
    for (const Signal& s : message.signalList) {
        if ((!multiplexed(s) || selected(message, s, frame)) && valueOf(s, frame, v)) {
            out.push_back({&s, v});
        }
    }
}

// Reads the bytes back, clears only the signal's bits and ORs in the new ones, so bits of other
// signals sharing those bytes are kept.
bool encodeRaw(const Signal& s, std::uint64_t raw, std::span<std::uint8_t> data) {
    if (!fits(s, data.size())) {
        return false;
    }
    const Placement p = placementOf(s);
    const Wide mask = Wide{maskOf(s.length)} << p.shift;
    Wide w = window(s, p, data);
    w = (w & ~mask) | ((Wide{raw & maskOf(s.length)} << p.shift) & mask);
    putWindow(s, p, w, data);
    return true;
}

bool encode(const Signal& s, double physical, std::span<std::uint8_t> data) {
    if (s.type == ValueType::Float32 && s.length == 32) {
        // A float signal stores the unscaled value's bit pattern.
        const auto f = static_cast<float>((physical - s.offset) / s.factor);
        return encodeRaw(s, std::bit_cast<std::uint32_t>(f), data);
    }
    if (s.type == ValueType::Float64 && s.length == 64) {
        return encodeRaw(s, std::bit_cast<std::uint64_t>((physical - s.offset) / s.factor), data);
    }
    // A factor of 0 encodes raw 0. nearbyint rounds in the current rounding mode, which is to
    // nearest by default.
    const double steps = s.factor != 0 ? std::nearbyint((physical - s.offset) / s.factor) : 0;
    std::uint64_t raw = 0;
    if (s.isSigned) {
        // For example, 8 signed bits hold -128..127, so a value of 300 steps is written as 127.
        const double lo = s.length >= 64 ? -9223372036854775808.0 : -std::ldexp(1.0, s.length - 1);
        const double hi =
            s.length >= 64 ? 9223372036854775807.0 : std::ldexp(1.0, s.length - 1) - 1;
        const double clamped = std::isnan(steps) ? 0 : std::clamp(steps, lo, hi);
        // The double 9223372036854775807.0 is really 2^63, which would overflow the cast, so it
        // maps to INT64_MAX. A negative value becomes two's complement bits, and encodeRaw() keeps
        // only the low `length` bits.
        raw = static_cast<std::uint64_t>(clamped >= 9223372036854775807.0
                                             ? std::numeric_limits<std::int64_t>::max()
                                             : static_cast<std::int64_t>(clamped));
    } else {
        // 18446744073709551615.0 is 2^64 as a double, so it too is mapped to the largest value
        // rather than cast.
        const double hi = s.length >= 64 ? 18446744073709551615.0 : std::ldexp(1.0, s.length) - 1;
        const double clamped = std::isnan(steps) ? 0 : std::clamp(steps, 0.0, hi);
        raw = clamped >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                : static_cast<std::uint64_t>(clamped);
    }
    return encodeRaw(s, raw, data);
}

std::optional<std::int64_t> rawOfText(const Signal& s, std::string_view text) {
    // Searches in ascending raw order, so when a text appears twice the smallest raw value is
    // returned.
    for (const auto& [raw, name] : s.values) {
        if (name == text) {
            return raw;
        }
    }
    return std::nullopt;
}

}  // namespace tarvelo::dbc
