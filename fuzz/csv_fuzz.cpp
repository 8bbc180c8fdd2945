// The CSV reader (both kinds) on any bytes: it never crashes, and every frame it yields
// is within CAN's limits.
#include <cstdint>
#include <string>
#include <string_view>

#include "trace/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvelo::trace;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte picks the header, so that the fuzzer reaches the rows.
    const bool gvret = size > 0 && (data[0] & 1);
    const std::string text =
        (gvret ? std::string("Time Stamp,ID,Extended,Dir,Bus,LEN\n")
               : std::string("Time (UTC),Seconds,Channel,Direction,ID,Extended,Remote,Error,FD,"
                             "BRS,ESI,DLC,Length,Data\n")) +
        std::string(input.substr(size > 0 ? 1 : 0));
    SkipReport skipped;
    readCsv(
        text,
        [](const TraceFrame& f) {
            if (f.length > (f.has(kFd) ? 64 : 8) || f.id > 0x1FFFFFFF) {
                __builtin_trap();
            }
        },
        skipped);
    return 0;
}
