// The socketcand server and client against independent ends: python-can's socketcand
// client (Debian's python3-can) on Tarvelo's server, and Tarvelo's client backend on
// Tarvelo's server in a second process, a monitor watching a remote bench through
// another monitor.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "can/socketcand/socketcand_adapter.h"
#include "core/bus/worker_fixture.h"
#include "core/serve/socketcand_server_fixture.h"
#include "support/frame_pattern.h"
#include "support/run_command.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::patternFrame;
using testing_support::patternFrameWithRemotes;

std::string hexOf(const std::uint8_t* data, std::uint8_t length) {
    std::string text;
    char b[3];
    for (std::uint8_t i = 0; i < length; ++i) {
        std::snprintf(b, sizeof b, "%02X", data[i]);
        text += b;
    }
    return text;
}

using PythonCanPeer = testing_support::ServeFixture;

TEST_F(PythonCanPeer, ReceivesTheBusInOrderAndItsSendsReachTheOtherChannel) {
    ServeOptions options;
    options.allowSend = true;
    startServer(options);
    // Every seventh frame is a remote frame, standard and extended in turn: python-can
    // 4.1 reads only data frames, so it is to receive the others, and no remote frame
    // disguised as a data frame (once a remote 0x6F0 reached it as 0x400006F0).
    constexpr std::uint32_t kRun = 11'667;
    auto isRemote = [](std::uint32_t i) { return i % 7 == 0; };
    constexpr std::uint32_t kRemotes = (kRun + 6) / 7;
    constexpr std::uint32_t kFrames = kRun - kRemotes;
    const std::string out =
        ::testing::TempDir() + "python_can_socketcand_" + std::to_string(::getpid()) + ".txt";
    auto peer = std::async(std::launch::async, [&] {
        return testing_support::runCommand("/usr/bin/python3 " TARVELO_SOCKETCAND_PYTHON_PEER " " +
                                           std::to_string(server->port()) + " " +
                                           std::to_string(kFrames) + " " + out);
    });
    const auto reference = fanout.subscribe(65536);
    ASSERT_TRUE(eventually([&] { return server->status().receiving == 1; }))
        << "python-can did not get to raw mode";
    std::vector<CanFrameRecord> run;
    std::vector<CanFrameRecord> dataFrames;
    for (std::uint32_t i = 0; i < kRun; ++i) {
        CanFrameRecord f = patternFrame(i);
        if (isRemote(i)) {
            f.remoteFlag = 1;
        } else {
            dataFrames.push_back(f);
        }
        run.push_back(f);
    }
    ASSERT_EQ(dataFrames.size(), kFrames);
    sim->inject(0, run);
    ASSERT_EQ(peer.wait_for(180s), std::future_status::ready);
    const std::string said = peer.get();

    std::vector<trace::TraceFrame> onBus;
    std::vector<trace::TraceFrame> onCan2;
    trace::TraceFrame f;
    ASSERT_TRUE(eventually([&] {
        while (reference->pop(&f, 1) == 1) {
            if (f.channel != 0) {
                onCan2.push_back(f);
            } else if (!f.has(trace::kRemote)) {
                onBus.push_back(f);
            }
        }
        return onCan2.size() >= 5;
    })) << "python-can's frames did not reach CAN2: "
        << said;

    std::ifstream in(out);
    std::string line;
    std::uint32_t i = 0;
    for (; std::getline(in, line) && i < kFrames; ++i) {
        const CanFrameRecord& want = dataFrames[i];
        char time[32];
        std::snprintf(time, sizeof time, "%lld.%06lld",
                      static_cast<long long>(onBus[i].timeNs / 1'000'000'000),
                      static_cast<long long>(onBus[i].timeNs / 1000 % 1'000'000));
        std::ostringstream expected;
        expected << std::uppercase << std::hex << want.id << std::dec << " " << int{want.dataLen}
                 << " " << hexOf(want.data, want.dataLen) << " " << time;
        ASSERT_EQ(line, expected.str()) << "frame " << i;
    }
    EXPECT_EQ(i, kFrames) << said;
    std::remove(out.c_str());

    // python-can's warnings: one for each remote frame it cannot read, and, with the
    // separator before each message, bytes left over at the end of a read (logged as
    // "Bad data") only where a read happens to end just after a separator. With a
    // space after each message instead, nearly every read ended so.
    std::map<std::string, long> warnings;
    {
        std::ifstream w(out + ".warnings");
        std::string kind;
        long n = 0;
        while (w >> kind >> n) {
            warnings[kind] = n;
        }
    }
    std::remove((out + ".warnings").c_str());
    ASSERT_EQ(warnings.size(), 4u) << said;
    std::printf(
        "python-can warnings over %u frames: bad data %ld, read ended inside a message "
        "%ld, not a data frame %ld, other %ld\n",
        kRun, warnings["bad_data"], warnings["incomplete"], warnings["unparsed"],
        warnings["other"]);
    EXPECT_EQ(warnings["unparsed"], long{kRemotes});
    EXPECT_EQ(warnings["other"], 0);
    EXPECT_LT(warnings["bad_data"], long{kRun / 100});

    // python-can's sends, as CAN2 received them from CAN1: an extended frame with an
    // identifier of 0x7FF or below arrives standard (python-can writes the bare id).
    struct Expected {
        std::uint32_t id;
        bool extended;
        std::string data;
    };
    const Expected sent[] = {{0x123, false, "1122"},
                             {0x7FF, false, ""},
                             {0x1ABCDEF0, true, "0001020304050607"},
                             {0x1FFFFFFF, true, "FF"},
                             {0x005, false, "A55A01"}};
    ASSERT_EQ(onCan2.size(), std::size(sent));
    for (std::size_t k = 0; k < std::size(sent); ++k) {
        EXPECT_EQ(onCan2[k].id, sent[k].id) << k;
        EXPECT_EQ(onCan2[k].has(trace::kExtended), sent[k].extended) << k;
        EXPECT_FALSE(onCan2[k].has(trace::kTx)) << "received by CAN2";
        EXPECT_EQ(hexOf(onCan2[k].data.data(), onCan2[k].length), sent[k].data) << k;
    }
    EXPECT_EQ(g_framesSent[0].load(), 5) << "sent by CAN1 and logged";
}

// The client backend against a server in another process: 10,000 frames each way,
// remote frames among them.
TEST(SocketcandBetweenTwoTarvelos, TenThousandFramesEachWayIntactAndInOrder) {
    FILE* helper = ::popen(TARVELO_SERVE_HELPER " 10000", "r");
    ASSERT_NE(helper, nullptr);
    char portLine[32] = {};
    ASSERT_NE(std::fgets(portLine, sizeof portLine, helper), nullptr);
    const auto port = static_cast<std::uint16_t>(std::atoi(portLine));
    ASSERT_GT(port, 0);
    constexpr std::uint32_t kFrames = 10'000;
    constexpr std::uint32_t kType = 4;
    {
        SocketcandAdapter remote("127.0.0.1", port, {"can0", "can1"});
        ChannelInitConfig config{};
        config.accMask = 0xFFFFFFFF;
        ASSERT_EQ(remote.openDevice(kType, 0, 0), 1u) << remote.lastError();
        for (std::uint32_t c = 0; c < 2; ++c) {
            ASSERT_EQ(remote.initCan(kType, 0, c, config), 1u) << remote.lastError();
            ASSERT_EQ(remote.startCan(kType, 0, c), 1u) << remote.lastError();
        }
        auto receive = [&](std::uint32_t channel, std::uint32_t first) {
            std::vector<CanFrameRecord> buffer(500);
            std::uint32_t got = 0;
            const auto until = std::chrono::steady_clock::now() + 120s;
            while (got < kFrames && std::chrono::steady_clock::now() < until) {
                const std::uint32_t n = remote.receive(kType, 0, channel, buffer.data(), 500, 100);
                for (std::uint32_t k = 0; k < n && k < 500; ++k, ++got) {
                    const CanFrameRecord want = patternFrameWithRemotes(first + got);
                    const CanFrameRecord& f = buffer[k];
                    if (f.id != want.id || f.externFlag != want.externFlag ||
                        f.remoteFlag != want.remoteFlag || f.dataLen != want.dataLen ||
                        hexOf(f.data, f.dataLen) != hexOf(want.data, want.dataLen)) {
                        ADD_FAILURE() << "channel " << channel << " frame " << got << ": id "
                                      << std::hex << f.id << " instead of " << want.id;
                        return got;
                    }
                }
            }
            return got;
        };
        EXPECT_EQ(receive(0, 0), kFrames) << "from the remote CAN1";

        // Our CAN1 is the remote's CAN1; its bench carries the frames to its CAN2,
        // which is our CAN2.
        constexpr std::uint32_t kFirstSent = 50'000;
        auto sender = std::async(std::launch::async, [&] {
            std::uint32_t accepted = 0;
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                const CanFrameRecord f = patternFrameWithRemotes(kFirstSent + i);
                accepted += remote.transmit(kType, 0, 0, &f, 1);
            }
            return accepted;
        });
        EXPECT_EQ(receive(1, kFirstSent), kFrames) << "through the remote bench";
        EXPECT_EQ(sender.get(), kFrames);
        EXPECT_EQ(remote.framesLost(0) + remote.framesLost(1), 0u);
        remote.closeDevice(kType, 0);
    }
    EXPECT_EQ(::pclose(helper), 0) << "the second Tarvelo saw its clients leave";
}

}  // namespace
}  // namespace tarvelo
