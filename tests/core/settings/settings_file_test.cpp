/*
 * Tests SettingsFile, a store of section and key entries, against real files on disk, comparing
 * exact bytes with CRLF line ends. Each test gets a fresh folder named by process id and test
 * name, with a SettingsFile pointed at Tarvelo.ini inside it, and raw byte helpers to arrange and
 * inspect the file. Parameterised suites cover how lookups parse a file, how a write rewrites the
 * lines the object holds from its last read, and what a save does with fifos, folders, devices,
 * links and leftover temporary names. POSIX-only tests fork writers and kill them mid-save, or
 * switch user, to check that the file stays whole and keeps its inode, owner, links and mode where
 * required.
 */
#include "core/settings/settings_file.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <functional>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public testing::Test {
  protected:
    void SetUp() override {
        // The pid and test name keep concurrent runs and separate tests from sharing a folder.
        dir = fs::temp_directory_path() /
              ("tarvelo-settings-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run with the same pid and test name, so every test
        // starts from an empty folder.
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "Tarvelo.ini").string();
        // The file does not exist yet; tests that need contents write them with writeFile before
        // the object's first read.
        settings.SetFileName(path);
    }
    void TearDown() override {
        // Some tests take write or search rights from the folder; owner rights are added back
        // first so remove_all can delete its entries.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }

    // Binary mode keeps every CR byte as given; the temporary stream is flushed and closed at the
    // end of the statement, before the next line reads the file.
    void writeFile(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    // Returns the file's raw bytes; when the file cannot be opened nothing is inserted and the
    // result is empty.
    std::string readFile() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Sorted so comparisons do not depend on directory order; used to spot temporary files a save
    // left behind.
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const auto& entry : fs::directory_iterator(dir)) {
            list.push_back(entry.path().filename().string());
        }
        std::sort(list.begin(), list.end());
        return list;
    }

    fs::path dir;
    std::string path;
    SettingsFile settings;
};

#ifndef _WIN32
// Runs `save` in a child process as the unprivileged user "nobody" (when the tests
// run as root) and returns whether it reported success; nullopt where the tests
// cannot switch users.
std::optional<bool> asAnotherUser(const std::function<bool()>& save) {
    // Switching users needs root; for anyone else callers get nullopt and skip.
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    // The child drops the group before the user, since after setuid it could no longer change its
    // group; exit code 3 marks a failed switch.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        ::_exit(save() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only exit codes 0 and 1 carry save's result; code 3 or death by a signal yields nullopt.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        return std::nullopt;
    }
    return WEXITSTATUS(status) == 0;
}
#endif

TEST_F(SettingsFileTest, NewObjectNamesIniIni) {
    EXPECT_EQ(SettingsFile().fileName(), "ini.ini");
}

TEST_F(SettingsFileTest, FirstWriteWithoutAFileCreatesHeaderAndEntry) {
    // With no file the read returns the default, and the first write creates the file with a
    // header and the entry, each line ending in CRLF.
    EXPECT_EQ(settings.ReadInt("BAUDRATE", "DEFAULT", 3), 3);
    settings.WriteInt("BAUDRATE", "DEFAULT", 7);
    EXPECT_EQ(readFile(), "[BAUDRATE]\r\nDEFAULT=7\r\n");
    EXPECT_EQ(settings.ReadInt("BAUDRATE", "DEFAULT", 3), 7);
}

// One file content and one lookup; name becomes the suffix of the generated test name.
struct LookupCase {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    const char* expected;  // with default "<default>"
};

class SettingsLookup : public SettingsFileTest, public testing::WithParamInterface<LookupCase> {};

TEST_P(SettingsLookup, FindsWhatTheFileSays) {
    const LookupCase& c = GetParam();
    // The file is written before the object's first read, so that read loads exactly these bytes.
    writeFile(c.file);
    EXPECT_EQ(settings.ReadString(c.section, c.key, "<default>"), c.expected);
}

