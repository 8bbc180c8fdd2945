/*
 * Checks how signal databases are added per channel, looked up, removed and stored in and restored
 * from a settings file, and how a message's signals are shown as text. The fixture writes two
 * small DBC files. Both define identifier 291, so the order of files on a channel decides which
 * one answers. body.dbc also holds one signal with a byte order the parser rejects, which shows
 * how problems are reported. The last test parses the command-line form of a database option.
 */
#include "core/signal_databases.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "core/settings_file.h"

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
        // 2147484160 is 0x80000200; it is looked up below as identifier 0x200 with the extended
        // flag set. Bad's "@7" is the line the parser refuses.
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
    // On channel 0 engine.dbc was added first, so it answers for 291 ahead of body.dbc.
    EXPECT_EQ(dbs.message(0, 291, false)->name, "Engine") << "the first file first";
    EXPECT_EQ(dbs.message(1, 291, false)->name, "Body");
    EXPECT_EQ(dbs.message(0, 0x200, true)->name, "Lamp");
    EXPECT_EQ(dbs.message(1, 0x200, false), nullptr);

    // Removing a file raises the generation count; after engine.dbc goes, body.dbc answers for 291
    // on channel 0.
    const std::uint64_t before = dbs.generation();
    dbs.remove(0, 0);
    EXPECT_GT(dbs.generation(), before);
    EXPECT_EQ(dbs.message(0, 291, false)->name, "Body");

    SettingsFile settings;
    settings.SetFileName((dir / "Tarvelo.ini").string());
    dbs.remember(settings);
    // Key CAN2 holds channel 1's list, with paths joined by '|'; it is overwritten here so that
    // one path no longer exists.
    settings.WriteString("DBC", "CAN2", path("body.dbc") + "|" + path("gone.dbc"));
    SignalDatabases next;
    const std::vector<std::string> problems = next.recall(settings);
    // Only gone.dbc is reported; the readable files are still loaded on both channels.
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
    // Speed is the 16 bits 0x222E = 8750, times 0.01 gives 87.5; Gear is the low two bits of byte
    // 2, that is 3, named "D" by the value table.
    const std::array<std::uint8_t, 3> data{0x2E, 0x22, 0x03};  // 87.5 km/h, gear 3
    EXPECT_EQ(signalLines(*m, data), "Speed = 87.5 km/h\nGear = 3 (D)\n");
    EXPECT_EQ(signalSummary(*m, data), "Speed=87.5 km/h  Gear=3 (D)");
    // With only two bytes, Gear's bits are not there, so the summary leaves it out.
    EXPECT_EQ(signalSummary(*m, std::span(data).first(2)), "Speed=87.5 km/h");
}

TEST(DbcOption, FileAndChannel) {
    struct Case {
        const char* value;
        bool ok;
        const char* path;
        std::vector<int> channels;
    };
    // A bare file goes on both channels. A number or "CANn" after '@' picks the one-based channel.
    // An '@' that is not followed by a channel stays part of the path, and an option with no file
    // is refused.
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
