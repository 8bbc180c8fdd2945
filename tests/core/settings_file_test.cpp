/*
 * Checks the settings reader and writer against files laid out byte for byte: lookups by section
 * and key, how a write rewrites the file, and integer parsing. Each test runs in a fresh temporary
 * folder named after the process and the test, and writes the file in binary so that CR and LF
 * bytes stand exactly as given. One behaviour runs through most cases: the object keeps the lines
 * it last read successfully. A later write rebuilds the whole file from those lines plus the
 * change, not from what is on disk at that moment.
 */
#include "core/settings_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name together keep runs in parallel processes, and the
        // tests of one run, out of each other's folders.
        dir = fs::temp_directory_path() /
              ("tarvelo-settings-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything a crashed earlier run left behind, so every test starts with no settings
        // file.
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "Tarvelo.ini").string();
        settings.SetFileName(path);
    }
    void TearDown() override {
        // Gives the owner full rights on the folder again before removing it, so that a test which
        // changed the folder's mode cannot stop the cleanup.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }

    // Binary mode keeps "\r\n" and lone "\r" bytes as written, which the lookup and update cases
    // depend on.
    void writeFile(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    std::string readFile() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir;
    std::string path;
    SettingsFile settings;
};

TEST_F(SettingsFileTest, NewObjectNamesIniIni) {
    // A freshly built object, before any SetFileName, names "ini.ini".
    EXPECT_EQ(SettingsFile().fileName(), "ini.ini");
}

// With no file on disk, a read gives the default; the first write then creates the file with the
// header and the entry, both ending in CRLF.
TEST_F(SettingsFileTest, FirstWriteWithoutAFileCreatesHeaderAndEntry) {
    EXPECT_EQ(settings.ReadInt("BAUDRATE", "DEFAULT", 3), 3);
    settings.WriteInt("BAUDRATE", "DEFAULT", 7);
    EXPECT_EQ(readFile(), "[BAUDRATE]\r\nDEFAULT=7\r\n");
    EXPECT_EQ(settings.ReadInt("BAUDRATE", "DEFAULT", 3), 7);
}

struct LookupCase {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    const char* expected;  // with default "<default>"
};

// Each lookup case writes its own file and reads one entry; an expected value of "<default>" means
// the entry was not found.
class SettingsLookup : public SettingsFileTest, public testing::WithParamInterface<LookupCase> {};

TEST_P(SettingsLookup, FindsWhatTheFileSays) {
    const LookupCase& c = GetParam();
    writeFile(c.file);
    EXPECT_EQ(settings.ReadString(c.section, c.key, "<default>"), c.expected);
}

// Taken together, the lookup cases show these rules. Sections and keys are matched
// case-sensitively after trimming spaces, tabs, form feeds and vertical tabs. Only the first
// section of a name is searched, and the first matching key in it wins. A value is everything
// after the first '='. An empty value is returned as it is, not replaced by the default. Only a CR
// right before the line end is dropped. A "[" line without "]" opens a section with an empty name,
// which also ends the section before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLookup,
    testing::Values(
        LookupCase{"PlainEntry", "[A]\r\nK=v\r\n", "A", "K", "v"},
        LookupCase{"SpacesInsideBrackets", "[ BAUDRATE ]\r\n  DEFAULT = 5 \r\n", "BAUDRATE",
                   "DEFAULT", "5"},
        LookupCase{"TextAfterBracketIgnored", "  [A] junk\r\nK=v\r\n", "A", "K", "v"},
        LookupCase{"SectionCaseMatters", "[baudrate]\r\nDEFAULT=5\r\n", "BAUDRATE", "DEFAULT",
                   "<default>"},
        LookupCase{"KeyCaseMatters", "[A]\r\nkey=5\r\n", "A", "KEY", "<default>"},
        LookupCase{"ValueMayHoldEquals", "[A]\r\nK=a=b\r\n", "A", "K", "a=b"},
        LookupCase{"EmptyValueIsNotTheDefault", "[A]\r\nK=\r\n", "A", "K", ""},
        LookupCase{"TabsAndFormFeedsTrimmed", "[A]\r\n\tK\t=\f v \v\r\n", "A", "K", "v"},
        LookupCase{"LfLineEnds", "[A]\nK=v\n", "A", "K", "v"},
        LookupCase{"LastLineWithoutLineEnd", "[A]\r\nK=v", "A", "K", "v"},
        LookupCase{"CrOnlyBeforeLfIsDropped", "[A]\r\nK=v\rw\r\n", "A", "K", "v\rw"},
        LookupCase{"KeyOutsideItsSection", "K=v\r\n[A]\r\n[B]\r\nK=w\r\n", "A", "K", "<default>"},
        LookupCase{"FirstEntryWins", "[A]\r\nK=1\r\nK=2\r\n", "A", "K", "1"},
        LookupCase{"OnlyFirstSectionOfTheName", "[A]\r\nX=1\r\n[A]\r\nK=2\r\n", "A", "K",
                   "<default>"},
        LookupCase{"LineWithoutEqualsNeverMatches", "[A]\r\nK\r\nK=v\r\n", "A", "K", "v"},
        LookupCase{"HeaderWithoutCloseHasEmptyName", "[A\r\nK=v\r\n", "A", "K", "<default>"},
        LookupCase{"HeaderWithoutCloseEndsSection", "[A]\r\n[B\r\nK=v\r\n", "A", "K", "<default>"},
        LookupCase{"UnicodeBytesAsTheyStand", "[设备]\r\n键=值\r\n", "设备", "键", "值"}),
    [](const testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

struct UpdateCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

// Each update case gives the file's bytes before the write and the exact bytes expected after it.
class SettingsUpdate : public SettingsFileTest, public testing::WithParamInterface<UpdateCase> {};

// Each case reads first (so the object holds the file's lines), then writes.
TEST_P(SettingsUpdate, RewritesTheFileWithTheChange) {
    const UpdateCase& c = GetParam();
    writeFile(c.before);
    // Reading any entry loads the file's lines into the object; without this read, the write would
    // start from an empty list of lines.
    settings.ReadString("ANY", "ANY", "");
    settings.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(readFile(), c.after);
}

// A replaced entry is written again as "KEY=value", without its old spacing. A new key goes right
// before the next header, or at the end of the section. A missing section is appended at the end.
// Lines that are neither headers nor entries stay as they were, and every line is written back
// with CRLF.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsUpdate,
    testing::Values(UpdateCase{"ReplacesWholeLine", "[ BAUDRATE ]\r\n  DEFAULT = 5 \r\n",
                               "BAUDRATE", "DEFAULT", "7", "[ BAUDRATE ]\r\nDEFAULT=7\r\n"},
                    UpdateCase{"InsertsBeforeNextHeader", "[A]\r\nX=1\r\n[B]\r\nY=2\r\n", "A", "K",
                               "v", "[A]\r\nX=1\r\nK=v\r\n[B]\r\nY=2\r\n"},
                    UpdateCase{"AppendsToLastSection", "[A]\r\nX=1\r\n", "A", "K", "v",
                               "[A]\r\nX=1\r\nK=v\r\n"},
                    UpdateCase{"AppendsWhenHeaderIsLastLine", "[A]\r\nX=1\r\n[B]", "B", "K", "v",
                               "[A]\r\nX=1\r\n[B]\r\nK=v\r\n"},
                    UpdateCase{"AppendsNewSection", "[A]\r\nX=1\r\n", "B", "K", "v",
                               "[A]\r\nX=1\r\n[B]\r\nK=v\r\n"},
                    UpdateCase{"DuplicateSectionWritesToFirst", "[A]\r\nX=1\r\n[A]\r\nK=2\r\n", "A",
                               "K", "9", "[A]\r\nX=1\r\nK=9\r\n[A]\r\nK=2\r\n"},
                    UpdateCase{"KeepsBlankAndForeignLines",
                               "; note\r\n\r\n[A]\r\n  junk line\r\n\r\nK=1\r\nnoise\r\n", "A", "K",
                               "2", "; note\r\n\r\n[A]\r\n  junk line\r\n\r\nK=2\r\nnoise\r\n"},
                    UpdateCase{"LfFileComesBackWithCrLf", "[A]\nK=1\n", "A", "K", "2",
                               "[A]\r\nK=2\r\n"}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

TEST_F(SettingsFileTest, ForeignLinesSurviveManyWrites) {
    // The odd line under [A] holds '=' but its key is "odd", so writes of key N must never touch
    // it.
    const std::string before = "top\r\n\r\n[A]\r\n  odd = line = here\r\n\r\n[B]\r\n";
    writeFile(before);
    settings.ReadString("A", "none", "");
    for (int i = 0; i < 5; ++i) {
        settings.WriteInt("A", "N", i);
        settings.WriteInt("B", "M", -i);
    }
    // Five rounds leave one N and one M, holding the last values 4 and -4: each later write
    // replaces the entry the first write inserted. N sits after the blank line, just before [B].
    EXPECT_EQ(readFile(), "top\r\n\r\n[A]\r\n  odd = line = here\r\n\r\nN=4\r\n[B]\r\nM=-4\r\n");
}

TEST_F(SettingsFileTest, WriteBeforeAnyReadHoldsOnlyWhatWasWritten) {
    writeFile("[OTHER]\r\nX=1\r\n");
    // No read came first, so the object holds no lines, and the write replaces the [OTHER] section
    // instead of keeping it.
    settings.WriteInt("A", "K", 1);
    EXPECT_EQ(readFile(), "[A]\r\nK=1\r\n");
}

TEST_F(SettingsFileTest, DeletedFileGivesDefaultsThenComesBackFromTheLastRead) {
    writeFile("[A]\r\nK=1\r\n");
    EXPECT_EQ(settings.ReadInt("A", "K", 0), 1);
    fs::remove(path);
    // With the file gone, the read falls back to its default 42 and reports a failed open, but it
    // keeps the lines from the last successful read.
    EXPECT_EQ(settings.ReadInt("A", "K", 42), 42);
    EXPECT_FALSE(settings.lastOpenSucceeded());
    // The write starts from the remembered K=1 line, so the recreated file holds both entries.
    settings.WriteInt("A", "J", 2);
    EXPECT_EQ(readFile(), "[A]\r\nK=1\r\nJ=2\r\n");
}

TEST_F(SettingsFileTest, ReadIntConvertsWhatThereIs) {
    writeFile(
        "[N]\r\nplain=42\r\nneg=-7\r\nplus=+3\r\ntrail=12abc\r\nword=abc\r\nempty=\r\n"
        "big=99999999999\r\nsmall=-99999999999\r\nedge=2147483648\r\nmin=-2147483648\r\n"
        "spaced=- 5\r\n");
    // The cases show how values become integers. An optional sign is followed by digits up to the
    // first other character. Values beyond 32 bits are clamped to the int32 limits, for example
    // 2147483648 becomes 2147483647. Text without leading digits, an empty value, or a space
    // between sign and digits gives 0.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"plain", 42},
        {"neg", -7},
        {"plus", 3},
        {"trail", 12},
        {"word", 0},
        {"empty", 0},
        {"big", std::numeric_limits<std::int32_t>::max()},
        {"small", std::numeric_limits<std::int32_t>::min()},
        {"edge", std::numeric_limits<std::int32_t>::max()},
        {"min", std::numeric_limits<std::int32_t>::min()},
        {"spaced", 0},
    };
    for (const auto& [key, value] : cases) {
        EXPECT_EQ(settings.ReadInt("N", key, 1234), value) << key;
    }
    // Only a key that is absent gives the default; "empty=" above gave 0 instead.
    EXPECT_EQ(settings.ReadInt("N", "missing", -1234), -1234);
}

TEST_F(SettingsFileTest, UnwritableFileIsNotReportedAndTheChangeStaysInMemory) {
    writeFile("[A]\r\nK=1\r\n");
    settings.ReadInt("A", "K", 0);
    // A path below a regular file can be neither read nor created, even by root.
    settings.SetFileName((dir / "Tarvelo.ini" / "x.ini").string());
    // The write fails without reporting an error, and no exception reaches the test; the file at
    // the old path is left as it was.
    settings.WriteInt("A", "K", 2);
    EXPECT_FALSE(settings.lastOpenSucceeded());
    EXPECT_EQ(readFile(), "[A]\r\nK=1\r\n");
    // Switching the file name back does not drop the lines in memory, so the next write also
    // carries the K=2 from the failed write.
    settings.SetFileName(path);
    settings.WriteInt("A", "J", 3);
    EXPECT_EQ(readFile(), "[A]\r\nK=2\r\nJ=3\r\n");
}

TEST_F(SettingsFileTest, MissingFolderIsNotReportedAndWritesNothing) {
    // A file in a folder that does not exist cannot be opened, and the write must not create that
    // folder.
    settings.SetFileName((dir / "no-such-folder" / "Tarvelo.ini").string());
    settings.WriteInt("A", "K", 1);
    EXPECT_FALSE(settings.lastOpenSucceeded());
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
}

TEST_F(SettingsFileTest, WriteLeavesNoTemporaryFileAndKeepsPermissions) {
    writeFile("[A]\r\nK=1\r\n");
    // This mode is 0640, a mode the write must keep rather than replace with a default.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    settings.ReadInt("A", "K", 0);
    settings.WriteInt("A", "K", 2);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Exactly one entry in the folder means no temporary or backup file is left beside the
    // settings file.
    EXPECT_EQ(names, std::vector<std::string>{"Tarvelo.ini"});
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(SettingsFileTest, LinkedFileIsUpdatedWhereItLives) {
    const fs::path real = dir / "real.ini";
    std::ofstream(real, std::ios::binary) << "[A]\r\nK=1\r\n";
    // The settings path is made a symbolic link to real.ini; reading through it loads real.ini's
    // lines.
    fs::create_symlink(real, path);
    settings.ReadInt("A", "K", 0);
    settings.WriteInt("A", "K", 2);
    // The write goes through the link into real.ini and leaves the link in place, not a regular
    // file in its stead.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(readFile(), "[A]\r\nK=2\r\n");
}

}  // namespace
}  // namespace tarvelo
