/*
 * Tests the device settings layer on the simulated adapter. It covers loading the ini file into
 * dialog fields, turning fields into entries, and validating and storing the entries before any
 * driver call. It then covers opening and initialising the channels, and the commands that start,
 * reset and close them. The fixture runs each test in a temporary folder of its own, so
 * Tarvelo.ini starts absent. It also records every driver call, so the tests can assert exact call
 * sequences, including that none happens before the entries pass. Later suites check the channel
 * status text, how bit-rate and sample-point texts are parsed and written, and the CAN FD options
 * on an FD-capable simulated backend.
 */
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
// The channel value recorded for device-level calls such as open and close, which have no channel.
constexpr auto kNo = R::kNoChannel;

// A working folder of its own, the simulated adapter recording its calls, and the
// state that opening and the channel commands touch.
class DeviceFixture : public testing::Test {
  protected:
    void SetUp() override {
        // The old working folder is kept so that TearDown can return to it before deleting the
        // test folder, which cannot be removed while it is current.
        oldDir = fs::current_path();
        // The process id and the test name keep parallel runs and successive tests from sharing a
        // folder.
        dir = fs::temp_directory_path() /
              ("tarvelo-device-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removing the folder first clears anything left by an earlier run with the same pid and
        // test name.
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
        // A traffic rate of 0 turns the generator off, so the adapter sends nothing unasked.
        sim = std::make_shared<SimAdapter>(SimOptions{0, 1000});
        sim->setRecording(true);
        installCanDriver(sim);
        // A relative name, so the file lives in the per-test folder made current above.
        settings.SetFileName("Tarvelo.ini");
        // These globals outlive each test and are written by opening and by the channel commands,
        // so they are reset to known values.
        g_relayMode = 0;
        g_channelStarted[0] = g_channelStarted[1] = 0;
        g_baudIndex = {0, 0};
    }
    void TearDown() override {
        installCanDriver(nullptr);
        fs::current_path(oldDir);
        fs::remove_all(dir);
    }

    // Reads the raw bytes, so the CRLF line endings stay visible to the comparisons. A missing
    // file yields an empty string.
    std::string ini() {
        std::ifstream in("Tarvelo.ini", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Binary mode writes the given \r\n exactly, with no translation of line endings.
    void writeIni(const std::string& text) {
        std::ofstream("Tarvelo.ini", std::ios::binary) << text;
    }

    // A complete, valid set of entries: 500k on CAN1, 250k on CAN2, filters off.
    static DeviceEntries goodEntries() {
        DeviceEntries e;
        e.deviceIndex = 0;
        for (ChannelEntries& c : e.channels) {
            c.startId = "00000000";
            c.endId = "FFFFFFFF";
            c.filterOn = false;
            c.modeIndex = 0;
        }
        e.channels[0].baudIndex = 2;
        e.channels[1].baudIndex = 3;
        return e;
    }

    // Opens with the fixture's settings and message sink. The call writes through to deviceIndex
    // and deviceOpen.
    bool open(const DeviceEntries& e, std::uint8_t type = kDeviceTypeUsbCan2) {
        return openDeviceFromEntries(e, {settings, type, deviceIndex, deviceOpen, messages});
    }

    fs::path oldDir;
    fs::path dir;
    std::shared_ptr<SimAdapter> sim;
    SettingsFile settings;
    // -7 is a value opening never writes, so the tests can see that it stores the typed index even
    // when it fails.
    std::atomic<std::int32_t> deviceIndex{-7};
    std::int32_t deviceOpen = 0;
    RecordingMessageSink messages;
};

// A first start offers what opens at once: 500 kbit/s, normal mode, an open filter.
TEST_F(DeviceFixture, LoadingWithoutASettingsFileGivesTheFirstStartDefaults) {
    // Empty capabilities stand for a classic backend. With no file, every field gets the
    // first-start defaults.
    const DeviceSettingsFields f = loadDeviceSettings(settings, {});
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
    // DEFAULT2=77 is outside the rate list. CAN0=1 is a stored mode byte that comes back as entry
    // index 2, while byte 0 comes back as index 0.
    writeIni(
        "[BAUDRATE]\r\nDEFAULT=3\r\nDEFAULT2=77\r\n[CANMODE]\r\nCAN0=1\r\n"
        "[FILTER]\r\nACCCODE=00000123\r\n");
    const DeviceEntries e = deviceEntriesOf(loadDeviceSettings(settings, {}));
    EXPECT_EQ(e.deviceIndex, 0);
    EXPECT_EQ(e.channels[0].baudIndex, 3);  // 250Kbps
    EXPECT_EQ(e.channels[0].modeIndex, 2);  // listen only
    EXPECT_EQ(e.channels[0].startId, "00000123");
    EXPECT_EQ(e.channels[0].endId, "FFFFFFFF");
    EXPECT_EQ(e.channels[1].baudIndex, 0) << "outside the list: its first rate, as OK sets";
    EXPECT_EQ(e.channels[1].modeIndex, 0);
    EXPECT_EQ(e.channels[1].startId, "00000123") << "CAN2 falls back to CAN1's filter";
    // The derived entries must pass validation and open. If they fail, the first message is
    // printed to explain why.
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
    // Timing bytes are read as two hex digits in either case. An unreadable byte, a one-digit
    // byte, or no rate and no bytes all give 0.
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

// There is no ACCCODE2 or ACCMASK2 here, so CAN2 takes CAN1's filter. C1CFG1 and C1CFG2 fill
// CAN1's BTR0 and BTR1, and C1CFG3 and C1CFG4 fill CAN2's. CAN1=7 is not a known mode and shows
// the same text as mode 0.
TEST_F(DeviceFixture, LoadingReadsEveryKeyAndCan2FallsBackToCan1Filters) {
    writeIni(
        "[BAUDRATE]\r\nDEFAULT=12\r\nDEFAULT2=9\r\nC1CFG1=00\r\nC1CFG2=14\r\nC1CFG3=bf\r\n"
        "C1CFG4=ff\r\n[FILTER]\r\nACCCODE=12345678\r\n[MASK]\r\nACCMASK=0000FFFF\r\n"
        "[CANMODE]\r\nCAN0=0\r\nCAN1=7\r\n");
    const DeviceSettingsFields f = loadDeviceSettings(settings, {});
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
    // The relay-mode register reads 1, and opening copies it into g_relayMode.
    sim->setRegister(kRegisterRelayMode, 1);
    ASSERT_TRUE(open(goodEntries()));
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_EQ(deviceOpen, 1);
    EXPECT_EQ(deviceIndex, 0);
    EXPECT_EQ(g_relayMode, 1);
    EXPECT_EQ(g_channelStarted[0], 0) << "opening starts no channel";
    // One open, one InitCan per channel, then a GetReference on channel 0. There is no StartCan.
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
    // CAN2's index 3 gives timing0 0x01, where CAN1's index 2 gives 0x00.
    EXPECT_EQ(sim->channelConfig(1).timing0, 0x01);
    // The file is written section by section, CAN1's key and then CAN2's in each. The ids are
    // stored even though both filters are off.
    EXPECT_EQ(ini(),
              "[BAUDRATE]\r\nDEFAULT=2\r\nDEFAULT2=3\r\n[FILTER]\r\nACCCODE=00000000\r\n"
              "ACCCODE2=00000000\r\n[MASK]\r\nACCMASK=FFFFFFFF\r\nACCMASK2=FFFFFFFF\r\n"
              "[CANMODE]\r\nCAN0=0\r\nCAN1=0\r\n");
}

// One validation failure: change breaks goodEntries, message is the only message expected, and
// written is the whole settings file left behind, showing how far storing got before the check
// stopped.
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
    // The index is set to 2 before the change, so a value left at the fixture's -7 would show if
    // opening returned before writing it.
    c.change(e);
    EXPECT_FALSE(open(e));
    EXPECT_EQ(messages.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(deviceIndex, 2) << "the device index is set before any check";
    EXPECT_EQ(deviceOpen, 0);
    EXPECT_TRUE(sim->calls().empty()) << "no driver call before the entries pass";
    EXPECT_EQ(ini(), c.written);
}

// The written files show that validation and storing are interleaved. CAN1's rate index is stored
// before its ids or timing lengths are checked, and its timing bytes only once they pass. All of
// CAN1 plus CAN2's rate index are stored before CAN2's ids are checked.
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
                                 // -1 means no rate was chosen. The file shows it stored as 0
                                 // before the id check fails.
                                 e.channels[0].baudIndex = -1;
                                 e.channels[0].startId = "";
                             },
                             "AccCode位数必须为8位", "[BAUDRATE]\r\nDEFAULT=0\r\n"}),
    [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// call and channel pick which driver call the adapter fails. calls is the whole expected call
// record, ending in CloseDevice.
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
    // Only the next matching call fails, which is why the retry at the end succeeds.
    sim->failNext(c.call, c.channel);
    EXPECT_FALSE(open(goodEntries()));
    EXPECT_EQ(messages.messages, std::vector<std::string>{c.message});
    // The backend's reason goes with the message.
    EXPECT_EQ(messages.reasons, std::vector<std::string>{"the simulated adapter was told to fail"});
    // A failure at any step goes straight to CloseDevice, so no InitCan follows a failed one.
    EXPECT_EQ(sim->calls(), c.calls);
    EXPECT_FALSE(sim->isOpen());
    EXPECT_EQ(deviceOpen, 0);
    // The settings are all stored before the first driver call, so a driver failure leaves a
    // complete file.
    EXPECT_NE(ini().find("CANMODE"), std::string::npos) << "all settings were written";
    // Another try goes through.
    messages.messages.clear();
    EXPECT_TRUE(open(goodEntries()));
    EXPECT_EQ(deviceOpen, 1);
}

// Even a failed OpenDevice is followed by CloseDevice.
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

// The simulated adapter has no device 3. The user sees the general open-failure message, while the
// reason names the missing index.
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
    // Field 0 to 3 picks CAN1's start id, end id, BTR0 or BTR1. The texts carry CR/LF with a
    // section header, a tab, byte 0x01 and DEL. The split literal stops the hex escape from taking
    // in the F.
    const std::pair<int, std::string> cases[] = {{0, "123\r\n[X]"},
                                                 {1, "0000\t7FF"},
                                                 {2,
                                                  "\x01"
                                                  "F"},
                                                 {3, "F\x7F"}};
    for (const auto& [field, text] : cases) {
        messages.messages.clear();
        sim->clearCalls();
        // Removing the file before each case means the checks on ini() see only what this case
        // wrote.
        std::remove("Tarvelo.ini");
        DeviceEntries e = goodEntries();
        // Custom timing is on, so both timing texts are in play, as in the BTR length cases.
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
        // Neither the bad text nor its injected section header may appear anywhere in the file.
        EXPECT_EQ(ini().find(text), std::string::npos) << field;
        EXPECT_EQ(ini().find("[X]"), std::string::npos) << field;
    }
}

