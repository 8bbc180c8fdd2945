// The socketcand server over the simulated adapter, with both channels started and
// the bus worker running on its own thread, as in the program. The adapter makes no
// traffic of its own: clients see what the test injects or sends.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "can/sim/sim_adapter.h"
#include "core/bus/bus_worker.h"
#include "core/bus/shared_state.h"
#include "core/bus/tick_clock.h"
#include "core/serve/socketcand_server.h"
#include "support/shared_state_reset.h"
#include "support/sim_bench.h"

namespace tarvelo::testing_support {

class ServeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        resetSharedState();
        sim = startQuietSimBench(fdBus);
        ASSERT_TRUE(sim);
        worker = std::make_unique<BusWorker>(log, deviceIndex, beeper, clock, &fanout);
        worker->attachRemoteSends(&sends);
        worker->start();
        server = std::make_unique<SocketcandServer>(fanout, sends);
    }

    void TearDown() override {
        server.reset();
        worker.reset();
        installCanDriver(nullptr);
        resetSharedState();
    }

    // On a free loopback port unless `options` says otherwise.
    void startServer(ServeOptions options = {}) {
        if (options.port == ServeOptions::kDefaultPort) {
            options.port = 0;
        }
        std::string error;
        ASSERT_TRUE(server->start(options, error)) << error;
    }

    bool fdBus = false;  // set before SetUp: the bench's bus carries CAN FD
    std::shared_ptr<SimAdapter> sim;
    FrameLog log{g_logRowCount};
    std::atomic<std::int32_t> deviceIndex{0};
    SilentBeeper beeper;
    SteadyTickClock clock;
    FrameFanout fanout;
    RemoteSends sends;
    std::unique_ptr<BusWorker> worker;
    std::unique_ptr<SocketcandServer> server;
};

}  // namespace tarvelo::testing_support
