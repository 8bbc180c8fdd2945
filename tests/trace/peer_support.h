// Running the independent peers (python-can, can-utils) from the trace tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_command.h"
#include "trace/trace_frame.h"

namespace tarvelo::trace::testing_support {

inline std::string run(const std::string& command, bool withErrors = true) {
    return tarvelo::testing_support::runCommand(command, withErrors);
}

inline bool pythonCanPresent() {
    return std::system("/usr/bin/python3 -c 'import can' >/dev/null 2>&1") == 0;
}

// python_can_peer.py in `mode` ("read" or "write") on `format`, in UTC.
inline std::string pythonCan(const std::string& mode, const std::string& format,
                             const std::filesystem::path& file) {
    return run(std::string("TZ=UTC /usr/bin/python3 ") + TARVELO_PYTHON_CAN_PEER + " " + mode +
               " " + format + " " + file.string());
}

inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What python_can_peer.py prints for a frame. python-can keeps no error class or
// details: an error frame is an extended identifier 0 with no data. Its candump reader names
// channels as in the file ("can0"), its ASC reader numbers them from 0.
inline std::string describe(const TraceFrame& f, bool channelAsNumber = false) {
    char head[160];
    const bool remote = f.has(kRemote);
    const bool error = f.has(kError);
    std::snprintf(head, sizeof head, "%lld.%06lld %s%u %x %s %s %s %d %d %s %d ",
                  static_cast<long long>(f.timeNs / 1'000'000'000),
                  static_cast<long long>(f.timeNs % 1'000'000'000 / 1000),
                  channelAsNumber ? "" : "can", f.channel, error ? 0 : f.id,
                  (f.has(kExtended) || error) ? "ext" : "std",
                  error    ? "error"
                  : remote ? "remote"
                           : "data",
                  f.has(kFd) ? "fd" : "classic", f.has(kBrs) ? 1 : 0, f.has(kEsi) ? 1 : 0,
                  f.has(kTx) ? "tx" : "rx", error ? 0 : f.length);
    std::string line = head;
    for (std::size_t i = 0; !remote && !error && i < f.length; ++i) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", f.data[i]);
        line += byte;
    }
    return line + "\n";
}

}  // namespace tarvelo::trace::testing_support
