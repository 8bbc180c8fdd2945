/*
 * Tests the transmit-list control by running its rows the way the worker would, and checking which
 * frames go out at each tick. Each test edits the list through the control: it inserts, replaces,
 * enables, fires keys, moves and loads rows. `sendsAt` then hands the jobs the control queued to a
 * schedule of the fixture's own and runs what is due. Channel liveness set on the control decides
 * whether a row's jobs may send at all. The last test also checks that a list written to a
 * settings file comes back the same in a new control.
 */
#include "core/transmit/transmit_list_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarvelo {
namespace {

// The control's jobs as the worker would run them: applied to a schedule of its own
// and run at each tick asked for.
class TransmitListControlTest : public ::testing::Test {
  protected:
    // The schedule is sized by the jobs' own capacity. Both channels start live so rows can send,
    // and tests switch one off where needed.
    TransmitListControlTest() : schedule(TransmitListJobs::kCapacity) {
        control.setChannelLive(0, true);
        control.setChannelLive(1, true);
    }

    // The frames sent at `tick`, as (channel, identifier).
    std::vector<std::pair<int, std::uint32_t>> sendsAt(std::uint32_t tick) {
        // Applying first means every change the control made since the previous tick reaches the
        // schedule before this tick's due jobs run. A tick is the unit periods are read in: a
        // period of "10" sends every tenth tick. The schedule clock is given a thousand units per
        // tick.
        jobs.apply(std::int64_t{tick} * 1000, schedule, 0);
        std::vector<std::pair<int, std::uint32_t>> sent;
        schedule.runDue(std::int64_t{tick} * 1000,
                        [&](TransmitSchedule::JobId, const TransmitSchedule::Job& j) {
                            sent.emplace_back(j.channel, j.frame.id);
                        });
        return sent;
    }
    // How many frames of each identifier went in ticks [from, to].
    std::map<std::uint32_t, int> countsOver(std::uint32_t from, std::uint32_t to) {
        std::map<std::uint32_t, int> counts;
        // Both ends are inclusive, and ticks run in order. For example, countsOver(0, 39) steps
        // through 40 ticks.
        for (std::uint32_t t = from; t <= to; ++t) {
            for (const auto& [channel, id] : sendsAt(t)) {
                ++counts[id];
            }
        }
        return counts;
    }

    // Fields start from `newRow`'s defaults and only these are overridden. An empty key means the
    // row has no fire key.
    static TransmitListRow row(const char* id, const char* period, const char* count,
                               bool enabled = true, int channel = 0, const char* key = "") {
        TransmitListRow r = TransmitListControl::newRow();
        r.texts.id = id;
        r.texts.period = period;
        r.texts.count = count;
        r.enabled = enabled;
        r.channel = channel;
        r.key = key;
        return r;
    }

