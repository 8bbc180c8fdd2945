// The list view's rules, kept out of the widgets: the display tick, clearing the log,
// pausing, the bus-load tick and the enabled states of the commands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bus/frame_log.h"

namespace tarvelo {

// User-interface thread only: the item count last given to the list, each channel's
// received count at the previous bus-load tick, and each channel's bit-rate index as
// read when a channel was last started.
extern std::int32_t g_listedRowCount;
extern std::array<std::int32_t, 2> g_prevFramesReceived;
extern std::array<std::int32_t, 2> g_baudIndex;
// Rows the list never showed because the log started over before the display tick
// reached them (counted at each wrap; kept across Clear).
extern std::uint64_t g_rowsNeverShown;

// Above this many rows the display tick starts the log over at row 0.
inline constexpr std::int32_t kDisplayWrapRows = 100'000;

struct DisplayUpdate {
    bool changed = false;   // false: leave the list alone (no update, no scroll)
    std::int32_t rows = 0;  // the list's new item count
};

// The 100 ms display tick: hands the log's row count to the list when it changed,
// starting the log over once it passed kDisplayWrapRows.
DisplayUpdate displayTick(FrameLog& log);

// Where frames were lost on their way, stage by stage, as "where" and how many; the
// stages with none are left out.
struct LossCount {
    std::string where;
    std::uint64_t frames = 0;
    // False for frames only not shown (the list started over before it showed them):
    // they are in the recording, the views and the counters, so no warning.
    bool lost = true;
};
// "⚠ 丢帧" when any stage really lost frames, with one line per such stage for the
// tooltip; empty texts when none did. Stages that only did not show frames are left out.
struct LossReport {
    std::string mark;
    std::string details;
};
LossReport lossReport(const std::vector<LossCount>& stages);

// Clear: the row count, both channels' counters and the bus-load baselines go to 0.
void clearLog(FrameLog& log);

// Pause: 0 when it was 1, 1 otherwise.
void togglePause();
bool displayPaused();

// Sound: 0 when it was 1, 1 otherwise.
void toggleSound();

// The bus-load tick: per channel the load of the last second in tenths of a percent
// (nothing for a bit-rate index outside the table); moves the baselines on.
std::array<std::optional<std::uint32_t>, 2> busLoadTick();

// Which commands are enabled or checked.
struct CommandStates {
    bool openDevice = false;
    bool deviceOpen = false;    // close device, start and reset CAN1
    bool can2Control = false;   // start and reset CAN2
    bool can1Transmit = false;  // CAN1 send and stop
    bool can2Transmit = false;  // CAN2 send and stop
    bool soundChecked = false;
    bool pauseChecked = false;
};
CommandStates commandStates(std::int32_t deviceOpen, std::uint8_t deviceType);

}  // namespace tarvelo
