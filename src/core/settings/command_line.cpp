/*
 * Reads the program's arguments into one CommandLine and fills in from Tarvelo.ini what they leave
 * open. parseCommandLine goes through the arguments once: anything without a leading "--" passes
 * through, each known option is checked as it comes, and the first bad one ends parsing with a
 * one-line error. Rules that join several options are checked after the loop, so the order of
 * options does not matter. resolveDriverChoice and realtimeWanted are called later with the parsed
 * result; the command line wins over the stored settings in both.
 */
#include "core/settings/command_line.h"

#include "core/settings/settings_location.h"
#include "trace/trace_file.h"

#include <charconv>
#include <limits>

namespace tarvelo {

namespace {

// The largest number --sim-rate accepts, in frames per second.
constexpr long kMaxSimRate = 1'000'000;

// The words off, max and normal give 0, infinity and the simulator's natural rate. Anything else
// must be a whole decimal number from 0 to kMaxSimRate. The end check rejects trailing text such
// as "10x", ec catches non-numbers and overflow, and "-5" parses but fails the value check. rate
// is only written on success.
bool parseSimRate(std::string_view text, double& rate) {
    if (text == "off") {
        rate = 0;
        return true;
    }
    if (text == "max") {
        rate = std::numeric_limits<double>::infinity();
        return true;
    }
    if (text == "normal") {
        rate = SimTraffic::naturalRate();
        return true;
    }
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0 || value > kMaxSimRate) {
        return false;
    }
    rate = static_cast<double>(value);
    return true;
}

// Bits per second, 5000 to 1000000, plain or with a k suffix ("250k").
bool parseBusRate(std::string_view text, double& rate) {
    long scale = 1;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) {
        scale = 1000;
        text.remove_suffix(1);
    }
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // For "250k", scale becomes 1000 and "250" is parsed; 250 is at most 1000 and 250000 is at
    // least 5000, so rate is 250000. Comparing value with 1'000'000 / scale before multiplying
    // keeps value * scale from overflowing. "4k" gives 4000 and "1001k" is over 1000, so both are
    // refused; an empty text fails in from_chars.
    if (ec != std::errc{} || end != text.data() + text.size() || value <= 0 ||
        value > 1'000'000 / scale || value * scale < 5000) {
        return false;
    }
    rate = static_cast<double>(value * scale);
    return true;
}

}  // namespace

CommandLineResult parseCommandLine(const std::vector<std::string>& args) {
    CommandLineResult result;
    // Sets ok to false and returns a copy of result, so each check can end the loop with "return
    // fail(...)".
    auto fail = [&](std::string message) {
        result.ok = false;
        result.error = std::move(message);
        return result;
    };
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            result.options.help = true;
            continue;
        }
        // Single-dash arguments such as -platform, and trace file names, are kept in order for the
        // toolkit and the file opener; -h was caught above.
        if (arg.rfind("--", 0) != 0) {
            result.options.passThrough.push_back(arg);
            continue;
        }
        // name is the text up to the first "=". hasValue tells "--dbc" apart from "--dbc="; both
        // leave value empty. Flags only match without "=", so "--demo=1" reaches the
        // unknown-option error.
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const bool hasValue = eq != std::string::npos;
        const std::string value = hasValue ? arg.substr(eq + 1) : std::string();
        if (name == "--driver") {
            if (!hasValue) {
                return fail("--driver needs a value, as in --driver=sim");
            }
            std::string error;
            if (!parseDriverChoice(value, result.options.driver, error)) {
                return fail("--driver=" + value + ": " + error);
            }
            result.options.driverGiven = true;
        } else if (name == "--sim-rate") {
            if (!hasValue || !parseSimRate(value, result.options.sim.trafficRate)) {
                return fail(
                    "--sim-rate needs off, normal, max or a number of frames per second "
                    "from 0 to 1000000, not '" +
                    value + "'");
            }
        } else if (name == "--sim-bus-rate") {
            if (!hasValue || !parseBusRate(value, result.options.sim.busBitRate)) {
                return fail(
                    "--sim-bus-rate needs a bit rate from 5000 to 1000000 bit/s, as in 250000 "
                    "or 250k, not '" +
                    value + "'");
            }
        } else if (name == "--dbc") {
            // --dbc, --record and --screenshot refuse an empty value, which covers both a missing
            // "=" and a bare "=". --dbc collects every occurrence; options stored by assignment
            // keep the last one given.
            if (value.empty()) {
                return fail("--dbc needs a database file, as in --dbc=car.dbc or --dbc=car.dbc@2");
            }
            result.options.dbc.push_back(value);
        } else if (name == "--lang") {
            if (value != "zh" && value != "en") {
                return fail("--lang takes zh (Chinese) or en (English), not '" + value + "'");
            }
            result.options.language = value;
        } else if (name == "--serve") {
            std::string error;
            if (!parseServeAddress(value, result.options.serveOptions, error)) {
                return fail(error);
            }
            result.options.serve = true;
        } else if (name == "--serve-allow-send" && !hasValue) {
            result.options.serveOptions.allowSend = true;
        } else if (name == "--serve-clients") {
            int n = 0;
            // Parsed as an int. Overflow, trailing text and values outside 1 to kMostClients all
            // give the same message.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc{} || end != value.data() + value.size() || n < 1 ||
                n > ServeOptions::kMostClients) {
                return fail("--serve-clients needs a number from 1 to " +
                            std::to_string(ServeOptions::kMostClients) + ", not '" + value + "'");
            }
            result.options.serveOptions.maxClients = n;
        } else if (name == "--realtime") {
            if (value != "on" && value != "off") {
                return fail("--realtime takes on or off, not '" + value + "'");
            }
            result.options.realtime = value == "on";
        } else if (name == "--demo" && !hasValue) {
            result.options.demo = true;
        } else if (name == "--sim-fd" && !hasValue) {
            result.options.sim.fd = true;
        } else if (name == "--capture-window" && !hasValue) {
            result.options.captureWindow = true;
        } else if (name == "--open" && !hasValue) {
            result.options.open = true;
        } else if (name == "--record") {
            if (value.empty()) {
                return fail("--record needs a trace file, as in --record=run.blf");
            }
            if (!trace::formatFromPath(value)) {
                return fail("--record=" + value +
                            ": the name must end in .log, .asc, .blf, .trc or .csv");
            }
            result.options.record = value;
        } else if (name == "--screenshot") {
            if (value.empty()) {
                return fail("--screenshot needs a file name, as in --screenshot=tarvelo.png");
            }
            result.options.screenshot = value;
        } else {
            return fail("unknown option '" + arg + "' (see --help)");
        }
    }
    // --demo needs the simulated adapter. resolveDriverChoice checks the same rule again once a
    // stored backend is known.
    if (result.options.demo && result.options.driver.kind != DriverChoice::Kind::Sim) {
        return fail("--demo runs on the simulated adapter only (--driver=sim)");
    }
    if (result.options.demo && result.options.open) {
        return fail("--demo opens the device already; give --demo or --open");
    }
    // Recording begins when the channels run, and only --open or --demo starts them from the
    // command line.
    if (!result.options.record.empty() && !result.options.demo && !result.options.open) {
        return fail("--record starts once the channels run: give it with --open or --demo");
    }
    // A send or client option given without --serve is spotted by its value differing from the
    // defaults, so "--serve-clients=4" alone passes, because 4 is kDefaultClients.
    if (!result.options.serve &&
        (result.options.serveOptions.allowSend ||
         result.options.serveOptions.maxClients != ServeOptions::kDefaultClients)) {
        return fail("--serve-allow-send and --serve-clients go with --serve");
    }
    return result;
}

// A --driver on the command line wins, and the file is not read at all. An empty or missing
// BACKEND leaves the parsed driver as it is. The error names the file, section and key, so that
// the stored value can be found.
std::string resolveDriverChoice(CommandLine& options, SettingsFile& settings) {
    if (options.driverGiven) {
        return {};
    }
    settings.SetFileName(settingsFileName());
    const std::string stored = settings.ReadString("DRIVER", "BACKEND", "");
    if (stored.empty()) {
        return {};
    }
    std::string error;
    if (!parseDriverChoice(stored, options.driver, error)) {
        return settingsFileName() + " [DRIVER] BACKEND=" + stored + ": " + error;
    }
    // The backend can change here, after parseCommandLine's --demo check, so the rule is checked
    // again.
    if (options.demo && options.driver.kind != DriverChoice::Kind::Sim) {
        return "--demo runs on the simulated adapter only, but " + settingsFileName() +
               " chooses " + stored;
    }
    return {};
}

bool realtimeWanted(std::optional<bool> forThisRun, SettingsFile& settings) {
    if (forThisRun) {
        return *forThisRun;
    }
    // The default of 1 means a missing key turns real-time scheduling on; any value other than 0
    // does too.
    return settings.ReadInt("TIMING", "REALTIME", 1) != 0;
}

// The ranges and defaults in this text, such as "1 to 64, default 4" and "up to 1000000", are
// written out here rather than taken from the constants, so they must change along with the
// checks.
std::string commandLineHelp() {
    return "Usage: tarvelo [OPTION]... [TRACE-FILE]...\n"
           "Tarvelo, a CAN bus monitor and test sender. Trace files given (.log .asc .blf\n"
           ".trc .csv) open in windows of their own.\n"
           "\n"
           "  --driver=BACKEND    the adapter backend; without this option the one in\n"
           "                      Tarvelo.ini ([DRIVER] BACKEND=...), else sim:\n"
           "                        sim                      the built-in simulated adapter\n"
           "                        vendor:PATH              a driver library with VCI_* calls\n"
           "                        socketcan:IF[,IF]        Linux SocketCAN interfaces\n"
           "                        slcan:PORT[@BAUD][,...]  SLCAN serial adapters\n"
           "                        qt:PLUGIN:IF[,IF]        a Qt Serial Bus plugin\n"
           "                        socketcand:HOST[:PORT]:BUS[,BUS]\n"
           "                                                 buses a socketcand server shares\n"
           "                                                 over TCP (port 29536 unless given)\n"
           "  --sim-rate=RATE     frames per second the simulated bus carries on each started\n"
           "                      channel: off, normal (about 280, the default), max (as many\n"
           "                      as the channel's bit rate allows) or a number up to 1000000\n"
           "  --sim-bus-rate=BPS  the bit rate the simulated bus really runs at (250000 or\n"
           "                      250k); a channel set to another rate sees error frames\n"
           "                      only. Without it the bus runs at each channel's rate\n"
           "  --sim-fd            the simulated bus carries CAN FD: the device dialog offers\n"
           "                      FD channels (data phase at 2 Mbit/s unless chosen) and\n"
           "                      some of its messages are FD frames of 8 to 64 bytes\n"
           "  --dbc=FILE[@CH]     decode signals with this DBC database, on channel CH (1 or\n"
           "                      2) or both; may be given more than once\n"
           "  --lang=zh|en        the window's language, Chinese or English, for this run;\n"
           "                      without it the one chosen in the Language menu, else\n"
           "                      the desktop's locale\n"
           "  --serve[=ADDR:PORT] share CAN1 and CAN2 as can0 and can1 with socketcand\n"
           "                      clients (python-can, another Tarvelo); on 127.0.0.1:29536\n"
           "                      unless given (0.0.0.0 for every network; [::1] for IPv6)\n"
           "  --serve-allow-send  let those clients send frames (off unless given)\n"
           "  --serve-clients=N   take at most N clients at once (1 to 64, default 4)\n"
           "  --realtime=on|off   whether the bus thread asks for real-time scheduling, so\n"
           "                      that periods hold on a busy machine; without it the\n"
           "                      one in Tarvelo.ini ([TIMING] REALTIME=0 turns it off)\n"
           "  --demo              open the simulated adapter as a USBCAN2 at 500 kbit/s,\n"
           "                      start both channels as soon as the window shows and send\n"
           "                      frame 0x123 (11 22 33 44 55 66 77 88) five times from CAN1,\n"
           "                      100 ms apart; Tarvelo.ini is read but not written\n"
           "  --open              open the device with the settings of \"Open Device\" (a\n"
           "                      first start's: 500 kbit/s, normal mode, open filter) and\n"
           "                      start its channels as soon as the window shows\n"
           "  --record=FILE       record every frame to FILE (.log .asc .blf .trc .csv) from\n"
           "                      the moment the channels run (with --open or --demo)\n"
           "  --capture-window    open the live capture's window as the main window shows:\n"
           "                      every frame of this run, followed as it comes\n"
           "  --screenshot=FILE   save a picture of the main window to FILE (PNG) three\n"
           "                      seconds after it shows, then quit\n"
           "  -h, --help          show this help and exit\n";
}

}  // namespace tarvelo
