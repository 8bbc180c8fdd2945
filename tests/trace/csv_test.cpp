/*
 * Writes the shared frame table through the plain CSV and GVRET writers, reads each file back, and
 * checks it frame by frame along with its first two lines of text. It also feeds hand-made GVRET
 * text to readCsv to check which rows it keeps and which it counts as skipped. throughCsv does the
 * write-then-read trip for the first two tests. The later tests check what the GVRET writer leaves
 * out, and how rows that are padded, shortened or missing the Dir column are read.
 */
#include "trace/csv.h"

#include <gtest/gtest.h>

#include <string>

#include "trace_frames.h"

namespace tarvelo::trace {
namespace {

using testing_support::frameTable;
using testing_support::makeFrame;

// What a writer of the given kind puts in a file, read back.
std::vector<TraceFrame> throughCsv(const std::vector<TraceFrame>& frames, TraceFormat format,
                                   std::string& text) {
    // Each call reuses this one path under the test temp directory and removes the file at the
    // end, so calls must run one after another.
    const std::string path = ::testing::TempDir() + "/tarvelo-csv-test.csv";
    std::string error;
    auto writer = createTraceWriter(path, format, error);
    EXPECT_TRUE(writer) << error;
    EXPECT_TRUE(writer->write(frames.data(), frames.size()));
    EXPECT_TRUE(writer->finish());
    std::vector<TraceFrame> back;
    // Reads with TraceFormat::Csv whatever format was written; readCsv reads both the plain and
    // the GVRET header, as the later tests in this file show.
    const ReadSummary summary =
        readTraceFile(path, TraceFormat::Csv, [&](const TraceFrame& f) { back.push_back(f); });
    EXPECT_EQ(summary.skipped.skipped, 0u) << summary.skipped.summary();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    char buffer[4096];
    // Only the first 4096 bytes go into text; the callers compare just the header and the first
    // row.
    text.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
    std::fclose(f);
    std::remove(path.c_str());
    return back;
}

TEST(CsvFormat, PlainCsvKeepsEverythingToTheNanosecond) {
    const std::vector<TraceFrame> table = frameTable(/*microseconds=*/false);
    std::string text;
    const std::vector<TraceFrame> back = throughCsv(table, TraceFormat::Csv, text);
    ASSERT_EQ(back.size(), table.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i], table[i]) << "frame " << i;
    }
    // The substring ends just after the second newline: the header line plus the first row, which
    // is the table's first frame, with its seconds kept to the nanosecond and the UTC column to
    // the microsecond.
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
              "Time (UTC),Seconds,Channel,Direction,ID,Extended,Remote,Error,FD,BRS,ESI,DLC,"
              "Length,Data\n"
              "2026-12-31 23:59:59.999999,1798761599.999999123,CAN1,Rx,0,0,0,0,0,0,0,0,0,\n");
}

// GVRET carries no remote, error or FD flags: what it can hold comes back.
TEST(CsvFormat, GvretKeepsWhatItCanHold) {
    std::vector<TraceFrame> frames;
    for (const TraceFrame& f : frameTable(true)) {
        // Keeps only frames GVRET can carry: no remote, error or FD flag, and a DLC equal to the
        // byte count, so a frame with a raw DLC above its length is left out too.
        if (!f.has(kRemote) && !f.has(kError) && !f.has(kFd) && f.dlc == f.length) {
            frames.push_back(f);
        }
    }
    std::string text;
    const std::vector<TraceFrame> back = throughCsv(frames, TraceFormat::Gvret, text);
    ASSERT_EQ(back.size(), frames.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i], frames[i]) << "frame " << i;
    }
    // Here the time stamp is in microseconds, so 1798761599.999999 s is written as
    // 1798761599999999, and the identifier is written as eight hex digits. A zero-length row ends
    // at LEN with no data columns.
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
              "Time Stamp,ID,Extended,Dir,Bus,LEN,D1,D2,D3,D4,D5,D6,D7,D8\n"
              "1798761599999999,00000000,false,Rx,0,0\n");
}

// GVRET carries neither error nor remote frames: the writer leaves them out and says
// how many, instead of writing rows that read back as other frames.
TEST(CsvFormat, GvretLeavesOutWhatItCannotCarryAndSaysSo) {
    std::vector<TraceFrame> frames;
    std::size_t errors = 0, remotes = 0, kept = 0;
    for (const TraceFrame& f : frameTable(true)) {
        frames.push_back(f);
        errors += f.has(kError) ? 1 : 0;
        // A frame with both the error and remote flags counts only as an error, so errors plus
        // remotes equals the number of frames the writer drops.
        remotes += !f.has(kError) && f.has(kRemote) ? 1 : 0;
    }
    kept = frames.size() - errors - remotes;
    ASSERT_GT(errors, 0u);
    ASSERT_GT(remotes, 0u);
    const std::string path = ::testing::TempDir() + "/tarvelo-gvret-left-out.csv";
    std::string error;
    auto writer = createTraceWriter(path, TraceFormat::Gvret, error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->write(frames.data(), frames.size()));
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(writer->framesStored(), kept);
    // The left-out message gives both counts in this order and wording; framesStored counts only
    // the rows actually written.
    EXPECT_EQ(writer->leftOut(), std::to_string(errors) + " error frames and " +
                                     std::to_string(remotes) +
                                     " remote frames not written: GVRET has no error or remote "
                                     "frames");
    std::size_t back = 0;
    const ReadSummary summary = readTraceFile(path, TraceFormat::Gvret, [&](const TraceFrame& f) {
        ++back;
        EXPECT_FALSE(f.has(kError) || f.has(kRemote));
    });
    EXPECT_EQ(back, kept);
    EXPECT_EQ(summary.skipped.skipped, 0u);
    std::remove(path.c_str());
}