// The cases pin the parsing rules: section and key names are trimmed of spaces, tabs, form feeds
// and vertical tabs and compared case-sensitively; text after the closing bracket is ignored; the
// value is everything after the first '='; an empty value is returned as empty, not the default; a
// CR not followed by LF stays in the value; the first matching key and the first section of a name
// win; a header without ']' names an empty section and so ends the one before it.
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

// One file content, one write and the exact bytes expected afterwards.
struct UpdateCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

class SettingsUpdate : public SettingsFileTest, public testing::WithParamInterface<UpdateCase> {};

// Each case reads first (so the object holds the file's lines), then writes.
TEST_P(SettingsUpdate, RewritesTheFileWithTheChange) {
    const UpdateCase& c = GetParam();
    writeFile(c.before);
    // Section "ANY" is absent, so the result is discarded; the read only loads the file's lines
    // into the object, without which the write would start from nothing.
    settings.ReadString("ANY", "ANY", "");
    settings.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(readFile(), c.after);
}

// A replaced entry is written back as key=value without its old spacing while the header keeps its
// own; a new key goes after the section's last line, before the next header; a missing section is
// appended at the end; a last line without line end gets CRLF; lines that are not entries stay; an
// LF-only file comes back with CRLF.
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
    // Holds a line before any section, blank lines and an entry-like line whose key "odd" is not
    // one written here.
    const std::string before = "top\r\n\r\n[A]\r\n  odd = line = here\r\n\r\n[B]\r\n";
    writeFile(before);
    settings.ReadString("A", "none", "");
    for (int i = 0; i < 5; ++i) {
        settings.WriteInt("A", "N", i);
        settings.WriteInt("B", "M", -i);
    }
    // Ten writes leave one N line and one M line: after the first insert each write finds and
    // replaces its line. The loop ends at i = 4, so N=4 and M=-4; N sits after the blank line,
    // just before [B], and M follows [B] as the last section.
    EXPECT_EQ(readFile(), "top\r\n\r\n[A]\r\n  odd = line = here\r\n\r\nN=4\r\n[B]\r\nM=-4\r\n");
}

TEST_F(SettingsFileTest, WriteBeforeAnyReadHoldsOnlyWhatWasWritten) {
    writeFile("[OTHER]\r\nX=1\r\n");
    // No read happened, so the object holds no lines and the save replaces the [OTHER] content
    // entirely.
    settings.WriteInt("A", "K", 1);
    EXPECT_EQ(readFile(), "[A]\r\nK=1\r\n");
}

TEST_F(SettingsFileTest, DeletedFileGivesDefaultsThenComesBackFromTheLastRead) {
    writeFile("[A]\r\nK=1\r\n");
    EXPECT_EQ(settings.ReadInt("A", "K", 0), 1);
    // The file goes away after a successful read; the object still holds the lines from that read.
    fs::remove(path);
    // With the file missing the read gives the default 42, not the held 1, and records the failed
    // open.
    EXPECT_EQ(settings.ReadInt("A", "K", 42), 42);
    EXPECT_FALSE(settings.lastOpenSucceeded());
    // The write starts from the lines of the last successful read, so K=1 comes back along with J.
    settings.WriteInt("A", "J", 2);
    EXPECT_EQ(readFile(), "[A]\r\nK=1\r\nJ=2\r\n");
}

// ReadInt takes an optional sign then digits up to the first non-digit ("12abc" gives 12); no
// digits gives 0 rather than the default; values past the int32 range clamp, so 2147483648, one
// past the maximum, gives the maximum; a space after the sign gives 0.
TEST_F(SettingsFileTest, ReadIntConvertsWhatThereIs) {
    writeFile(
        "[N]\r\nplain=42\r\nneg=-7\r\nplus=+3\r\ntrail=12abc\r\nword=abc\r\nempty=\r\n"
        "big=99999999999\r\nsmall=-99999999999\r\nedge=2147483648\r\nmin=-2147483648\r\n"
        "spaced=- 5\r\n");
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
        // Streaming the key names the failing case in the report.
        EXPECT_EQ(settings.ReadInt("N", key, 1234), value) << key;
    }
    EXPECT_EQ(settings.ReadInt("N", "missing", -1234), -1234);
}

