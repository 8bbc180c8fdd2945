/*
 * Tests the SLCAN text codec and the serial adapter built on it. The codec tests check three
 * things: the frame and bit-rate lines it writes, how it parses received lines, and how the
 * streaming decoder copes with garbage and with lines split across reads. The adapter tests put
 * SlcanAdapter on the master end of a pseudo-terminal and play the serial device on the slave end:
 * they read the command lines the adapter writes and write back answers, frames and status
 * replies. SetUp opens device 4 for every adapter test, and most tests then run initCan and
 * startCan under answering before anything else. A last test exchanges frames with python-can's
 * slcan interface through a pty.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "can/slcan/slcan_adapter.h"
#include "can/slcan/slcan_codec.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;

// Builds a classic frame record. When dlc is given it overrides the length, so a remote frame can
// carry a DLC with no bytes, or a length can be set past the bytes supplied, as in the DLC-15 case
// below.
CanFrameRecord frame(std::uint32_t id, bool ext, bool remote, std::vector<std::uint8_t> data,
                     int dlc = -1) {
    CanFrameRecord f{};
    f.id = id;
    f.externFlag = ext;
    f.remoteFlag = remote;
    f.dataLen = static_cast<std::uint8_t>(dlc >= 0 ? dlc : int(data.size()));
    // Only the supplied bytes are copied; the rest of data stays zero from the
    // value-initialisation above.
    for (std::size_t i = 0; i < data.size(); ++i) {
        f.data[i] = data[i];
    }
    return f;
}

// A standard id is written as three hex digits after t or r, an extended one as eight after T or
// R. Then come one DLC digit and, for data frames only, two uppercase hex digits per byte, with a
// carriage return at the end. A DLC of 15 comes out as 8, followed by all eight bytes.
TEST(SlcanCodec, FrameLines) {
    const std::pair<CanFrameRecord, const char*> cases[] = {
        {frame(0, false, false, {}), "t0000\r"},
        {frame(0x7FF, false, false, {0xAA, 0xBB}), "t7FF2AABB\r"},
        {frame(0x1FFFFFFF, true, false, {1, 2, 3, 4, 5, 6, 7, 8}), "T1FFFFFFF80102030405060708\r"},
        {frame(0x123, false, true, {}, 4), "r1234\r"},
        {frame(0x18FEF100, true, true, {}, 8), "R18FEF1008\r"},
        {frame(0x10, false, false, {1, 2, 3, 4, 5, 6, 7, 8}, 15), "t01080102030405060708\r"},
    };
    for (const auto& [f, line] : cases) {
        EXPECT_EQ(slcanFrameLine(f), line);
    }
}

// Where the two timing registers match a fixed S command, that command is sent. Any other pair
// goes out as s followed by both registers in hex, e.g. 0x01, 0x2F gives s012F.
TEST(SlcanCodec, BitRateCommands) {
    EXPECT_EQ(slcanBitRateCommand(0x00, 0x14), "S8\r");
    EXPECT_EQ(slcanBitRateCommand(0x00, 0x1C), "S6\r");
    EXPECT_EQ(slcanBitRateCommand(0x31, 0x1C), "S0\r");
    EXPECT_EQ(slcanBitRateCommand(0xBF, 0xFF), "sBFFF\r") << "5 kbit/s has no S command";
    EXPECT_EQ(slcanBitRateCommand(0x01, 0x2F), "s012F\r");
}

// One expected parse result. stamp is -1 when the line carries no timestamp, and the fields after
// valid are ignored for lines expected to fail.
struct LineCase {
    const char* line;
    bool valid;
    std::uint32_t id = 0;
    bool ext = false;
    bool remote = false;
    int dlc = 0;
    std::uint8_t firstByte = 0;
    int stamp = -1;
};

// Four hex digits after the data are the timestamp, e.g. t123 2 0102 EA5F has stamp 0xEA5F.
// Lowercase hex is accepted, a remote frame keeps its DLC with no data bytes, and these lines have
// no carriage return.
TEST(SlcanCodec, ParsesFrameLines) {
    const LineCase cases[] = {
        {"t0000", true, 0, false, false, 0},
        {"t7FF1ab", true, 0x7FF, false, false, 1, 0xAB},
        {"T1FFFFFFF80102030405060708", true, 0x1FFFFFFF, true, false, 8, 1},
        {"t12320102EA5F", true, 0x123, false, false, 2, 1, 0xEA5F},
        {"r1238", true, 0x123, false, true, 8},
        {"R000000018", true, 1, true, true, 8},
        {"R0000000180010", true, 1, true, true, 8, 0, 0x10},
        {"t800", false},        // above 0x7FF
        {"T200000000", false},  // above 0x1FFFFFFF
        {"t1239", false},       // DLC 9
        {"t1232AA", false},     // data too short
        {"t1232AABBC", false},  // odd trailing digits
        {"t12G0", false},       // not hex
        {"x", false},
        {"", false},
    };
    for (const LineCase& c : cases) {
        const auto event = parseSlcanLine(c.line);
        ASSERT_EQ(event.has_value(), c.valid) << c.line;
        if (!c.valid) {
            continue;
        }
        EXPECT_EQ(event->frame.id, c.id) << c.line;
        EXPECT_EQ(event->frame.externFlag, c.ext) << c.line;
        EXPECT_EQ(event->frame.remoteFlag, c.remote) << c.line;
        EXPECT_EQ(event->frame.dataLen, c.dlc) << c.line;
        EXPECT_EQ(event->frame.data[0], c.firstByte) << c.line;
        // A missing timestamp maps to -1 so it compares against the default stamp.
        EXPECT_EQ(event->timestampMs ? int(*event->timestampMs) : -1, c.stamp) << c.line;
    }
}

// A bare carriage return is an Ok answer and a bell is an Error; the z and Z acknowledgements also
// count as Ok, so the first feed yields three Ok and one Error. Lines that are neither frames nor
// known answers, such as hello and 200 x characters, produce no event and do not cost the frame
// that follows. Stray characters ahead of a frame on the same line still give the frame, and t1
// plus 230 across two feeds join into one frame.
TEST(SlcanCodec, DecoderKeepsFramesAroundGarbageAndSplitsAcrossReads) {
    SlcanDecoder decoder;
    std::vector<SlcanEvent> events;
    decoder.feed("\r\nz\rZ\r\a", events);
    decoder.feed("hello\rt1", events);
    decoder.feed("230\r##t4561FF\rV1013\rNA1B2\r", events);
    decoder.feed(std::string(200, 'x') + "\rt0010\r", events);
    using K = SlcanEvent::Kind;
    std::vector<K> kinds;
    for (const auto& e : events) {
        kinds.push_back(e.kind);
    }
    EXPECT_EQ(kinds, (std::vector<K>{K::Ok, K::Ok, K::Ok, K::Error, K::Frame, K::Frame, K::Version,
                                     K::Serial, K::Frame}));
    EXPECT_EQ(events[4].frame.id, 0x123u);
    EXPECT_EQ(events[5].frame.id, 0x456u);
    EXPECT_EQ(events[5].frame.data[0], 0xFF);
    // V and N replies carry the text after their letter.
    EXPECT_EQ(events[6].text, "1013");
    EXPECT_EQ(events[7].text, "A1B2");
    EXPECT_EQ(events[8].frame.id, 0x1u);
}

// The adapter on the master side of a pseudo-terminal; the test plays the serial
// adapter on the slave side.
class SlcanOverPty : public testing::Test {
  protected:
    // Raw mode on the slave keeps the line discipline from echoing or translating the carriage
    // returns the protocol relies on.
    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        // fromOpenLines wraps the already open master descriptor instead of opening a port by
        // path; openDevice returns 1 on success, as the adapter calls do throughout.
        adapter = SlcanAdapter::fromOpenLines({master});
        ASSERT_EQ(adapter->openDevice(4, 0, 0), 1u);
    }
    void TearDown() override {
        // The adapter is released before the slave end is closed.
        adapter.reset();
        ::close(slave);
    }

    // What the adapter wrote, waiting a moment for it.
    std::string readSlave(std::chrono::milliseconds wait = 300ms) {
        std::string out;
        pollfd pfd{slave, POLLIN, 0};
        // The first poll waits the full wait. Once bytes arrive, each further poll waits only 50
        // ms, so the call returns soon after the adapter stops writing, or returns empty if
        // nothing came within wait.
        while (::poll(&pfd, 1, static_cast<int>(wait.count())) > 0) {
            char buffer[512];
            const ssize_t n = ::read(slave, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            out.append(buffer, static_cast<std::size_t>(n));
            wait = 50ms;
        }
        return out;
    }
    // Asserts that the whole string went in with one write.
    void writeSlave(const std::string& bytes) {
        ASSERT_EQ(::write(slave, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Answers every command line with `answer`, in the background, while `action` runs.
    template <class Action>
    std::string answering(const std::string& answer, Action action) {
        std::string seen;
        std::atomic<bool> done{false};
        std::thread peer([&] {
            // Commands the adapter does not wait for an answer to may still be on their
            // way through the pty when the action returns: read until it falls quiet.
            for (bool quiet = false; !(done && quiet);) {
                // Until done, short 20 ms reads keep the answers prompt. After done, only an empty
                // 200 ms read ends the loop, so late commands are still captured and answered.
                const std::string got = readSlave(done ? 200ms : 20ms);
                quiet = got.empty();
                if (!got.empty()) {
                    seen += got;
                    // One answer goes back per carriage return, so each command line gets its own
                    // reply even when several arrive in one read.
                    for (char c : got) {
                        if (c == '\r') {
                            writeSlave(answer);
                        }
                    }
                }
            }
        });
        action();
        done = true;
        peer.join();
        return seen;
    }

    // The acceptance code and mask go out as the M and m commands; mode 1 makes startCan open the
    // channel listen-only.
    static ChannelInitConfig config(std::uint8_t t0, std::uint8_t t1, std::uint8_t mode = 0) {
        ChannelInitConfig c{};
        c.accCode = 0x12345678;
        c.accMask = 0xFFFFFFFF;
        c.timing0 = t0;
        c.timing1 = t1;
        c.mode = mode;
        return c;
    }

    int master = -1;
    int slave = -1;
    std::shared_ptr<SlcanAdapter> adapter;
};

// initCan first closes the channel with C, then sends the rate, code and mask; startCan opens it
// with O. The pair 0x00, 0x1C maps to S6.
TEST_F(SlcanOverPty, InitAndStartSendTheirCommands) {
    std::uint32_t init = 0, start = 0;
    const std::string seen = answering("\r", [&] {
        init = adapter->initCan(4, 0, 0, config(0x00, 0x1C));
        start = adapter->startCan(4, 0, 0);
    });
    EXPECT_EQ(init, 1u);
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(seen, "C\rS6\rM12345678\rmFFFFFFFF\rO\r");
}

// The pair 0xBF, 0xFF has no S command, so it goes out as sBFFF. Mode 1 opens with L, after which
// transmit sends nothing and returns 0.
TEST_F(SlcanOverPty, ListenOnlyStartsWithLAndCustomTimingWithS) {
    const std::string seen = answering("\r", [&] {
        adapter->initCan(4, 0, 0, config(0xBF, 0xFF, 1));
        adapter->startCan(4, 0, 0);
    });
    EXPECT_EQ(seen, "C\rsBFFF\rM12345678\rmFFFFFFFF\rL\r");
    CanFrameRecord f = frame(0x1, false, false, {1});
    EXPECT_EQ(adapter->transmit(4, 0, 0, &f, 1), 0u) << "listen only";
}

// Every command here is answered with a bell. A refused S command makes initCan fail, while a
// refused s command and refused M and m still let it return 1.
TEST_F(SlcanOverPty, RefusedRateFailsInitButRefusedOptionsDoNot) {
    std::uint32_t init = 1;
    answering("\a", [&] { init = adapter->initCan(4, 0, 0, config(0x00, 0x14)); });
    EXPECT_EQ(init, 0u) << "S8 refused";
    answering("\a", [&] { init = adapter->initCan(4, 0, 0, config(0x01, 0x2F)); });
    EXPECT_EQ(init, 1u) << "s012F, M and m refused: not supported, go on";
}

// No peer answers here, yet initCan and startCan still return 1, so a missing answer is not taken
// as a refusal. The 30 s bound checks that the waits for answers end.
TEST_F(SlcanOverPty, ASilentAdapterDoesNotHang) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(adapter->initCan(4, 0, 0, config(0x00, 0x1C)), 1u);
    EXPECT_EQ(adapter->startCan(4, 0, 0), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// transmit writes one line per frame and returns how many went out. Of the incoming lines, z and
// junk give no frames, and the four frame lines give one record each. receive is polled in 20 ms
// calls until four records arrive or 50 tries pass.
TEST_F(SlcanOverPty, FramesGoOutAndComeInWithTimestamps) {
    answering("\r", [&] {
        adapter->initCan(4, 0, 0, config(0x00, 0x1C));
        adapter->startCan(4, 0, 0);
    });
    const CanFrameRecord out[] = {frame(0x123, false, false, {0x11, 0x22}),
                                  frame(0x1ABCDEF0, true, true, {}, 3)};
    EXPECT_EQ(adapter->transmit(4, 0, 0, out, 2), 2u);
    EXPECT_EQ(readSlave(), "t12321122\rR1ABCDEF03\r");

    writeSlave("z\rjunk\rt7FF1AA0100\rT000000010\rt0010EA5F\rt0020000A\r");
    std::vector<CanFrameRecord> got;
    CanFrameRecord buffer[500];
    for (int i = 0; i < 50 && got.size() < 4; ++i) {
        const std::uint32_t n = adapter->receive(4, 0, 0, buffer, 500, 20);
        got.insert(got.end(), buffer, buffer + n);
    }
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].id, 0x7FFu);
    EXPECT_EQ(got[0].data[0], 0xAA);
    EXPECT_EQ(got[1].externFlag, 1);
    // 0x100 ms, then 0xEA5F (59,999) and a wrap to 0x000A: 11 ms later.
    EXPECT_EQ(got[3].timestamp - got[2].timestamp, 110u);
    // Record timestamps count ten per millisecond, so the first and third frames are (0xEA5F -
    // 0x100) ms apart, times 10, and the 11 ms across the wrap is 110.
    EXPECT_EQ(got[2].timestamp - got[0].timestamp, (0xEA5Fu - 0x100u) * 10);
}

// Natively: frames carry the adapter's millisecond stamps on the host's clock (with
// their wrap); an FD channel is refused and no FD frame goes out cut.
TEST_F(SlcanOverPty, NativeFramesKeepTheAdaptersMilliseconds) {
    // configure refuses an FD channel and sets lastError, and capabilities report no FD support.
    const DeviceId dev{4, 0};
    ChannelConfig fd{config(0x00, 0x1C)};
    fd.fd = true;
    EXPECT_FALSE(adapter->configure(dev, 0, fd));
    EXPECT_EQ(adapter->lastError(), "SLCAN carries classic CAN frames only");
    EXPECT_FALSE(adapter->capabilities().fd);
    answering("\r", [&] {
        ASSERT_TRUE(adapter->configure(dev, 0, ChannelConfig{config(0x00, 0x1C)}));
        ASSERT_TRUE(adapter->start(dev, 0));
    });
    writeSlave("t0010EA5F\rt0020000A\rt7FF1AA0100\r");
    std::vector<CanFrame> got;
    CanFrame buffer[16];
    for (int i = 0; i < 50 && got.size() < 3; ++i) {
        const std::size_t n = adapter->receive(dev, 0, buffer, 16, 20);
        got.insert(got.end(), buffer, buffer + n);
    }
    ASSERT_EQ(got.size(), 3u);
    // From 0xEA5F (59999) the clock wraps at 60000: 1 ms to the wrap plus 10 ms to 0x000A makes 11
    // ms, which the native frames give in nanoseconds.
    EXPECT_EQ(got[1].timeNs - got[0].timeNs, 11'000'000) << "across the minute's wrap";
    EXPECT_EQ(got[2].id, 0x7FFu);
    EXPECT_EQ(got[2].length, 1);
    CanFrame out[2];
    out[0].id = 0x100;
    out[0].flags = trace::kFd;
    out[0].length = 12;
    out[1].id = 0x123;
    out[1].length = 1;
    out[1].data[0] = 0x11;
    // A batch whose first frame is FD with 12 bytes sends neither frame and returns 0. The classic
    // frame on its own then goes out, and readSlave shows only its line.
    EXPECT_EQ(adapter->transmit(dev, 0, out, 2), 0u);
    EXPECT_EQ(adapter->transmit(dev, 0, out + 1, 1), 1u);
    EXPECT_EQ(readSlave(), "t123111\r");
}

// While a channel runs, the status flags are asked for between polls (not more often
// than kStatusInterval) and become its health; an adapter that refuses "F" is not
// asked again, and its refusal is not taken for the next command's answer.
TEST_F(SlcanOverPty, StatusFlagsBecomeTheChannelsHealth) {
    answering("\r", [&] {
        adapter->initCan(4, 0, 0, config(0x00, 0x1C));
        adapter->startCan(4, 0, 0);
    });
    // No status has been read yet, so the health is Unknown.
    EXPECT_EQ(adapter->busHealth(0).state, ControllerState::Unknown);
    ErrorInfo e{};
    CanFrameRecord buffer[10];
    // readErrInfo returns 1 and sends the F query; a second call within kStatusInterval sends
    // nothing.
    ASSERT_EQ(adapter->readErrInfo(4, 0, 0, e), 1u);
    EXPECT_EQ(readSlave(), "F\r");
    ASSERT_EQ(adapter->readErrInfo(4, 0, 0, e), 1u);
    EXPECT_EQ(readSlave(50ms), "") << "asked once per interval";
    writeSlave("F" + std::string("A4") + "\r");  // bus error, passive, warning
    // The F reply is picked up by receive, not by readErrInfo, and it is receive that updates the
    // health.
    adapter->receive(4, 0, 0, buffer, 10, 50);
    BusHealth h = adapter->busHealth(0);
    EXPECT_EQ(h.state, ControllerState::Passive);
    EXPECT_EQ(h.count(BusErrorKind::Other), 1u);

    std::this_thread::sleep_for(SlcanAdapter::kStatusInterval);
    adapter->readErrInfo(4, 0, 0, e);
    EXPECT_EQ(readSlave(), "F\r");
    writeSlave("F48\r");  // arbitration lost, data overrun; the passive state is gone
    adapter->receive(4, 0, 0, buffer, 10, 50);
    h = adapter->busHealth(0);
    EXPECT_EQ(h.state, ControllerState::Active);
    EXPECT_EQ(h.count(BusErrorKind::ArbitrationLost), 1u);
    // The data overrun reported in F48 counts as one lost frame.
    EXPECT_EQ(adapter->framesLost(0), 1u);

    std::this_thread::sleep_for(SlcanAdapter::kStatusInterval);
    adapter->readErrInfo(4, 0, 0, e);
    EXPECT_EQ(readSlave(), "F\r");
    // The bell is left unread for now, and the commands that follow must not take it as their own
    // answer.
    writeSlave("\a");  // refused
    std::uint32_t reset = 0;
    // resetCan and initCan run with normal answers. initCan returning 1 shows the pending bell was
    // matched to the F query, and after that refusal the adapter stops asking for status.
    answering("\r", [&] { reset = adapter->resetCan(4, 0, 0); });
    answering("\r", [&] {
        EXPECT_EQ(adapter->initCan(4, 0, 0, config(0x00, 0x1C)), 1u)
            << "the refusal was the status command's";
        adapter->startCan(4, 0, 0);
    });
    std::this_thread::sleep_for(SlcanAdapter::kStatusInterval);
    adapter->readErrInfo(4, 0, 0, e);
    EXPECT_EQ(readSlave(50ms), "") << "not asked again";
}

// A peer that stops reading for a few seconds: frames keep being offered, as the bus
// worker would. Every line that reaches the peer is a whole frame line, and the lines
// are exactly the frames reported as sent, in order.
TEST_F(SlcanOverPty, StalledLineNeverCarriesHalfAFrame) {
    answering("\r", [&] {
        adapter->initCan(4, 0, 0, config(0x00, 0x1C));
        adapter->startCan(4, 0, 0);
    });
    // reported is written only by the sender thread and read only after join.
    std::vector<std::uint32_t> reported;
    std::atomic<bool> stop{false};
    std::atomic<bool> senderDone{false};
    std::thread sender([&] {
        for (std::uint32_t id = 0; !stop; ++id) {
            // Masking keeps the growing id within the 29-bit extended range, so every line parses.
            const CanFrameRecord f = frame(id & 0x1FFFFFFF, true, false, {1, 2, 3, 4, 5, 6, 7, 8});
            // Only frames that transmit reports as sent are counted. During the stall the pty
            // buffer fills, and the checks below require that no frame leaves just part of its
            // line on the wire.
            if (adapter->transmit(4, 0, 0, &f, 1) == 1) {
                reported.push_back(f.id);
            }
        }
        senderDone = true;
    });
    std::this_thread::sleep_for(3s);  // the peer reads nothing meanwhile
    std::string wire;
    // Reads whatever is available, in 20 ms polls, while goOn holds.
    const auto drainFor = [&](auto&& goOn) {
        while (goOn()) {
            char buffer[4096];
            pollfd pfd{slave, POLLIN, 0};
            if (::poll(&pfd, 1, 20) > 0) {
                const ssize_t n = ::read(slave, buffer, sizeof buffer);
                // A failed read appends nothing.
                wire.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            }
        }
    };
    const auto drainUntil = std::chrono::steady_clock::now() + 500ms;
    drainFor([&] { return std::chrono::steady_clock::now() < drainUntil; });
    // The sender may be halfway through a line when told to stop: it finishes that line
    // only while the peer keeps reading.
    stop = true;
    // Draining goes on until the sender exits, because a sender blocked on a full pty can finish
    // its line only while bytes are being read.
    drainFor([&] { return !senderDone; });
    sender.join();
    // The pty hands bytes on through a kernel worker: under load they may take a while.
    for (std::string more; !(more = readSlave(1000ms)).empty();) {
        wire += more;
    }

    std::vector<std::uint32_t> arrived;
    std::size_t begin = 0;
    // Splits the wire at carriage returns, and every piece must parse as a frame. begin lands
    // exactly on the end only if the last byte is a carriage return.
    for (std::size_t end; (end = wire.find('\r', begin)) != std::string::npos; begin = end + 1) {
        const std::string line = wire.substr(begin, end - begin);
        const auto event = parseSlcanLine(line);
        ASSERT_TRUE(event) << "mangled line: " << line;
        arrived.push_back(event->frame.id);
    }
    EXPECT_EQ(begin, wire.size()) << "a line left unfinished";
    EXPECT_EQ(arrived, reported);
    // More than 100 frames show that the stall and the drain were actually exercised.
    EXPECT_GT(reported.size(), 100u);
}

TEST_F(SlcanOverPty, BoardInformationFromVAndN) {
    std::atomic<bool> done{false};
    // The peer answers a V query with V1013 and an N query with NA1B2, looking only for those
    // letters in what it read.
    std::thread peer([&] {
        while (!done) {
            const std::string got = readSlave(20ms);
            if (got.find('V') != std::string::npos) {
                writeSlave("V1013\r");
            }
            if (got.find('N') != std::string::npos) {
                writeSlave("NA1B2\r");
            }
        }
    });
    BoardInfo info{};
    EXPECT_EQ(adapter->readBoardInfo(4, 0, info), 1u);
    done = true;
    peer.join();
    // V1013 gives hardware 0x0100 and firmware 0x0130: each pair of digits fills the two middle
    // nibbles of its field.
    EXPECT_EQ(info.hwVersion, 0x0100);
    EXPECT_EQ(info.fwVersion, 0x0130);
    EXPECT_STREQ(info.serialNumber, "A1B2");
    // hwType begins with SLCAN followed by a space.
    EXPECT_EQ(std::string(info.hwType).rfind("SLCAN ", 0), 0u);
}

TEST(SlcanErrors, MissingPortFailsToOpen) {
    // Given a port path that does not exist, openDevice returns 0 and lastError names the port
    // along with the system error text.
    SlcanAdapter adapter({"/dev/no-such-tty"}, {115200});
    EXPECT_EQ(adapter.openDevice(4, 0, 0), 0u);
    EXPECT_EQ(adapter.lastError(),
              "cannot open the serial port /dev/no-such-tty: No such file or directory");
    // A port the user may not open names the remedy; other failures say only what failed.
    EXPECT_EQ(serialOpenFailure("/dev/ttyUSB0", EACCES),
              "cannot open the serial port /dev/ttyUSB0: Permission denied (add your user to the "
              "group that owns the port, usually dialout: sudo usermod -aG dialout $USER, then "
              "log in again)");
    EXPECT_EQ(serialOpenFailure("/dev/ttyUSB0", EBUSY),
              "cannot open the serial port /dev/ttyUSB0: Device or resource busy");
    // The path opens fine here, so the failure reported is the unsupported speed 12345.
    SlcanAdapter badSpeed({"/dev/null"}, {12345});
    EXPECT_EQ(badSpeed.openDevice(4, 0, 0), 0u);
    EXPECT_EQ(badSpeed.lastError(), "the serial speed 12345 is not supported");
}

// ---- Against an independent SLCAN implementation: python-can's slcan interface. ----

TEST(SlcanInterop, FramesCrossBothWaysWithPythonCan) {
    // Skipped when python3 cannot import both can and serial.
    if (std::system("/usr/bin/python3 -c 'import can, serial' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3-can is not installed (scripts/setup installs it)";
    }
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    // The peer script opens the slave end by its device path, while the adapter keeps the master
    // end.
    const std::string slavePath = ttyname(slave);
    auto adapter = SlcanAdapter::fromOpenLines({master});
    ASSERT_EQ(adapter->openDevice(4, 0, 0), 1u);
    ChannelInitConfig config{};
    config.accMask = 0xFFFFFFFF;
    config.timing1 = 0x1C;
    ASSERT_EQ(adapter->initCan(4, 0, 0, config), 1u);
    ASSERT_EQ(adapter->startCan(4, 0, 0), 1u);

    const std::string command =
        std::string("/usr/bin/python3 ") + TARVELO_SLCAN_PEER + " " + slavePath + " 2>&1";
    FILE* peer = ::popen(command.c_str(), "r");
    ASSERT_TRUE(peer);

    // The peer sends three frames first.
    std::vector<CanFrameRecord> got;
    CanFrameRecord buffer[500];
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // receive is polled in 50 ms calls until three frames arrive or the 30 s deadline passes.
    while (got.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        const std::uint32_t n = adapter->receive(4, 0, 0, buffer, 500, 50);
        got.insert(got.end(), buffer, buffer + n);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, 0x123u);
    EXPECT_EQ(got[0].dataLen, 2);
    EXPECT_EQ(got[0].data[1], 0xBB);
    EXPECT_EQ(got[1].id, 0x1ABCDEF0u);
    EXPECT_EQ(got[1].externFlag, 1);
    EXPECT_EQ(got[2].remoteFlag, 1);
    EXPECT_EQ(got[2].dataLen, 4);

    // Then it prints what it receives from us.
    const CanFrameRecord out[] = {frame(0x7FF, false, false, {1, 2, 3}),
                                  frame(0x1FFFFFFF, true, false, {0xDE, 0xAD}),
                                  frame(0x42, false, true, {}, 8)};
    EXPECT_EQ(adapter->transmit(4, 0, 0, out, 3), 3u);
    std::string report;
    char line[256];
    // Reads until the peer exits and closes its output. Each frame it received is printed as a
    // line of hex id, std or ext, data or remote, DLC and the data in hex, which is empty for a
    // remote frame.
    while (std::fgets(line, sizeof line, peer)) {
        report += line;
    }
    ::pclose(peer);
    ::close(slave);
    EXPECT_EQ(report,
              "7ff std data 3 010203\n"
              "1fffffff ext data 2 dead\n"
              "42 std remote 8 \n");
}

}  // namespace
}  // namespace tarvelo
