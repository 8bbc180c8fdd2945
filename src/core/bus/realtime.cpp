/*
 * Puts the calling thread under SCHED_FIFO on Linux. It first caps the thread's real-time CPU time
 * with RLIMIT_RTTIME and installs a SIGXCPU handler that demotes the thread and restores the
 * limit. Then it tries the direct scheduler call and, failing that, the installed RealtimeKit
 * calls, collecting each refusal into one line of explanation. The kit calls are copied under a
 * mutex into each RealtimeMeans. A shared thread id and an atomic counter link the handler to the
 * thread it demotes and to realtimeDemotions.
 */
#include "core/bus/realtime.h"

#include "core/text/core_text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#ifdef __linux__
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tarvelo {

namespace {

// Guards `g_kit`, which setRealtimeKit writes and systemRealtimeMeans copies.
std::mutex g_kitMutex;
RealtimeKitCalls g_kit;

// An atomic counter, so the signal handler can increment it.
std::atomic<std::uint64_t> g_demotions{0};

#ifdef __linux__
// The thread the SIGXCPU handler demotes: the one that asked last (there is one bus
// worker at a time).
std::atomic<pid_t> g_realtimeTid{0};

void demoteOnRunaway(int) {
    // The raw calls below may change errno, and the interrupted code must find it as it was.
    const int savedErrno = errno;
    const pid_t tid = g_realtimeTid.load();
    if (tid != 0) {
        sched_param normal{};
        normal.sched_priority = 0;
        // Raw system calls only: this runs in a signal handler.
        if (syscall(SYS_sched_setscheduler, tid, SCHED_OTHER, &normal) == 0) {
            g_demotions.fetch_add(1);
        }
    }
    // The kernel raised the soft limit by a second when it sent the signal; put it
    // back for the next time.
    const rlimit limit{static_cast<rlim_t>(kRunawaySoftUs), static_cast<rlim_t>(kRunawayHardUs)};
    // The result is ignored, since a handler has no way to report a failure.
    syscall(SYS_setrlimit, RLIMIT_RTTIME, &limit);
    errno = savedErrno;
}

// RLIMIT_RTTIME at our limits (or lower ones already set) and the handler: false when
// the limit cannot be set, and then the thread must stay at normal priority.
bool limitRunaway(std::string* note) {
    // The handler is installed once per process; later calls only set the limit again.
    static std::once_flag handlerInstalled;
    std::call_once(handlerInstalled, [] {
        struct sigaction action {};
        action.sa_handler = demoteOnRunaway;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets the worker's blocking calls resume instead of failing when SIGXCPU
        // lands.
        action.sa_flags = SA_RESTART;
        sigaction(SIGXCPU, &action, nullptr);
    });
    rlimit current{};
    if (getrlimit(RLIMIT_RTTIME, &current) != 0) {
        // If the current limit cannot be read, it is treated as unlimited, so the program's values
        // stand.
        current.rlim_cur = current.rlim_max = RLIM_INFINITY;
    }
    rlimit wanted{static_cast<rlim_t>(kRunawaySoftUs), static_cast<rlim_t>(kRunawayHardUs)};
    // An ordinary process may not raise its hard limit. With a current hard limit of 150,000, the
    // request becomes 100,000 soft and 150,000 hard; with a current hard limit of 50,000, it
    // becomes 50,000 for both.
    wanted.rlim_max = std::min(wanted.rlim_max, current.rlim_max);
    wanted.rlim_cur = std::min(wanted.rlim_cur, wanted.rlim_max);
    // On failure this returns before any priority is asked for.
    if (setrlimit(RLIMIT_RTTIME, &wanted) != 0) {
        if (note) {
            *note = std::string("the CPU time limit for real-time threads could not be set: ") +
                    std::strerror(errno);
        }
        return false;
    }
    return true;
}
#endif

}  // namespace

void setRealtimeKit(RealtimeKitCalls calls) {
    std::lock_guard lock(g_kitMutex);
    g_kit = std::move(calls);
}

RealtimeMeans systemRealtimeMeans() {
    RealtimeMeans means;
#ifdef __linux__
    means.direct = [](int priority) {
        sched_param p{};
        p.sched_priority = priority;
        // 0: the calling thread. Children of a real-time thread start at normal priority.
        return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0 ? 0 : errno;
    };
    // A non-root user with an RLIMIT_RTPRIO of 5 gets 5, and values above 99 are capped at 99. A
    // limit of 0 or infinity falls through to the scheduler's maximum.
    means.directLimit = [] {
        // RLIMIT_RTPRIO caps what an ordinary user may ask for; root or CAP_SYS_NICE
        // may ask for any (the call itself then tells).
        rlimit limit{};
        if (geteuid() != 0 && getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0 &&
            limit.rlim_cur != RLIM_INFINITY) {
            return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 99));
        }
        return sched_get_priority_max(SCHED_FIFO);
    };