    // Members are built in declaration order, so `jobs` exists by the time `control` is
    // constructed from it.
    TransmitListJobs jobs;
    TransmitSchedule schedule;
    TransmitListControl control{jobs};
};

TEST_F(TransmitListControlTest, EnabledPeriodicRowsSendOnlyWhileTheirChannelCanSend) {
    ASSERT_TRUE(control.insert(0, row("00000101", "10", "0")));
    ASSERT_TRUE(control.insert(1, row("00000202", "10", "2", true, 1)));
    ASSERT_TRUE(control.insert(2, row("00000303", "10", "0", false)));
    ASSERT_TRUE(control.insert(3, row("00000404", "0", "0")));  // a one-shot waits to be fired
    // Period 10 over ticks 0–39 sends 0x101 at ticks 0, 10, 20 and 30, giving 4. 0x202 has a count
    // of 2, so it stops after two sends. 0x303 is off, and 0x404 is a one-shot that has not been
    // fired.
    EXPECT_EQ(countsOver(0, 39), (std::map<std::uint32_t, int>{{0x101, 4}, {0x202, 2}}));

    // While channel 0 is not live, its enabled rows send nothing. When it comes back, 0x202 stays
    // quiet because its count is already spent.
    control.setChannelLive(0, false);
    EXPECT_TRUE(countsOver(40, 59).empty()) << "CAN1 was reset";
    control.setChannelLive(0, true);
    control.setEnabled(2, true);
    // Ticks 60–69 span exactly one period, so each enabled channel-0 periodic row sends once.
    EXPECT_EQ(countsOver(60, 69), (std::map<std::uint32_t, int>{{0x101, 1}, {0x303, 1}}));
    control.disableAll();
    EXPECT_TRUE(countsOver(70, 100).empty());
}

TEST_F(TransmitListControlTest, EditsUseThePanelsRulesAndRestartTheRow) {
    ASSERT_TRUE(control.insert(0, row("00000101", "10", "0")));
    // Running the row first makes the edit land mid-period.
    countsOver(0, 5);
    TransmitListRow edited = control.row(0);
    edited.texts.id = "00000800";
    // The refusal comes back as the same message text the file loader reports for an identifier
    // above the standard range.
    EXPECT_EQ(control.replace(0, edited), "标准帧ID不能大于0x07ff");
    edited.texts.id = "0000012";
    EXPECT_EQ(control.replace(0, edited), "ID位数必须为8位");
    edited.texts.id = "00000102";
    edited.key = "F13";
    // A bad fire key alone is enough to refuse the edit. A returned value is the error.
    EXPECT_TRUE(control.replace(0, edited).has_value());
    EXPECT_EQ(control.row(0).texts.id, "00000101") << "a refused edit changes nothing";

    edited.key = "F3";
    edited.texts.period = "50";
    // No error means the edit was taken.
    EXPECT_EQ(control.replace(0, edited), std::nullopt);
    // The edited row starts again at once, then every 50 ms.
    EXPECT_EQ(sendsAt(7), (std::vector<std::pair<int, std::uint32_t>>{{0, 0x102}}));
    // The restart at tick 7 plus a period of 50 gives tick 57, so ticks 8–57 hold exactly one more
    // send.
    EXPECT_EQ(countsOver(8, 57), (std::map<std::uint32_t, int>{{0x102, 1}}));
}

TEST_F(TransmitListControlTest, OneShotsAndFireKeys) {
    ASSERT_TRUE(control.insert(0, row("00000401", "0", "3", true, 1, "F2")));
    ASSERT_TRUE(control.insert(1, row("00000402", "0", "0", true, 0, "Ctrl+Q")));
    ASSERT_TRUE(control.insert(2, row("00000403", "20", "0", false, 0, "F2")));
    ASSERT_TRUE(control.insert(3, row("00000404", "0", "1", false, 0, "Ctrl+Q")));
    // Each key is listed once, in order of first use, even though each is bound to two rows.
    EXPECT_EQ(control.keysInUse(), (std::vector<std::string>{"F2", "Ctrl+Q"}));
    EXPECT_TRUE(countsOver(0, 10).empty()) << "nothing fired yet";

    // F2: the one-shot sends its three frames, one a run; the periodic row switches on.
    EXPECT_EQ(control.pressKey("F2"), 2u);
    EXPECT_TRUE(control.row(2).enabled);
    // The one-shot's count of 3 gives one send at each of ticks 11, 12 and 13. The periodic row,
    // with period 20, sends only at tick 11 in that span.
    EXPECT_EQ(countsOver(11, 13), (std::map<std::uint32_t, int>{{0x401, 3}, {0x403, 1}}));
    // Ctrl+Q: a count of 0 is one frame; the switched-off one-shot stays quiet.
    EXPECT_EQ(control.pressKey("Ctrl+Q"), 2u);
    EXPECT_EQ(countsOver(14, 20), (std::map<std::uint32_t, int>{{0x402, 1}}));
    EXPECT_FALSE(control.fire(3)) << "off";
    EXPECT_FALSE(control.fire(2)) << "periodic";
    control.setChannelLive(1, false);
    EXPECT_FALSE(control.fire(0)) << "CAN2 cannot send";
    // The count stays 2 even though row 0 cannot send with CAN2 down.
    EXPECT_EQ(control.pressKey("F2"), 2u);
    EXPECT_FALSE(control.row(2).enabled) << "the key switches the periodic row back off";
    // Row 2 is back off, and row 0's channel is not live, so nothing goes out.
    EXPECT_TRUE(countsOver(21, 60).empty());
}

TEST_F(TransmitListControlTest, RowsMoveAndGoWithTheirJobs) {
    for (const char* id : {"00000001", "00000002", "00000003"}) {
        // Inserting at `size()` appends, so the rows keep the loop's order.
        ASSERT_TRUE(control.insert(control.size(), row(id, "10", "0")));
    }
    // The copy lands right after row 0, giving 1,1,2,3. Moving index 3 to 0 then gives 3,1,1,2.
    ASSERT_TRUE(control.duplicate(0));
    ASSERT_TRUE(control.move(3, 0));
    std::vector<std::string> ids;
    for (const TransmitListRow& r : control.rows()) {
        ids.push_back(r.texts.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"00000003", "00000001", "00000001", "00000002"}));
    // Index 4 equals the size, so the target is out of range and the move is refused.
    EXPECT_FALSE(control.move(0, 4));
    // All four rows are periodic and due at tick 0.
    EXPECT_EQ(countsOver(0, 0), (std::map<std::uint32_t, int>{{1, 2}, {2, 1}, {3, 1}}));
    control.remove(0);
    control.remove(0);
    // Tick 10 is the next period of the rows that remain.
    EXPECT_EQ(countsOver(10, 10), (std::map<std::uint32_t, int>{{1, 1}, {2, 1}}))
        << "the moved rows kept their jobs; the removed ones stopped";

