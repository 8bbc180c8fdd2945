// A second Tarvelo for the client backend's test: the simulated adapter with both
// channels started, the bus worker and the socketcand server (sending allowed) on a
// free loopback port, which it prints first. Once two clients receive, it puts
// FRAMES frames of the test pattern on CAN1; it ends when its clients have left (or
// after a minute).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "can/sim/sim_adapter.h"
#include "core/bus/bus_worker.h"
#include "core/bus/shared_state.h"
#include "core/serve/socketcand_server.h"
#include "support/frame_pattern.h"
#include "support/sim_bench.h"

using namespace tarvelo;

namespace {

template <class Condition>
bool waitFor(Condition condition, std::chrono::steady_clock::time_point until) {
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t frames = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto sim = testing_support::startQuietSimBench();
    if (!sim) {
        return 1;
    }
    int rc = 0;
    {
        FrameLog log(g_logRowCount);
        std::atomic<std::int32_t> deviceIndex{0};
        SilentBeeper beeper;
        SteadyTickClock clock;
        FrameFanout fanout;
        RemoteSends sends;
        BusWorker worker(log, deviceIndex, beeper, clock, &fanout);
        worker.attachRemoteSends(&sends);
        worker.start();
        SocketcandServer server(fanout, sends);
        ServeOptions options;
        options.port = 0;
        options.allowSend = true;
        std::string error;
        if (!server.start(options, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::printf("%u\n", server.port());
        std::fflush(stdout);
        if (!waitFor([&] { return server.status().receiving >= 2; }, until)) {
            rc = 1;
        } else {
            std::vector<CanFrameRecord> run;
            for (std::uint32_t i = 0; i < frames; ++i) {
                run.push_back(testing_support::patternFrameWithRemotes(i));
            }
            sim->inject(0, run);
            if (!waitFor([&] { return server.status().clients == 0; }, until)) {
                rc = 1;
            }
        }
        server.stop();
        worker.stop();
    }
    installCanDriver(nullptr);
    return rc;
}
