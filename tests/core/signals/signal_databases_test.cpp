/*
 * Checks the per-channel signal databases together with what is built on them. This covers signal
 * texts for display, watched signals fed by trace frames, CSV export with unique column names,
 * encoding typed values into frame bytes, cycle-time warnings, and parsing the database option.
 * The fixture writes engine.dbc and body.dbc, which both define identifier 291, so the order of
 * files on a channel decides which definition answers. body.dbc also holds one signal the parser
 * rejects.
 */
#include "core/signals/signal_databases.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "core/settings/settings_file.h"
#include "core/signals/signal_watch.h"

namespace tarvelo {
namespace {

class SignalDatabasesTest : public testing::Test {
  protected:
    void SetUp() override {
        dir =
            std::filesystem::temp_directory_path() / ("tarvelo-dbs-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "engine.dbc") << "BO_ 291 Engine: 8 E\n"
                                             " SG_ Speed : 0|16@1+ (0.01,0) [0|0] \"km/h\" X\n"
                                             " SG_ Gear : 16|2@1+ (1,0) [0|3] \"\" X\n"
                                             "VAL_ 291 Gear 3 \"D\" ;\n";
        // 2147484160 is 0x80000200, looked up below as identifier 0x200 with the extended flag
        // true; Bad's "@7" byte order is refused while its file loads.
        std::ofstream(dir / "body.dbc") << "BO_ 291 Body: 8 E\n"
                                           " SG_ Door : 0|1@1+ (1,0) [0|0] \"\" X\n"
                                           " SG_ Bad : 0|8@7+ (1,0) [0|0] \"\" X\n"
                                           "BO_ 2147484160 Lamp: 8 E\n";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
    std::filesystem::path dir;
};

// Each channel has its own files, looked up in order; what a file could not give is
// said in one line; the lists come back in the next run.
TEST_F(SignalDatabasesTest, PerChannelFilesLookedUpInOrderAndRemembered) {
    SignalDatabases dbs;
    EXPECT_EQ(dbs.add(0, path("engine.dbc")), "engine.dbc：读入1条报文");
    EXPECT_EQ(dbs.add(0, path("body.dbc")),
              "body.dbc：读入2条报文，1处未读入（line 3, column 16: the byte order is @0 "
              "(big-endian) or @1 (little-endian), not '7'）");
    EXPECT_EQ(dbs.add(1, path("body.dbc")).rfind("body.dbc", 0), 0u);
    bool added = true;
    EXPECT_EQ(dbs.add(1, path("missing.dbc"), &added),
              "无法读取 " + path("missing.dbc") + "：cannot open " + path("missing.dbc"));
    EXPECT_FALSE(added);
    // engine.dbc was added to channel 0 before body.dbc, so it answers for 291 there.
    EXPECT_EQ(dbs.message(0, 291, false)->name, "Engine") << "the first file first";
    EXPECT_EQ(dbs.message(1, 291, false)->name, "Body");
    EXPECT_EQ(dbs.message(0, 0x200, true)->name, "Lamp");
    EXPECT_EQ(dbs.message(1, 0x200, false), nullptr);

    const std::uint64_t before = dbs.generation();
    // Removing a file raises the generation count, and the next file on channel 0 then answers for
    // 291.
    dbs.remove(0, 0);
    EXPECT_GT(dbs.generation(), before);
    EXPECT_EQ(dbs.message(0, 291, false)->name, "Body");

    SettingsFile settings;
    settings.SetFileName((dir / "Tarvelo.ini").string());
    dbs.remember(settings);
    // Key CAN2 in section DBC holds channel 1's list as '|'-joined paths; it is overwritten so
    // that one of them no longer exists.
    settings.WriteString("DBC", "CAN2", path("body.dbc") + "|" + path("gone.dbc"));
    SignalDatabases next;
    const std::vector<std::string> problems = next.recall(settings);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("gone.dbc"), std::string::npos);
    ASSERT_EQ(next.entries(0).size(), 1u);
    EXPECT_EQ(next.entries(0)[0].path, path("body.dbc"));
    EXPECT_EQ(next.entries(1).size(), 1u);
}

TEST_F(SignalDatabasesTest, SignalTextsForTheViews) {
    SignalDatabases dbs;
    dbs.add(0, path("engine.dbc"));
    const dbc::Message* m = dbs.message(0, 291, false);
    ASSERT_TRUE(m);
    // 0x222E = 8750 raw, times 0.01 gives 87.50, printed with two decimals; Gear is bits 16 to 17
    // of 0x03, that is 3, named "D" by the value table.
    const std::array<std::uint8_t, 3> data{0x2E, 0x22, 0x03};  // 87.50 km/h (factor 0.01), gear 3
    EXPECT_EQ(signalLines(*m, data), "Speed = 87.50 km/h\nGear = 3 (D)\n");
    EXPECT_EQ(signalSummary(*m, data), "Speed=87.50 km/h  Gear=3 (D)");
    // Two bytes hold Speed but not Gear, so Gear is left out of the summary.
    EXPECT_EQ(signalSummary(*m, std::span(data).first(2)), "Speed=87.50 km/h");
}

// Watched signals: chosen by name, fed by frames of their channel and message only,
// with their last, lowest and highest values and a bounded history.
TEST_F(SignalDatabasesTest, WatchedSignalsFollowTheirFrames) {
    SignalDatabases dbs;
    dbs.add(0, path("engine.dbc"));
    dbs.add(1, path("body.dbc"));
    // Channels are named from one (channel 0 is CAN1); body.dbc's Bad signal failed to load and
    // Lamp has no signals, so neither appears.
    EXPECT_EQ(
        SignalWatch::choices(dbs),
        (std::vector<std::string>{"CAN1 Engine.Speed", "CAN1 Engine.Gear", "CAN2 Body.Door"}));
    // The 4 bounds the number of history points each watched signal keeps.
    SignalWatch watch(4);
    EXPECT_TRUE(watch.add(dbs, "CAN1 Engine.Speed"));
    EXPECT_TRUE(watch.add(dbs, "CAN1 Engine.Gear"));
    EXPECT_FALSE(watch.add(dbs, "CAN1 Engine.Speed")) << "once";
    EXPECT_FALSE(watch.add(dbs, "CAN2 Engine.Speed")) << "not on that channel";
    EXPECT_FALSE(watch.add(dbs, "CAN1 Nothing.Here"));
    EXPECT_EQ(watch.items()[0].label(), "Engine.Speed (CAN1)");

    const auto frameOf = [](std::int64_t ms, std::uint8_t channel, std::uint16_t speed) {
        trace::TraceFrame f;
        // Times count from 1e12 ns; the points read as seconds after the first fed frame, so 10 ms
        // apart becomes 0.01 s apart.
        f.timeNs = 1'000'000'000'000 + ms * 1'000'000;
        f.id = 291;
        f.channel = channel;
        f.length = f.dlc = 3;
        f.data[0] = static_cast<std::uint8_t>(speed);
        f.data[1] = static_cast<std::uint8_t>(speed >> 8);
        f.data[2] = 3;
        return f;
    };
    for (int i = 0; i < 6; ++i) {
        // Raw values 1000, 1500 and 2000 repeat twice, which is 10, 15 and 20 km/h at ms 0 to 50.
        watch.feed(frameOf(i * 10, 0, static_cast<std::uint16_t>(1000 + (i % 3) * 500)));
    }
    // On CAN2, 291 is Body, which has no Speed, so this frame must not reach the watched Engine
    // signals.
    watch.feed(frameOf(70, 1, 9999));  // the same identifier on CAN2: another message
    const SignalWatch::Item& speed = watch.items()[0];
    EXPECT_DOUBLE_EQ(speed.last, 20.0);
    EXPECT_DOUBLE_EQ(speed.lowest, 10.0);
    EXPECT_DOUBLE_EQ(speed.highest, 20.0);
    // With the fifth point the history went past 4 and dropped its oldest two. The sixth point
    // brought it back to 4, spanning 0.02 to 0.05 s.
    ASSERT_EQ(speed.points.size(), 4u) << "at most 4: the oldest half went";
    EXPECT_DOUBLE_EQ(speed.points.front().t, 0.02);
    EXPECT_DOUBLE_EQ(speed.points.back().t, 0.05);
    ASSERT_TRUE(watch.items()[1].lastText);
    EXPECT_EQ(*watch.items()[1].lastText, "D");

    dbs.remove(0, 0);
    watch.rebind(dbs);
    // After rebind, an item whose database was removed keeps its place and history, but it no
    // longer decodes frames.
    EXPECT_EQ(watch.items()[0].signal, nullptr) << "its database is gone";
    watch.feed(frameOf(80, 0, 1000));
    EXPECT_EQ(watch.items()[0].points.size(), 4u);
    // clear empties every item's history and resets its seen state.
    watch.clear();
    EXPECT_TRUE(watch.items()[0].points.empty());
    EXPECT_FALSE(watch.items()[0].seen);
}

// Setting a message's signals by value or by value-table name.
// Exported signals: a column name is unique, qualified by the channel, then by the
// database, only where it would repeat; a message an earlier file on the channel
// shadows (same identifier) never decodes and has no column.
TEST_F(SignalDatabasesTest, ExportedColumnNamesAreUnique) {
    // All three files name the message EngineData and share a signal EngineSpeed, so the column
    // names collide unless they are qualified.
    auto write = [&](const char* name, int id, const char* extra) {
        std::ofstream(dir / name) << "BO_ " << id << " EngineData: 8 E\n"
                                  << " SG_ EngineSpeed : 0|16@1+ (1,0) [0|0] \"rpm\" X\n"
                                  << extra;
    };
    write("a.dbc", 100, " SG_ Temp : 16|8@1+ (1,-40) [0|0] \"\" X\n");
    write("b.dbc", 200, "");
    // c.dbc uses identifier 100 again on channel 0, where a.dbc came first, so it is shadowed and
    // gets no column.
    write("c.dbc", 100, "");
    SignalDatabases dbs;
    dbs.add(0, path("a.dbc"));
    dbs.add(0, path("b.dbc"));
    dbs.add(0, path("c.dbc"));
    dbs.add(1, path("a.dbc"));
    trace::TraceFrame on1;
    on1.id = 100;
    on1.length = 3;
    // 0x10, 0x27 is 0x2710 = 10000 rpm; Temp is 60 with offset -40, giving 20.
    on1.data = {0x10, 0x27, 60};
    trace::TraceFrame on2 = on1;
    on2.channel = 1;
    std::string out;
    const std::vector<trace::TraceFrame> frames{on1, on2};
    EXPECT_EQ(signalsCsv(dbs, frames, out), 2u);
    // EngineSpeed repeats on CAN1 between a.dbc and b.dbc, so it also carries the database name
    // there. Temp is unique on CAN1 and takes only the channel. Each row fills just its own
    // message's columns, and the count returned is the number of rows.
    EXPECT_EQ(out,
              "time,message,CAN1.a.EngineData.EngineSpeed,CAN1.EngineData.Temp,"
              "CAN1.b.EngineData.EngineSpeed,CAN2.EngineData.EngineSpeed,CAN2.EngineData.Temp\n"
              "0.000000,EngineData,10000,20,,,\n"
              "0.000000,EngineData,,,,10000,20\n");
}

TEST_F(SignalDatabasesTest, SignalsSetByValueOrName) {
    SignalDatabases dbs;
    dbs.add(0, path("engine.dbc"));
    const dbc::Message& m = *dbs.message(0, 291, false);
    const dbc::Signal* speed = m.signal("Speed");
    const dbc::Signal* gear = m.signal("Gear");
    // " 87.5 " is trimmed and scaled to raw 8750 (0x222E); "D" becomes 3 through the value table.
    // Bytes no signal covers are zero, up to the message's 8 bytes.
    const auto bytes = encodeSignals(m, {{speed, " 87.5 "}, {gear, "D"}});
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(bytes));
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes),
              (std::vector<std::uint8_t>{0x2E, 0x22, 0x03, 0, 0, 0, 0, 0}));
    const std::array<std::uint8_t, 8> base{9, 9, 9, 9, 9, 9, 9, 9};
    // 9 is 0b1001; gear 2 replaces its low two bits, giving 0b1010 = 0x0A.
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(encodeSignals(m, {{gear, "2"}}, base)),
              (std::vector<std::uint8_t>{9, 9, 0x0A, 9, 9, 9, 9, 9}))
        << "gear 2 in the low two bits of 0b1001: the other bits stay";
    EXPECT_EQ(std::get<std::string>(encodeSignals(m, {{gear, "Drive"}})),
              "Gear：'Drive' 不是数值，也不是值表中的名称");
    EXPECT_EQ(std::get<std::string>(encodeSignals(m, {{speed, ""}})), "Speed：'' 不是数值");
    // A value outside the database's range, or beyond what the signal's bits hold, is
    // refused: clamped, the frame would say something else than the cell.
    const std::pair<const dbc::Signal*, const char*> refused[] = {
        {gear, "4"}, {gear, "-1"}, {speed, "655.36"}, {speed, "-0.01"}};
    // Gear's range comes from the database as [0|3]. Speed's [0|0] sets no range, so the 16 bits
    // bound it: 0 to 65535 raw, times 0.01 gives 0.00 to 655.35.
    const char* why[] = {"Gear：4 超出范围 0 … 3", "Gear：-1 超出范围 0 … 3",
                         "Speed：655.36 超出信号的 16 位所能表示的范围 0.00 … 655.35",
                         "Speed：-0.01 超出信号的 16 位所能表示的范围 0.00 … 655.35"};
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        const auto r = encodeSignals(m, {{refused[i].first, refused[i].second}});
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << refused[i].second;
        EXPECT_EQ(std::get<std::string>(r), why[i]);
    }
    // 655.354 rounds to raw 65535, so it fits; 655.36 would need 65536.
    for (const char* edge : {"0", "655.35", "655.354"}) {
        EXPECT_TRUE(
            std::holds_alternative<std::vector<std::uint8_t>>(encodeSignals(m, {{speed, edge}})))
            << edge << ": within the bits (rounded to the signal's resolution)";
    }
    const std::array<std::uint8_t, 3> data{0x2E, 0x22, 0x03};
    EXPECT_EQ(signalEditText(m, *speed, data), "87.50");
    EXPECT_EQ(signalEditText(m, *gear, data), "D");
    // With Gear's byte missing, the edit text falls back to "0".
    EXPECT_EQ(signalEditText(m, *gear, std::span(data).first(2)), "0");
}