TEST(CsvFormat, ReadsGvretAsSavvyCanWritesItAndSkipsBadRows) {
    SkipReport skipped;
    const std::vector<TraceFrame> f = readCsv(
        "Time Stamp,ID,Extended,Dir,Bus,LEN,D1,D2,D3,D4,D5,D6,D7,D8\r\n"
        "1000000,00000123,false,Rx,0,2,11,22,,,,,,,\r\n"  // padded with empty fields
        "1000001,1FFFFFFF,true,Tx,1,8,01,02,03,04,05,06,07,08\r\n"
        "1000002,00000800,false,Rx,0,0\r\n"        // 4: standard above 7FF
        "1000003,00000123,false,Rx,0,3,11,22\r\n"  // 5: three bytes promised
        "abc,00000123,false,Rx,0,0\r\n",           // 6: bad time
        skipped);
    ASSERT_EQ(f.size(), 2u);
    // GVRET time stamps are microseconds: 1000000 becomes 1'000'000'000 ns, and Rx gives no kTx
    // flag. CR LF endings and empty trailing fields are accepted.
    EXPECT_EQ(f[0], makeFrame(1'000'000'000, 0x123, 0, 0, {0x11, 0x22}));
    EXPECT_EQ(f[1],
              makeFrame(1'000'001'000, 0x1FFFFFFF, kExtended | kTx, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(skipped.summary(), "3 lines skipped: 4, 5, 6");

    SkipReport none;
    EXPECT_TRUE(readCsv("a,b,c\n1,2,3\n", none).empty());
    EXPECT_EQ(none.summary(), "2 lines skipped: 1, 2") << "without a known header nothing is read";
}

// GVRET as SavvyCAN writes it: with or without the "Dir" column, eight data columns
// whatever the length (padded with 00), a comma at the end of each row.
TEST(CsvFormat, ReadsGvretWithOrWithoutDirAndPaddedDataColumns) {
    struct Case {
        const char* name;
        const char* header;
        const char* rows;
    };
    const Case cases[] = {
        {"without Dir, padded, trailing comma",
         "Time Stamp,ID,Extended,Bus,LEN,D1,D2,D3,D4,D5,D6,D7,D8,\n",
         "1000000,00000123,false,0,2,11,22,00,00,00,00,00,00,\n"
         "1000001,1FFFFFFF,true,1,0,00,00,00,00,00,00,00,00,\n"},
        {"with Dir, padded", "Time Stamp,ID,Extended,Dir,Bus,LEN,D1,D2,D3,D4,D5,D6,D7,D8\n",
         "1000000,00000123,false,Rx,0,2,11,22,00,00,00,00,00,00\n"
         "1000001,1FFFFFFF,true,Tx,1,0,00,00,00,00,00,00,00,00\n"},
        {"with Dir, exact", "Time Stamp,ID,Extended,Dir,Bus,LEN,D1,D2,D3,D4,D5,D6,D7,D8\n",
         "1000000,00000123,false,Rx,0,2,11,22\n"
         "1000001,1FFFFFFF,true,Tx,1,0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkipReport skipped;
        const std::vector<TraceFrame> f = readCsv(std::string(c.header) + c.rows, skipped);
        EXPECT_EQ(skipped.skipped, 0u) << skipped.summary();
        ASSERT_EQ(f.size(), 2u);
        EXPECT_EQ(f[0], makeFrame(1'000'000'000, 0x123, 0, 0, {0x11, 0x22}));
        // Without a Dir column the row cannot say Tx, so the second frame is expected without kTx.
        const bool dir = std::string(c.header).find("Dir") != std::string::npos;
        EXPECT_EQ(f[1], makeFrame(1'000'001'000, 0x1FFFFFFF, kExtended | (dir ? kTx : 0), 1, {}));
    }
    // More data columns than eight beyond LEN, or bytes that are not hex, are bad rows.
    SkipReport skipped;
    // Row 2 has nine data columns after LEN and row 3 has the non-hex byte zz; only the skip count
    // is checked, and the returned frames are not kept.
    readCsv(
        "Time Stamp,ID,Extended,Bus,LEN,D1,D2,D3,D4,D5,D6,D7,D8\n"
        "1,00000001,false,0,1,01,00,00,00,00,00,00,00,00\n"
        "2,00000001,false,0,1,01,zz\n",
        skipped);
    EXPECT_EQ(skipped.summary(), "2 lines skipped: 2, 3");
}

}  // namespace
}  // namespace tarvelo::trace
