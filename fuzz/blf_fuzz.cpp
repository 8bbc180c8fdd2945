// The BLF reader on any bytes (behind a valid file header, so that the fuzzer reaches
// the objects and containers): it never crashes or allocates without bound, and every
// frame it yields is within CAN's limits.
#include <cstdint>
#include <string>

#include "trace/blf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvelo::trace;
    std::string bytes(144, '\0');
    bytes.replace(0, 4, "LOGG");
    bytes[4] = static_cast<char>(144);
    bytes.append(reinterpret_cast<const char*>(data), size);
    SkipReport skipped;
    for (const TraceFrame& f : readBlf(bytes, skipped)) {
        if (f.length > (f.has(kFd) ? 64 : 8) || f.id > 0x1FFFFFFF) {
            __builtin_trap();
        }
    }
    return 0;
}
