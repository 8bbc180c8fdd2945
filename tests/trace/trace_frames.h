// Frames for the trace format tests: one table with every kind of frame the formats
// carry, shared by every format's round trip.
#pragma once

#include <initializer_list>
#include <ostream>
#include <vector>

#include "trace/trace_frame.h"

namespace tarvelo::trace {

// How GoogleTest shows a frame in a failure.
inline void PrintTo(const TraceFrame& f, std::ostream* os) {
    *os << "{t=" << f.timeNs << " ch=" << int(f.channel) << " id=" << std::hex << f.id
        << " flags=" << int(f.flags) << std::dec << " len=" << int(f.length)
        << " dlc=" << int(f.dlc) << " data=";
    for (int i = 0; i < f.length && i < 64; ++i) {
        *os << std::hex << int(f.data[i] >> 4) << int(f.data[i] & 15) << std::dec;
    }
    *os << "}";
}

}  // namespace tarvelo::trace

namespace tarvelo::trace::testing_support {

inline TraceFrame makeFrame(std::int64_t timeNs, std::uint32_t id, std::uint8_t flags,
                            std::uint8_t channel, std::initializer_list<std::uint8_t> data) {
    TraceFrame f;
    f.timeNs = timeNs;
    f.id = id;
    f.flags = flags;
    f.channel = channel;
    std::size_t i = 0;
    for (std::uint8_t b : data) {
        f.data[i++] = b;
    }
    f.length = static_cast<std::uint8_t>(data.size());
    f.dlc = (flags & kFd) ? dlcOfLength(f.length) : f.length;
    return f;
}

// Standard and extended limits, remote with a length, DLC 0 and 8, a raw DLC above 8,
// FD with 12, 48 and 64 bytes and BRS/ESI, an error frame, both channels and
// directions, times across midnight of a new year. `microseconds`: times in whole
// microseconds, for formats that keep no more.
inline std::vector<TraceFrame> frameTable(bool microseconds) {
    constexpr std::int64_t kNewYear2027 = 1798761600'000000000;  // 2027-01-01 00:00 UTC
    const std::int64_t sub = microseconds ? 0 : 123;
    std::vector<TraceFrame> t;
    t.push_back(makeFrame(kNewYear2027 - 1000 + sub, 0x000, 0, 0, {}));
    t.push_back(makeFrame(kNewYear2027 + 1000, 0x7FF, kTx, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
    t.push_back(makeFrame(kNewYear2027 + 2000, 0x1FFFFFFF, kExtended, 0, {0xFF}));
    t.push_back(makeFrame(kNewYear2027 + 3000, 0x00000001, kExtended | kTx, 1, {}));
    TraceFrame remote = makeFrame(kNewYear2027 + 4000, 0x321, kRemote, 0, {});
    remote.length = remote.dlc = 5;
    t.push_back(remote);
    TraceFrame rawDlc = makeFrame(kNewYear2027 + 5000, 0x10, 0, 1, {8, 7, 6, 5, 4, 3, 2, 1});
    rawDlc.dlc = 12;
    t.push_back(rawDlc);
    for (const auto& [length, flags] :
         {std::pair{12, kFd | kBrs}, std::pair{48, kFd | kEsi}, std::pair{64, kFd | kBrs | kEsi}}) {
        TraceFrame fd =
            makeFrame(kNewYear2027 + 6000 + length * 1000, 0x18DAF110, kExtended, 1, {});
        fd.flags = static_cast<std::uint8_t>(kExtended | flags | (length == 48 ? kTx : 0));
        for (int i = 0; i < length; ++i) {
            fd.data[i] = static_cast<std::uint8_t>(i * 3 + 1);
        }
        fd.length = static_cast<std::uint8_t>(length);
        fd.dlc = dlcOfLength(fd.length);
        t.push_back(fd);
    }
    t.push_back(
        makeFrame(kNewYear2027 + 86'400'000'000'000, 0x80, kError, 0, {0, 0, 0, 0, 0, 0, 0, 0}));
    return t;
}

}  // namespace tarvelo::trace::testing_support
