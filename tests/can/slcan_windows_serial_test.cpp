// The SLCAN backend's Windows serial line, against an adapter on a COM port: under
// Wine, a pseudo-terminal of the build machine that slcan_wine_test.sh links as the
// port named by TARVELO_SLCAN_TEST_PORT, with tests/can/slcan_wine_peer.py behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "can/slcan/slcan_adapter.h"

namespace tarvelo {
namespace {

// Polls in 50 ms slices for up to 10 s until two frames have arrived. The peer must send a
// standard 0x123 frame with two bytes, the second 0xBB, and then an extended 0x1ABCDEF0 frame.
TEST(SlcanWindowsSerial, FramesComeInAndGoOutThroughACommPort) {
    const char* port = std::getenv("TARVELO_SLCAN_TEST_PORT");
    if (!port) {
        GTEST_SKIP() << "run by slcan_wine_test.sh, which provides the port";
    }
    // One port, taken from the environment, at 115200 baud.
    SlcanAdapter adapter({port}, {115200});
    // Each call returns 1 on success; on failure lastError carries the reason shown in the
    // assertion.
    ASSERT_EQ(adapter.openDevice(4, 0, 0), 1u) << adapter.lastError();
    ChannelInitConfig config{};
    // All mask bits set means no identifier is filtered out.
    config.accMask = 0xFFFFFFFF;
    config.timing1 = 0x1C;  // 500 kbit/s
    ASSERT_EQ(adapter.initCan(4, 0, 0, config), 1u) << adapter.lastError();
    ASSERT_EQ(adapter.startCan(4, 0, 0), 1u) << adapter.lastError();

    std::vector<CanFrameRecord> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < 2 && std::chrono::steady_clock::now() < until) {
        CanFrameRecord buffer[8];
        const std::uint32_t n = adapter.receive(4, 0, 0, buffer, 8, 50);
        // A count above 8, such as an error value, adds nothing instead of reading past the
        // buffer.
        got.insert(got.end(), buffer, buffer + (n <= 8 ? n : 0));
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, 0x123u);
    EXPECT_EQ(got[0].externFlag, 0);
    EXPECT_EQ(got[0].dataLen, 2);
    EXPECT_EQ(got[0].data[1], 0xBB);
    EXPECT_EQ(got[1].id, 0x1ABCDEF0u);
    EXPECT_EQ(got[1].externFlag, 1);

    CanFrameRecord out{};
    out.id = 0x321;
    out.dataLen = 2;
    out.data[0] = 0x01;
    out.data[1] = 0x02;
    // Only checks that the adapter accepts and counts the frame; what the peer received is not
    // checked here.
    EXPECT_EQ(adapter.transmit(4, 0, 0, &out, 1), 1u);
    EXPECT_EQ(adapter.closeDevice(4, 0), 1u);
}

TEST(SlcanWindowsSerial, AMissingPortIsAOneLineError) {
    // COM42 is expected not to exist, so opening must fail.
    SlcanAdapter adapter({"COM42"}, {115200});
    EXPECT_EQ(adapter.openDevice(4, 0, 0), 0u);
    // rfind with position 0 only matches at the start, so the error must begin with this prefix,
    // followed by the system's reason on the same line.
    EXPECT_EQ(adapter.lastError().rfind("cannot open the serial port COM42: ", 0), 0u)
        << adapter.lastError();
    EXPECT_EQ(adapter.lastError().find('\n'), std::string::npos);
}

}  // namespace
}  // namespace tarvelo
