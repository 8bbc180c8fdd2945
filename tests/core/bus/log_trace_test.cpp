#include "core/bus/log_trace.h"

#include <gtest/gtest.h>

#include "core/bus/shared_state.h"

namespace tarvelo {
namespace {

// The rows as the list shows them, oldest first, with their times; a refused send
// never crossed the bus and is left out.
TEST(LogTraceTest, RowsBecomeTraceFramesWithTheirTimes) {
    std::atomic<std::int32_t> count{0};
    FrameLog log(count);
    CanFrame received{};
    received.id = 0x18FEF100;
    received.flags = trace::kExtended;
    received.length = received.dlc = 2;
    received.data[0] = 0xAB;
    CanFrame sent{};
    sent.id = 0x123;
    sent.flags = trace::kRemote;
    sent.length = sent.dlc = 4;
    sent.data[0] = 0x55;  // kept by the sender, never on the bus
    log.append(LogEntry{received, 1, Direction::Received, 1'000});
    log.append(LogEntry{sent, 0, Direction::SendFailed, 2'000});
    log.append(LogEntry{sent, 0, Direction::Sent, 3'000});
    const std::vector<trace::TraceFrame> frames = logAsTraceFrames(log, count);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].timeNs, 1'000);
    EXPECT_EQ(frames[0].channel, 1);
    EXPECT_EQ(frames[0].flags, trace::kExtended);
    EXPECT_EQ(frames[0].length, 2);
    EXPECT_EQ(frames[0].data[0], 0xAB);
    EXPECT_EQ(frames[1].timeNs, 3'000);
    EXPECT_EQ(frames[1].flags, trace::kRemote | trace::kTx);
    EXPECT_EQ(frames[1].length, 4);

    EXPECT_TRUE(saveLogAsTrace(log, count, "/no/such/folder/x.log", trace::TraceFormat::Candump));
}

}  // namespace
}  // namespace tarvelo
