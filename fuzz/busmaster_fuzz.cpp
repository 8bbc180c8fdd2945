// The BUSMASTER log reader on any bytes: it never crashes, every frame it yields is
// within CAN's limits, and a standard frame's id has 11 bits.
#include <cstdint>
#include <string_view>

#include "trace/busmaster.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvelo::trace;
    SkipReport skipped;
    readBusmaster(
        std::string_view(reinterpret_cast<const char*>(data), size),
        [](const TraceFrame& f) {
            if (f.length > (f.has(kFd) ? 64 : 8) || f.id > 0x1FFFFFFF ||
                (!f.has(kExtended) && f.id > 0x7FF) || (f.has(kFd) && !isFdLength(f.length))) {
                __builtin_trap();
            }
        },
        skipped);
    return 0;
}
