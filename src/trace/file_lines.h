// A text file taken line by line from any offset, in blocks, knowing where each line
// starts and where the next begins: the whole-file readers and the trace index walk
// lines with this one function, so that both see exactly the same lines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelo::trace {

// Moves `file` to byte `offset` (files beyond 2 GiB too).
bool seekFile(std::FILE* file, std::uint64_t offset);

// What a line longer than the reader takes is handed over as: no reader takes it, so
// it is skipped without being held in memory.
inline constexpr std::string_view kOverlongLine = "\x01overlong";

struct LineWalk {
    std::uint64_t offset = 0;        // where to start (a line's start)
    std::uint64_t end = UINT64_MAX;  // where to stop (at the latest)
    std::uint64_t lineNumber = 0;    // the number of the line before `offset`
    std::size_t maxLine = 1024;
    std::size_t block = 1 << 20;
};

// Calls line(text, number, nextOffset) for every line from `walk.offset` (without its
// line end; numbered on from `walk.lineNumber`; nextOffset: where the following line
// starts) until `line` returns false, the bytes end or `walk.end` is reached. A last
// line without its LF counts too. The bytes come from read(buffer, size), which
// returns how many it gave (0 at their end) and starts at `walk.offset`.
template <class Read, class Line>
void walkLines(Read&& read, const LineWalk& walk, Line&& line) {
    std::vector<char> buffer(walk.block);
    std::string carry;
    bool overlong = false;
    std::uint64_t number = walk.lineNumber;
    std::uint64_t at = walk.offset;  // file offset of buffer[0] on each pass
    while (at < walk.end) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), walk.end - at));
        const std::size_t n = read(buffer.data(), want);
        if (n == 0) {
            break;
        }
        std::string_view rest(buffer.data(), n);
        std::uint64_t restAt = at;
        for (std::size_t eol; (eol = rest.find('\n')) != std::string_view::npos;) {
            const std::uint64_t next = restAt + eol + 1;
            bool more;
            if (carry.empty() && !overlong) {
                // The same limit as for a line that crosses a block's end.
                more =
                    line(eol <= walk.maxLine ? rest.substr(0, eol) : kOverlongLine, ++number, next);
            } else {
                if (!overlong && carry.size() + eol <= walk.maxLine) {
                    carry.append(rest.substr(0, eol));
                } else {
                    overlong = true;
                }
                more = line(overlong ? kOverlongLine : std::string_view(carry), ++number, next);
                carry.clear();
            }
            overlong = false;
            rest.remove_prefix(eol + 1);
            restAt = next;
            if (!more) {
                return;
            }
        }
        if (overlong || carry.size() + rest.size() > walk.maxLine) {
            overlong = true;
            carry.clear();
        } else {
            carry.append(rest);
        }
        at += n;
    }
    if (overlong || !carry.empty()) {
        line(overlong ? kOverlongLine : std::string_view(carry), ++number, at);
    }
}

// The lines of a file from `walk.offset` on, its bytes read by `read` (which reads
// `file`); false when it could not be read.
template <class Read, class Line>
bool walkFileLines(std::FILE* file, const LineWalk& walk, Read&& read, Line&& line) {
    if (!seekFile(file, walk.offset)) {
        return false;
    }
    walkLines(std::forward<Read>(read), walk, std::forward<Line>(line));
    return !std::ferror(file);
}

// The lines of a file from `walk.offset` on; false when it could not be read.
template <class Line>
bool walkFileLines(std::FILE* file, const LineWalk& walk, Line&& line) {
    return walkFileLines(
        file, walk, [file](char* out, std::size_t size) { return std::fread(out, 1, size, file); },
        std::forward<Line>(line));
}

}  // namespace tarvelo::trace
