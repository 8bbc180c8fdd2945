// The TRC reader on any bytes: it never crashes, and every frame it yields is within
// CAN's limits.
#include <cstdint>
#include <string_view>

#include "trace/trc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvelo::trace;
    SkipReport skipped;
    readTrc(
        std::string_view(reinterpret_cast<const char*>(data), size),
        [](const TraceFrame& f) {
            if (f.length > (f.has(kFd) ? 64 : 8) || f.id > 0x1FFFFFFF) {
                __builtin_trap();
            }
        },
        skipped);
    return 0;
}
