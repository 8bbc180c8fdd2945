// What the timing benchmarks share: the machine kept busy for a `/loaded` variant, and
// whether they ask for real-time scheduling (as the program does), which a run turns
// off with --realtime=off (timing_main.cpp takes it from the command line).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/bus/realtime.h"

namespace tarvelo::bench {

// On unless the command line said --realtime=off.
inline bool& realtimeWanted() {
    static bool wanted = true;
    return wanted;
}

// Three normal-priority threads per core that spin for as long as this lives: a desktop
// with a compiler running (two spinners on two cores barely disturb the scheduler; six
// push a bare sleep's p99 to milliseconds).
class BusyCores {
  public:
    explicit BusyCores(bool on) {
        if (!on) {
            return;
        }
        const unsigned n = 3 * std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) {
            m_threads.emplace_back([](std::stop_token stop) {
                std::uint64_t x = 0;
                while (!stop.stop_requested()) {
                    for (int k = 0; k < 10'000; ++k) {
                        x = x * 6364136223846793005ULL + 1;
                    }
                    m_sink.fetch_add(x & 1, std::memory_order_relaxed);
                }
            });
        }
    }

  private:
    static inline std::atomic<std::uint64_t> m_sink{0};
    std::vector<std::jthread> m_threads;
};

// Runs `loop` on a thread of its own that asks for real-time scheduling as the bus
// worker does (when wanted); returns what it got.
template <class Loop>
RealtimeGrant runAsTheWorkerWould(Loop&& loop) {
    RealtimeGrant grant{RealtimeGrant::Kind::Off, 0};
    std::thread([&] {
        if (realtimeWanted()) {
            grant = makeThisThreadRealtime(systemRealtimeMeans());
        }
        loop();
    }).join();
    return grant;
}

}  // namespace tarvelo::bench
