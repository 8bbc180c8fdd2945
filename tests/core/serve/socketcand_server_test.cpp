// The socketcand server on loopback, over the simulated adapter and a running bus
// worker: what clients receive and in which order, what they may send and where it
// goes, and the limits that keep one client from touching the program or the others.
#include "core/serve/socketcand_server.h"
#include "core/serve/socketcand_session.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <memory>
#include <vector>

#include "core/bus/shared_state.h"
#include "core/bus/worker_fixture.h"
#include "core/serve/socketcand_client.h"
#include "core/serve/socketcand_server_fixture.h"
#include "support/frame_pattern.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using socketcand::Message;
using testing_support::eventually;
using testing_support::patternFrame;
using testing_support::SocketcandTestClient;

// Builds `count` consecutive pattern frames from index `first`, so patternRun(1000, 5) yields
// patternFrame(1000) through patternFrame(1004) and runs put on different channels stay apart by
// index.
std::vector<CanFrameRecord> patternRun(std::uint32_t first, std::uint32_t count) {
    std::vector<CanFrameRecord> run;
    for (std::uint32_t i = first; i < first + count; ++i) {
        run.push_back(patternFrame(i));
    }
    return run;
}

// A frame as a client received it matches the frame put on the bus.
void expectSame(const Message& m, const CanFrameRecord& want, std::uint32_t index) {
    // Kind is asserted first so that a non-frame message stops the check, with its text printed,
    // before any frame fields are read; length is asserted before the data loop so the loop never
    // compares bytes past a mismatched length.
    ASSERT_EQ(m.kind, Message::Kind::Frame) << "message " << index << ": " << m.text;
    EXPECT_EQ(m.frame.id, want.id) << index;
    // externFlag is an integer on the record, and any nonzero value means an extended identifier.
    EXPECT_EQ(m.frame.extended, want.externFlag != 0) << index;
    ASSERT_EQ(m.frame.length, want.dataLen) << index;
    for (std::uint8_t k = 0; k < want.dataLen; ++k) {
        EXPECT_EQ(m.frame.data[k], want.data[k]) << index;
    }
}

using ServeTest = testing_support::ServeFixture;

// Client a reads can0 and b reads can1; a separate fanout subscription with a 4096-entry queue
// records the time the bus gave each channel 0 frame, so the times the clients receive can be
// checked against it.
TEST_F(ServeTest, ClientsReceiveTheirChannelsFramesInOrderWithTheBusTimes) {
    startServer();
    SocketcandTestClient a(server->port());
    SocketcandTestClient b(server->port());
    ASSERT_TRUE(a.receiveFrom("can0"));
    ASSERT_TRUE(b.receiveFrom("can1"));
    const auto reference = fanout.subscribe(4096);
    const std::vector<CanFrameRecord> run = patternRun(0, 300);
    sim->inject(0, run);
    sim->inject(1, patternRun(1000, 5));

    std::vector<std::int64_t> busTimesUs;
    // Drains the reference until all 300 channel 0 frames are seen, skipping channel 1's, and
    // converts nanoseconds to microseconds by integer division, since the clients' times are
    // compared in whole microseconds.
    ASSERT_TRUE(eventually([&] {
        trace::TraceFrame f;
        while (reference->pop(&f, 1) == 1) {
            if (f.channel == 0) {
                busTimesUs.push_back(f.timeNs / 1000);
            }
        }
        return busTimesUs.size() == run.size();
    }));
    // Every frame of the run must reach a in injection order and carry exactly the bus time
    // recorded above.
    for (std::uint32_t i = 0; i < run.size(); ++i) {
        const auto m = a.next();
        ASSERT_TRUE(m) << "frame " << i << " never came";
        expectSame(*m, run[i], i);
        EXPECT_EQ(m->frame.timeUs, busTimesUs[i]) << i;
    }
    for (std::uint32_t i = 0; i < 5; ++i) {
        const auto m = b.next();
        ASSERT_TRUE(m);
        expectSame(*m, patternFrame(1000 + i), i);
    }
    // nextWord with a 200 ms wait gives "(nothing)" when no message comes, which shows that
    // channel 1's five frames never reached the can0 client.
    EXPECT_EQ(a.nextWord(200ms), "(nothing)") << "CAN2's frames are not can0's";
    // Only a and b count as receiving; the reference subscription is not a client.
    EXPECT_EQ(server->status().receiving, 2);
}

