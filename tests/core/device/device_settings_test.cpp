#include "core/device/device_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "can/sim/sim_adapter.h"
#include "core/bus/shared_state.h"
#include "core/bus/view_state.h"
#include "core/device/channel_control.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using R = SimCallRecord;
constexpr auto kNo = R::kNoChannel;

// A working folder of its own, the simulated adapter recording its calls, and the
// state that opening and the channel commands touch.
class DeviceFixture : public testing::Test {
  protected:
    void SetUp() override {
        oldDir = fs::current_path();
        dir = fs::temp_directory_path() /
              ("tarvelo-device-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
        sim = std::make_shared<SimAdapter>(SimOptions{0, 1000});
        sim->setRecording(true);
        installCanDriver(sim);
        settings.SetFileName("Tarvelo.ini");
        g_relayMode = 0;
        g_channelStarted[0] = g_channelStarted[1] = 0;
        g_baudIndex = {0, 0};
    }
    void TearDown() override {
        installCanDriver(nullptr);
        fs::current_path(oldDir);
        fs::remove_all(dir);
    }

    std::string ini() {
        std::ifstream in("Tarvelo.ini", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void writeIni(const std::string& text) {
        std::ofstream("Tarvelo.ini", std::ios::binary) << text;
    }

    // A complete, valid set of entries: 500k on CAN1, 250k on CAN2, filters off.
    static DeviceEntries goodEntries() {
        DeviceEntries e;
        e.deviceIndex = 0;
        e.channels[0] = {2, false, "", "", "00000000", "FFFFFFFF", false, 0};
        e.channels[1] = {3, false, "", "", "00000000", "FFFFFFFF", false, 0};
        return e;
    }

    bool open(const DeviceEntries& e, std::uint8_t type = kDeviceTypeUsbCan2) {
        return openDeviceFromEntries(e, {settings, type, deviceIndex, deviceOpen, messages});
    }

    fs::path oldDir;
    fs::path dir;
    std::shared_ptr<SimAdapter> sim;
    SettingsFile settings;
    std::atomic<std::int32_t> deviceIndex{-7};
    std::int32_t deviceOpen = 0;
    RecordingMessageSink messages;
};

// A first start offers what opens at once: 500 kbit/s, normal mode, an open filter.
TEST_F(DeviceFixture, LoadingWithoutASettingsFileGivesTheFirstStartDefaults) {
    const DeviceSettingsFields f = loadDeviceSettings(settings);
    EXPECT_EQ(f.deviceIndexText, "0");
    for (const ChannelFields& c : f.channels) {
        EXPECT_EQ(c.baudText, "500Kbps");
        EXPECT_EQ(c.modeText, "正常收发");
        EXPECT_EQ(c.btr0, "");
        EXPECT_EQ(c.btr1, "");
        EXPECT_EQ(c.startId, "00000000");
        EXPECT_EQ(c.endId, "FFFFFFFF");
    }
}

// --open takes the entries OK would take from the stored fields.
TEST_F(DeviceFixture, EntriesOfTheStoredFieldsAreWhatOkWouldTake) {
    writeIni(
        "[BAUDRATE]\r\nDEFAULT=3\r\nDEFAULT2=77\r\n[CANMODE]\r\nCAN0=1\r\n"
        "[FILTER]\r\nACCCODE=00000123\r\n");
    const DeviceEntries e = deviceEntriesOf(loadDeviceSettings(settings));
    EXPECT_EQ(e.deviceIndex, 0);
    EXPECT_EQ(e.channels[0].baudIndex, 3);  // 250Kbps
    EXPECT_EQ(e.channels[0].modeIndex, 2);  // listen only
    EXPECT_EQ(e.channels[0].startId, "00000123");
    EXPECT_EQ(e.channels[0].endId, "FFFFFFFF");
    EXPECT_EQ(e.channels[1].baudIndex, 0) << "outside the list: its first rate, as OK sets";
    EXPECT_EQ(e.channels[1].modeIndex, 0);
    EXPECT_EQ(e.channels[1].startId, "00000123") << "CAN2 falls back to CAN1's filter";
    EXPECT_TRUE(open(e)) << (messages.messages.empty() ? "" : messages.messages[0]);
}

// The bit rate the statistics use: the list's, or what typed timing bytes give.
TEST(BitRateOfTest, ListRateOrTimingBytes) {
    struct Case {
        const char* baud;
        const char* btr0;
        const char* btr1;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"250Kbps", "", "", 250'000}, {"", "00", "1C", 500'000}, {"", "03", "1c", 125'000},
        {"", "zz", "1C", 0},          {"", "0", "1C", 0},        {"", "", "", 0},
    };
    for (const Case& c : cases) {
        ChannelFields f;
        f.baudText = c.baud;
        f.btr0 = c.btr0;
        f.btr1 = c.btr1;
        EXPECT_EQ(bitRateOf(f), c.expected) << c.baud << c.btr0 << c.btr1;
    }
}

TEST_F(DeviceFixture, LoadingReadsEveryKeyAndCan2FallsBackToCan1Filters) {
    writeIni(
        "[BAUDRATE]\r\nDEFAULT=12\r\nDEFAULT2=9\r\nC1CFG1=00\r\nC1CFG2=14\r\nC1CFG3=bf\r\n"
        "C1CFG4=ff\r\n[FILTER]\r\nACCCODE=12345678\r\n[MASK]\r\nACCMASK=0000FFFF\r\n"
        "[CANMODE]\r\nCAN0=0\r\nCAN1=7\r\n");
    const DeviceSettingsFields f = loadDeviceSettings(settings);
    EXPECT_EQ(f.channels[0].baudText, "") << "index 12 is outside the list";
    EXPECT_EQ(f.channels[1].baudText, "5Kbps");
    EXPECT_EQ(f.channels[0].modeText, "正常收发");
    EXPECT_EQ(f.channels[1].modeText, "正常收发");
    EXPECT_EQ(f.channels[0].btr1, "14");
    EXPECT_EQ(f.channels[1].btr0, "bf");
    EXPECT_EQ(f.channels[1].startId, "12345678");
    EXPECT_EQ(f.channels[1].endId, "0000FFFF");
}

TEST_F(DeviceFixture, SuccessfulOpenStoresInitialisesAndMarksOpen) {
    sim->setRegister(kRegisterRelayMode, 1);
    ASSERT_TRUE(open(goodEntries()));
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_EQ(deviceOpen, 1);
    EXPECT_EQ(deviceIndex, 0);
    EXPECT_EQ(g_relayMode, 1);
    EXPECT_EQ(g_channelStarted[0], 0) << "opening starts no channel";
    EXPECT_THAT(sim->calls(), testing::ElementsAre(
                                  R{SimCall::OpenDevice, 4, 0, kNo}, R{SimCall::InitCan, 4, 0, 0},
                                  R{SimCall::InitCan, 4, 0, 1}, R{SimCall::GetReference, 4, 0, 0}));
    const ChannelInitConfig c1 = sim->channelConfig(0);
    EXPECT_EQ(c1.timing0, 0x00);
    EXPECT_EQ(c1.timing1, 0x1C);
    EXPECT_EQ(c1.accCode, 0u) << "filter off";
    EXPECT_EQ(c1.accMask, 0xFFFFFFFFu);
    EXPECT_EQ(c1.filterMode, 0);
    EXPECT_EQ(c1.mode, 0);
    EXPECT_EQ(sim->channelConfig(1).timing0, 0x01);
    EXPECT_EQ(ini(),
              "[BAUDRATE]\r\nDEFAULT=2\r\nDEFAULT2=3\r\n[FILTER]\r\nACCCODE=00000000\r\n"
              "ACCCODE2=00000000\r\n[MASK]\r\nACCMASK=FFFFFFFF\r\nACCMASK2=FFFFFFFF\r\n"
              "[CANMODE]\r\nCAN0=0\r\nCAN1=0\r\n");
}

struct StopCase {
    const char* name;
    void (*change)(DeviceEntries&);
    const char* message;
    const char* written;  // the settings file after the stop
};

class OpenStops : public DeviceFixture, public testing::WithParamInterface<StopCase> {};

TEST_P(OpenStops, ShowTheirMessageAndKeepWhatWasWritten) {
    const StopCase& c = GetParam();
    DeviceEntries e = goodEntries();
    e.deviceIndex = 2;
    c.change(e);
    EXPECT_FALSE(open(e));
    EXPECT_EQ(messages.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(deviceIndex, 2) << "the device index is set before any check";
    EXPECT_EQ(deviceOpen, 0);
    EXPECT_TRUE(sim->calls().empty()) << "no driver call before the entries pass";
    EXPECT_EQ(ini(), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenStops,
    testing::Values(StopCase{"EmptyStartId", [](DeviceEntries& e) { e.channels[0].startId = ""; },
                             "AccCode位数必须为8位", "[BAUDRATE]\r\nDEFAULT=2\r\n"},
                    StopCase{"ShortEndId", [](DeviceEntries& e) { e.channels[0].endId = "FFFF"; },
                             "AccMask位数必须为8位", "[BAUDRATE]\r\nDEFAULT=2\r\n"},
                    StopCase{"CustomBtr0Length",
                             [](DeviceEntries& e) {
                                 e.channels[0].customBaud = true;
                                 e.channels[0].btr0 = "0";
                                 e.channels[0].btr1 = "14";
                             },
                             "BTR0位数必须为2位", "[BAUDRATE]\r\nDEFAULT=2\r\n"},
                    StopCase{"CustomBtr1Length",
                             [](DeviceEntries& e) {
                                 e.channels[0].customBaud = true;
                                 e.channels[0].btr0 = "00";
                                 e.channels[0].btr1 = "140";
                             },
                             "BTR1位数必须为2位", "[BAUDRATE]\r\nDEFAULT=2\r\n"},
                    StopCase{"Can2IdAfterCan1Stored",
                             [](DeviceEntries& e) {
                                 e.channels[0].customBaud = true;
                                 e.channels[0].btr0 = "00";
                                 e.channels[0].btr1 = "14";
                                 e.channels[1].startId = "123456789";
                             },
                             "AccCode位数必须为8位",
                             "[BAUDRATE]\r\nDEFAULT=2\r\nC1CFG1=00\r\nC1CFG2=14\r\nDEFAULT2=3\r\n"
                             "[FILTER]\r\nACCCODE=00000000\r\n[MASK]\r\nACCMASK=FFFFFFFF\r\n"
                             "[CANMODE]\r\nCAN0=0\r\n"},
                    StopCase{"NoBitRateSelectedWritesZero",
                             [](DeviceEntries& e) {
                                 e.channels[0].baudIndex = -1;
                                 e.channels[0].startId = "";
                             },
                             "AccCode位数必须为8位", "[BAUDRATE]\r\nDEFAULT=0\r\n"}),
    [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

struct DriverFailure {
    const char* name;
    SimCall call;
    std::uint32_t channel;
    const char* message;
    std::vector<SimCallRecord> calls;
};

class OpenDriverFailures : public DeviceFixture,
                           public testing::WithParamInterface<DriverFailure> {};

TEST_P(OpenDriverFailures, CloseTheDeviceAndLeaveItClosed) {
    const DriverFailure& c = GetParam();
    sim->failNext(c.call, c.channel);
    EXPECT_FALSE(open(goodEntries()));
    EXPECT_EQ(messages.messages, std::vector<std::string>{c.message});
    // The backend's reason goes with the message.
    EXPECT_EQ(messages.reasons, std::vector<std::string>{"the simulated adapter was told to fail"});
    EXPECT_EQ(sim->calls(), c.calls);
    EXPECT_FALSE(sim->isOpen());
    EXPECT_EQ(deviceOpen, 0);
    EXPECT_NE(ini().find("CANMODE"), std::string::npos) << "all settings were written";
    // Another try goes through.
    messages.messages.clear();
    EXPECT_TRUE(open(goodEntries()));
    EXPECT_EQ(deviceOpen, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenDriverFailures,
                         testing::Values(DriverFailure{"Open",
                                                       SimCall::OpenDevice,
                                                       SimAdapter::kAnyChannel,
                                                       "打开设备失败！",
                                                       {{SimCall::OpenDevice, 4, 0, kNo},
                                                        {SimCall::CloseDevice, 4, 0, kNo}}},
                                         DriverFailure{"InitCan1",
                                                       SimCall::InitCan,
                                                       0,
                                                       "CAN1初始化失败！",
                                                       {{SimCall::OpenDevice, 4, 0, kNo},
                                                        {SimCall::InitCan, 4, 0, 0},
                                                        {SimCall::CloseDevice, 4, 0, kNo}}},
                                         DriverFailure{"InitCan2",
                                                       SimCall::InitCan,
                                                       1,
                                                       "CAN2初始化失败！",
                                                       {{SimCall::OpenDevice, 4, 0, kNo},
                                                        {SimCall::InitCan, 4, 0, 0},
                                                        {SimCall::InitCan, 4, 0, 1},
                                                        {SimCall::CloseDevice, 4, 0, kNo}}}),
                         [](const testing::TestParamInfo<DriverFailure>& info) {
                             return info.param.name;
                         });

TEST_F(DeviceFixture, AMissingDeviceIsExplainedByTheBackend) {
    DeviceEntries e = goodEntries();
    e.deviceIndex = 3;
    EXPECT_FALSE(open(e));
    EXPECT_EQ(messages.messages, std::vector<std::string>{"打开设备失败！"});
    ASSERT_EQ(messages.reasons.size(), 1u);
    EXPECT_NE(messages.reasons[0].find("no device 3"), std::string::npos) << messages.reasons[0];
}

// A pasted line break or other control character is refused like a space, before the
// text reaches the settings file or the driver.
TEST_F(DeviceFixture, ControlCharactersInTheTextsAreRefused) {
    const std::pair<int, std::string> cases[] = {{0, "123\r\n[X]"},
                                                 {1, "0000\t7FF"},
                                                 {2,
                                                  "\x01"
                                                  "F"},
                                                 {3, "F\x7F"}};
    for (const auto& [field, text] : cases) {
        messages.messages.clear();
        sim->clearCalls();
        std::remove("Tarvelo.ini");
        DeviceEntries e = goodEntries();
        e.channels[0].customBaud = true;
        e.channels[0].btr0 = "00";
        e.channels[0].btr1 = "1C";
        (field == 0   ? e.channels[0].startId
         : field == 1 ? e.channels[0].endId
         : field == 2 ? e.channels[0].btr0
                      : e.channels[0].btr1) = text;
        EXPECT_FALSE(open(e)) << field;
        EXPECT_EQ(messages.messages, std::vector<std::string>{"存在空格"}) << field;
        EXPECT_TRUE(sim->calls().empty()) << field;
        EXPECT_EQ(ini().find(text), std::string::npos) << field;
        EXPECT_EQ(ini().find("[X]"), std::string::npos) << field;
    }
}

TEST_F(DeviceFixture, ASpaceInAConvertedTextGoesOnWithZero) {
    DeviceEntries e = goodEntries();
    e.channels[0].filterOn = true;
    e.channels[0].startId = "0000 7FF";
    e.channels[0].endId = "000007ff";
    e.channels[1].customBaud = true;
    e.channels[1].btr0 = "1 ";
    e.channels[1].btr1 = "1c";
    ASSERT_TRUE(open(e));
    EXPECT_EQ(messages.messages, (std::vector<std::string>{"存在空格", "存在空格"}));
    EXPECT_EQ(sim->channelConfig(0).accCode, 0u);
    EXPECT_EQ(sim->channelConfig(0).accMask, 0x7FFu);
    EXPECT_EQ(sim->channelConfig(1).timing0, 0);
    EXPECT_EQ(sim->channelConfig(1).timing1, 0x1C);
    EXPECT_NE(ini().find("ACCCODE=0000 7FF\r\n"), std::string::npos) << "stored as typed";
    EXPECT_NE(ini().find("C1CFG3=1 \r\n"), std::string::npos);
}

TEST_F(DeviceFixture, CustomTimingReplacesTheTableButTheIndexIsStillStored) {
    DeviceEntries e = goodEntries();
    e.channels[0].baudIndex = 9;
    e.channels[0].customBaud = true;
    e.channels[0].btr0 = "00";
    e.channels[0].btr1 = "14";
    ASSERT_TRUE(open(e));
    EXPECT_EQ(sim->channelConfig(0).timing0, 0x00);
    EXPECT_EQ(sim->channelConfig(0).timing1, 0x14);
    EXPECT_NE(ini().find("DEFAULT=9\r\n"), std::string::npos);
    EXPECT_NE(ini().find("C1CFG2=14\r\n"), std::string::npos);
}

TEST_F(DeviceFixture, FilterOnPassesTheTypedAcceptanceValues) {
    DeviceEntries e = goodEntries();
    e.channels[1].filterOn = true;
    e.channels[1].startId = "24600000";
    e.channels[1].endId = "001fffff";
    ASSERT_TRUE(open(e));
    EXPECT_EQ(sim->channelConfig(1).accCode, 0x24600000u);
    EXPECT_EQ(sim->channelConfig(1).accMask, 0x001FFFFFu);
    EXPECT_EQ(sim->channelConfig(0).accMask, 0xFFFFFFFFu);
}

TEST_F(DeviceFixture, WorkingModesMapToTheirBytes) {
    for (const auto& [modeIndex, byte] :
         std::vector<std::pair<int, std::uint8_t>>{{0, 0}, {1, 0}, {2, 1}, {-1, 0}}) {
        DeviceEntries e = goodEntries();
        e.channels[0].modeIndex = modeIndex;
        ASSERT_TRUE(open(e));
        EXPECT_EQ(sim->channelConfig(0).mode, byte) << modeIndex;
        EXPECT_EQ(settings.ReadInt("CANMODE", "CAN0", 9), byte) << modeIndex;
        closeDeviceOnExit(kDeviceTypeUsbCan2, 0, deviceOpen);
    }
    EXPECT_EQ(loadDeviceSettings(settings).channels[0].modeText, "正常收发")
        << "自收自发 was stored as 0";
}

TEST_F(DeviceFixture, OneChannelTypesValidateAndStoreCan2ButInitialiseOnlyCan1) {
    DeviceEntries e = goodEntries();
    EXPECT_TRUE(open(e, kDeviceTypeUsbCan1));
    EXPECT_THAT(sim->calls(), testing::ElementsAre(R{SimCall::OpenDevice, 3, 0, kNo},
                                                   R{SimCall::InitCan, 3, 0, 0},
                                                   R{SimCall::GetReference, 3, 0, 0}));
    EXPECT_NE(ini().find("DEFAULT2=3"), std::string::npos);

    closeDeviceOnExit(kDeviceTypeUsbCan1, 0, deviceOpen);
    e.channels[1].endId = "";
    EXPECT_FALSE(open(e, kDeviceTypePciCan));
    EXPECT_EQ(messages.messages.back(), "AccMask位数必须为8位");
}

// ---- Channel start, reset and close ----

TEST_F(DeviceFixture, StartRefreshesBothBitRatesAndStartsTheChannel) {
    ASSERT_TRUE(open(goodEntries()));
    sim->clearCalls();
    g_deviceType = 0;
    startChannel(1, settings, kDeviceTypeUsbCan2, 0);
    startChannel(1, settings, kDeviceTypeUsbCan2, 0);
    EXPECT_EQ(g_channelStarted[1], 1);
    EXPECT_EQ(g_channelStarted[0], 0);
    EXPECT_EQ(g_deviceType, kDeviceTypeUsbCan2);
    EXPECT_EQ(g_baudIndex, (std::array<std::int32_t, 2>{2, 3}));
    EXPECT_TRUE(sim->isStarted(1));
    EXPECT_THAT(sim->calls(),
                testing::ElementsAre(R{SimCall::StartCan, 4, 0, 1}, R{SimCall::StartCan, 4, 0, 1}));
    resetChannel(1, kDeviceTypeUsbCan2, 0);
    EXPECT_EQ(g_channelStarted[1], 0);
    EXPECT_FALSE(sim->isStarted(1));
    EXPECT_EQ(sim->calls().back(), (R{SimCall::ResetCan, 4, 0, 1}));
}

TEST_F(DeviceFixture, StartWithoutStoredBitRatesUsesTheFirstStartRate) {
    startChannel(0, settings, kDeviceTypePciCan, 0);
    EXPECT_EQ(g_baudIndex, (std::array<std::int32_t, 2>{2, 2}));
    EXPECT_EQ(g_channelStarted[0], 1) << "started whatever the driver answers";
}

TEST_F(DeviceFixture, CloseResetsBothChannelsUnlessTheSettingsSayOtherwise) {
    for (const char* canchl : {"", "[CANCHL]\r\nCAN1=0\r\n"}) {
        ASSERT_TRUE(open(goodEntries()));
        std::ofstream("Tarvelo.ini", std::ios::app | std::ios::binary) << canchl;
        startChannel(0, settings, kDeviceTypeUsbCan2, 0);
        sim->clearCalls();
        closeDevice(settings, kDeviceTypeUsbCan2, 0, deviceOpen, messages);
        std::vector<SimCallRecord> expected{{SimCall::ResetCan, 4, 0, 0}};
        if (*canchl == '\0') {
            expected.push_back({SimCall::ResetCan, 4, 0, 1});
        }
        expected.push_back({SimCall::CloseDevice, 4, 0, kNo});
        EXPECT_EQ(sim->calls(), expected);
        EXPECT_EQ(deviceOpen, 0);
        EXPECT_EQ(g_channelStarted[0], 0);
        EXPECT_TRUE(messages.messages.empty());
    }
}

TEST_F(DeviceFixture, FailedCloseIsReportedButTheDeviceCountsAsClosed) {
    ASSERT_TRUE(open(goodEntries()));
    startChannel(1, settings, kDeviceTypeUsbCan2, 0);
    sim->failNext(SimCall::CloseDevice);
    closeDevice(settings, kDeviceTypeUsbCan2, 0, deviceOpen, messages);
    EXPECT_EQ(messages.messages, std::vector<std::string>{"关闭设备失败！"});
    EXPECT_EQ(deviceOpen, 0);
    EXPECT_EQ(g_channelStarted[1], 0);
}

TEST_F(DeviceFixture, WindowCloseClosesAnOpenDeviceWithoutResets) {
    closeDeviceOnExit(kDeviceTypeUsbCan2, 0, deviceOpen);
    EXPECT_TRUE(sim->calls().empty()) << "nothing to close";
    ASSERT_TRUE(open(goodEntries()));
    startChannel(0, settings, kDeviceTypeUsbCan2, 0);
    sim->clearCalls();
    closeDeviceOnExit(kDeviceTypeUsbCan2, 0, deviceOpen);
    EXPECT_EQ(sim->calls(), (std::vector<R>{{SimCall::CloseDevice, 4, 0, kNo}}));
    EXPECT_EQ(deviceOpen, 0);
    EXPECT_EQ(g_channelStarted[0], 0);
}

}  // namespace
}  // namespace tarvelo

namespace tarvelo {
namespace {

TEST(ChannelState, InAFewWords) {
    ChannelFields f;
    f.baudText = "500Kbps";
    f.modeText = "正常收发";
    EXPECT_EQ(channelStateText(false, false, f, false), "设备未打开");
    EXPECT_EQ(channelStateText(true, false, f, false), "500Kbps 未启动");
    EXPECT_EQ(channelStateText(true, true, f, false), "500Kbps 运行");
    // A controller that left error-active says so, as the status bar does.
    EXPECT_EQ(channelStateText(true, true, f, false, ControllerState::BusOff), "500Kbps 总线关闭");
    EXPECT_EQ(channelStateText(true, true, f, false, ControllerState::Passive), "500Kbps 被动错误");
    EXPECT_EQ(channelStateText(true, true, f, false, ControllerState::Warning), "500Kbps 运行");
    EXPECT_EQ(channelStateText(true, false, f, false, ControllerState::BusOff), "500Kbps 未启动");
    EXPECT_EQ(channelStateText(true, true, f, true), "500Kbps 运行 中继");
    f.modeText = "只听";
    f.baudText.clear();
    f.btr0 = "00";
    f.btr1 = "1C";
    EXPECT_EQ(channelStateText(true, true, f, false), "BTR 00 1C 运行 只听");
    EXPECT_EQ(bitRateOf(f), 500'000u) << "set by timing bytes: what they give";
    f.baudText = "1Mbps";
    EXPECT_EQ(bitRateOf(f), 1'000'000u);
    f.baudText = "125Kbps";
    EXPECT_EQ(bitRateOf(f), 125'000u);
}

}  // namespace
}  // namespace tarvelo
