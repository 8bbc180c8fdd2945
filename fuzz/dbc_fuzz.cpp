// The DBC reader on any bytes: it never crashes or hangs, every error has a line
// (but the file-level ones) inside the text, and every signal it yields decodes from
// and encodes into frames of any length without reading or writing past them, with
// an integer's raw bits coming back as written.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "dbc/dbc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvelo::dbc;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const LoadResult r = parse(text);
    const std::size_t lines =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const Error& e : r.errors) {
        if (e.line > lines || e.message.empty()) {
            __builtin_trap();
        }
    }
    std::vector<Decoded> values;
    for (const Message& m : r.database.messages) {
        for (std::size_t length :
             {std::size_t{0}, std::size_t{3}, std::size_t{8}, std::size_t{64}}) {
            std::vector<std::uint8_t> frame(length, 0xA5);
            decodeAll(m, frame, values);
            for (const Signal& s : m.signalList) {
                const bool fits = s.bytesNeeded() <= length;
                if (decode(m, s, frame) && !fits) {
                    __builtin_trap();
                }
                if (s.type != ValueType::Integer) {
                    continue;
                }
                const std::uint64_t raw = 0x5A5A5A5A5A5A5A5Aull;
                if (encodeRaw(s, raw, frame) != fits) {
                    __builtin_trap();
                }
                if (fits) {
                    const std::uint64_t mask = s.length >= 64 ? ~0ull : (1ull << s.length) - 1;
                    const auto back = rawBits(s, frame);
                    if (!back || (*back & mask) != (raw & mask)) {
                        __builtin_trap();
                    }
                }
            }
        }
    }
    return 0;
}