// A plain space, unlike a control character, is only warned about, once per text. The text
// converts as 0 and opening goes on, while the file keeps the text as typed.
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

// Index 9's table timing is replaced by the typed bytes on the controller, yet DEFAULT still
// records 9.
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

// With the filter on, the typed hex, in either case, becomes accCode and accMask. CAN1, with its
// filter off, keeps the all-pass mask.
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
    // Mode indices 0 and 1 both send and store byte 0, 2 gives 1, and -1 falls back to 0. So index
    // 1 cannot be told from 0 after a reload.
    for (const auto& [modeIndex, byte] :
         std::vector<std::pair<int, std::uint8_t>>{{0, 0}, {1, 0}, {2, 1}, {-1, 0}}) {
        DeviceEntries e = goodEntries();
        e.channels[0].modeIndex = modeIndex;
        ASSERT_TRUE(open(e));
        EXPECT_EQ(sim->channelConfig(0).mode, byte) << modeIndex;
        EXPECT_EQ(settings.ReadInt("CANMODE", "CAN0", 9), byte) << modeIndex;
        // Closing between rounds lets the next open start from a closed device.
        closeDeviceOnExit(kDeviceTypeUsbCan2, 0, deviceOpen);
    }
    EXPECT_EQ(loadDeviceSettings(settings, {}).channels[0].modeText, "正常收发")
        << "自收自发 was stored as 0";
}

