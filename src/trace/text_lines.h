// What the text trace readers share: a text taken line by line, and a line taken field
// by field.
#pragma once

#include <algorithm>
#include <cstdint>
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

// The digits of `s` in `base` (10 or 16, either case) as a number no larger than `max`;
// false for an empty text, any other character or a larger number (however many digits).
inline bool parseUnsignedText(std::string_view s, int base, std::uint64_t max,
                              std::uint64_t& value) {
    if (s.empty()) {
        return false;
    }
    std::uint64_t v = 0;
    for (char c : s) {
        int d = -1;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        }
        const auto digit = static_cast<std::uint64_t>(d);
        if (d < 0 || digit > max || v > (max - digit) / static_cast<std::uint64_t>(base)) {
            return false;
        }
        v = v * static_cast<std::uint64_t>(base) + digit;
    }
    value = v;
    return true;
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
    std::size_t n = 0;
    std::size_t i = line.find_first_not_of(" \t");
    while (i != std::string_view::npos && n < max) {
        const std::size_t end = std::min(line.find_first_of(" \t", i), line.size());
        fields[n++] = line.substr(i, end - i);
        i = line.find_first_not_of(" \t", end);
    }
    return n;
}

}  // namespace tarvelo::trace
