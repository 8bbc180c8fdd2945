// Frames as the kernel hands them to a CAN socket (any bytes, either size) and records
// as a driver library hands them over: each becomes a native frame whose length fits its
// kind and its DLC, with no byte past the length, and sends back as what it was.
#include <cstdint>
#include <cstring>

#include "can/socketcan/socketcan_adapter.h"
#include "can/vci_backend.h"

namespace {

void check(const tarvelo::CanFrame& f) {
    const bool fd = f.has(tarvelo::trace::kFd);
    if (f.length > (fd ? 64 : 8) || (fd && tarvelo::trace::fdLengthOfDlc(f.dlc) != f.length)) {
        __builtin_trap();
    }
    for (std::size_t i = f.length; i < f.data.size(); ++i) {
        if (f.data[i] != 0) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    canfd_frame k{};
    std::memcpy(&k, data, size < sizeof k ? size : sizeof k);
    const std::size_t kernelSize = size > 0 && (data[0] & 1) ? CANFD_MTU : CAN_MTU;
    const tarvelo::CanFrame f = tarvelo::fromKernelFrame(k, kernelSize);
    check(f);
    canfd_frame back{};
    if (tarvelo::toKernelFrame(f, back) != kernelSize ||
        (f.has(tarvelo::trace::kFd) && back.len != f.length)) {
        __builtin_trap();
    }

    tarvelo::CanFrameRecord r{};
    std::memcpy(&r, data, size < sizeof r ? size : sizeof r);
    const tarvelo::CanFrame g = tarvelo::frameOfRecord(r, 0);
    check(g);
    if (tarvelo::recordOfFrame(g).dataLen != g.length) {
        __builtin_trap();
    }
    return 0;
}