TEST_F(SettingsFileTest, UnwritableFileIsNotReportedAndTheChangeStaysInMemory) {
    writeFile("[A]\r\nK=1\r\n");
    settings.ReadInt("A", "K", 0);
    // A path below a regular file can be neither read nor created, even by root.
    settings.SetFileName((dir / "Tarvelo.ini" / "x.ini").string());
    // Opening the new path fails, yet the held lines take K=2; the real file still reads K=1.
    settings.WriteInt("A", "K", 2);
    EXPECT_FALSE(settings.lastOpenSucceeded());
    EXPECT_EQ(readFile(), "[A]\r\nK=1\r\n");
    // Back on the real path, the next save writes all held lines, so the change made while the
    // path was unusable reaches the file too.
    settings.SetFileName(path);
    settings.WriteInt("A", "J", 3);
    EXPECT_EQ(readFile(), "[A]\r\nK=2\r\nJ=3\r\n");
}

TEST_F(SettingsFileTest, MissingFolderIsNotReportedAndWritesNothing) {
    // The parent folder does not exist; the save creates neither folder nor file and shows the
    // failure only through lastOpenSucceeded.
    settings.SetFileName((dir / "no-such-folder" / "Tarvelo.ini").string());
    settings.WriteInt("A", "K", 1);
    EXPECT_FALSE(settings.lastOpenSucceeded());
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
}

#ifndef _WIN32  // POSIX owners, modes, links and processes
TEST_F(SettingsFileTest, WriteLeavesNoTemporaryFileAndKeepsPermissions) {
    writeFile("[A]\r\nK=1\r\n");
    // An uncommon mode (0640) is set so the test can see that the save keeps it on the rewritten
    // file.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    settings.ReadInt("A", "K", 0);
    settings.WriteInt("A", "K", 2);
    // Only the settings file may remain: any temporary file the save used must be gone.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Tarvelo.ini"});
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

#ifndef _WIN32  // POSIX owners, modes, links and processes
TEST_F(SettingsFileTest, LinkedFileIsUpdatedWhereItLives) {
    const fs::path real = dir / "real.ini";
    std::ofstream(real, std::ios::binary) << "[A]\r\nK=1\r\n";
    // Tarvelo.ini is a link to real.ini; after the save it must still be a link, and readFile
    // reads the new contents through it.
    fs::create_symlink(real, path);
    settings.ReadInt("A", "K", 0);
    settings.WriteInt("A", "K", 2);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(readFile(), "[A]\r\nK=2\r\n");
}
#endif

#ifndef _WIN32  // fifos, links and modes
// What the file system holds under the settings file's name, and what a save must do
// with it.
struct FileSystemCase {
    // Each case builds what lies under the settings name, states whether the save must succeed,
    // and checks what is left.
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& ini)> arrange;
    bool saved;  // lastOpenSucceeded() after the write
    std::function<void(const fs::path& dir, const fs::path& ini)> check;
};

class SettingsFileSystem : public SettingsFileTest,
                           public testing::WithParamInterface<FileSystemCase> {};

