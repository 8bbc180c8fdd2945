#include "core/bus/frame_log.h"
#include "core/bus/view_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarvelo {
namespace {

LogEntry sent(std::uint32_t id) {
    LogEntry e;
    e.frame.id = id;
    e.direction = Direction::Sent;
    return e;
}

TEST(FrameLog, RowsKeepWhatWasLoggedInOrder) {
    std::atomic<std::int32_t> count{0};
    FrameLog log(count);
    EXPECT_EQ(log.append(sent(0xA)), 0);
    EXPECT_EQ(log.append(sent(0xB)), 1);
    EXPECT_EQ(log.count(), 2);
    EXPECT_EQ(log.read(1).frame.id, 0xBu);
    EXPECT_EQ(log.row(1).columns[kColumnSequence], "000001");
    EXPECT_EQ(log.row(1).columns[kColumnDirection], "  发送");
}

TEST(FrameLog, ClearStartsOverAtRowZero) {
    std::atomic<std::int32_t> count{0};
    FrameLog log(count);
    log.append(sent(1));
    log.append(sent(2));
    log.clear();
    EXPECT_EQ(log.count(), 0);
    EXPECT_EQ(log.append(sent(3)), 0);
    EXPECT_EQ(log.read(0).frame.id, 3u);
}

TEST(FrameLog, IndexWrapsAtTheCapacityWithoutTheDisplayTick) {
    std::atomic<std::int32_t> count{FrameLog::kCapacity - 2};
    FrameLog log(count);
    EXPECT_EQ(log.append(sent(1)), FrameLog::kCapacity - 2);
    EXPECT_EQ(log.append(sent(2)), FrameLog::kCapacity - 1);
    EXPECT_EQ(log.append(sent(3)), 0);
    EXPECT_EQ(log.count(), 1);
}

TEST(FrameLog, WrapIfAboveResetsOnlyPastTheLimit) {
    std::atomic<std::int32_t> count{100'000};
    FrameLog log(count);
    EXPECT_EQ(log.wrapIfAbove(100'000), 100'000);
    log.append(sent(1));
    EXPECT_EQ(log.wrapIfAbove(100'000), 0);
    EXPECT_EQ(log.count(), 0);
}

// Rows the display tick never showed before the log started over are counted as not
// shown by the list, and listed beside the stages' losses, without the loss warning.
TEST(FrameLog, RowsTheListNeverShowedAreCounted) {
    std::atomic<std::int32_t> count{0};
    FrameLog log(count);
    g_listedRowCount = 0;
    g_rowsNeverShown = 0;
    count = kDisplayWrapRows - 10;
    EXPECT_EQ(displayTick(log).rows, kDisplayWrapRows - 10);
    count = kDisplayWrapRows + 25;  // 35 rows arrived, then the log starts over
    EXPECT_EQ(displayTick(log).rows, 0);
    EXPECT_EQ(g_rowsNeverShown, 35u);
    const LossReport none = lossReport({{"CAN1", 0}, {"列表", 0}});
    EXPECT_TRUE(none.mark.empty());
    EXPECT_TRUE(none.details.empty());
    // Rows the list did not show are no loss: they are in the recording, the views and
    // the counters; only frames really lost raise the warning.
    const LossReport shownOnly = lossReport({{"CAN1", 0}, {"列表", g_rowsNeverShown, false}});
    EXPECT_TRUE(shownOnly.mark.empty());
    const LossReport some =
        lossReport({{"CAN1", 0}, {"列表", g_rowsNeverShown, false}, {"录制", 2}});
    EXPECT_EQ(some.mark, "⚠ 丢帧");
    EXPECT_EQ(some.details, "录制：丢失2帧");
    g_listedRowCount = 0;
    g_rowsNeverShown = 0;
}

// Classic rows need no room for FD bytes; the first row with more than 8 bytes adds
// it, and the row reads back whole.
TEST(FrameLog, KeepsSixtyFourBytesOnlyOnceARowNeedsThem) {
    std::atomic<std::int32_t> count{0};
    FrameLog log(count);
    LogEntry classic;
    classic.frame.length = 8;
    log.append(classic);
    const std::size_t classicBytes = log.memoryBytes();
    EXPECT_LT(classicBytes, 4u * 1024 * 1024);
    LogEntry fd;
    fd.frame.flags = trace::kFd | trace::kBrs;
    fd.frame.length = 64;
    fd.frame.dlc = 15;
    for (int i = 0; i < 64; ++i) {
        fd.frame.data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
    }
    const std::int32_t row = log.append(fd);
    EXPECT_GT(log.memoryBytes(), classicBytes);
    EXPECT_LT(log.memoryBytes(), 16u * 1024 * 1024);
    const LogEntry back = log.read(row);
    EXPECT_EQ(back.frame.flags, trace::kFd | trace::kBrs);
    EXPECT_EQ(back.frame.length, 64);
    EXPECT_EQ(back.frame.dlc, 15);
    EXPECT_EQ(back.frame.data, fd.frame.data);
    EXPECT_EQ(log.read(0).frame.length, 8);
}

// A writer floods the log with rows whose fields all carry the same value while
// readers check every row they see and the user-interface thread resets the count:
// no row may be seen half-written, and no index may reach the capacity.
TEST(FrameLogThreads, ReadersNeverSeeATornRowAndTheIndexStaysInBounds) {
    std::atomic<std::int32_t> count{0};
    FrameLog log(count);
    std::atomic<bool> done{false};
    std::atomic<bool> readerReady{false};
    std::atomic<std::int32_t> maxIndex{0};

    std::thread writer([&] {
        while (!readerReady) {
            std::this_thread::yield();
        }
        for (std::uint32_t v = 1; v <= 300'000; ++v) {
            LogEntry e;
            e.frame.id = v;
            e.frame.deviceTicks = v;
            // Every length up to 64: the FD rows' last bytes are kept apart from the rest.
            e.frame.length = static_cast<std::uint8_t>(v % 65);
            e.frame.dlc = static_cast<std::uint8_t>(v);
            for (auto& b : e.frame.data) {
                b = static_cast<std::uint8_t>(v);
            }
            e.channel = static_cast<std::uint8_t>(v & 1);
            const std::int32_t index = log.append(e);
            if (index > maxIndex.load()) {
                maxIndex.store(index);
            }
        }
        done = true;
    });
    std::thread resetter([&] {
        while (!done) {
            log.wrapIfAbove(100'000);
            if (log.count() % 7 == 3) {
                log.clear();
            }
        }
    });
    std::size_t checked = 0;
    readerReady = true;
    do {
        const std::int32_t n = log.count();
        // The newest rows, where the writer is, and always row 0, which it revisits.
        for (std::int32_t i = std::max(0, n - 50); i < std::max(n, 1); ++i) {
            const LogEntry e = log.read(i);
            const std::uint32_t v = e.frame.id;
            ASSERT_EQ(e.frame.deviceTicks, v);
            ASSERT_EQ(e.frame.length, v % 65);
            ASSERT_EQ(e.frame.dlc, static_cast<std::uint8_t>(v));
            ASSERT_EQ(e.frame.data[7], static_cast<std::uint8_t>(v));
            if (e.frame.length > 8) {
                ASSERT_EQ(e.frame.data[63], static_cast<std::uint8_t>(v));
            }
            ASSERT_EQ(e.channel, v & 1);
            ++checked;
        }
    } while (!done);
    writer.join();
    resetter.join();
    EXPECT_LT(maxIndex.load(), FrameLog::kCapacity);
    EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace tarvelo
