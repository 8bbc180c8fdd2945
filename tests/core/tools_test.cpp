// The report writer, the device-information texts, the relay, the Help commands and
// the bit-timing calculator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "can/sim/sim_adapter.h"
#include "core/bus/shared_state.h"
#include "core/device/bit_timing_calc.h"
#include "core/device/device_info.h"
#include "core/device/device_settings.h"
#include "core/help/help_commands.h"
#include "core/record/log_report.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

// Gives each test a scratch folder named by process id and test name, so parallel test processes
// do not share one. It is emptied on creation so that leftovers from an earlier run cannot affect
// the test, and it is removed on destruction.
class TempFolder {
  public:
    TempFolder() {
        m_path = fs::temp_directory_path() /
                 ("tarvelo-tools-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempFolder() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

std::string readFile(const fs::path& path) {
    // Binary mode keeps the report's \r\n line ends unchanged on every platform.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// tm_year counts from 1900 and tm_mon from 0, so the header shows month 01. The empty CAN2 text
// leaves that line ending right after its colon. rows is the number of log entries the report
// writes.
ReportInput sampleInput(std::int32_t rows) {
    ReportInput in;
    in.baudText1 = "500Kbps";
    in.baudText2 = "";
    in.time.tm_year = 2026 - 1900;
    in.time.tm_mon = 0;
    in.time.tm_mday = 5;
    in.time.tm_hour = 9;
    in.time.tm_min = 7;
    in.time.tm_sec = 3;
    in.rows = rows;
    return in;
}

// The header is nine lines, each ending in \r\n: a rule, the title, the two bit rates, the date,
// the time, another rule, a blank line and the column titles.
const char* const kHeader =
    "*********************************************************\r\n"
    "CAN通信数据记录\r\n"
    "CAN1波特率：500Kbps\r\n"
    "CAN2波特率：\r\n"
    "日期：2026年01月05日\r\n"
    "时间：09:07:03\r\n"
    "*********************************************************\r\n"
    "\r\n"
    "序列       通道号     时间标识     传输方向   帧ID(Hex)     帧类型      帧格式     数据长度  "
    "数据(Hex)\r\n";

TEST(LogReport, EmptyLogIsExactlyTheNineHeaderLines) {
    TempFolder dir;
    std::atomic<std::int32_t> count{0};
    FrameLog log(count);
    const fs::path file = dir.path() / "CANMessage.txt";
    // saveReport returns nullopt on success and the message text on failure.
    EXPECT_EQ(saveReport(file.string(), sampleInput(0), log), std::nullopt);
    EXPECT_EQ(readFile(file), kHeader);
}

TEST(LogReport, EachRowIsItsNineTextsEachFollowedByFiveSpaces) {
    TempFolder dir;
    std::atomic<std::int32_t> count{0};
    FrameLog log(count);
    LogEntry received;
    received.frame.id = 0x123;
    received.frame.deviceTicks = 1234567;
    received.frame.length = received.frame.dlc = 2;
    received.frame.data[0] = 1;
    received.frame.data[1] = 2;
    received.channel = 1;
    log.append(received);
    LogEntry sent;
    sent.frame.id = 0x7FF;
    sent.frame.flags = trace::kRemote;
    sent.direction = Direction::Sent;
    log.append(sent);
    log.append(sent);  // logged after the command counted its rows: not written

    const fs::path file = dir.path() / "report.txt";
    // rows is 2, so only the first two of the three logged entries are written.
    ASSERT_EQ(saveReport(file.string(), sampleInput(2), log), std::nullopt);
    // Each column text is followed by five spaces, so "000000" and "   1" are eight spaces apart.
    // A remote row's empty data still gets its five spaces before the \r\n.
    EXPECT_EQ(readFile(file),
              std::string(kHeader) +
                  "000000        1     000123456.7       接收     00000123      标准帧      "
                  "数据帧        02     01 02      \r\n"
                  "000001        0         无       发送     000007FF      标准帧      远程帧"
                  "        00          \r\n");
}

TEST(LogReport, ReplacesAnExistingFileWhole) {
    TempFolder dir;
    std::atomic<std::int32_t> count{0};
    FrameLog log(count);
    const fs::path file = dir.path() / "old.txt";
    // The old content is 100,000 bytes and the report is far shorter, so the exact match shows the
    // file was truncated and not overwritten in place.
    std::ofstream(file) << std::string(100'000, 'x');
    ASSERT_EQ(saveReport(file.string(), sampleInput(0), log), std::nullopt);
    EXPECT_EQ(readFile(file), kHeader);
}

TEST(LogReport, BitRateTextsComeFromTheSettings) {
    TempFolder dir;
    const fs::path ini = dir.path() / "Tarvelo.ini";
    // The test writes the settings file into the scratch folder and makes that folder current,
    // then restores the previous folder at the end.
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    SettingsFile settings;
    // Indices 0 to 11 follow the order of kBitRates: 1 Mbps down to 5 Kbps, then 83.333 and 33.333
    // Kbps. Indices 12 and -1 give empty texts.
    const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
        {"", {"500Kbps", "500Kbps"}},  // a first start's
        {"[BAUDRATE]\r\nDEFAULT=0\r\nDEFAULT2=9\r\n", {"1Mbps", "5Kbps"}},
        {"[BAUDRATE]\r\nDEFAULT=10\r\nDEFAULT2=11\r\n", {"83.333Kbps", "33.333Kbps"}},
        {"[BAUDRATE]\r\nDEFAULT=12\r\nDEFAULT2=-1\r\n", {"", ""}},
    };
    // The same SettingsFile object serves every case, so the differing results show that the file
    // is read again at each call.
    for (const auto& [file, texts] : cases) {
        fs::remove(ini);
        // An empty case text means no file at all, not an empty one.
        if (*file) {
            std::ofstream(ini, std::ios::binary) << file;
        }
        ReportInput in;
        readReportBitRates(settings, in);
        EXPECT_EQ(in.baudText1, texts.first) << file;
        EXPECT_EQ(in.baudText2, texts.second) << file;
    }
    fs::current_path(old);
}

TEST(LogReport, UnwritablePathsGiveTheirCauseWithThePath) {
    TempFolder dir;
    std::atomic<std::int32_t> count{0};
    FrameLog log(count);
    // Each failure gives its own message with the path in it: a missing folder, a path that is
    // itself a folder, a path below a plain file, and a full device.
    const std::string missing = (dir.path() / "no-such-folder" / "r.txt").string();
    EXPECT_EQ(saveReport(missing, sampleInput(0), log), "没有找到 " + missing + "。");
    const std::string folder = dir.path().string();
    EXPECT_EQ(saveReport(folder, sampleInput(0), log), "对 " + folder + " 的存取被拒绝。");
    const fs::path plain = dir.path() / "plain";
    std::ofstream(plain) << "x";
    const std::string below = (plain / "r.txt").string();
#ifdef _WIN32
    // Windows says a folder in the path is not there.
    EXPECT_EQ(saveReport(below, sampleInput(0), log), "没有找到 " + below + "。");
#else
    EXPECT_EQ(saveReport(below, sampleInput(0), log), below + " 中包含无效的路径。");
#endif
    // /dev/full opens but fails writes with ENOSPC, so it is tried only where it exists.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(saveReport("/dev/full", sampleInput(0), log), "在存取 /dev/full 时磁盘已满。");
    }
}

TEST(LogReport, ErrorCodesMapToTheirTexts) {
    // Each errno value is mapped to its own text, with the path "p" placed inside.
    const std::pair<int, const char*> cases[] = {
        {EMFILE, "无法打开 p 因为太多文件已被打开。"},
        {EBADF, "一个无效的文件柄与 p 相关联。"},
        {EIO, "在存取 p 时一个硬件输入/输出错误被报告。"},
        {EBUSY, "在存取 p 时发生共享违例。"},
        {ENOLCK, "在存取 p 时发生锁违例。"},
        {ENOSPC, "在存取 p 时磁盘已满。"},
        {EXDEV, "在对 p 进行访问时发生了一个不明错误。"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(reportErrorMessage(code, "p"), text) << code;
    }
}

TEST(DeviceInfoTexts, VersionTexts) {
    // The value is written in lower-case hex without leading zeros, a dot follows the first digit,
    // and at most two further digits are kept. For example, 0x1234 is "1234" and gives V1.23,
    // 0xABC gives Va.bc, and 0x5 gives V5. with nothing after the dot.
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0x0100, "V1.00"}, {0x0210, "V2.10"}, {0x21, "V2.1"},  {0x5, "V5."},
        {0x0, "V0."},      {0x1234, "V1.23"}, {0xABC, "Va.bc"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(versionText(value), text) << value;
    }
}

// boardText stops at the first NUL within the field, or at the field's length when there is none,
// so a full field needs no terminator.
TEST(DeviceInfoTexts, BoardTextsEndAtNulOrField) {
    const char full[4] = {'A', 'B', 'C', 'D'};
    EXPECT_EQ(boardText(full, 4), "ABCD");
    const char shorter[4] = {'A', 0, 'C', 'D'};
    EXPECT_EQ(boardText(shorter, 4), "A");
}

class DeviceInfoCommand : public testing::Test {
  protected:
    // Installs the simulator as the process-wide driver and opens it. Channel 1 is marked started
    // and channel 2 stopped, so the tests can see both flags paused and then restored. TearDown
    // uninstalls the driver so later tests cannot reach this simulator.
    void SetUp() override {
        sim = std::make_shared<SimAdapter>(SimOptions{0, 100});
        installCanDriver(sim);
        ASSERT_EQ(sim->openDevice(kDeviceTypeUsbCan2, 0, 0), 1u);
        g_channelStarted[0] = 1;
        g_channelStarted[1] = 0;
        g_relayMode = 0;
    }
    void TearDown() override {
        installCanDriver(nullptr);
        g_channelStarted[0] = g_channelStarted[1] = 0;
        g_relayMode = 0;
    }
    std::shared_ptr<SimAdapter> sim;
    RecordingMessageSink messages;
};

TEST_F(DeviceInfoCommand, ShowsTheTextsWithPollingPausedThenRestoresIt) {
    const std::pair<std::array<std::uint8_t, 4>, const char*> counts[] = {
        {{0x10, 0x27, 0x00, 0x00}, "10000"}, {{0xFF, 0xFF, 0xFF, 0xFF}, "-1"}};
    for (const auto& [bytes, text] : counts) {
        for (int b = 0; b < 4; ++b) {
            // The power-on count comes from the four byte registers starting at 0x40, least
            // significant first. So 10 27 00 00 is 0x2710, which is 10000, and four FF bytes read
            // as a signed 32-bit -1.
            sim->setRegister(static_cast<std::uint8_t>(0x40 + b), bytes[b]);
        }
        DeviceInfoTexts shown;
        std::array<std::int32_t, 2> flagsDuring{-1, -1};
        // The callback stands in for the dialog and records the started flags as they are while it
        // is shown.
        showDeviceInfo(1, kDeviceTypeUsbCan2, 0, messages, [&](const DeviceInfoTexts& t) {
            shown = t;
            flagsDuring = {g_channelStarted[0].load(), g_channelStarted[1].load()};
        });
        EXPECT_EQ(shown.powerOnCount, text);
        EXPECT_EQ(shown.hwVersion, "V1.00");
        EXPECT_EQ(shown.fwVersion, "V2.10");
        EXPECT_EQ(shown.hwType, "Tarvelo SIM-CAN-II");
        EXPECT_EQ(shown.serialNumber, "TVS0000012024");
        // Both started flags read 0 while the dialog runs, and the earlier 1 and 0 are back after
        // it returns.
        EXPECT_EQ(flagsDuring, (std::array<std::int32_t, 2>{0, 0}));
        EXPECT_EQ(g_channelStarted[0], 1);
        EXPECT_EQ(g_channelStarted[1], 0);
    }
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(DeviceInfoCommand, FailedReadRestoresTheFlagsAndShowsNoDialog) {
    // A failed board-info read shows one message, skips the dialog and still restores the flags.
    sim->failNext(SimCall::ReadBoardInfo);
    bool dialog = false;
    showDeviceInfo(1, kDeviceTypeUsbCan2, 0, messages, [&](const auto&) { dialog = true; });
    EXPECT_FALSE(dialog);
    EXPECT_EQ(messages.messages, std::vector<std::string>{"读取设备信息失败，请重试！"});
    EXPECT_EQ(g_channelStarted[0], 1);
}

TEST_F(DeviceInfoCommand, UnansweredRegisterReadsGiveTheirOwnNumbers) {
    // Each unanswered register read leaves that byte as the register's own number, 0x40 to 0x43,
    // so the count becomes 0x43424140.
    for (int i = 0; i < 4; ++i) {
        sim->failNext(SimCall::GetReference);
    }
    DeviceInfoTexts shown;
    showDeviceInfo(1, kDeviceTypeUsbCan2, 0, messages, [&](const auto& t) { shown = t; });
    EXPECT_EQ(shown.powerOnCount, std::to_string(0x43424140));
}

TEST_F(DeviceInfoCommand, BothCommandsRefuseWithNoDeviceOpen) {
    sim->setRecording(true);
    bool dialog = false;
    showDeviceInfo(0, kDeviceTypeUsbCan2, 0, messages, [&](const auto&) { dialog = true; });
    EXPECT_FALSE(requireOpenDevice(0, messages));
    EXPECT_TRUE(requireOpenDevice(1, messages));
    EXPECT_FALSE(dialog);
    EXPECT_EQ(messages.messages, (std::vector<std::string>{"请先打开设备！", "请先打开设备！"}));
    // Recording is on, so the empty call list shows that both refusals made no driver calls.
    EXPECT_TRUE(sim->calls().empty());
}

TEST_F(DeviceInfoCommand, RelayTogglesWriteTheRegisterEachTime) {
    sim->setRegister(kRegisterRelayMode, 1);
    // relayDialogOpened reads the relay register into g_relayMode. The caption returned is
    // kRelayOffCaption while the mode is 1 and kRelayOnCaption while it is 0.
    EXPECT_STREQ(relayDialogOpened(kDeviceTypeUsbCan2, 0), kRelayOffCaption);
    EXPECT_EQ(g_relayMode, 1);
    sim->setRecording(true);
    EXPECT_STREQ(relayToggle(kDeviceTypeUsbCan2, 0), kRelayOnCaption);
    EXPECT_EQ(g_relayMode, 0);
    EXPECT_EQ(sim->readRegister(kRegisterRelayMode), 0);
    EXPECT_STREQ(relayToggle(kDeviceTypeUsbCan2, 0), kRelayOffCaption);
    EXPECT_EQ(g_relayMode, 1);
    EXPECT_EQ(sim->readRegister(kRegisterRelayMode), 1);
    // Two toggles made exactly two recorded calls, so a toggle writes the new value without
    // reading the register first.
    EXPECT_EQ(sim->calls().size(), 2u);

    sim->failNext(SimCall::SetReference);
    EXPECT_STREQ(relayToggle(kDeviceTypeUsbCan2, 0), kRelayOnCaption);
    EXPECT_EQ(g_relayMode, 0) << "a failed write still changes the flag";

    sim->failNext(SimCall::GetReference);
    EXPECT_STREQ(relayDialogOpened(kDeviceTypeUsbCan2, 0), kRelayOnCaption)
        << "an unanswered read reads 0";
}

// Records each launch request and each reason given for not launching, and starts nothing.
class RecordingLauncher final : public ShellLauncher {
  public:
    void launch(const LaunchRequest& r) override { requests.push_back(r); }
    void cannotLaunch(const std::string& why) override { said.push_back(why); }
    std::vector<LaunchRequest> requests;
    std::vector<std::string> said;
};

TEST(HelpCommandsTest, EachCommandMakesItsOneRequest) {
    RecordingLauncher launcher;
    // The second argument decides whether a program is available, and here only kcalc is. On Linux
    // the calculator search therefore passes over gnome-calculator and picks kcalc.
    HelpCommands help(launcher, [](const std::string& name) { return name == "kcalc"; });
    using K = LaunchRequest::Kind;
#ifdef _WIN32
    const std::string calculator = kWindowsCalculator;  // by its fixed path
#else
    const std::string calculator = "kcalc";  // the first desktop calculator on the PATH
#endif
    help.OnBitTimingCalculator();
    help.OnCalculator();
    help.OnHomePage();
    help.OnShopPage();
    help.OnOpenRecord();
    // Before setReportFolder the record opens from the current folder, and afterwards from the
    // folder that was set; both use the name CANMessage.txt.
    help.OnUpdateInfo();
    help.setReportFolder("/data/logs");
    help.OnOpenRecord();
    // Each request holds a kind, a target and a flag, and the flag is true only for the home page
    // and shop page targets.
    EXPECT_EQ(launcher.requests,
              (std::vector<LaunchRequest>{
                  {K::Program, "tarvelo-bittiming", false},
                  {K::Program, calculator, false},
                  {K::Document, kHomePageTarget, true},
                  {K::Document, kShopPageTarget, true},
                  {K::Document, (fs::current_path() / "CANMessage.txt").string(), false},
                  {K::Document, "Update.txt", false},
                  {K::Document, (fs::path("/data/logs") / "CANMessage.txt").string(), false}}));
}

TEST(HelpCommandsTest, NoDesktopCalculatorMeansNoRequest) {
    RecordingLauncher launcher;
    HelpCommands help(launcher, [](const std::string&) { return false; });
    help.OnCalculator();
#ifdef _WIN32
    EXPECT_EQ(launcher.requests.size(), 1u) << "Windows always has its calculator";
#else
    EXPECT_TRUE(launcher.requests.empty());
    // The message lists every name that was searched, in search order.
    ASSERT_EQ(launcher.said.size(), 1u) << "the window says what it looked for";
    EXPECT_EQ(
        launcher.said[0],
        "没有找到计算器程序（找过 gnome-calculator, kcalc, qalculate-gtk, galculator, xcalc）");
#endif
}

TEST(BitTimingCalculator, StandardRatesBothWays) {
    // Each standard rate's timing bytes are described and checked against the expected rate. They
    // are then rebuilt with busTimingFor, using the same sample point and SJW, and described
    // again, so both directions must agree.
    for (std::size_t i = 0; i < kBitRates.size(); ++i) {
        const BitRate& rate = kBitRates[i];
        const BusTimingInfo info = describeBusTiming(rate.timing0, rate.timing1);
        const double expected[] = {1e6,  800e3, 500e3, 250e3, 125e3,     100e3,
                                   50e3, 20e3,  10e3,  5e3,   250e3 / 3, 100e3 / 3};
        static_assert(std::size(expected) == kBitRates.size());
        EXPECT_DOUBLE_EQ(info.bitRate, expected[i]) << rate.text;
        // A margin of 0.5 is allowed because 250e3/3 and 100e3/3 are not whole numbers.
        EXPECT_NEAR(rate.bitsPerSecond, expected[i], 0.5) << rate.text;

        const auto timing = busTimingFor(rate.bitsPerSecond, info.samplePoint, info.sjw);
        ASSERT_TRUE(timing) << rate.text;
        const BusTimingInfo back = describeBusTiming(timing->btr0, timing->btr1);
        EXPECT_DOUBLE_EQ(back.bitRate, expected[i]) << rate.text;
        // The sample point is a percentage and may move by up to half a point on the way back.
        EXPECT_NEAR(back.samplePoint, info.samplePoint, 0.5) << rate.text;
        EXPECT_EQ(back.sjw, info.sjw) << rate.text;
    }
}

TEST(BitTimingCalculator, DescribesTheFieldsOfTheBytes) {
    const BusTimingInfo i500 = describeBusTiming(0x00, 0x1C);
    EXPECT_EQ(i500.prescaler, 1);
    EXPECT_EQ(i500.quanta, 16);
    // 87.5 % of 16 quanta places the sample point after the 14th quantum.
    EXPECT_DOUBLE_EQ(i500.samplePoint, 87.5);
    const BusTimingInfo i5k = describeBusTiming(0xBF, 0xFF);
    EXPECT_EQ(i5k.sjw, 3);
    EXPECT_TRUE(i5k.tripleSampling);
    EXPECT_EQ(i5k.prescaler, 64);
    EXPECT_DOUBLE_EQ(i5k.samplePoint, 68.0);
}

// Within 0.5 % of the rate asked for, the nearest first: 83.333 and 33.333 kbit/s
// (16 MHz / 2 / 96 and / 240) have timings, 4 kbit/s (below the slowest) does not.
TEST(BitTimingCalculator, RatesWithinTheTolerance) {
    // A rate of 0, one below the slowest rate and one above the fastest all give nullopt.
    EXPECT_EQ(busTimingFor(0, 75), std::nullopt);
    EXPECT_EQ(busTimingFor(4'000, 75), std::nullopt);
    EXPECT_EQ(busTimingFor(2'000'000, 75), std::nullopt);
    // 1 Mbit/s is reached exactly, so its rate error is 0.
    const auto t = busTimingFor(1'000'000, 75);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->btr0, 0x00);
    EXPECT_EQ(t->btr1, 0x14);
    EXPECT_EQ(t->rateErrorPercent, 0);
    // 83,333 is asked as a whole number, but 16 MHz / 2 / 96 gives 83,333.33, an error of about
    // 0.0004 %, which is under the 0.002 % checked.
    for (const std::uint32_t asked : {83'333u, 33'333u, 333'333u}) {
        const auto near = busTimingFor(asked, 87.5);
        ASSERT_TRUE(near) << asked;
        const double rate = describeBusTiming(near->btr0, near->btr1).bitRate;
        EXPECT_NEAR(rate, asked, 0.5) << asked;  // the third of a bit per second asked
        EXPECT_LT(near->rateErrorPercent, 0.002) << asked;
    }
    // 16 MHz cannot give 7 kbit/s exactly; within the tolerance it gives the nearest.
    const auto seven = busTimingFor(7'000, 75);
    ASSERT_TRUE(seven);
    // Any accepted timing stays within kRateTolerancePercent, and for 7 kbit/s the nearest one
    // lies within it.
    EXPECT_LE(seven->rateErrorPercent, kRateTolerancePercent);
}

}  // namespace
}  // namespace tarvelo