TEST_P(SettingsFileSystem, WritesOnlyRegularFilesAndKeepsTheirIdentity) {
    const FileSystemCase& c = GetParam();
    // arrange runs before the first read, so that read meets the special file or link.
    c.arrange(dir, path);
    // Reading must neither hang nor take a non-file for settings.
    const std::string before = settings.ReadString("A", "K", "none");
    // A read may see K=1 only where the name leads to a regular file that saving also accepts; for
    // fifos, devices, folders and loops it must return the default.
    EXPECT_TRUE(before == "none" || (c.saved && before == "1")) << before;
    settings.WriteInt("A", "K", 2);
    EXPECT_EQ(settings.lastOpenSucceeded(), c.saved);
    c.check(dir, path);
    // Whether or not the save succeeded, no name with ".tmp" may remain in the folder.
    for (const std::string& name : names()) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

// Like readFile, but for any path, such as a link's target.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fifos, devices, folders and link loops are neither written nor replaced and the save reports
// failure; links, including chains and a dangling link, are followed to the file they name; a
// hard-linked file keeps both names; a leftover file at the temporary name is replaced; a link at
// the temporary name leaves its target untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileSystem,
    testing::Values(
        FileSystemCase{"LinkToFifo",
                       [](const fs::path& dir, const fs::path& ini) {
                           ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
                           fs::create_symlink(dir / "fifo", ini);
                       },
                       false,
                       [](const fs::path& dir, const fs::path& ini) {
                           EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
                           EXPECT_TRUE(fs::is_symlink(ini));
                       }},
        FileSystemCase{
            "FifoItself",
            [](const fs::path&, const fs::path& ini) { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); },
            false, [](const fs::path&, const fs::path& ini) { EXPECT_TRUE(fs::is_fifo(ini)); }},
        FileSystemCase{
            "LinkToCharacterDevice",
            [](const fs::path&, const fs::path& ini) { fs::create_symlink("/dev/null", ini); },
            false,
            [](const fs::path&, const fs::path&) {
                EXPECT_TRUE(fs::is_character_file("/dev/null"));
            }},
        FileSystemCase{"Folder",
                       [](const fs::path&, const fs::path& ini) { fs::create_directory(ini); },
                       false,
                       [](const fs::path&, const fs::path& ini) {
                           EXPECT_TRUE(fs::is_directory(ini));
                           EXPECT_TRUE(fs::is_empty(ini));
                       }},
        FileSystemCase{"DanglingLinkWritesThroughToItsTarget",
                       [](const fs::path&, const fs::path& ini) {
                           // The relative target is resolved in the link's folder and only once
                           // "sub" exists: "sub/../real.ini" then names dir/real.ini, which the
                           // save must create.
                           fs::create_symlink("sub/../real.ini", ini);
                           fs::create_directory(ini.parent_path() / "sub");
                       },
                       true,
                       [](const fs::path& dir, const fs::path& ini) {
                           EXPECT_TRUE(fs::is_symlink(ini));
                           EXPECT_EQ(contents(dir / "real.ini"), "[A]\r\nK=2\r\n");
                       }},
        FileSystemCase{"ChainOfLinks",
                       [](const fs::path& dir, const fs::path& ini) {
                           std::ofstream(dir / "real.ini", std::ios::binary) << "[A]\r\nK=1\r\n";
                           fs::create_symlink("middle.ini", ini);
                           // The link to middle.ini is made before middle.ini exists; the chain is
                           // ini to middle.ini to real.ini.
                           fs::create_symlink(dir / "real.ini", dir / "middle.ini");
                       },
                       true,
                       [](const fs::path& dir, const fs::path& ini) {
                           EXPECT_TRUE(fs::is_symlink(ini));
                           EXPECT_TRUE(fs::is_symlink(dir / "middle.ini"));
                           EXPECT_EQ(contents(dir / "real.ini"), "[A]\r\nK=2\r\n");
                       }},
        FileSystemCase{
            "LinkLoop",
            [](const fs::path& dir, const fs::path& ini) {
                fs::create_symlink("loop.ini", ini);
                // The two links point at each other, so resolving either never reaches a file.
                fs::create_symlink(ini, dir / "loop.ini");
            },
            false, [](const fs::path&, const fs::path& ini) { EXPECT_TRUE(fs::is_symlink(ini)); }},
        FileSystemCase{"HardLinkKeepsBothNames",
                       [](const fs::path& dir, const fs::path& ini) {
                           std::ofstream(ini, std::ios::binary) << "[A]\r\nK=1\r\n";
                           fs::create_hard_link(ini, dir / "other.ini");
                       },
                       true,
                       [](const fs::path& dir, const fs::path& ini) {
                           EXPECT_EQ(fs::hard_link_count(ini), 2u);
                           EXPECT_EQ(contents(dir / "other.ini"), "[A]\r\nK=2\r\n");
                       }},
        FileSystemCase{"LeftoverTemporaryFileIsReplaced",
                       [](const fs::path& dir, const fs::path& ini) {
                           std::ofstream(ini, std::ios::binary) << "[A]\r\nK=1\r\n";
                           // The leftover has the settings name plus ".tmp"; the test body checks
                           // that the name is gone after the save.
                           std::ofstream(dir / "Tarvelo.ini.tmp") << "half a file";
                       },
                       true,
                       [](const fs::path&, const fs::path& ini) {
                           EXPECT_EQ(contents(ini), "[A]\r\nK=2\r\n");
                       }},
        FileSystemCase{"TemporaryNameIsALink",
                       [](const fs::path& dir, const fs::path& ini) {
                           std::ofstream(ini, std::ios::binary) << "[A]\r\nK=1\r\n";
                           std::ofstream(dir / "victim") << "keep";
                           // The temporary name is a link to another file, whose contents must
                           // still read "keep" after the save.
                           fs::create_symlink(dir / "victim", dir / "Tarvelo.ini.tmp");
                       },
                       true,
                       [](const fs::path& dir, const fs::path& ini) {
                           EXPECT_EQ(contents(ini), "[A]\r\nK=2\r\n");
                           EXPECT_EQ(contents(dir / "victim"), "keep");
                       }}),
    [](const testing::TestParamInfo<FileSystemCase>& info) { return info.param.name; });