// More than 10 % away from GenMsgCycleTime strays; an unknown cycle never does.
TEST(CycleTime, StraysBeyondTheTolerance) {
    // The message has no cycle time, so no measured mean strays.
    dbc::Message m;
    EXPECT_FALSE(cycleTimeWarning(m, 150));
    m.cycleTimeMs = 100;
    // 109.9 ms is within 10 % of 100 ms; 150 ms and 80 ms are outside it on either side.
    EXPECT_FALSE(cycleTimeWarning(m, 109.9));
    EXPECT_FALSE(cycleTimeWarning(m, 0)) << "no mean yet";
    EXPECT_EQ(cycleTimeWarning(m, 150), "数据库周期 100 ms，实测平均 150.0 ms");
    EXPECT_EQ(cycleTimeWarning(m, 80), "数据库周期 100 ms，实测平均 80.0 ms");
}

TEST(DbcOption, FileAndChannel) {
    struct Case {
        const char* value;
        bool ok;
        const char* path;
        std::vector<int> channels;
    };
    // A bare file goes on both channels. "@1" and "@CAN2" pick a one-based channel. An '@'
    // followed by a path part rather than a channel stays in the path, and "@2" with no file is
    // refused.
    const Case cases[] = {
        {"car.dbc", true, "car.dbc", {0, 1}},
        {"car.dbc@1", true, "car.dbc", {0}},
        {"car.dbc@CAN2", true, "car.dbc", {1}},
        {"/home/a@b/car.dbc", true, "/home/a@b/car.dbc", {0, 1}},
        {"@2", false, "", {1}},
    };
    for (const Case& c : cases) {
        std::string path;
        std::vector<int> channels;
        EXPECT_EQ(parseDbcOption(c.value, path, channels), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(path, c.path);
            EXPECT_EQ(channels, c.channels);
        }
    }
}

}  // namespace
}  // namespace tarvelo
