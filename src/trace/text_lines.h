// What the text trace readers share: a text taken line by line, and a line taken field
// by field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarvelo::trace {

// Calls line(text, number) for every line of `text` (ending at LF, numbered from 1);
// a last line without its LF counts too.
template <class Line>
void forEachTextLine(std::string_view text, Line&& line) {
    std::uint64_t number = 0;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        line(text.substr(begin, end - begin), ++number);
        begin = end + 1;
    }
}

// A hexadecimal digit's value (either case), -1 for any other character.
inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// ASCII letters compared without their case (whatever the C library's locale).
inline char foldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return foldCase(x) == foldCase(y);
           });
}
inline bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

// A whole text through a line reader (one of the formats' readers: `line(text, number,
// sink, skipped)`), as the formats' readText functions do.
template <class Reader, class Sink, class Skips>
void readTextWith(std::string_view text, const Sink& sink, Skips& skipped) {
    Reader reader;
    forEachTextLine(text, [&](std::string_view line, std::uint64_t number) {
        reader.line(line, number, sink, skipped);
    });
}

// The digits of `s` in `base` (10 or 16, either case) as a number no larger than `max`;
// false for an empty text, any other character or a larger number (however many digits).
template <unsigned Base>
bool parseUnsignedTextIn(std::string_view s, std::uint64_t max, std::uint64_t& value) {
    if (s.empty()) {
        return false;
    }
    // v * Base + digit <= max, without dividing per digit.
    const std::uint64_t most = max / Base;
    const std::uint64_t lastDigit = max % Base;
    std::uint64_t v = 0;
    for (char c : s) {
        int d = -1;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (Base == 16 && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (Base == 16 && c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        }
        const auto digit = static_cast<std::uint64_t>(d);
        if (d < 0 || v > most || (v == most && digit > lastDigit)) {
            return false;
        }
        v = v * Base + digit;
    }
    value = v;
    return true;
}

inline bool parseUnsignedText(std::string_view s, int base, std::uint64_t max,
                              std::uint64_t& value) {
    return base == 16 ? parseUnsignedTextIn<16>(s, max, value)
                      : parseUnsignedTextIn<10>(s, max, value);
}

// The same into a narrower unsigned type (`max` fits it).
template <class T>
bool parseUnsignedText(std::string_view s, int base, std::uint64_t max, T& value) {
    std::uint64_t v = 0;
    if (!parseUnsignedText(s, base, max, v)) {
        return false;
    }
    value = static_cast<T>(v);
    return true;
}

// The fields of `line` separated by spaces and tabs, at most `max`; returns how many.
inline std::size_t splitFields(std::string_view line, std::string_view* fields, std::size_t max) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t n = 0;
    std::size_t i = 0;
    while (n < max) {
        // Column-aligned formats pad with long runs of spaces: eight at a time first.
        constexpr std::uint64_t kEightSpaces = 0x2020202020202020ULL;
        std::uint64_t word = 0;
        while (i + 8 <= line.size() &&
               (std::memcpy(&word, line.data() + i, 8), word == kEightSpaces)) {
            i += 8;
        }
        while (i < line.size() && blank(line[i])) {
            ++i;
        }
        if (i == line.size()) {
            break;
        }
        std::size_t end = i;
        while (end < line.size() && !blank(line[end])) {
            ++end;
        }
        fields[n++] = line.substr(i, end - i);
        i = end;
    }
    return n;
}

}  // namespace tarvelo::trace
