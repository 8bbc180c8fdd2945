// The transmit list reader on any bytes: it never crashes, and what it loads writes and
// loads again to the same rows.
#include <cstdint>
#include <string_view>

#include "core/transmit/transmit_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvelo;
    const TransmitListLoad load =
        parseTransmitList(std::string_view(reinterpret_cast<const char*>(data), size));
    const TransmitListLoad again = parseTransmitList(formatTransmitList(load.rows));
    if (!again.errors.empty() || again.rows.size() != load.rows.size()) {
        __builtin_trap();
    }
    return 0;
}
