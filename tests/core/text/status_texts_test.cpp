/*
 * Checks the status-bar and view-state texts: count and load panes, the bus load worked out from a
 * per-rate table, the elapsed time, and the enable and check states of the commands. The
 * ViewStateTest fixture resets the shared globals before and after each test. This is needed
 * because busLoadTick, commandStates and the toggles read and write g_baudIndex, g_framesReceived,
 * g_channelStarted and g_soundOn directly, and busLoadTick also keeps the counts it saw last.
 */
#include "core/text/status_texts.h"

#include <gtest/gtest.h>

#include "core/bus/shared_state.h"
#include "core/bus/view_state.h"
#include "support/shared_state_reset.h"

namespace tarvelo {
namespace {

TEST(StatusTexts, CountPanes) {
    EXPECT_EQ(countPaneText("R1:", 0), "R1:0");
    // The count is written in plain decimal after the prefix, with no padding or grouping, and a
    // negative count keeps its sign.
    EXPECT_EQ(countPaneText("R1:", 1234567), "R1:1234567");
    EXPECT_EQ(countPaneText("T2:", -5), "T2:-5");
}

TEST(StatusTexts, LoadPanes) {
    const std::pair<std::uint32_t, const char*> cases[] = {{0, "C1:0.0%"},
                                                           {5, "C1:0.5%"},
                                                           {250, "C1:25.0%"},
                                                           {1001, "C1:100.1%"},
                                                           {1234, "C1:123.4%"}};
    for (const auto& [tenths, text] : cases) {
        // Tenths of a percent get one decimal: 5 is 0.5 % and 1001 is 100.1 %, with no upper cap.
        EXPECT_EQ(loadPaneText("C1:", tenths), text);
    }
    EXPECT_EQ(loadPaneText("C2:", std::nullopt), "C2:--");
}

TEST(StatusTexts, BusLoadUsesTheTableAndGuardsItsIndex) {
    EXPECT_EQ(busLoadTenths(2, 1000), 250u);  // 1,000 frames at 500 kbit/s
    EXPECT_EQ(busLoadTenths(0, 10), 1u);      // 130 us x 10 / 1000, truncated
    EXPECT_EQ(busLoadTenths(9, 3), 60u);
    // Only an index inside the table gives a value; 10 and -1 both give nullopt.
    EXPECT_EQ(busLoadTenths(10, 5), std::nullopt);
    EXPECT_EQ(busLoadTenths(-1, 5), std::nullopt);
}

TEST(StatusTexts, ElapsedTime) {
    // Milliseconds are cut to whole seconds and hours do not wrap. For example, 4,294,967,295 ms
    // is 4,294,967 s, which is 1193 h with 167 s left, that is 2 min 47 s.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "00时00分00秒"},
        {999, "00时00分00秒"},
        {3'909'000, "01时05分09秒"},
        {123u * 3'600'000u, "123时00分00秒"},
        {4'294'967'295u, "1193时02分47秒"},
    };
    for (const auto& [ms, text] : cases) {
        EXPECT_EQ(elapsedText(ms), text) << ms;
    }
}

class ViewStateTest : public testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Resetting in both SetUp and TearDown keeps these tests independent of the order in which the
    // whole suite runs.
    static void reset() { testing_support::resetSharedState(); }
};

TEST_F(ViewStateTest, BusLoadTickCountsOnlyTheLastSecondsFrames) {
    g_baudIndex = {2, 12};
    g_framesReceived[0] = 1000;
    g_framesReceived[1] = 7;
    // busLoadTick turns the frames received since its previous call into tenths of a percent for
    // each channel's rate index. At index 2, 1000 frames give 250.
    auto loads = busLoadTick();
    EXPECT_EQ(loads[0], 250u);
    EXPECT_EQ(loads[1], std::nullopt) << "index outside the table";
    // Only 4 frames arrived since the last tick, which at index 2 is 4 × 250 / 1000 = 1 tenth.
    g_framesReceived[0] = 1004;
    loads = busLoadTick();
    EXPECT_EQ(loads[0], 1u);
    FrameLog log(g_logRowCount);
    clearLog(log);
    EXPECT_EQ(busLoadTick()[0], 0u) << "a clear resets the baseline too";
}

TEST_F(ViewStateTest, BeforeAnyStartBothLoadsUseIndexZero) {
    g_framesReceived[0] = 100;
    g_framesReceived[1] = 100;
    const auto loads = busLoadTick();
    // With g_baudIndex reset, both channels use index 0, where 100 frames take 130 µs × 100 = 13
    // ms of each second, that is 13 tenths.
    EXPECT_EQ(loads[0], 13u);
    EXPECT_EQ(loads[1], 13u);
}

TEST_F(ViewStateTest, CommandStatesFollowTheDeviceAndTheAdapterType) {
    struct Case {
        std::int32_t open;
        std::uint8_t type;
        int started1, started2;
        bool openCmd, deviceCmds, can2Control, can1Tx, can2Tx;
    };
    // The columns are: device open, adapter type, channel 1 and 2 started, then the expected
    // states. With no device open, only opening is offered. With a device open, only type 4
    // enables CAN2 control, and each transmit command follows its own channel's started flag, even
    // for type 6, whose CAN2 control stays off.
    const Case cases[] = {
        {0, 4, 0, 0, true, false, false, false, false},
        {0, 4, 1, 1, true, false, false, false, false},
        {1, 4, 0, 0, false, true, true, false, false},
        {1, 4, 1, 0, false, true, true, true, false},
        {1, 4, 1, 1, false, true, true, true, true},
        {1, 3, 1, 1, false, true, false, true, true},
        {1, 1, 0, 0, false, true, false, false, false},
        {1, 6, 0, 1, false, true, false, false, true},
    };
    for (const Case& c : cases) {
        g_channelStarted[0] = c.started1;
        g_channelStarted[1] = c.started2;
        const CommandStates s = commandStates(c.open, c.type);
        EXPECT_EQ(s.openDevice, c.openCmd);
        EXPECT_EQ(s.deviceOpen, c.deviceCmds);
        EXPECT_EQ(s.can2Control, c.can2Control) << int(c.type);
        EXPECT_EQ(s.can1Transmit, c.can1Tx);
        EXPECT_EQ(s.can2Transmit, c.can2Tx);
    }
}

TEST_F(ViewStateTest, SoundAndPauseToggleAndShowTheirMarks) {
    toggleSound();
    EXPECT_TRUE(commandStates(0, 1).soundChecked);
    toggleSound();
    EXPECT_FALSE(commandStates(0, 1).soundChecked);
    // Checked means exactly 1, and toggling gives 1 from 0 and from 5 alike.
    g_soundOn = 5;
    EXPECT_FALSE(commandStates(0, 1).soundChecked) << "checked only at exactly 1";
    toggleSound();
    EXPECT_EQ(g_soundOn, 1);
    togglePause();
    EXPECT_TRUE(commandStates(0, 1).pauseChecked);
    togglePause();
    EXPECT_FALSE(commandStates(0, 1).pauseChecked);
}

TEST(ControllerTexts, StatesAndTheBusOffMark) {
    EXPECT_EQ(controllerStateText(ControllerState::Passive), "被动错误");
    EXPECT_EQ(controllerStateText(ControllerState::Unknown), "—");
    EXPECT_EQ(busOffText({}), "");
    // busOffText takes zero-based channel indices and names them CAN1 and CAN2, joined by "、"; an
    // empty list gives an empty text.
    EXPECT_EQ(busOffText({1}), "CAN2 总线关闭");
    EXPECT_EQ(busOffText({0, 1}), "CAN1、CAN2 总线关闭");
}

}  // namespace
}  // namespace tarvelo
