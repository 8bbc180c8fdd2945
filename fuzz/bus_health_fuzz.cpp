// Error frames from the kernel (or Qt) and error records from a driver library, any
// bytes: decoding never crashes, each input counts at most two errors of a kind,
// and the state is always one of the five.
#include <cstdint>
#include <cstring>

#include "can/bus_health.h"
#include "can/vci.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarvelo::BusHealthCounter frames;
    tarvelo::BusHealthCounter records;
    std::size_t inputs = 0;
    for (std::size_t at = 0; at + 12 <= size; at += 12, ++inputs) {
        std::uint32_t classes = 0;
        std::memcpy(&classes, data + at, 4);
        frames.errorFrame(classes, data + at + 4, data[at] % 9);
        tarvelo::ErrorInfo record{};
        std::memcpy(&record, data + at + 4, sizeof record);
        records.errorRecord(record);
    }
    for (const tarvelo::BusHealth& h : {frames.snapshot(), records.snapshot()}) {
        for (std::uint64_t n : h.errors) {
            if (n > 2 * inputs) {
                __builtin_trap();
            }
        }
        if (h.state > tarvelo::ControllerState::BusOff || h.busOffs > inputs || h.txErrors > 255 ||
            h.rxErrors > 255) {
            __builtin_trap();
        }
    }
    return 0;
}
