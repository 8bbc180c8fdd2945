// Fixing the local time zone for a test, on Linux and Windows.
#pragma once

#include <cstdlib>
#include <ctime>

namespace tarvelo::testing_support {

// `zone` in the POSIX form both C libraries read ("UTC0", "CET-1CEST"), or a zone
// name (Linux only). Returns false where the zone cannot be set as asked.
inline bool useTimeZone(const char* zone) {
#ifdef _WIN32
    if (_putenv_s("TZ", zone) != 0) {
        return false;
    }
    _tzset();
#else
    if (::setenv("TZ", zone, 1) != 0) {
        return false;
    }
    ::tzset();
#endif
    return true;
}

}  // namespace tarvelo::testing_support