TEST_F(DeviceFixture, OneChannelTypesValidateAndStoreCan2ButInitialiseOnlyCan1) {
    DeviceEntries e = goodEntries();
    // A one-channel type still validates and stores CAN2's entries, but only channel 0 gets
    // InitCan.
    EXPECT_TRUE(open(e, kDeviceTypeUsbCan1));
    EXPECT_THAT(sim->calls(), testing::ElementsAre(R{SimCall::OpenDevice, 3, 0, kNo},
                                                   R{SimCall::InitCan, 3, 0, 0},
                                                   R{SimCall::GetReference, 3, 0, 0}));
    EXPECT_NE(ini().find("DEFAULT2=3"), std::string::npos);

    closeDeviceOnExit(kDeviceTypeUsbCan1, 0, deviceOpen);
    // kDeviceTypePciCan, too, refuses an empty CAN2 end id.
    e.channels[1].endId = "";
    EXPECT_FALSE(open(e, kDeviceTypePciCan));
    EXPECT_EQ(messages.messages.back(), "AccMask位数必须为8位");
}

// ---- Channel start, reset and close ----

TEST_F(DeviceFixture, StartRefreshesBothBitRatesAndStartsTheChannel) {
    ASSERT_TRUE(open(goodEntries()));
    sim->clearCalls();
    // Cleared so the test can see that starting sets the device type.
    g_deviceType = 0;
    startChannel(1, settings, kDeviceTypeUsbCan2, 0);
    // Starting twice sends StartCan twice: the command does not check whether the channel is
    // already running.
    startChannel(1, settings, kDeviceTypeUsbCan2, 0);
    EXPECT_EQ(g_channelStarted[1], 1);
    EXPECT_EQ(g_channelStarted[0], 0);
    EXPECT_EQ(g_deviceType, kDeviceTypeUsbCan2);
    // Starting reloads both stored rate indices, not only the started channel's.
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
    // With no file and no open device, both indices take 2, the first-start rate.
    startChannel(0, settings, kDeviceTypePciCan, 0);
    EXPECT_EQ(g_baudIndex, (std::array<std::int32_t, 2>{2, 2}));
    EXPECT_EQ(g_channelStarted[0], 1) << "started whatever the driver answers";
}