// One client walks a dialogue in which each answer must begin with the expected words (rfind at
// 0), so an error may carry more text after them. Bus commands are refused before an open,
// malformed sends and unknown or uppercase commands are errors, text outside angle brackets is
// ignored, and sending is refused because allowSend stays off.
TEST_F(ServeTest, AnswersEachCommandAsTheProtocolSays) {
    startServer();
    SocketcandTestClient c(server->port());
    ASSERT_EQ(c.nextWord(), "hi");
    const std::pair<const char*, const char*> dialogue[] = {
        {"< open can7 >", "error could not open bus can7"},
        {"< rawmode >", "error open a bus first"},
        {"< send 123 1 11 >", "error open a bus first"},
        {"< echo >", "echo"},
        {"< controlmode >", "error unknown command controlmode"},
        {"< send 123 9 >", "error could not parse"},
        {"< send 123 1 1G >", "error could not parse"},
        {"< hi >", "error unexpected"},
        {"between messages anything goes< open can1 >", "ok"},
        {"< open can0 >", "error a bus is open already"},
        {"< send 123 1 11 >", "error sending is off"},
        {"< bcmmode >", "ok"},
        {"< RAWMODE >", "error unknown command RAWMODE"},
        {"< rawmode >", "ok"},
    };
    for (const auto& [said, answer] : dialogue) {
        ASSERT_TRUE(c.write(said));
        EXPECT_EQ(c.nextWord().rfind(answer, 0), 0u) << said << " -> " << answer;
    }
    // No refused send reached either channel's sent counter, and none of the errors closed the
    // client.
    EXPECT_EQ(g_framesSent[0].load() + g_framesSent[1].load(), 0);
    EXPECT_EQ(server->status().clientsClosed, 0u);
}

// With sending allowed, sender and sameChannel read can0 and otherChannel reads can1.
TEST_F(ServeTest, SentFramesGoOutThroughTheWorkerAndReachEveryoneButTheSender) {
    ServeOptions options;
    options.allowSend = true;
    startServer(options);
    SocketcandTestClient sender(server->port());
    SocketcandTestClient otherChannel(server->port());
    SocketcandTestClient sameChannel(server->port());
    ASSERT_TRUE(sender.receiveFrom("can0"));
    ASSERT_TRUE(otherChannel.receiveFrom("can1"));
    ASSERT_TRUE(sameChannel.receiveFrom("can0"));
    const std::vector<CanFrameRecord> run = patternRun(0, 200);
    std::string text;
    // All 200 sends go out in a single write, so the server must split many messages out of one
    // stream.
    for (const CanFrameRecord& f : run) {
        text += socketcand::sendMessage(socketcand::frameOf(f));
    }
    ASSERT_TRUE(sender.write(text));

    // Frames written on can0 must arrive in order at the can1 client.
    for (std::uint32_t i = 0; i < run.size(); ++i) {
        const auto m = otherChannel.next();
        ASSERT_TRUE(m) << "frame " << i << " never reached CAN2";
        expectSame(*m, run[i], i);
    }
    // The other can0 client sees the same frames, in the same order, as channel 0's own traffic.
    for (std::uint32_t i = 0; i < run.size(); ++i) {
        const auto m = sameChannel.next();
        ASSERT_TRUE(m) << "frame " << i << " was not seen on can0";
        expectSame(*m, run[i], i);
    }
    // Channel 0's sent counter shows that all 200 frames went out through the worker.
    EXPECT_EQ(g_framesSent[0].load(), 200) << "logged and counted as sent by CAN1";
    EXPECT_EQ(server->status().framesFromClients, 200u);
    // The echo reply is the very next message the sender reads, so none of its own 200 frames came
    // back to it.
    ASSERT_TRUE(sender.write("< echo >"));
    EXPECT_EQ(sender.nextWord(), "echo") << "the sender got none of its own frames back";
}

// With maxClients at 2, a third connection gets an error, is closed, is counted as refused, and
// does not count among the clients.
TEST_F(ServeTest, TurnsAwayClientsBeyondTheLimitAndTakesOneWhenAPlaceIsFree) {
    ServeOptions options;
    options.maxClients = 2;
    startServer(options);
    auto first = std::make_unique<SocketcandTestClient>(server->port());
    SocketcandTestClient second(server->port());
    ASSERT_EQ(first->nextWord(), "hi");
    ASSERT_EQ(second.nextWord(), "hi");
    SocketcandTestClient third(server->port());
    EXPECT_EQ(third.nextWord(), "error too many clients");
    EXPECT_TRUE(third.closedByServer());
    EXPECT_EQ(server->status().clientsRefused, 1u);
    EXPECT_EQ(server->status().clients, 2);
    // One that talks before it is turned away still reads why, then a clean end.
    for (int i = 0; i < 20; ++i) {
        // Repeated 20 times: the client writes before reading, and the refusal must still be read
        // in full, with reset() false showing that the connection ended without a reset.
        SocketcandTestClient eager(server->port());
        ASSERT_TRUE(eager.write("< open can0 >< rawmode >"));
        EXPECT_EQ(eager.nextWord(), "error too many clients") << i;
        EXPECT_TRUE(eager.closedByServer());
        EXPECT_FALSE(eager.reset()) << i;
    }

    // Destroying first closes its connection; the server sees that on its own thread, so the count
    // is polled before the fourth client connects.
    first.reset();
    ASSERT_TRUE(eventually([&] { return server->status().clients == 1; }));
    SocketcandTestClient fourth(server->port());
    EXPECT_EQ(fourth.nextWord(), "hi");
}

