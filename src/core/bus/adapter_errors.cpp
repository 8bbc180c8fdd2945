/*
 * Turns changes in a channel's bus-health counters into error frames for the trace. Each call
 * compares the new reading with the last one kept for that channel, where channel & 1 picks one of
 * two slots. It emits one frame for each new bus error of each kind and for each new bus-off,
 * capped at kMaxPerKind per kind, or else one frame for a change of controller state. A first
 * reading, or any counter that went back, only resets the baseline.
 */
#include "core/bus/adapter_errors.h"

#include <algorithm>

namespace tarvelo {

namespace {

trace::TraceFrame errorFrame(int channel, const ErrorFrameBits& bits, std::int64_t timeNs) {
    trace::TraceFrame f;
    f.timeNs = timeNs;
    f.channel = static_cast<std::uint8_t>(channel);
    f.flags = trace::kError;
    // The identifier carries the error-class bits, and the 8 data bytes the error details.
    f.id = bits.classes;
    f.length = f.dlc = 8;
    std::copy(bits.data.begin(), bits.data.end(), f.data.begin());
    return f;
}

}  // namespace

void AdapterErrorFrames::take(int channel, const BusHealth& health, std::int64_t timeNs,
                              std::vector<trace::TraceFrame>& out) {
    std::optional<BusHealth>& seen = m_seen[static_cast<std::size_t>(channel & 1)];
    // A drop in a counter (as after a reset of the counters) makes differences meaningless, so the
    // reading only becomes the new baseline.
    bool wentBack = seen && health.busOffs < seen->busOffs;
    for (std::size_t k = 0; seen && k < kBusErrorKinds; ++k) {
        wentBack = wentBack || health.errors[k] < seen->errors[k];
    }
    if (!seen || wentBack) {
        seen = health;
        return;
    }
    for (std::size_t k = 0; k < kBusErrorKinds; ++k) {
        // The subtraction cannot wrap, since decreases returned above: a count going from 3 to 7
        // adds four frames.
        const std::uint64_t added = std::min(health.errors[k] - seen->errors[k], kMaxPerKind);
        const trace::TraceFrame f =
            errorFrame(channel, errorFrameOf(static_cast<BusErrorKind>(k)), timeNs);
        out.insert(out.end(), static_cast<std::size_t>(added), f);
    }
    if (health.busOffs > seen->busOffs) {
        const std::uint64_t added = std::min(health.busOffs - seen->busOffs, kMaxPerKind);
        out.insert(out.end(), static_cast<std::size_t>(added),
                   errorFrame(channel, errorFrameOf(ControllerState::BusOff), timeNs));
    } else if (health.state != seen->state && health.state != ControllerState::Unknown &&
               health.state != ControllerState::BusOff) {
        out.push_back(errorFrame(channel, errorFrameOf(health.state), timeNs));
    }
    seen = health;
}

}  // namespace tarvelo
