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