#endif

TEST_F(SettingsFileTest, KeptInMemoryReadsAndWritesWithoutTouchingTheFile) {
    writeFile("[A]\r\nK=1\r\n");
    EXPECT_EQ(settings.ReadInt("A", "K", 0), 1);
    // After this call writes change only the held lines: reads return the new values,
    // lastOpenSucceeded stays true and the file keeps K=1.
    settings.keepInMemory();
    settings.WriteInt("A", "K", 2);
    settings.WriteInt("B", "J", 3);
    EXPECT_TRUE(settings.lastOpenSucceeded());
    EXPECT_EQ(settings.ReadInt("A", "K", 0), 2);
    EXPECT_EQ(settings.ReadInt("B", "J", 0), 3);
    EXPECT_EQ(readFile(), "[A]\r\nK=1\r\n");
}

TEST_F(SettingsFileTest, LineBreakInAValueNeverReachesTheFile) {
    // A value is cut at its first CR or LF, so "123\r\n[X]" is stored as "123" and no header or
    // entry can enter the file through a value.
    settings.WriteString("FILTER", "ACCCODE", "123\r\n[X]");
    settings.WriteString("MASK", "ACCMASK", "FFFF\nK=1");
    EXPECT_EQ(readFile(), "[FILTER]\r\nACCCODE=123\r\n[MASK]\r\nACCMASK=FFFF\r\n");
    EXPECT_EQ(settings.ReadString("FILTER", "ACCCODE", ""), "123");
}

#ifndef _WIN32  // POSIX owners, modes, links and processes
TEST_F(SettingsFileTest, ReadOnlyFileIsLeftAloneAndReportedUnsaved) {
    writeFile("[A]\r\nK=1\r\n");
    // Owner read only; root passes the access check despite the mode, so the test is skipped
    // there.
    fs::permissions(path, fs::perms::owner_read);
    settings.ReadInt("A", "K", 0);
    if (::access(path.c_str(), W_OK) == 0) {
        GTEST_SKIP() << "root can write any file";
    }
    settings.WriteInt("A", "K", 2);
    EXPECT_FALSE(settings.lastOpenSucceeded());
    EXPECT_EQ(readFile(), "[A]\r\nK=1\r\n");
}
#endif

