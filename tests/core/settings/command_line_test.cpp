/*
 * Checks how the command line becomes options: parseCommandLine returns ok, the options and a
 * one-line error, and parseServeAddress and parseDriverChoice parse the --serve and --driver
 * values. resolveDriverChoice and realtimeWanted then fall back to Tarvelo.ini in the current
 * folder when the command line leaves a choice open. chooseSettingsFile decides which settings
 * file is used at all.
 */
#include "core/settings/command_line.h"
#include "core/settings/settings_location.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace tarvelo {
namespace {

// With no arguments the driver is the simulated adapter at SimTraffic::naturalRate.
TEST(CommandLine, DefaultsToTheSimulatedAdapterAtItsNormalRate) {
    const auto r = parseCommandLine({});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.driver.kind, DriverChoice::Kind::Sim);
    EXPECT_DOUBLE_EQ(r.options.sim.trafficRate, SimTraffic::naturalRate());
    EXPECT_FALSE(r.options.help);
}

TEST(CommandLine, AcceptsItsOptions) {
    // Single-dash arguments such as "-platform offscreen" are not rejected but passed through in
    // order, while an unknown double-dash option is an error; "max" gives an infinite rate, "off"
    // gives zero, and a number is taken as given.
    auto r = parseCommandLine({"--driver=sim", "--sim-rate=max", "-platform", "offscreen"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(std::isinf(r.options.sim.trafficRate));
    EXPECT_EQ(r.options.passThrough, (std::vector<std::string>{"-platform", "offscreen"}));

    r = parseCommandLine({"--sim-rate=off"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.sim.trafficRate, 0);

    r = parseCommandLine({"--sim-rate=2500"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.sim.trafficRate, 2500);

    // A "k" suffix means thousands, a plain number is taken as it is, and 0 leaves each channel at
    // its own rate.
    r = parseCommandLine({"--sim-bus-rate=250k"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.sim.busBitRate, 250'000);
    EXPECT_EQ(parseCommandLine({"--sim-bus-rate=83333"}).options.sim.busBitRate, 83'333);
    EXPECT_EQ(parseCommandLine({}).options.sim.busBitRate, 0) << "the channels' own rates";

    // --dbc may repeat; the values are kept in order, verbatim, including an "@2" suffix.
    r = parseCommandLine({"--dbc=a.dbc", "--dbc=b.dbc@2"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.dbc, (std::vector<std::string>{"a.dbc", "b.dbc@2"}));

    r = parseCommandLine({"--demo", "--screenshot=shot.png"});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.options.demo);
    EXPECT_EQ(r.options.screenshot, "shot.png");

    // --record is taken with either --open or --demo.
    r = parseCommandLine({"--open", "--record=run.blf"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.options.open);
    EXPECT_EQ(r.options.record, "run.blf");
    EXPECT_EQ(parseCommandLine({"--demo", "--record=a.asc"}).options.record, "a.asc");

    EXPECT_EQ(parseCommandLine({"--lang=en"}).options.language, "en");
    EXPECT_EQ(parseCommandLine({"--lang=zh"}).options.language, "zh");
    EXPECT_EQ(parseCommandLine({}).options.language, "") << "settings, then the locale";

    // realtime stays unset unless given, which reads as false here.
    EXPECT_EQ(parseCommandLine({"--realtime=on"}).options.realtime, true);
    EXPECT_EQ(parseCommandLine({"--realtime=off"}).options.realtime, false);
    EXPECT_FALSE(parseCommandLine({}).options.realtime) << "Tarvelo.ini decides";

    EXPECT_TRUE(parseCommandLine({"--help"}).options.help);
    EXPECT_TRUE(parseCommandLine({"-h"}).options.help);
}

TEST(CommandLine, ServeIsLoopbackReceiveOnlyAndFewClientsUnlessToldOtherwise) {
    auto r = parseCommandLine({"--serve"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.options.serve);
    EXPECT_EQ(r.options.serveOptions.address, "127.0.0.1");
    EXPECT_EQ(r.options.serveOptions.port, 29536);
    EXPECT_FALSE(r.options.serveOptions.allowSend);
    EXPECT_EQ(r.options.serveOptions.maxClients, 4);
    EXPECT_FALSE(parseCommandLine({}).options.serve);

    r = parseCommandLine({"--serve=0.0.0.0:3000", "--serve-allow-send", "--serve-clients=9"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.serveOptions.address, "0.0.0.0");
    EXPECT_EQ(r.options.serveOptions.port, 3000);
    EXPECT_TRUE(r.options.serveOptions.allowSend);
    EXPECT_EQ(r.options.serveOptions.maxClients, 9);
}

// An empty text gives the default address and port, a bare ":port" keeps the default address, and
// IPv6 must be in brackets. Host names, three-part addresses, empty or non-numeric ports and ports
// above 65535 are rejected, while port 0 is allowed. Every failure gives one line that names
// --serve.
TEST(ServeAddress, ParsesAddressPortAndIpv6InBrackets) {
    struct Case {
        const char* text;
        const char* address;  // nullptr: rejected
        std::uint16_t port;
    };
    const Case cases[] = {
        {"", "127.0.0.1", 29536},      {"192.168.1.20", "192.168.1.20", 29536},
        {":4000", "127.0.0.1", 4000},  {"10.0.0.1:0", "10.0.0.1", 0},
        {"[::1]:29537", "::1", 29537}, {"[::]", "::", 29536},
        {"::1", nullptr, 0},           {"localhost:29536", nullptr, 0},
        {"1.2.3:5", nullptr, 0},       {"1.2.3.4:", nullptr, 0},
        {"1.2.3.4:65536", nullptr, 0}, {"1.2.3.4:-1", nullptr, 0},
        {"1.2.3.4:80x", nullptr, 0},   {"[::1", nullptr, 0},
        {"[::1]x", nullptr, 0},        {"[::1]:", nullptr, 0},
    };
    for (const Case& c : cases) {
        ServeOptions options;
        std::string error;
        const bool ok = parseServeAddress(c.text, options, error);
        EXPECT_EQ(ok, c.address != nullptr) << c.text << ": " << error;
        if (ok && c.address) {
            EXPECT_EQ(options.address, c.address) << c.text;
            EXPECT_EQ(options.port, c.port) << c.text;
        } else {
            EXPECT_EQ(error.find('\n'), std::string::npos);
            EXPECT_NE(error.find("--serve"), std::string::npos) << error;
        }
    }
}

// Each case must fail with a single line that contains the quoted text. The rules shown:
// --serve-allow-send and --serve-clients need --serve, the client count runs from 1 to 64,
// --record needs --open or --demo and rejects .txt and .log names, and --open cannot go with
// --demo. The sim rate may not exceed 1000000, and the bus rate may not be below 5000 or above
// 1000k.
TEST(CommandLine, RejectsBadValuesWithOneLineNamingThem) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--driver=bogus"}, "bogus"},
        {{"--driver="}, "--driver="},
        {{"--driver"}, "--driver"},
        {{"--driver=SIM"}, "SIM"},
        {{"--driver=sim:"}, "sim:"},
        {{"--sim-rate=fast"}, "fast"},
        {{"--sim-rate=-1"}, "-1"},
        {{"--sim-rate=1000001"}, "1000001"},
        {{"--sim-rate=12x"}, "12x"},
        {{"--frobnicate"}, "--frobnicate"},
        {{"--sim-bus-rate=2M"}, "2M"},
        {{"--sim-bus-rate=1001k"}, "1001k"},
        {{"--sim-bus-rate=4999"}, "4999"},
        {{"--sim-bus-rate="}, "--sim-bus-rate"},
        {{"--dbc="}, "--dbc"},
        {{"--lang=fr"}, "fr"},
        {{"--lang="}, "--lang"},
        {{"--realtime=yes"}, "yes"},
        {{"--realtime"}, "--realtime"},
        {{"--serve=somewhere"}, "somewhere"},
        {{"--serve", "--serve-clients=0"}, "--serve-clients"},
        {{"--serve", "--serve-clients=65"}, "65"},
        {{"--serve-allow-send"}, "--serve"},
        {{"--serve-clients=2"}, "--serve"},
        {{"--open", "--record="}, "--record"},
        {{"--open", "--record=run.txt"}, "run.txt"},
        {{"--record=run.log"}, "--open"},
        {{"--open", "--demo"}, "--open"},
        {{"--open=yes"}, "--open"},
    };
    for (const auto& [args, mention] : cases) {
        const auto r = parseCommandLine(args);
        EXPECT_FALSE(r.ok) << args[0];
        EXPECT_NE(r.error.find(mention), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
}

// The help must name every option and every backend prefix.
TEST(CommandLine, HelpListsEveryOption) {
    const std::string help = commandLineHelp();
    for (const char* option :
         {"--driver=", "vendor:PATH", "socketcan:", "slcan:", "qt:", "--sim-rate=",
          "--sim-bus-rate=", "--lang=", "--demo", "socketcand:", "--serve[", "--serve-allow-send",
          "--serve-clients=", "--screenshot=", "--open", "--record=", "--realtime=", "--help"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

struct ChoiceCase {
    const char* text;
    DriverChoice expected;
};

// Defaults filled in by the parser: an slcan device without "@rate" gets 115200, and socketcand
// without a port gets 29536; interface lists keep their order.
TEST(DriverChoiceParsing, AcceptsEachBackendsSyntax) {
    using K = DriverChoice::Kind;
    const ChoiceCase cases[] = {
        {"sim", {}},
        {"vendor:/opt/can/libvci.so", {K::Vendor, "/opt/can/libvci.so", "", {}, {}, "", 0}},
        {"vendor:C:\\can\\vci.dll", {K::Vendor, "C:\\can\\vci.dll", "", {}, {}, "", 0}},
        {"socketcan:can0", {K::SocketCan, "", "", {"can0"}, {}, "", 0}},
        {"socketcan:can0,vcan1", {K::SocketCan, "", "", {"can0", "vcan1"}, {}, "", 0}},
        {"slcan:/dev/ttyACM0", {K::Slcan, "", "", {"/dev/ttyACM0"}, {115200}, "", 0}},
        {"slcan:/dev/ttyUSB0@500000,/dev/ttyUSB1",
         {K::Slcan, "", "", {"/dev/ttyUSB0", "/dev/ttyUSB1"}, {500000, 115200}, "", 0}},
        {"qt:virtualcan:can0,can1", {K::Qt, "", "virtualcan", {"can0", "can1"}, {}, "", 0}},
        {"socketcand:bench:can0", {K::Socketcand, "", "", {"can0"}, {}, "bench", 29536}},
        {"socketcand:10.0.0.2:29000:can0,can1",
         {K::Socketcand, "", "", {"can0", "can1"}, {}, "10.0.0.2", 29000}},
    };
    for (const ChoiceCase& c : cases) {
        DriverChoice choice;
        std::string error;
        ASSERT_TRUE(parseDriverChoice(c.text, choice, error)) << c.text << ": " << error;
        EXPECT_EQ(choice, c.expected) << c.text;
    }
}

// Each text must fail with a non-empty one-line error: unknown or misspelled backends, missing or
// empty parts, an empty list item, more than two interfaces, an overlong interface name, a rate
// that is not a number, and a socketcand port of 0 or above 65535.
TEST(DriverChoiceParsing, RejectsMalformedChoicesInOneLine) {
    for (const char* text : {"",
                             "simulated",
                             "sim:x",
                             "vendor:",
                             "vendor",
                             "socketcan",
                             "socketcan:",
                             "socketcan:can0,,can1",
                             "socketcan:a,b,c",
                             "socketcan:averyveryverylongname",
                             "slcan:",
                             "slcan:/dev/ttyACM0@",
                             "slcan:/dev/ttyACM0@fast",
                             "slcan:@9600",
                             "qt:",
                             "qt:virtualcan",
                             "qt::can0",
                             "qt:virtualcan:",
                             "pcan:usb1",
                             "socketcand:",
                             "socketcand:can0",
                             "socketcand:host:",
                             "socketcand:host:0:can0",
                             "socketcand:host:70000:can0",
                             "socketcand::can0"}) {
        DriverChoice choice;
        std::string error;
        EXPECT_FALSE(parseDriverChoice(text, choice, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(error.find('\n'), std::string::npos) << text;
    }
}

// The fixture moves into a per-process temporary folder, so each test reads and writes its own
// Tarvelo.ini, and leaves that folder before removing it.
class DriverFromSettings : public testing::Test {
  protected:
    void SetUp() override {
        oldDir = std::filesystem::current_path();
        dir =
            std::filesystem::temp_directory_path() / ("tarvelo-cli-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        std::filesystem::current_path(oldDir);
        std::filesystem::remove_all(dir);
    }
    // Binary mode keeps the "\r\n" line ends exactly as written.
    void store(const char* text) { std::ofstream("Tarvelo.ini", std::ios::binary) << text; }
    std::filesystem::path oldDir, dir;
    SettingsFile settings;
};

// resolveDriverChoice returns an empty string on success; a stored backend is used only when the
// command line names none.
TEST_F(DriverFromSettings, StoredBackendServesWhenTheCommandLineNamesNone) {
    store("[DRIVER]\r\nBACKEND=socketcan:can0\r\n");
    auto r = parseCommandLine({});
    EXPECT_EQ(resolveDriverChoice(r.options, settings), "");
    EXPECT_EQ(r.options.driver.kind, DriverChoice::Kind::SocketCan);

    r = parseCommandLine({"--driver=sim"});
    EXPECT_EQ(resolveDriverChoice(r.options, settings), "");
    EXPECT_EQ(r.options.driver.kind, DriverChoice::Kind::Sim) << "the command line wins";
}

TEST_F(DriverFromSettings, NothingStoredKeepsTheSimulatedAdapter) {
    auto r = parseCommandLine({});
    EXPECT_EQ(resolveDriverChoice(r.options, settings), "");
    EXPECT_EQ(r.options.driver.kind, DriverChoice::Kind::Sim);
}

// A bad stored backend gives an error that names both the file and the bad value.
TEST_F(DriverFromSettings, BadStoredBackendIsAClearError) {
    store("[DRIVER]\r\nBACKEND=frob\r\n");
    auto r = parseCommandLine({});
    const std::string error = resolveDriverChoice(r.options, settings);
    EXPECT_NE(error.find("Tarvelo.ini"), std::string::npos) << error;
    EXPECT_NE(error.find("frob"), std::string::npos) << error;
}

// Real-time scheduling: on at a first start, off with [TIMING] REALTIME=0, and
// --realtime over the file either way.
TEST_F(DriverFromSettings, RealtimeFromTheCommandLineThenTheFile) {
    settings.SetFileName("Tarvelo.ini");
    EXPECT_TRUE(realtimeWanted(std::nullopt, settings)) << "nothing stored";
    store("[TIMING]\r\nREALTIME=0\r\n");
    EXPECT_FALSE(realtimeWanted(std::nullopt, settings));
    // A --realtime value overrides the file in either direction.
    EXPECT_TRUE(realtimeWanted(true, settings));
    store("[TIMING]\r\nREALTIME=1\r\n");
    EXPECT_FALSE(realtimeWanted(false, settings));
}

struct LocationCase {
    bool startFolderHasFile;
    const char* xdgConfigHome;
    const char* home;
    const char* expected;
};

// Cases: a file in the start folder wins; otherwise an absolute, non-empty XDG_CONFIG_HOME is
// used, then HOME/.config; with neither set, the plain name in the start folder is used.
TEST(SettingsLocation, StartFolderFirstThenTheUsersConfigurationFolder) {
    const LocationCase cases[] = {
        {true, "/x/config", "/home/ann", "Tarvelo.ini"},
        {false, "/x/config", "/home/ann", "/x/config/tarvelo/Tarvelo.ini"},
        {false, nullptr, "/home/ann", "/home/ann/.config/tarvelo/Tarvelo.ini"},
        {false, "", "/home/ann", "/home/ann/.config/tarvelo/Tarvelo.ini"},
        // A relative XDG_CONFIG_HOME is invalid and ignored.
        {false, "rel/config", "/home/ann", "/home/ann/.config/tarvelo/Tarvelo.ini"},
        {false, nullptr, nullptr, "Tarvelo.ini"},
    };
    for (const LocationCase& c : cases) {
        EXPECT_EQ(chooseSettingsFile(c.startFolderHasFile, c.xdgConfigHome, c.home), c.expected)
            << (c.xdgConfigHome ? c.xdgConfigHome : "(unset)") << " "
            << (c.home ? c.home : "(unset)");
    }
}

}  // namespace
}  // namespace tarvelo
