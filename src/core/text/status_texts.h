// The status bar's texts: frame counts, bus load and elapsed time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/bus_health.h"

namespace tarvelo {

// Bus time of one frame in microseconds, by bit-rate index ("1Mbps" .. "5Kbps").
inline constexpr std::array<std::uint32_t, 10> g_busTimePerFrameUs{130,  160,  250,  500,   1000,
                                                                   1200, 2400, 5000, 10000, 20000};

// "R1:" and 1234567 give "R1:1234567"; negative counts keep their sign.
std::string countPaneText(std::string_view prefix, std::int32_t count);

// The T panes' tooltip: the transmits the driver refused, "发送失败：3".
std::string failedSendsText(std::int32_t count);

// The load of one second in tenths of a percent: bus time per frame times the frames
// received, over 1000, in 32-bit unsigned arithmetic. Nothing for an index outside
// the table (only a hand-edited settings file can give one).
std::optional<std::uint32_t> busLoadTenths(std::int32_t baudIndex, std::int32_t framesDelta);

// "C1:" and 1234 give "C1:123.4%"; no load gives "C1:--".
std::string loadPaneText(std::string_view prefix, std::optional<std::uint32_t> tenths);

// Milliseconds as "01时05分09秒"; hours are not limited to two digits.
std::string elapsedText(std::uint32_t elapsedMs);

// A controller state in a few words ("总线关闭"), "—" when unknown.
std::string controllerStateText(ControllerState state);
// The status bar's mark for the channels (0 = CAN1) that are bus-off:
// "CAN1、CAN2 总线关闭"; empty for none.
std::string busOffText(const std::vector<int>& channels);

}  // namespace tarvelo