#ifndef _WIN32  // POSIX owners, modes, links and processes
// A writer killed at any moment leaves at most the one temporary name behind, and the
// next save removes it.
TEST_F(SettingsFileTest, KilledWritersLeaveAtMostOneTemporaryFile) {
    // Rounds wait 2000 + 3000 * round microseconds, that is 2, 5, 8, 11 and 14 ms, before killing
    // the writer.
    writeFile("[A]\r\nK=1\r\n");
    for (int round = 0; round < 5; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            // The child writes in an endless loop and ends only by SIGKILL, so it never returns
            // into the test framework.
            SettingsFile writer;
            writer.SetFileName(path);
            for (std::int32_t i = 0;; ++i) {
                writer.WriteInt("A", "K", i);
            }
        }
        ::usleep(static_cast<useconds_t>(2000 + 3000 * round));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // At most the settings file plus one temporary name, and the settings file always starts
        // with a whole [A] entry.
        EXPECT_LE(names().size(), 2u);
        EXPECT_NE(readFile().find("[A]\r\nK="), std::string::npos);  // always whole
    }
    // A complete save removes whatever temporary file the killed writers left.
    settings.WriteInt("A", "K", 7);
    EXPECT_EQ(names(), std::vector<std::string>{"Tarvelo.ini"});
    EXPECT_EQ(readFile(), "[A]\r\nK=7\r\n");
}
#endif

#ifndef _WIN32  // POSIX owners, modes, links and processes
// What an in-place rewrite killed half-way leaves (filler comments, the copy's "[;]"
// section) is not read and goes with the next save; the sections keep their values.
TEST_F(SettingsFileTest, MarksOfAnInterruptedRewriteAreDropped) {
    // The leading ';' filler line and the "[;]" section's lines must not be read as entries: K in
    // A reads 1 and Q in ";" gives the default.
    writeFile(
        ";;;;;;;;;;;;;;;;;;;;X=1\r\n[A]\r\nK=1\r\n;;;;;;;;;;\r\n[;]\r\n;;;;K=5\r\nQ=3\r\n"
        "[B]\r\nL=2\r\n");
    EXPECT_EQ(settings.ReadInt("A", "K", 0), 1);
    EXPECT_EQ(settings.ReadInt(";", "Q", 0), 0);
    settings.WriteInt("B", "L", 4);
    // The write to B drops every filler line and the "[;]" section; only [A] and [B] remain.
    EXPECT_EQ(readFile(), "[A]\r\nK=1\r\n[B]\r\nL=4\r\n");
}
#endif

#ifndef _WIN32  // POSIX owners, modes, links and processes
// Rewritten in place (here: the file has a second link), a writer killed at any moment
// leaves a file that reads with every key it had, each with its old or its new value,
// and nothing else: the contents alternate between a short and a long version of the
// same keys, several pages each, so that kills land while the file grows and shrinks.
TEST_F(SettingsFileTest, KilledInPlaceWritersLeaveEveryKey) {
    const std::string linked = path + ".link";
    // Odd rounds store the 9000-byte value and even rounds the 100-byte one, so each iteration
    // grows or shrinks the file by 8900 bytes.
    const std::string shortValue(100, 's');
    const std::string longValue(9000, 'l');
    // Each fill writes K, 400 entries in B in one WriteSection call, then V; all 400 hold "odd" or
    // "even" by the parity of i.
    auto fill = [&](SettingsFile& f, std::int32_t i) {
        f.WriteInt("A", "K", i);
        std::vector<std::pair<std::string, std::string>> entries;
        for (int k = 0; k < 400; ++k) {
            entries.emplace_back("KEY" + std::to_string(k), i % 2 ? "odd" : "even");
        }
        f.WriteSection("B", entries);
        f.WriteString("C", "V", i % 2 ? longValue : shortValue);
    };
    {
        SettingsFile first;
        first.SetFileName(path);
        fill(first, 0);
    }
    // The second hard link is made after the first save, so every later save must keep it, which
    // rules out replacing the file by rename.
    ASSERT_EQ(::link(path.c_str(), linked.c_str()), 0);
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            SettingsFile writer;
            writer.SetFileName(path);
            writer.ReadInt("A", "K", 0);  // the program reads before it writes
            // The wait runs from 1000 microseconds at round 0 to 1000 + 1700 * 19 = 33300 at round
            // 19.
            for (std::int32_t i = 1;; ++i) {
                fill(writer, i);
            }
        }
        ::usleep(static_cast<useconds_t>(1000 + 1700 * round));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // A fresh object reads the file exactly as the kill left it.
        SettingsFile reader;
        reader.SetFileName(path);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(readFile().size()) +
                     " bytes");
        // K counts up from 0 in every writer, so any whole value is at least 0; -1 means K was
        // lost.
        EXPECT_GE(reader.ReadInt("A", "K", -1), 0);
        for (int k = 0; k < 400; ++k) {
            const std::string v = reader.ReadString("B", "KEY" + std::to_string(k), "");
            // ASSERT ends the test at the first bad key instead of reporting up to 400 failures.
            ASSERT_TRUE(v == "odd" || v == "even") << k << ": " << v;
        }
        const std::string v = reader.ReadString("C", "V", "");
        EXPECT_TRUE(v == shortValue || v == longValue) << v.size();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // A link count still at 2 shows no rename replaced the file.
        EXPECT_EQ(st.st_nlink, 2u) << "rewritten in place";
    }
    SettingsFile last;
    last.SetFileName(path);
    last.WriteInt("A", "K", 7);
    EXPECT_EQ(last.ReadInt("A", "K", 0), 7);
    // After a complete save no filler from an interrupted one remains.
    EXPECT_EQ(readFile().find(";;;"), std::string::npos) << "nothing of an interrupted write stays";
    ::unlink(linked.c_str());
}
#endif

