// RealtimeKit over the system D-Bus: how a desktop user without the permission for
// SCHED_FIFO gets real-time scheduling for the bus thread (as audio servers do). The
// service (org.freedesktop.RealtimeKit1) grants a modest priority to a thread of the
// calling process if that process limits its real-time threads' CPU time
// (RLIMIT_RTTIME), which the request sets first.
//
// The system bus is found as libdbus finds it: DBUS_SYSTEM_BUS_ADDRESS when set (a
// test's private bus), else the system's own socket. Each call waits at most
// kCallTimeoutMs; it may be made from any thread.
#pragma once

#include "core/bus/realtime.h"

namespace tarvelo {

inline constexpr int kRealtimeKitCallTimeoutMs = 2000;

RealtimeKitCalls realtimeKitOverDBus();

}  // namespace tarvelo