    // One-shots never send unless fired, so filling the list adds no traffic to the counts.
    while (control.size() < TransmitListControl::kMaxRows) {
        ASSERT_TRUE(control.insert(0, row("00000005", "0", "1")));
    }
    EXPECT_FALSE(control.insert(0, row("00000005", "0", "1"))) << "full";
    EXPECT_FALSE(control.duplicate(0));
    std::string tooMany;
    // Using `<=` yields kMaxRows + 1 valid lines, one over the limit.
    for (std::size_t i = 0; i <= TransmitListControl::kMaxRows; ++i) {
        tooMany += "CAN1;00000001;standard;data;;0;1;off;;x\n";
    }
    const std::vector<std::string> errors = control.load(tooMany);
    // The list ends at the limit, with a single error for the surplus rather than one per extra
    // line.
    EXPECT_EQ(control.size(), TransmitListControl::kMaxRows);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("at most 256 rows"), std::string::npos) << errors[0];
}

TEST_F(TransmitListControlTest, LoadKeepsTheGoodRowsAndRememberingRoundTrips) {
    const std::vector<std::string> errors = control.load(
        "CAN1;00000123;standard;data;11 22;100;0;on;F1;engine; speed\n"
        "CAN1;00000800;standard;data;11;100;0;on;;too high\n"
        "CAN2;18FEF100;extended;remote;;0;1;off;Ctrl+R;ask\n");
    // Errors name the one-based line number, and only the bad line is dropped.
    EXPECT_EQ(errors, (std::vector<std::string>{"line 2: 标准帧ID不能大于0x07ff"}));
    ASSERT_EQ(control.size(), 2u);

    // Putting the test's random seed in the directory name keeps separate runs from sharing a
    // file.
    const auto dir =
        std::filesystem::temp_directory_path() /
        ("tarvelo-list-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    {
        SettingsFile settings;
        settings.SetFileName((dir / "Tarvelo.ini").string());
        // An unrelated key is written first, to show that remembering the list leaves other
        // sections alone.
        settings.WriteString("DEVICE TYPE", "DEFAULT", "2");
        control.remember(settings);
        control.remove(1);
        control.remember(settings);  // fewer rows: no stale ROW2 is left behind
    }
    SettingsFile settings;
    settings.SetFileName((dir / "Tarvelo.ini").string());
    // A fresh jobs object and control, so that recall starts from an empty list.
    TransmitListJobs otherJobs;
    TransmitListControl next(otherJobs);
    EXPECT_TRUE(next.recall(settings).empty());
    EXPECT_EQ(next.rows(), control.rows());
    EXPECT_EQ(settings.ReadString("DEVICE TYPE", "DEFAULT", ""), "2") << "other settings stay";
    EXPECT_EQ(settings.ReadString("TRANSMIT LIST", "ROW2", "gone"), "gone");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvelo
