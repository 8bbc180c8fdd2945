// The program's command line: which backend to use and how the simulated adapter
// behaves. Parsed before any window exists, so a bad option ends the program with a
// one-line message instead of a half-started window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "can/driver_factory.h"
#include "can/sim/sim_adapter.h"
#include "core/serve/socketcand_server.h"
#include "core/settings/settings_file.h"

namespace tarvelo {

struct CommandLine {
    DriverChoice driver;
    bool driverGiven = false;  // --driver was on the command line
    SimOptions sim;
    bool help = false;
    // Opens the simulated adapter and starts both channels once the window shows.
    bool demo = false;
    // --open: opens the device with the stored settings (a first start's where there
    // are none) and starts its channels once the window shows, on any backend.
    bool open = false;
    // --record=FILE: records to FILE (format by its suffix) once the channels run.
    std::string record;
    // --serve[=ADDRESS:PORT], --serve-allow-send, --serve-clients=N: share the channels
    // with socketcand clients.
    bool serve = false;
    ServeOptions serveOptions;
    // --lang: "zh" or "en" for this run; empty leaves it to the settings and the locale.
    std::string language;
    // Saves a picture of the main window to this file a few seconds after it shows,
    // then ends the program.
    std::string screenshot;
    // --capture-window: the live capture's window opens as the main window shows.
    bool captureWindow = false;
    // --realtime=on|off: whether the bus thread asks for real-time scheduling in this
    // run; without it, Tarvelo.ini's [TIMING] REALTIME (on unless 0).
    std::optional<bool> realtime;
    // --dbc=FILE[@CHANNEL], in order: databases for this run, beside the remembered ones.
    std::vector<std::string> dbc;
    // Arguments that are not ours (the toolkit's own, such as -platform), in order.
    std::vector<std::string> passThrough;
};

struct CommandLineResult {
    bool ok = true;
    std::string error;  // one line, without the program name, when !ok
    CommandLine options;
};

// `args` excludes the program name. Our options start with "--" and take their value
// after "="; an unknown "--" option is an error.
CommandLineResult parseCommandLine(const std::vector<std::string>& args);

// Without --driver on the command line, the backend comes from Tarvelo.ini, section
// "DRIVER", key "BACKEND" (same syntax), when it is there. Returns a one-line error
// for a bad stored value, or an empty text.
std::string resolveDriverChoice(CommandLine& options, SettingsFile& settings);

// Whether the bus thread asks for real-time scheduling: `forThisRun` (--realtime) when
// given, else Tarvelo.ini's [TIMING] REALTIME, on unless 0.
bool realtimeWanted(std::optional<bool> forThisRun, SettingsFile& settings);

// The --help text, several lines, ending with a newline.
std::string commandLineHelp();

}  // namespace tarvelo
