// Calendar time of a moment, the same on Linux and Windows: the C library's
// thread-safe conversions have other names there.
#pragma once

#include <ctime>

namespace tarvelo::trace {

// `t` as local time / as UTC into `out`.
inline void localCivilTime(std::time_t t, std::tm& out) {
#ifdef _WIN32
    localtime_s(&out, &t);
#else
    localtime_r(&t, &out);
#endif
}

inline void utcCivilTime(std::time_t t, std::tm& out) {
#ifdef _WIN32
    gmtime_s(&out, &t);
#else
    gmtime_r(&t, &out);
#endif
}

// How far local time is ahead of UTC at `t`, in seconds (daylight saving included).
inline long utcOffsetSeconds(std::time_t t) {
#ifdef _WIN32
    std::tm local{};
    localCivilTime(t, local);
    // The local calendar time read back as if it were UTC, less the moment itself.
    return static_cast<long>(_mkgmtime(&local) - t);
#else
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
#endif
}

}  // namespace tarvelo::trace
