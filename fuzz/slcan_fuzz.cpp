// The SLCAN decoder on any bytes, split at any point: it never crashes, and every frame
// it yields is a valid CAN frame that encodes back to a line it parses the same way.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "can/slcan/slcan_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tarvelo::SlcanDecoder decoder;
    std::vector<tarvelo::SlcanEvent> events;
    const std::size_t split = size > 0 ? data[0] % (size + 1) : 0;
    decoder.feed(bytes.substr(0, split), events);
    decoder.feed(bytes.substr(split), events);
    for (const tarvelo::SlcanEvent& e : events) {
        if (e.kind != tarvelo::SlcanEvent::Kind::Frame) {
            continue;
        }
        const tarvelo::CanFrameRecord& f = e.frame;
        const std::uint32_t limit = f.externFlag ? 0x1FFFFFFFu : 0x7FFu;
        if (f.dataLen > 8 || f.id > limit) {
            __builtin_trap();
        }
        const std::string line = tarvelo::slcanFrameLine(f);
        const auto again =
            tarvelo::parseSlcanLine(std::string_view(line).substr(0, line.size() - 1));
        if (!again || again->frame.id != f.id || again->frame.dataLen != f.dataLen ||
            again->frame.remoteFlag != f.remoteFlag ||
            (!f.remoteFlag && std::memcmp(again->frame.data, f.data, f.dataLen) != 0)) {
            __builtin_trap();
        }
    }
    return 0;
}
