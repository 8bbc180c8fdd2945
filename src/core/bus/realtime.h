// Real-time scheduling for the bus worker: on a busy desktop (a compiler, a browser)
// a thread at normal priority wakes milliseconds late, and so would every period.
// The worker asks for SCHED_FIFO at a modest priority when it starts:
//  1. directly, where the process may (root, CAP_SYS_NICE, or an RLIMIT_RTPRIO
//     above 0: then at most that priority);
//  2. else through the desktop's RealtimeKit service, as audio servers do (the
//     window installs the D-Bus calls; plain C++ here);
//  3. else it stays at normal priority, and says so.
// A real-time thread must never take a core from the desktop. The worker's waits all
// block; and before any request, RLIMIT_RTTIME is set (kRunawaySoftUs of CPU without a
// blocking call), with a SIGXCPU handler that demotes the worker to normal priority
// when it runs that long: the kernel's signal, our demotion, no killed program.
// Elsewhere than Linux the thread stays at normal priority.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarvelo {

struct RealtimeGrant {
    enum class Kind : std::uint8_t {
        Unknown,  // not asked yet (the worker has not started)
        Off,      // turned off ([TIMING] REALTIME=0, --realtime=off)
        Normal,   // asked and refused, or not possible here
        Direct,   // SCHED_FIFO set by the program itself
        Kit,      // SCHED_FIFO granted by RealtimeKit
        Demoted,  // was real-time, ran too long without rest and lost it
    };
    Kind kind = Kind::Unknown;
    std::int32_t priority = 0;  // the SCHED_FIFO priority when real-time
    bool realtime() const { return kind == Kind::Direct || kind == Kind::Kit; }
    bool operator==(const RealtimeGrant&) const = default;
};

inline constexpr int kRealtimePriority = 10;
// RLIMIT_RTTIME: the soft limit sends SIGXCPU (we demote), the hard one SIGKILL. The
// hard one is RealtimeKit's own ceiling (it refuses processes without one at most
// this high).
inline constexpr std::int64_t kRunawaySoftUs = 100'000;
inline constexpr std::int64_t kRunawayHardUs = 200'000;

// The D-Bus side of RealtimeKit, installed by the window (tests install a stand-in).
struct RealtimeKitCalls {
    // The service's MaxRealtimePriority; nothing when no service answers.
    std::function<std::optional<int>()> maxPriority;
    // MakeThreadRealtime(tid, priority) for a thread of this process: "" when
    // granted, else the service's one-line answer.
    std::function<std::string(std::uint64_t tid, int priority)> makeRealtime;
};
void setRealtimeKit(RealtimeKitCalls calls);

// The ways a thread asks; tests replace them.
struct RealtimeMeans {
    // SCHED_FIFO at `priority` for the calling thread: 0 when set, else an errno.
    std::function<int(int priority)> direct;
    // The highest priority the direct way may ask for (RLIMIT_RTPRIO where it is set
    // above 0 for an ordinary user).
    std::function<int()> directLimit;
    RealtimeKitCalls kit;
};
// The system's: sched_setscheduler, RLIMIT_RTPRIO, the installed RealtimeKit calls.
RealtimeMeans systemRealtimeMeans();

// Sets RLIMIT_RTTIME and the demoting SIGXCPU handler, then asks for real-time for
// the calling thread by the first way that grants it. Never throws; `note` gets why
// the thread stays at normal priority, one line, when it does.
RealtimeGrant makeThisThreadRealtime(const RealtimeMeans& means, std::string* note = nullptr);

// How many times a real-time thread of this process was demoted for running too long.
std::uint64_t realtimeDemotions();

// How the bus worker is scheduled, for the statistics panel and the message pane:
// "定时：实时（优先级 10）" when real-time, else why periods may be late.
std::string timingText(const RealtimeGrant& grant);

// The process's RLIMIT_RTTIME (soft, hard) in microseconds; nothing where there is none.
std::optional<std::pair<std::int64_t, std::int64_t>> runawayLimitUs();

}  // namespace tarvelo
