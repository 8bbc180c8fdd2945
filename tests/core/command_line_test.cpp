/*
 * Checks parseCommandLine and commandLineHelp: what an empty argument list gives, each accepted
 * option and the forms its value may take, arguments it does not know passed on in order, and bad
 * values refused with a single-line error that quotes the offending text.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvelo {
namespace {

TEST(CommandLine, DefaultsToTheSimulatedAdapterAtItsNormalRate) {
    const auto r = parseCommandLine({});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.driver.kind, DriverChoice::Kind::Sim);
    // With no arguments the program gets the simulated driver, with its traffic generator at
    // whatever rate SimTraffic::naturalRate reports.
    EXPECT_DOUBLE_EQ(r.options.sim.trafficRate, SimTraffic::naturalRate());
    EXPECT_FALSE(r.options.help);
}

TEST(CommandLine, AcceptsItsOptions) {
    // Single-dash arguments the parser does not know, with their values, are collected in
    // passThrough in their order, while "max" makes the rate infinite.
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

    r = parseCommandLine({"--demo", "--screenshot=shot.png"});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.options.demo);
    EXPECT_EQ(r.options.screenshot, "shot.png");

    EXPECT_TRUE(parseCommandLine({"--help"}).options.help);
    EXPECT_TRUE(parseCommandLine({"-h"}).options.help);
}

TEST(CommandLine, RejectsBadValuesWithOneLineNamingThem) {
    // Each case pairs a bad argument list with the text the error must quote: an unknown, empty,
    // missing or wrongly cased driver, a trailing colon, a rate of -1, 1000001 or with trailing
    // letters, and an unknown option.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--driver=bogus"}, "bogus"}, {{"--driver="}, "--driver="},
        {{"--driver"}, "--driver"},    {{"--driver=SIM"}, "SIM"},
        {{"--driver=sim:"}, "sim:"},   {{"--sim-rate=fast"}, "fast"},
        {{"--sim-rate=-1"}, "-1"},     {{"--sim-rate=1000001"}, "1000001"},
        {{"--sim-rate=12x"}, "12x"},   {{"--frobnicate"}, "--frobnicate"},
    };
    for (const auto& [args, mention] : cases) {
        const auto r = parseCommandLine(args);
        EXPECT_FALSE(r.ok) << args[0];
        EXPECT_NE(r.error.find(mention), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
}

// Only the spelling of each option is looked for in the help text, not what it says about it.
TEST(CommandLine, HelpListsEveryOption) {
    const std::string help = commandLineHelp();
    for (const char* option :
         {"--driver=sim", "--sim-rate=", "--demo", "--screenshot=", "--help"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace tarvelo