#else
    means.direct = [](int) { return ENOSYS; };
    means.directLimit = [] { return 0; };
#endif
    {
        std::lock_guard lock(g_kitMutex);
        // A copy, so a later setRealtimeKit does not change calls that are already in use.
        means.kit = g_kit;
    }
    return means;
}

RealtimeGrant makeThisThreadRealtime(const RealtimeMeans& means, std::string* note) {
    RealtimeGrant grant{RealtimeGrant::Kind::Normal, 0};
#ifdef __linux__
    // If the runaway limit cannot be set, real-time is never requested.
    if (!limitRunaway(note)) {
        return grant;
    }
    // Stored for the handler, and also passed to RealtimeKit, which needs the kernel thread id.
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    g_realtimeTid.store(tid);
    std::string why = "no way to ask for SCHED_FIFO";
    if (means.direct) {
        const int limit = means.directLimit ? means.directLimit() : kRealtimePriority;
        // A limit of 5 gives priority 5, a limit of 99 gives 10, and 0 or below gives 1.
        const int priority = std::clamp(limit, 1, kRealtimePriority);
        const int error = means.direct(priority);
        if (error == 0) {
            return RealtimeGrant{RealtimeGrant::Kind::Direct, priority};
        }
        // Each refusal is appended with "; ", so the note stays one line.
        why = std::string("SCHED_FIFO: ") + std::strerror(error);
    }
    if (means.kit.makeRealtime) {
        // Without a maxPriority call, the kit is assumed to allow kRealtimePriority.
        const std::optional<int> most =
            means.kit.maxPriority ? means.kit.maxPriority() : std::optional<int>(kRealtimePriority);
        if (!most) {
            why += "; no RealtimeKit service on the system bus";
        } else if (*most < 1) {
            why += "; RealtimeKit grants no real-time priority";
        } else {
            // A kit maximum of 5 gives 5; a maximum of 20 gives 10.
            const int priority = std::min(kRealtimePriority, *most);
            const std::string answer =
                means.kit.makeRealtime(static_cast<std::uint64_t>(tid), priority);
            if (answer.empty()) {
                return RealtimeGrant{RealtimeGrant::Kind::Kit, priority};
            }
            why += "; RealtimeKit: " + answer;
        }
    } else {
        why += "; no RealtimeKit service on the system bus";
    }
    if (note) {
        *note = why;
    }
#else
    (void)means;
    if (note) {
        *note = "real-time scheduling is not available on this system";
    }
#endif
    return grant;
}

// Counts the handler's successful demotions; nothing here changes a RealtimeGrant.
std::uint64_t realtimeDemotions() {
    return g_demotions.load();
}

std::optional<std::pair<std::int64_t, std::int64_t>> runawayLimitUs() {
#ifdef __linux__
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) {
        return std::nullopt;
    }
    // Infinity becomes INT64_MAX; other values are RLIMIT_RTTIME's microseconds, unchanged.
    const auto us = [](rlim_t v) {
        return v == RLIM_INFINITY ? INT64_MAX : static_cast<std::int64_t>(v);
    };
    return std::make_pair(us(limit.rlim_cur), us(limit.rlim_max));
#else
    return std::nullopt;
#endif
}

// Direct and Kit share one text that carries the priority; Unknown falls through to the
// placeholder.
std::string timingText(const RealtimeGrant& grant) {
    switch (grant.kind) {
        case RealtimeGrant::Kind::Direct:
        case RealtimeGrant::Kind::Kit:
            return CoreText::tr("定时：实时（优先级 %1）", {std::to_string(grant.priority)});
        case RealtimeGrant::Kind::Off:
            return CoreText::tr("定时：普通优先级（设置中已关闭实时）：机器繁忙时周期可能延迟");
        case RealtimeGrant::Kind::Demoted:
            return CoreText::tr(
                "定时：普通优先级（总线线程连续运行过久，系统已收回实时）：机器繁忙时周期可能延迟");
        case RealtimeGrant::Kind::Normal:
            return CoreText::tr("定时：普通优先级：机器繁忙时周期可能延迟");
        case RealtimeGrant::Kind::Unknown:
            break;
    }
    return CoreText::tr("定时：—");
}

}  // namespace tarvelo
