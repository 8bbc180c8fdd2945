// A client's session without the socket: a send that finds the worker's queue full
// waits, with everything the client said after it, until there is room.
#include "core/serve/socketcand_session.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvelo {
namespace {

// The session is made with origin 3 and sending allowed, and the callback accepts frames only
// while the queue holds fewer than `room`. With room 1 the first send queues and the second is
// refused, so the session waits and holds the echo too; after room grows, resume queues the held
// send on channel 1 with its extended id and then answers the echo.
TEST(SocketcandSession, AFullQueueHoldsTheSendAndWhatFollowsInOrder) {
    SocketcandSession session(3, true);
    std::vector<RemoteSends::Entry> queued;
    std::size_t room = 1;
    const SocketcandSession::SendFrame send = [&](const RemoteSends::Entry& e) {
        if (queued.size() >= room) {
            return false;
        }
        queued.push_back(e);
        return true;
    };
    ASSERT_TRUE(session.feed("< open can1 >< send 1 1 11 >< send 1ABCDEF0 2 22 3 >< echo >", send));
    EXPECT_EQ(session.output(), "< ok >") << "the echo waits behind the send";
    EXPECT_TRUE(session.waiting());
    ASSERT_EQ(queued.size(), 1u);

    room = 2;
    session.resume(send);
    EXPECT_FALSE(session.waiting());
    EXPECT_EQ(session.output(), "< ok > < echo >");
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[1].channel, 1);
    EXPECT_EQ(queued[1].origin, 3u);
    EXPECT_EQ(queued[1].frame.id, 0x1ABCDEF0u);
    EXPECT_TRUE(queued[1].frame.has(trace::kExtended));
    EXPECT_EQ(queued[1].frame.length, 2);
    // The data fields "22 3" give two bytes, and the second is 0x03.
    EXPECT_EQ(queued[1].frame.data[1], 0x03);
    EXPECT_EQ(session.framesSent(), 2u);
}

// An unfinished message of exactly kMaxMessage bytes ("< " plus kMaxMessage - 2 letters) is
// accepted, and two more bytes pass the limit, so feed returns false. Bytes outside messages never
// end the session.
TEST(SocketcandSession, EndsOnlyForAMessagePastTheLimit) {
    SocketcandSession session(1, false);
    const SocketcandSession::SendFrame never = [](const RemoteSends::Entry&) { return false; };
    EXPECT_TRUE(session.feed(std::string(100'000, '#'), never)) << "bytes between messages";
    EXPECT_TRUE(session.feed("< " + std::string(SocketcandSession::kMaxMessage - 2, 'e'), never));
    EXPECT_FALSE(session.feed("ee", never));
}

}  // namespace
}  // namespace tarvelo