TEST_F(DeviceFixture, CloseResetsBothChannelsUnlessTheSettingsSayOtherwise) {
    // The first round has no CANCHL section. The second adds CAN1=0, which leaves channel 1
    // without a ResetCan on close.
    for (const char* canchl : {"", "[CANCHL]\r\nCAN1=0\r\n"}) {
        ASSERT_TRUE(open(goodEntries()));
        // Appended after opening, so the keys that opening wrote stay in place.
        std::ofstream("Tarvelo.ini", std::ios::app | std::ios::binary) << canchl;
        startChannel(0, settings, kDeviceTypeUsbCan2, 0);
        sim->clearCalls();
        closeDevice(settings, kDeviceTypeUsbCan2, 0, deviceOpen, messages);
        std::vector<SimCallRecord> expected{{SimCall::ResetCan, 4, 0, 0}};
        // An empty canchl, the first round, is the case where both channels are reset.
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

// A failed CloseDevice still clears deviceOpen and the started flags; only the message reports it.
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
    // The exit path makes no driver call while deviceOpen is 0. When the device is open it calls
    // only CloseDevice, with no ResetCan, and still clears the started flag.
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

// The text shows the rate, then the state, then the mode unless it is the normal one, then relay.
// Bus-off and passive replace the running word only while the channel is started, and warning
// still reads as running.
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
    // With no rate text, the typed timing bytes stand in for it, shown as BTR and the two bytes.
    EXPECT_EQ(channelStateText(true, true, f, false), "BTR 00 1C 运行 只听");
    EXPECT_EQ(bitRateOf(f), 500'000u) << "set by timing bytes: what they give";
    f.baudText = "1Mbps";
    EXPECT_EQ(bitRateOf(f), 1'000'000u);
    f.baudText = "125Kbps";
    EXPECT_EQ(bitRateOf(f), 125'000u);
    f.baudText = "500Kbps";
    f.modeText = "正常收发";
    f.fd = true;
    f.dataBaudText = "2Mbps";
    EXPECT_EQ(channelStateText(true, true, f, false), "500Kbps/2Mbps 运行") << "both rates";
    EXPECT_EQ(dataBitRateOf(f), 2'000'000u);
    f.fd = false;
    EXPECT_EQ(dataBitRateOf(f), 0u) << "a classic channel has no data phase";
}

// Rates and sample points as a user types them, and as the lists write them back.
TEST(FdEntryTexts, RatesAndSamplePointsReadAsTyped) {
    // Accepted: a bare number, an M or k suffix with or without bps and in any case, spaces around
    // or inside, and decimals such as 83.333k. The nullopt rows are refused forms, among them
    // zero, a sign, a second dot and a leading dot.
    const std::pair<const char*, std::optional<std::uint32_t>> rates[] = {
        {"2Mbps", 2'000'000},      {"2M", 2'000'000},      {"2.5m", 2'500'000},
        {" 5 Mbps ", 5'000'000},   {"500Kbps", 500'000},   {"500k", 500'000},
        {"83.333k", 83'333},       {"2000000", 2'000'000}, {"8 bit/s", 8},
        {"", std::nullopt},        {"M", std::nullopt},    {"2..5M", std::nullopt},
        {"2x", std::nullopt},      {"0", std::nullopt},    {"-2M", std::nullopt},
        {"2.0005M", std::nullopt}, {"1.5", std::nullopt},  {"5000M", std::nullopt},
        {".5M", std::nullopt},
    };
    for (const auto& [text, expected] : rates) {
        EXPECT_EQ(parseBitRateText(text), expected) << text;
    }
    // Each written text parses back to its rate. The unit steps up at 1000 and 1000000, trailing
    // zeros are dropped, and 800 stays in bps.
    const std::pair<std::uint32_t, const char*> written[] = {
        {2'000'000, "2Mbps"}, {2'500'000, "2.5Mbps"}, {83'333, "83.333Kbps"},
        {500'000, "500Kbps"}, {1'200, "1.2Kbps"},     {800, "800bps"},
    };
    for (const auto& [rate, text] : written) {
        EXPECT_EQ(bitRateTextOf(rate), text);
        EXPECT_EQ(parseBitRateText(text), rate) << text;
    }
    // Sample points are held in tenths of a percent, so 87.5% is 875, and empty text is 0. The
    // rows put the accepted limits at 50 and 95, with at most one decimal.
    const std::pair<const char*, std::optional<std::uint16_t>> points[] = {
        {"87.5%", 875},
        {"80", 800},
        {" 75 % ", 750},
        {"", 0},
        {"50%", 500},
        {"95", 950},
        {"49.9%", std::nullopt},
        {"96", std::nullopt},
        {"87.55", std::nullopt},
        {"x%", std::nullopt},
        {"%", std::nullopt},
    };
    for (const auto& [text, expected] : points) {
        EXPECT_EQ(parseSamplePointText(text), expected) << text;
    }
    EXPECT_EQ(samplePointText(875), "87.5%");
    EXPECT_EQ(samplePointText(800), "80%");
    // 0, the value of an empty entry, writes back as empty text.
    EXPECT_EQ(samplePointText(0), "");
}

// The simulated adapter with a CAN FD bus, installed as the program installs it.
class FdDeviceFixture : public DeviceFixture {
  protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        SimOptions options{0, 1000};
        options.fd = true;
        fdSim = std::make_shared<SimAdapter>(options);
        // The FD adapter is installed as the backend after the base SetUp installed the classic
        // one. fdSim is the adapter these tests open and inspect.
        installCanBackend(fdSim);
    }
    static DeviceEntries fdEntries() {
        DeviceEntries e = goodEntries();
        for (ChannelEntries& c : e.channels) {
            c.fd = true;
            c.dataBaudText = "2Mbps";
        }
        return e;
    }
    std::shared_ptr<SimAdapter> fdSim;
};

// A first start on an FD bus offers FD channels at 2 Mbit/s; what OK takes reaches the
// adapter (data rate, sample points), is stored, and comes back as it was typed.
TEST_F(FdDeviceFixture, FdChannelsOpenWithTheirDataRateAndSamplePoints) {
    // Passing the backend's capabilities is what brings FD defaults. The same call with empty
    // capabilities gives classic fields.
    const DeviceSettingsFields first = loadDeviceSettings(settings, fdSim->capabilities());
    for (const ChannelFields& c : first.channels) {
        EXPECT_TRUE(c.fd);
        EXPECT_EQ(c.dataBaudText, "2Mbps");
        EXPECT_EQ(c.samplePoint, "");
    }
    EXPECT_FALSE(loadDeviceSettings(settings, {}).channels[0].fd) << "classic backend";
    ASSERT_TRUE(open(deviceEntriesOf(first))) << testing::PrintToString(messages.messages);
    EXPECT_EQ(fdSim->channelSetup(1).dataBitRate, 2'000'000u);
    // Closing through the backend directly lets the second open start fresh.
    fdSim->close({kDeviceTypeUsbCan2, 0});

    DeviceEntries e = fdEntries();
    // "5 M" is stored normalised as 5Mbps, and both sample points convert to tenths.
    e.channels[0].dataBaudText = "5 M";
    e.channels[0].samplePoint = "80";
    e.channels[0].dataSamplePoint = "72.5%";
    e.channels[1].fd = false;
    ASSERT_TRUE(open(e)) << testing::PrintToString(messages.messages);
    const ChannelConfig c1 = fdSim->channelSetup(0);
    EXPECT_TRUE(c1.fd);
    EXPECT_EQ(c1.dataBitRate, 5'000'000u);
    EXPECT_EQ(c1.samplePoint, 800);
    EXPECT_EQ(c1.dataSamplePoint, 725);
    EXPECT_FALSE(fdSim->channelSetup(1).fd);
    // Each channel stores its FD flag, its data rate text and both sample points under its own
    // number. CAN2 is stored as not FD.
    EXPECT_NE(ini().find("[CANFD]\r\nFD0=1\r\nDBAUD0=5Mbps\r\nSP0=80%\r\nDSP0=72.5%\r\nFD1=0"),
              std::string::npos)
        << ini();
    const DeviceSettingsFields back = loadDeviceSettings(settings, fdSim->capabilities());
    EXPECT_TRUE(back.channels[0].fd);
    EXPECT_EQ(back.channels[0].dataBaudText, "5Mbps");
    EXPECT_EQ(back.channels[0].samplePoint, "80%");
    EXPECT_EQ(back.channels[0].dataSamplePoint, "72.5%");
    EXPECT_FALSE(back.channels[1].fd) << "the choice of classic is remembered";
    // openedChannelFields rebuilds fields from the entries, and the typed "5 M" still reads as 5
    // Mbit/s.
    EXPECT_EQ(dataBitRateOf(openedChannelFields(e.channels[0])), 5'000'000u);
}

// A data rate or sample point OK cannot take stops it with one message, names the
// entry, and opens nothing.
TEST_F(FdDeviceFixture, UnreadableFdEntriesAreRefused) {
    using Field = RefusedEntry::Field;
    struct Case {
        void (*change)(ChannelEntries&);
        const char* message;
        Field field;
    };
    const char* rate = "数据波特率须为不低于CAN波特率、不高于16Mbps的速率，如2Mbps";
    // One message covers every refused data rate: unreadable text, a rate below CAN2's 250k
    // nominal rate, or 20M.
    const Case cases[] = {
        {[](ChannelEntries& c) { c.dataBaudText = "fast"; }, rate, Field::DataBitRate},
        {[](ChannelEntries& c) { c.dataBaudText = "125k"; }, rate, Field::DataBitRate},
        {[](ChannelEntries& c) { c.dataBaudText = "20M"; }, rate, Field::DataBitRate},
        {[](ChannelEntries& c) { c.samplePoint = "45%"; }, "采样点须为50%到95%之间的百分数，如80%",
         Field::SamplePoint},
        {[](ChannelEntries& c) { c.dataSamplePoint = "x"; },
         "数据段采样点须为50%到95%之间的百分数，如75%", Field::DataSamplePoint},
    };
    for (const Case& c : cases) {
        DeviceEntries e = fdEntries();
        c.change(e.channels[1]);
        messages.messages.clear();
        // refused is filled with the channel and the field that stopped the open.
        RefusedEntry refused;
        EXPECT_FALSE(openDeviceFromEntries(
            e, {settings, kDeviceTypeUsbCan2, deviceIndex, deviceOpen, messages, &refused}));
        EXPECT_EQ(messages.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(refused.channel, 1);
        EXPECT_EQ(refused.field, c.field);
        EXPECT_EQ(deviceOpen, 0);
        EXPECT_FALSE(fdSim->isOpen());
    }
    // The data phase may run at the nominal rate, never below it.
    DeviceEntries same = fdEntries();
    // A data rate equal to CAN2's nominal 250k is accepted.
    same.channels[1].dataBaudText = "250Kbps";
    EXPECT_TRUE(open(same)) << testing::PrintToString(messages.messages);
}

// A classic backend: the FD choice stored on an FD bus is neither used nor forgotten,
// and an FD channel asked of it is the backend's refusal.
TEST_F(DeviceFixture, AClassicBackendKeepsTheStoredFdChoice) {
    // An FD choice as it would be stored on an FD bus.
    writeIni("[CANFD]\r\nFD0=1\r\nDBAUD0=4Mbps\r\n");
    const DeviceSettingsFields f = loadDeviceSettings(settings, {});
    EXPECT_FALSE(f.channels[0].fd);
    // Opening on a classic backend must leave the CANFD section of the file untouched.
    ASSERT_TRUE(open(deviceEntriesOf(f)));
    canBackend().close({kDeviceTypeUsbCan2, 0});
    EXPECT_NE(ini().find("[CANFD]\r\nFD0=1\r\nDBAUD0=4Mbps\r\n"), std::string::npos) << ini();
    DeviceEntries e = goodEntries();
    e.channels[0].fd = true;
    e.channels[0].dataBaudText = "2M";
    // Asking a classic backend for FD passes validation and then fails at channel init, with the
    // backend's reason attached.
    EXPECT_FALSE(open(e));
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0], "CAN1初始化失败！");
    ASSERT_FALSE(messages.reasons.empty());
    EXPECT_EQ(messages.reasons.back(),
              "the adapter's driver library carries classic CAN frames only");
}

}  // namespace
}  // namespace tarvelo
