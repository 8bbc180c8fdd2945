// BUSMASTER logs: the header's numbers, time modes and columns, the frame kinds,
// midnight and summer time, bad lines, and a .log (also gzip-compressed) told from
// candump's by its first line wherever a file is opened.
#include "trace/busmaster.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "support/time_zone.h"
#include "trace/trace_file.h"
#include "trace/trace_index.h"
#include "trace_frames.h"

namespace tarvelo::trace {
namespace {

namespace fs = std::filesystem;
using testing_support::makeFrame;

constexpr std::int64_t kNewYear2027 = 1798761600'000000000;  // 2027-01-01 00:00 UTC
constexpr std::int64_t kMs = 1'000'000;

class BusmasterTest : public testing::Test {
  protected:
    void SetUp() override { tarvelo::testing_support::useTimeZone("UTC0"); }
    void TearDown() override { tarvelo::testing_support::useTimeZone("UTC0"); }
};

constexpr const char* kHeader =
    "***BUSMASTER Ver 3.2.2***\r\n"
    "***PROTOCOL CAN***\r\n"
    "***NOTE: PLEASE DO NOT EDIT THIS DOCUMENT***\r\n"
    "***[START LOGGING SESSION]***\r\n"
    "***START DATE AND TIME 31:12:2026 23:59:59:990***\r\n";

TEST_F(BusmasterTest, WorkedExampleAcrossMidnight) {
    SkipReport skipped;
    const auto frames = readBusmaster(
        std::string(kHeader) +
            "***HEX***\r\n***SYSTEM MODE***\r\n"
            "***START CHANNEL BAUD RATE***\r\n"
            "***CHANNEL 1 - Simulation - 500000 bps***\r\n"
            "***END CHANNEL BAUD RATE***\r\n"
            "***<Time><Tx/Rx><Channel><CAN ID><Type><DLC><DataBytes>***\r\n"
            "23:59:59:9951 Rx 1 0x123 s 2 11 22 \r\n"
            "0:00:00:0012 Tx 2 0x1FFFFFFF x 0\r\n"
            "0:00:00:0100 Rx 1 0x321 sr 5\r\n"
            "0:00:00:0101 Rx 1 0x18DAF110 x 12 01 02 03 04 05 06 07 08 09 0A 0B 0C\r\n"
            "***[STOP LOGGING SESSION]***\r\n",
        skipped);
    TraceFrame remote = makeFrame(kNewYear2027 + 10 * kMs, 0x321, kRemote, 0, {});
    remote.length = remote.dlc = 5;
    const std::vector<TraceFrame> expected{
        makeFrame(kNewYear2027 - 4'900'000, 0x123, 0, 0, {0x11, 0x22}),
        makeFrame(kNewYear2027 + 1'200'000, 0x1FFFFFFF, kExtended | kTx, 1, {}),
        remote,
        makeFrame(kNewYear2027 + 10'100'000, 0x18DAF110, kExtended | kFd, 0,
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
    };
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(skipped.skipped, 0u);
    EXPECT_EQ(skipped.note, "");
}

TEST_F(BusmasterTest, TimeModesAndNumbers) {
    struct Case {
        const char* name;
        const char* headers;
        const char* lines;
        std::vector<TraceFrame> expected;
    };
    const std::int64_t start = kNewYear2027 - 10 * kMs;  // the header's start
    TraceFrame fd64 = makeFrame(start + kMs, 0x7FF, kFd, 0, {});
    fd64.length = 64;
    fd64.dlc = 15;
    for (int i = 0; i < 64; ++i) {
        fd64.data[i] = static_cast<std::uint8_t>(255 - i);
    }
    std::string fd64Line = "0:00:00:0010 Rx 1 2047 s 64";
    for (int i = 0; i < 64; ++i) {
        fd64Line += " " + std::to_string(255 - i);
    }
    fd64Line += "\n";
    const Case cases[] = {
        {"absolute: since the start",
         "***HEX***\n***ABSOLUTE MODE***\n",
         "0:00:00:0010 Rx 1 0x100 s 1 AA\n0:00:00:0020 Rx 1 0x100 s 1 BB\n"
         "25:00:00:0000 Rx 1 0x100 s 0\n",
         {makeFrame(start + kMs, 0x100, 0, 0, {0xAA}),
          makeFrame(start + 2 * kMs, 0x100, 0, 0, {0xBB}),
          makeFrame(start + 25 * 3600'000 * kMs, 0x100, 0, 0, {})}},
        {"relative: since the line before",
         "***HEX***\n***RELATIVE MODE***\n",
         "0:00:00:0010 Rx 1 0x100 s 1 AA\n0:00:00:0020 Rx 1 0x100 s 1 BB\n",
         {makeFrame(start + kMs, 0x100, 0, 0, {0xAA}),
          makeFrame(start + 3 * kMs, 0x100, 0, 0, {0xBB})}},
        {"system: a small step back stays on its day",
         "***HEX***\n***SYSTEM MODE***\n",
         "23:59:59:9950 Rx 1 0x100 s 0\n23:59:59:9940 Rx 1 0x100 s 0\n",
         {makeFrame(kNewYear2027 - 5 * kMs, 0x100, 0, 0, {}),
          makeFrame(kNewYear2027 - 6 * kMs, 0x100, 0, 0, {})}},
        {"decimal numbers, an FD frame of 64 bytes",
         "***DEC***\n***ABSOLUTE MODE***\n",
         nullptr,
         {fd64}},
        {"decimal extended id",
         "***DEC***\n***ABSOLUTE MODE***\n",
         "0:00:00:0010 Tx 2 291 x 3 255 0 16\n",
         {makeFrame(start + kMs, 291, kExtended | kTx, 1, {255, 0, 16})}},
        {"columns in another order",
         "***HEX***\n***ABSOLUTE MODE***\n"
         "***<Time><Channel><CAN ID><Tx/Rx><Type><DLC><DataBytes>***\n",
         "0:00:00:0010 2 0x10 Tx s 1 AA\n",
         {makeFrame(start + kMs, 0x10, kTx, 1, {0xAA})}},
        {"fraction digits as written",
         "***HEX***\n***ABSOLUTE MODE***\n",
         "0:00:01:5 Rx 1 0x1 s 0\n0:00:01:123456789 Rx 1 0x1 s 0\n",
         {makeFrame(start + 1500 * kMs, 1, 0, 0, {}),
          makeFrame(start + 1'123'456'789, 1, 0, 0, {})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkipReport skipped;
        const auto frames = readBusmaster(
            std::string(kHeader) + c.headers + (c.lines ? c.lines : fd64Line), skipped);
        EXPECT_EQ(frames, c.expected);
        EXPECT_EQ(skipped.skipped, 0u);
    }
}

TEST_F(BusmasterTest, BadLinesAreSkippedByNumberAndTheRestRead) {
    SkipReport skipped;
    const auto frames = readBusmaster(std::string(kHeader) +                   // lines 1-5
                                          "***HEX***\n***SYSTEM MODE***\n"     // 6, 7
                                          "0:00:00:0001 Rx 1 0x100 s 1 01\n"   // 8: read
                                          "0:00:00:0001 Xx 1 0x100 s 1 01\n"   // 9: direction
                                          "0:00:00:0001 Rx 1 0x100 q 1 01\n"   // 10: type
                                          "0:00:00:0001 Rx 1 0x800 s 1 01\n"   // 11: 11 bits
                                          "0:00:00:0001 Rx 0 0x100 s 1 01\n"   // 12: channel
                                          "0:00:00:0001 Rx 1 0x100 s 9 01\n"   // 13: length
                                          "0:00:00:0001 Rx 1 0x100 s 2 01\n"   // 14: bytes
                                          "0:00:00:0001 Rx 1 0x100 s 1 1FF\n"  // 15: a byte
                                          "24:00:00:0001 Rx 1 0x100 s 1 01\n"  // 16: time
                                          "0:00:00:00x1 Rx 1 0x100 s 1 01\n"   // 17: time
                                          "0:00:00:0001 Rx 1 0x100 sr 9\n"     // 18: remote
                                          "garbage\n"                          // 19
                                          "0:00:00:0002 Rx 1 0x101 s 0\n",     // 20: read
                                      skipped);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, 0x100u);
    EXPECT_EQ(frames[1].id, 0x101u);
    EXPECT_EQ(skipped.skipped, 11u);
    EXPECT_EQ(SkipReport::places(skipped.where, skipped.skipped),
              "9, 10, 11, 12, 13, 14, 15, 16, 17, 18, ...");
}

TEST_F(BusmasterTest, OtherProtocolsAreSaidNotRead) {
    SkipReport skipped;
    const auto frames = readBusmaster(
        "***BUSMASTER Ver 3.2.2***\n***PROTOCOL J1939***\n"
        "***<Time><Channel><CAN ID><PGN><Type><Source Node><Destination Node><Priority>"
        "<Tx/Rx><DLC><DataBytes>***\n"
        "10:00:00:0000 1 0x18FEF100 65265 BROADCAST 0 255 6 Rx 8 FF FF FF FF FF FF FF FF\n",
        skipped);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(skipped.skipped, 1u);
    EXPECT_NE(skipped.note.find("J1939: only CAN logs are read"), std::string::npos)
        << skipped.note;
}

#ifndef _WIN32
// Local time with summer time: a log across the spring change keeps the real interval.
TEST_F(BusmasterTest, SystemTimesFollowSummerTime) {
    tarvelo::testing_support::useTimeZone("Europe/Berlin");
    SkipReport skipped;
    const auto frames = readBusmaster(
        "***BUSMASTER Ver 3.2.2***\n***START DATE AND TIME 29:3:2026 1:59:59:0***\n"
        "***HEX***\n***SYSTEM MODE***\n"
        "1:59:59:9000 Rx 1 0x1 s 0\n3:00:00:0100 Rx 1 0x1 s 0\n",
        skipped);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].timeNs, 1774745999'900000000);  // 00:59:59.9 UTC
    EXPECT_EQ(frames[1].timeNs, 1774746000'010000000);  // 01:00:00.01 UTC
}
#endif

TEST_F(BusmasterTest, LogFilesAreToldFromCandumpByTheirFirstLine) {
    const fs::path dir =
        fs::temp_directory_path() / ("tarvelo-busmaster-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string text = std::string("\xEF\xBB\xBF") + kHeader +
                             "***HEX***\r\n***ABSOLUTE MODE***\r\n"
                             "0:00:00:0010 Rx 1 0x123 s 2 11 22\r\n"
                             "0:00:00:0020 Tx 2 0x1ABCDEF0 x 1 33\r\n";
    const fs::path plain = dir / "bus.log";
    std::ofstream(plain, std::ios::binary) << text;
    const fs::path packed = dir / "bus.log.gz";
    gzFile gz = gzopen(packed.string().c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
    gzclose(gz);
    const std::vector<TraceFrame> expected{
        makeFrame(kNewYear2027 - 9 * kMs, 0x123, 0, 0, {0x11, 0x22}),
        makeFrame(kNewYear2027 - 8 * kMs, 0x1ABCDEF0, kExtended | kTx, 1, {0x33})};
    for (const fs::path& path : {plain, packed}) {
        SCOPED_TRACE(path.string());
        const auto named = formatFromPath(path.string());
        ASSERT_EQ(named, TraceFormat::Candump);
        EXPECT_EQ(formatOfContent(path.string(), *named), TraceFormat::Busmaster);
        std::vector<TraceFrame> frames;
        const ReadSummary summary =
            readTraceFile(path.string(), *named, [&](const TraceFrame& f) { frames.push_back(f); });
        EXPECT_EQ(frames, expected);
        EXPECT_EQ(summary.skipped.skipped, 0u);
        std::string error;
        auto index = TraceIndex::open(path.string(), std::nullopt, error);
        ASSERT_TRUE(index) << error;
        index->build();
        EXPECT_EQ(index->format(), TraceFormat::Busmaster);
        frames.clear();
        ASSERT_TRUE(index->read(0, static_cast<std::size_t>(index->frameCount()), frames));
        EXPECT_EQ(frames, expected);
    }
    // A candump log stays one; BUSMASTER logs are not written.
    std::ofstream(dir / "can.log") << "(1798761600.000000) can0 123#11\n";
    EXPECT_EQ(formatOfContent((dir / "can.log").string(), TraceFormat::Candump),
              TraceFormat::Candump);
    std::string error;
    EXPECT_FALSE(createTraceWriter((dir / "out.log").string(), TraceFormat::Busmaster, error));
    EXPECT_EQ(error, "BUSMASTER logs are read, not written: give another format");
    EXPECT_FALSE(fs::exists(dir / "out.log"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvelo::trace
