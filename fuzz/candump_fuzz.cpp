// The candump reader on any bytes: it never crashes, every frame it yields is within
// CAN's limits, and writing a frame and reading it back gives the same frame.
#include <cstdint>
#include <string_view>

#include "trace/candump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvelo::trace;
    SkipReport skipped;
    readCandump(
        std::string_view(reinterpret_cast<const char*>(data), size),
        [](const TraceFrame& f) {
            const bool fd = f.has(kFd);
            if (f.length > (fd ? 64 : 8) || f.id > 0x1FFFFFFF ||
                (!f.has(kExtended) && !f.has(kError) && f.id > 0x7FF)) {
                __builtin_trap();
            }
            // Written with microseconds: compare what the format keeps.
            TraceFrame kept = f;
            kept.timeNs -= kept.timeNs % 1000;
            SkipReport again;
            const auto back = readCandump(candumpLine(kept), again);
            if (back.size() != 1 || !(back[0] == kept)) {
                __builtin_trap();
            }
        },
        skipped);
    if (skipped.where.size() > SkipReport::kListed) {
        __builtin_trap();
    }
    return 0;
}