// With one place and a 300 ms deadline to open a bus, the idle client is greeted and then closed,
// which frees the place for the second client.
TEST_F(ServeTest, AClientThatOpensNoBusInTimeGivesItsPlaceBack) {
    ServeOptions options;
    options.maxClients = 1;
    options.openWithin = 300ms;
    startServer(options);
    SocketcandTestClient idle(server->port());
    ASSERT_EQ(idle.nextWord(), "hi");
    EXPECT_TRUE(idle.closedByServer());
    SocketcandTestClient working(server->port());
    ASSERT_TRUE(working.receiveFrom("can0"));
    // Waiting twice the deadline shows that the deadline no longer applies once a bus is open.
    std::this_thread::sleep_for(options.openWithin * 2);
    ASSERT_TRUE(working.write("< echo >"));
    EXPECT_EQ(working.nextWord(), "echo") << "a client with a bus stays however quiet";
    // Only the idle client was closed.
    EXPECT_EQ(server->status().clientsClosed, 1u);
}

// The watcher keeps receiving on can0 while the other two misbehave.
TEST_F(ServeTest, ALongMessageClosesThatClientAndGarbageBetweenMessagesDoesNot) {
    startServer();
    SocketcandTestClient watcher(server->port());
    ASSERT_TRUE(watcher.receiveFrom("can0"));
    SocketcandTestClient longLine(server->port());
    ASSERT_EQ(longLine.nextWord(), "hi");
    // "< open " followed by kMaxMessage letters and no closing '>' is an unfinished message longer
    // than the limit.
    ASSERT_TRUE(longLine.write("< open " + std::string(SocketcandSession::kMaxMessage, 'a')));
    EXPECT_TRUE(longLine.closedByServer()) << "an unfinished message past the limit";
    EXPECT_EQ(server->status().clientsClosed, 1u);

    SocketcandTestClient chatty(server->port());
    ASSERT_EQ(chatty.nextWord(), "hi");
    // 200,000 bytes outside any message do not count toward the limit, and the echo after them is
    // still answered.
    ASSERT_TRUE(chatty.write(std::string(200'000, 'x') + "< echo >"));
    EXPECT_EQ(chatty.nextWord(), "echo");

    // The watcher gets all ten frames in order, and the count of two clients shows that chatty
    // stayed connected while longLine was dropped.
    sim->inject(0, patternRun(0, 10));
    for (std::uint32_t i = 0; i < 10; ++i) {
        const auto m = watcher.next();
        ASSERT_TRUE(m);
        expectSame(*m, patternFrame(i), i);
    }
    EXPECT_EQ(server->status().clients, 2);
}

TEST_F(ServeTest, ASlowClientLosesOnlyItsOwnFramesAndTheyAreCounted) {
    startServer();
    // The slow client is created with 4096 as its second argument and never reads.
    SocketcandTestClient slow(server->port(), 4096);
    SocketcandTestClient fast(server->port());
    ASSERT_TRUE(slow.receiveFrom("can0"));
    ASSERT_TRUE(fast.receiveFrom("can0"));
    // Far more than the slow client's ring, its output and both sockets hold; the
    // fast one reads as they come.
    constexpr std::uint32_t kFrames = 200'000;
    constexpr std::uint32_t kBatch = 2'000;
    // Frames go in 100 batches of 2000, and the fast client takes each whole batch before the next
    // one is injected, so any loss is the slow client's alone.
    for (std::uint32_t first = 0; first < kFrames; first += kBatch) {
        sim->inject(0, patternRun(first, kBatch));
        for (std::uint32_t i = first; i < first + kBatch; ++i) {
            const auto m = fast.next();
            ASSERT_TRUE(m) << "the fast client lost frame " << i;
            ASSERT_EQ(m->frame.id, patternFrame(i).id) << i;
            ASSERT_EQ(m->frame.length, patternFrame(i).dataLen) << i;
        }
    }
    // The worker logged every injected frame, however the clients kept up.
    EXPECT_EQ(g_framesReceived[0].load(), static_cast<std::int32_t>(kFrames))
        << "the worker logged every frame";
    // Losses are counted on the server's side, so the count is polled; it must be above zero yet
    // below kFrames, since the fast client lost none.
    ASSERT_TRUE(eventually([&] { return server->status().framesLost > 0; }));
    EXPECT_LT(server->status().framesLost, kFrames);
    EXPECT_EQ(server->status().clients, 2) << "slow is not closed";
}

// The protocol carries classic frames only: a CAN FD frame of the client's bus is not
// served (and not cut to 8 bytes), and the server counts it; the classic frames around
// it go out in order.
class ServeFdTest : public ServeTest {
  protected:
    // fdBus is set in the constructor because SetUp reads it to start the bench with a CAN FD bus.
    ServeFdTest() { fdBus = true; }
};

// Three one-byte classic frames, ids 0x100 to 0x102, go in; the middle one becomes a 64-byte FD
// frame with bit rate switching (DLC code 15), so only 0x100 and 0x102 may arrive.
TEST_F(ServeFdTest, FdFramesAreCountedNotServed) {
    startServer();
    SocketcandTestClient client(server->port());
    ASSERT_TRUE(client.receiveFrom("can0"));
    std::vector<CanFrame> frames(3);
    for (std::uint32_t i = 0; i < 3; ++i) {
        frames[i].id = 0x100 + i;
        frames[i].length = frames[i].dlc = 1;
        frames[i].data[0] = static_cast<std::uint8_t>(i);
    }
    frames[1].flags = trace::kFd | trace::kBrs;
    frames[1].length = 64;
    frames[1].dlc = 15;
    sim->inject(0, std::span<const CanFrame>(frames));
    for (std::uint32_t id : {0x100u, 0x102u}) {
        const auto m = client.next();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->frame.id, id);
    }
    // Nothing follows the two classic frames, and the single FD frame is counted as not served.
    EXPECT_EQ(client.nextWord(200ms), "(nothing)");
    EXPECT_EQ(server->status().fdFramesNotServed, 1u);
}

// Stopping the server closes a connected client, leaves no clients and clears the serving flag.
TEST_F(ServeTest, StoppingClosesEveryClient) {
    startServer();
    SocketcandTestClient c(server->port());
    ASSERT_TRUE(c.receiveFrom("can1"));
    server->stop();
    EXPECT_TRUE(c.closedByServer());
    EXPECT_EQ(server->status().clients, 0);
    EXPECT_FALSE(server->status().serving);
}

#ifdef __linux__
// 200 connections begun at once are all taken at once: none waits for a dropped SYN to
// be sent again (a second) because the listen backlog was full.
TEST_F(ServeTest, TwoHundredConnectionsAtOnceAreAllTakenAtOnce) {
    // 200 sockets start non-blocking connects before any is polled, with maxClients at 64; a
    // connect completes as soon as its handshake does, so the 800 ms deadline, under the
    // one-second SYN retry, counts only connections that a full backlog did not drop.
    ServeOptions options;
    options.maxClients = 64;
    startServer(options);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> fds;
    for (int i = 0; i < 200; ++i) {
        // SOCK_NONBLOCK makes connect return at once; its result is ignored and completion is seen
        // as POLLOUT.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        fds.push_back({fd, POLLOUT, 0});
    }
    std::size_t connected = 0;
    const auto until = std::chrono::steady_clock::now() + 800ms;
    while (connected < fds.size() && std::chrono::steady_clock::now() < until) {
        ::poll(fds.data(), fds.size(), 50);
        for (pollfd& p : fds) {
            if (p.fd >= 0 && (p.revents & POLLOUT)) {
                ++connected;
                ::close(p.fd);
                p.fd = -1;  // poll skips it from now on
            }
        }
    }
    // Sockets still open at the deadline are closed here, so a failing run leaks none of them.
    for (const pollfd& p : fds) {
        if (p.fd >= 0) {
            ::close(p.fd);
        }
    }
    EXPECT_EQ(connected, 200u);
}
#endif

#ifdef __linux__
// Linux answers on all of 127.0.0.0/8: a server told 127.0.0.2 is not reached on
// 127.0.0.1, which shows that it listens only where it is told.
TEST_F(ServeTest, ListensOnlyOnTheAddressGiven) {
    ServeOptions options;
    options.address = "127.0.0.2";
    startServer(options);
    EXPECT_EQ(server->listeningOn(), "127.0.0.2:" + std::to_string(server->port()));
    SocketcandTestClient elsewhere(server->port());
    EXPECT_FALSE(elsewhere.connected());
    SocketcandTestClient there(server->port(), 0, "127.0.0.2");
    EXPECT_EQ(there.nextWord(), "hi");
}
#endif

// A second server on the first one's port, with the default address, must fail with a single-line
// error that names the address and port it tried.
TEST_F(ServeTest, AnAddressInUseIsAOneLineError) {
    startServer();
    SocketcandServer second(fanout, sends);
    ServeOptions options;
    options.port = server->port();
    std::string error;
    EXPECT_FALSE(second.start(options, error));
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(server->port())), std::string::npos)
        << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace tarvelo
