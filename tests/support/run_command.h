// Standard output (and error, unless told otherwise) of a shell command, for the tests
// that run an independent peer.
#pragma once

#include <cstdio>
#include <string>

namespace tarvelo::testing_support {

inline std::string runCommand(const std::string& command, bool withErrors = true) {
    std::string out;
    if (FILE* p = ::popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) {
            out += buffer;
        }
        ::pclose(p);
    }
    return out;
}

}  // namespace tarvelo::testing_support
