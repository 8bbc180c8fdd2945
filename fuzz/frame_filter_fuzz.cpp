// The filter and data-pattern parsers on any text: they never crash, and a parsed
// filter agrees with itself on a few frames whatever it is.
#include <cstdint>
#include <string_view>
#include <variant>

#include "trace/frame_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvelo::trace;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto filter = FrameFilter::parse(text);
    if (const auto* f = std::get_if<FrameFilter>(&filter)) {
        for (std::uint32_t id : {0u, 0x7FFu, 0x800u, 0x1FFFFFFFu}) {
            for (std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{0x7F}}) {
                const bool once = f->matches(id, static_cast<std::uint8_t>(size), flags);
                if (once != f->matches(id, static_cast<std::uint8_t>(size), flags) ||
                    (f->passesAll() && !once)) {
                    __builtin_trap();
                }
            }
        }
    } else if (std::get<std::string>(filter).empty()) {
        __builtin_trap();
    }
    const auto pattern = DataPattern::parse(text);
    if (const auto* p = std::get_if<DataPattern>(&pattern)) {
        p->matches(data, size);
    }
    return 0;
}