#ifndef _WIN32  // POSIX owners, modes, links and processes
// Where a rename could not keep the file what it is (the folder takes no new files,
// or the file belongs to someone else), the file is rewritten in place: same owner,
// same inode, new contents.
TEST_F(SettingsFileTest, FileOfAnotherOwnerOrInALockedFolderIsRewrittenInPlace) {
    // File mode is 0666 so the other user can write it. With folderWritable false the folder is
    // 0755 and the other user cannot create files there; with true it is 0777, but a renamed copy
    // would be owned by that user.
    for (const bool folderWritable : {false, true}) {
        writeFile("[A]\r\nK=1\r\n");
        fs::permissions(path, fs::perms::all & ~fs::perms::others_exec & ~fs::perms::group_exec &
                                  ~fs::perms::owner_exec);
        fs::permissions(dir, folderWritable ? fs::perms::all
                                            : (fs::perms::all & ~fs::perms::others_write &
                                               ~fs::perms::group_write));
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        // The lambda runs in the forked child as the other user; its result returns through the
        // exit code.
        const std::optional<bool> saved = asAnotherUser([this] {
            SettingsFile other;
            other.SetFileName(path);
            other.ReadInt("A", "K", 0);
            other.WriteInt("A", "K", 2);
            return other.lastOpenSucceeded();
        });
        // nullopt when the tests are not root or the switch failed.
        if (!saved) {
            GTEST_SKIP() << "needs root to act as another user";
        }
        EXPECT_TRUE(*saved) << "folder writable: " << folderWritable;
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        // Same inode and owner: the contents were rewritten in place, and no temporary name is
        // left.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(readFile(), "[A]\r\nK=2\r\n");
        EXPECT_EQ(names(), std::vector<std::string>{"Tarvelo.ini"});
    }
}
#endif

#ifndef _WIN32  // POSIX owners, modes, links and processes
// Without root, a folder the user cannot create files in shows the same need.
TEST_F(SettingsFileTest, WritableFileInAFolderWithoutWriteAccessIsUpdated) {
    writeFile("[A]\r\nK=1\r\n");
    settings.ReadInt("A", "K", 0);
    // Owner may list and search the folder but not create files in it, while the file itself stays
    // writable.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    settings.WriteInt("A", "K", 2);
    // Rights are restored right after the write, before the checks run.
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_TRUE(settings.lastOpenSucceeded());
    EXPECT_EQ(readFile(), "[A]\r\nK=2\r\n");
}
#endif

}  // namespace
}  // namespace tarvelo
