// The capture reader on any bytes (behind a valid file header, so that the fuzzer
// reaches the records): it never crashes or allocates without bound, every frame it
// yields is within CAN's limits, and a frame written again reads back the same.
#include <cstdint>
#include <string>

#include "trace/capture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvelo::trace;
    std::string bytes("TVCAP\r\n\x1a\x01\x00\x10\x00\x00\x00\x00\x00", 16);
    bytes.append(reinterpret_cast<const char*>(data), size);
    SkipReport skipped;
    const std::vector<TraceFrame> frames = readCapture(bytes, skipped);
    std::string again = bytes.substr(0, 16);
    for (const TraceFrame& f : frames) {
        if (f.length > (f.has(kFd) ? 64 : 8) || f.id > 0x1FFFFFFF || f.dlc > 15) {
            __builtin_trap();
        }
        appendCaptureRecord(f, again);
    }
    SkipReport ignored;
    if (readCapture(again, ignored) != frames) {
        __builtin_trap();
    }
    return 0;
}
