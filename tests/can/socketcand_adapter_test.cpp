// The socketcand client backend against a scripted daemon on loopback: the handshake,
// frames both ways with the daemon's timing, its refusals as reasons, silence and
// garbage that never hang, and reconnecting after the daemon went away.
#include "can/socketcand/socketcand_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "can/net/tcp.h"

#ifdef __linux__
#include <sys/resource.h>
#endif

namespace tarvelo {
namespace {

using namespace std::chrono_literals;

// One connection of the scripted daemon.
class Conn {
  public:
    // Conn does not own the handle: the daemon thread closes it once the script returns, so a
    // script never closes its own connection.
    explicit Conn(tcp::Handle fd) : m_fd(fd) {}
    // Sends until every byte is out. On a failed send, or a send that would block and does not
    // become writable within 3 s, it returns silently, so a script writing to a client that
    // stopped reading ends instead of hanging.
    void write(const std::string& text) {
        for (std::size_t done = 0; done < text.size();) {
            const long n = tcp::sendSome(m_fd, text.data() + done, text.size() - done);
            if (n == tcp::kFailed || (n == tcp::kWouldBlock && !tcp::waitWritable(m_fd, 3000ms))) {
                return;
            }
            // A would-block result adds nothing and the loop retries the same offset.
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }
    // The next message's inside ("open can0"), or "" after `wait`.
    std::string read(std::chrono::milliseconds wait = 3000ms) {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const std::size_t start = m_buffer.find('<');
            const std::size_t end = m_buffer.find('>', start == std::string::npos ? 0 : start);
            if (start != std::string::npos && end != std::string::npos) {
                std::string inside = m_buffer.substr(start + 1, end - start - 1);
                m_buffer.erase(0, end + 1);
                const std::size_t a = inside.find_first_not_of(' ');
                const std::size_t b = inside.find_last_not_of(' ');
                return a == std::string::npos ? "" : inside.substr(a, b - a + 1);
            }
            // The remaining time is recomputed on each pass, so the whole call stays within `wait`
            // however the bytes trickle in.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !tcp::waitReadable(m_fd, left)) {
                return "";
            }
            char buf[4096];
            const long n = tcp::receiveSome(m_fd, buf, sizeof buf);
            // A readable socket that still reports would-block loops back, and the deadline check
            // above bounds the retry.
            if (n == tcp::kWouldBlock) {
                continue;
            }
            if (n <= 0) {
                return "";
            }
            m_buffer.append(buf, static_cast<std::size_t>(n));
        }
    }
    // The greeting, "open BUS" and "rawmode", each answered "ok".
    bool handshake(const std::string& bus = "can0") {
        write("< hi >");
        if (read() != "open " + bus) {
            return false;
        }
        write("< ok >");
        if (read() != "rawmode") {
            return false;
        }
        write("< ok >");
        return true;
    }

  private:
    tcp::Handle m_fd;
    std::string m_buffer;
};

// Listens on 127.0.0.1; each connection runs the next script, then is closed.
class FakeDaemon {
  public:
    // m_port is passed to listenOnLoopback and port() hands it to the clients. The members above
    // are initialised before this body runs, so the thread starts with m_listen and m_scripts
    // ready. Scripts run in order, one per accepted connection.
    explicit FakeDaemon(std::vector<std::function<void(Conn&)>> scripts)
        : m_scripts(std::move(scripts)) {
        m_listen = tcp::listenOnLoopback(m_port);
        m_thread = std::thread([this] {
            for (auto& script : m_scripts) {
                tcp::Handle fd = tcp::kNoHandle;
                // Accepts are polled in 50 ms slices so a stop request is seen quickly. The flag
                // is checked only between accepts, so a running script must bound its own time
                // with its read and write timeouts.
                while (!m_stop && fd == tcp::kNoHandle) {
                    fd = tcp::acceptWithin(m_listen, 50ms);
                }
                // Stopping before every script has had a connection skips the remaining scripts.
                if (m_stop) {
                    tcp::closeHandle(fd);
                    return;
                }
                Conn c(fd);
                script(c);
                tcp::closeHandle(fd);
            }
        });
    }
    // The thread is joined before the listening handle is closed, so it never accepts on a closed
    // handle.
    ~FakeDaemon() {
        m_stop = true;
        m_thread.join();
        tcp::closeHandle(m_listen);
    }
    std::uint16_t port() const { return m_port; }

  private:
    std::vector<std::function<void(Conn&)>> m_scripts;
    tcp::Handle m_listen = tcp::kNoHandle;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The acceptance mask has every bit set; every other field is value-initialised to zero.
ChannelInitConfig config() {
    ChannelInitConfig c{};
    c.accMask = 0xFFFFFFFF;
    return c;
}

// Polls in 50 ms receives of up to 16 records for at most 5 s, and may return more than n. A count
// above 16 inserts nothing rather than reading past the buffer.
std::vector<CanFrameRecord> receiveAtLeast(SocketcandAdapter& a, std::size_t n) {
    std::vector<CanFrameRecord> got;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
        CanFrameRecord buffer[16];
        const std::uint32_t k = a.receive(4, 0, 0, buffer, 16, 50);
        got.insert(got.end(), buffer, buffer + (k <= 16 ? k : 0));
    }
    return got;
}

TEST(SocketcandClient, HandshakeThenFramesBothWaysWithTheDaemonsTiming) {
    std::promise<std::string> sent;
    FakeDaemon daemon({[&](Conn& c) {
        ASSERT_TRUE(c.handshake());
        // Waits up to 300 ms for a client message. During that time the test starts the channel,
        // so the frames below are not written before anyone keeps them.
        c.read(300ms);  // the test starts the channel meanwhile
        // The id "1ABCDEF0" has eight digits and arrives as extended; the second frame's data
        // field is empty. The timestamps 100.000000 and 100.010000 are 10 ms apart, which is 100
        // in the record's 0.1 ms units.
        c.write("< frame 123 100.000000 1122 >\n< frame 1ABCDEF0 100.010000  >");
        // The first message after the frames is expected to be the client's transmit, handed to
        // the test through the promise.
        sent.set_value(c.read());
    }});
    SocketcandAdapter a("127.0.0.1", daemon.port(), {"can0"});
    // These legacy calls return 1 for success and 0 for failure.
    ASSERT_EQ(a.openDevice(4, 0, 0), 1u) << a.lastError();
    ASSERT_EQ(a.initCan(4, 0, 0, config()), 1u);
    ASSERT_EQ(a.startCan(4, 0, 0), 1u);
    const auto got = receiveAtLeast(a, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, 0x123u);
    EXPECT_EQ(got[0].externFlag, 0);
    EXPECT_EQ(got[0].dataLen, 2);
    EXPECT_EQ(got[0].data[1], 0x22);
    EXPECT_EQ(got[1].id, 0x1ABCDEF0u);
    EXPECT_EQ(got[1].externFlag, 1);
    EXPECT_EQ(got[1].timestamp - got[0].timestamp, 100u) << "10 ms apart, in 0.1 ms";
    CanFrameRecord out{};
    out.id = 0x321;
    out.dataLen = 2;
    out.data[0] = 0x01;
    out.data[1] = 0x02;
    EXPECT_EQ(a.transmit(4, 0, 0, &out, 1), 1u);
    auto arrived = sent.get_future();
    ASSERT_EQ(arrived.wait_for(5s), std::future_status::ready);
    // The send message holds the id in hex, the DLC, then each byte as two hex digits.
    EXPECT_EQ(arrived.get(), "send 321 2 01 02");
    EXPECT_EQ(a.closeDevice(4, 0), 1u);
}

// Natively, frames keep the daemon's microseconds: their spacing is the daemon's to
// the microsecond, on our clock. An FD channel is refused (the protocol carries
// classic frames), and no FD frame goes out cut to 8 bytes.
TEST(SocketcandClient, NativeFramesKeepTheDaemonsMicroseconds) {
    std::promise<std::string> sent;
    FakeDaemon daemon({[&](Conn& c) {
        ASSERT_TRUE(c.handshake());
        c.read(300ms);
        // The first two frames are 1 µs apart, which is 1,000 ns. Frame 125 is 1.000005 − 0.123456
        // = 0.876549 s after the first, which is 876,549,000 ns.
        c.write(
            "< frame 123 1765000000.123456 11 >< frame 124 1765000000.123457 >"
            "< frame 125 1765000001.000005 22 >");
        sent.set_value(c.read());
    }});
    SocketcandAdapter a("127.0.0.1", daemon.port(), {"can0"});
    const DeviceId dev{4, 0};
    ASSERT_TRUE(a.open(dev)) << a.lastError();
    // The same classic configuration with only the FD flag raised, so the refusal can come from
    // nothing else.
    ChannelConfig fd{config()};
    fd.fd = true;
    EXPECT_FALSE(a.configure(dev, 0, fd));
    EXPECT_EQ(a.lastError(), "the socketcand protocol carries classic CAN frames only");
    EXPECT_FALSE(a.capabilities().fd);
    ASSERT_TRUE(a.configure(dev, 0, ChannelConfig{config()}));
    ASSERT_TRUE(a.start(dev, 0));
    std::vector<CanFrame> got;
    CanFrame buffer[8];
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (got.size() < 3 && std::chrono::steady_clock::now() < until) {
        const std::size_t n = a.receive(dev, 0, buffer, 8, 50);
        got.insert(got.end(), buffer, buffer + n);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].timeNs - got[0].timeNs, 1'000);
    EXPECT_EQ(got[2].timeNs - got[0].timeNs, 876'549'000);
    EXPECT_EQ(got[2].id, 0x125u);
    EXPECT_EQ(got[2].channel, 0);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // 10'000'000'000 ns is 10 s. The daemon's epoch seconds are not copied as they stand: the
    // frame times must land near this machine's wall clock.
    EXPECT_LT(std::abs(now - got[0].timeNs), 10'000'000'000) << "on our clock";
    CanFrame out[2];
    out[0].id = 0x100;
    out[0].flags = trace::kFd;
    out[0].length = 12;
    out[1].id = 0x321;
    out[1].length = 1;
    out[1].data[0] = 0x01;
    // The FD frame comes first, so the call sends nothing, and the classic frame behind it in the
    // same call is not sent either.
    EXPECT_EQ(a.transmit(dev, 0, out, 2), 0u) << "stops at the FD frame";
    EXPECT_EQ(a.transmit(dev, 0, out + 1, 1), 1u);
    auto arrived = sent.get_future();
    ASSERT_EQ(arrived.wait_for(5s), std::future_status::ready);
    // The daemon records only the first message after its frames. Had the FD frame gone out cut
    // down, it would be the one recorded here.
    EXPECT_EQ(arrived.get(), "send 321 1 01");
    EXPECT_TRUE(a.close(dev));
}

TEST(SocketcandClient, TheDaemonsRefusalIsTheReason) {
    FakeDaemon daemon({[](Conn& c) {
        c.write("< hi >");
        c.read();
        // The open request is answered with an error instead of "ok".
        c.write("< error could not open bus can7 >");
        // Keeps the connection open up to 500 ms after the refusal, so the client reads the error
        // while still connected.
        c.read(500ms);
    }});
    SocketcandAdapter a("127.0.0.1", daemon.port(), {"can7"});
    EXPECT_EQ(a.openDevice(4, 0, 0), 0u);
    EXPECT_NE(a.lastError().find("could not open bus can7"), std::string::npos) << a.lastError();
}

TEST(SocketcandClient, SilenceAndAbsenceNeverHang) {
    // The script accepts the connection and reads for 4 s but never greets.
    FakeDaemon daemon({[](Conn& c) { c.read(4000ms); }});
    SocketcandAdapter a("127.0.0.1", daemon.port(), {"can0"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(a.openDevice(4, 0, 0), 0u);
    // The open must give up within the adapter's answer timeout plus 1 s of slack.
    EXPECT_LT(std::chrono::steady_clock::now() - start, SocketcandAdapter::kAnswerTimeout + 1s);
    EXPECT_NE(a.lastError().find("did not greet"), std::string::npos) << a.lastError();

    SocketcandAdapter nobody("127.0.0.1", 1, {"can0"});  // nothing listens on port 1
    EXPECT_EQ(nobody.openDevice(4, 0, 0), 0u);
    EXPECT_NE(nobody.lastError().find("cannot connect"), std::string::npos) << nobody.lastError();
}

TEST(SocketcandClient, GarbageAndOverlongMessagesAreDroppedAndCounted) {
    FakeDaemon daemon({[](Conn& c) {
        ASSERT_TRUE(c.handshake());
        c.read(300ms);
        // The stream holds, in order: leading junk, a good frame 123, a 5,000-byte message, a
        // frame whose id has a non-hex digit, and a good frame 124. Only the two good frames
        // arrive.
        c.write("junk < frame 123 1.000000 11 >< " + std::string(5000, 'A') +
                " >< frame 12X 1.000000 >< frame 124 1.000100 22 >");
        c.read(3000ms);
    }});
    SocketcandAdapter a("127.0.0.1", daemon.port(), {"can0"});
    ASSERT_EQ(a.openDevice(4, 0, 0), 1u) << a.lastError();
    a.initCan(4, 0, 0, config());
    a.startCan(4, 0, 0);
    const auto got = receiveAtLeast(a, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].id, 0x124u);
    // Both losses are counted on channel 0.
    EXPECT_EQ(a.framesLost(0), 2u) << "the overlong message and the bad frame";
    a.closeDevice(4, 0);
}

TEST(SocketcandClient, ADaemonThatWentAwayIsReconnectedByStartingAgain) {
    // Frames before the channel starts are not kept: each script gives the test a
    // moment to start the channel first.
    FakeDaemon daemon({[](Conn& c) {
                           // Each script serves one connection. The first ends after its last 300
                           // ms read and the daemon then closes it. The second serves the
                           // reconnect that startCan makes after resetCan.
                           ASSERT_TRUE(c.handshake());
                           c.read(300ms);
                           c.write("< frame 001 1.000000 01 >");
                           c.read(300ms);
                       },
                       [](Conn& c) {
                           ASSERT_TRUE(c.handshake());
                           c.read(300ms);
                           c.write("< frame 002 2.000000 02 >");
                           c.read(3000ms);
                       }});
    SocketcandAdapter a("127.0.0.1", daemon.port(), {"can0"});
    ASSERT_EQ(a.openDevice(4, 0, 0), 1u) << a.lastError();
    a.initCan(4, 0, 0, config());
    a.startCan(4, 0, 0);
    ASSERT_EQ(receiveAtLeast(a, 1).size(), 1u);
    // The first connection closes: the channel goes quiet and says why.
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Polls in 20 ms receives until the error mentions the close. Each receive meanwhile must
    // deliver nothing, since the connection is gone.
    while (a.lastError().find("closed") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        CanFrameRecord buffer[4];
        EXPECT_EQ(a.receive(4, 0, 0, buffer, 4, 20), 0u);
    }
    EXPECT_NE(a.lastError().find("closed the connection"), std::string::npos) << a.lastError();
    EXPECT_EQ(a.resetCan(4, 0, 0), 1u);
    // Starting again has to open a new connection and repeat the handshake, which the second
    // script checks with ASSERT_TRUE.
    ASSERT_EQ(a.startCan(4, 0, 0), 1u) << a.lastError();
    const auto again = receiveAtLeast(a, 1);
    ASSERT_EQ(again.size(), 1u);
    // Frame 002 arrives as standard: it is three digits, like "123" above.
    EXPECT_EQ(again[0].id, 0x002u);
    a.closeDevice(4, 0);
}

// The process's peak resident size in KiB (0 where the system does not say).
long peakResidentKiB() {
#ifdef __linux__
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is reported in KiB on Linux. It is a peak and never falls, so a later reading
    // minus an earlier one measures growth in between.
    return usage.ru_maxrss;
#else
    return 0;
#endif
}

// A daemon that writes faster than any client decodes, frames or bytes with no "<" in
// them: every receive keeps to its wait, what does not fit the queue is counted as
// lost, and memory stays within the queue's bound.
TEST(SocketcandClient, AFloodingDaemonNeitherHoldsAReceiveNorGrowsMemory) {
    // About 1 MiB of back-to-back eight-byte frames, all with the same id and time.
    std::string text;
    while (text.size() < (1u << 20)) {
        text += "< frame 123 1.000000 1122334455667788 >";
    }
    const std::string frames = text;
    // The garbage chunk has no "<" at all, so no message ever starts in it.
    const std::string garbage(1u << 20, 'x');
    for (const std::string* chunk : {&frames, &garbage}) {
        SCOPED_TRACE(chunk == &frames ? "frames" : "garbage");
        // stop is declared before the daemon, so the daemon's thread is joined before stop and the
        // chunks it captures by reference go away.
        std::atomic<bool> stop{false};
        FakeDaemon daemon({[&](Conn& c) {
            ASSERT_TRUE(c.handshake());
            c.read(300ms);  // the channel starts meanwhile
            const auto until = std::chrono::steady_clock::now() + 4s;
            // The writing ends after 4 s or once stop is set. A single write blocked against a
            // full socket gives up after 3 s.
            while (!stop && std::chrono::steady_clock::now() < until) {
                c.write(*chunk);
            }
        }});
        SocketcandAdapter a("127.0.0.1", daemon.port(), {"can0"});
        ASSERT_EQ(a.openDevice(4, 0, 0), 1u) << a.lastError();
        a.initCan(4, 0, 0, config());
        a.startCan(4, 0, 0);
        const long peakBefore = peakResidentKiB();
        auto longest = std::chrono::steady_clock::duration::zero();
        const auto until = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < until) {
            CanFrameRecord buffer[16];
            const auto start = std::chrono::steady_clock::now();
            a.receive(4, 0, 0, buffer, 16, 50);
            longest = std::max(longest, std::chrono::steady_clock::now() - start);
        }
        stop = true;
        // 250 ms is five times the 50 ms wait asked for.
        EXPECT_LT(longest, 250ms)
            << "a 50 ms receive took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
        // Whether frames are lost depends on which side is faster on the machine at
        // the time (under load the daemon may be the slower): not asserted.
        EXPECT_LT(peakResidentKiB() - peakBefore, 64 * 1024) << "KiB grown";
        a.closeDevice(4, 0);
    }
}

// A receive waiting on a silent daemon holds up neither a transmit nor the counters.
TEST(SocketcandClient, AWaitingReceiveHoldsUpNeitherTransmitNorTheCounters) {
    FakeDaemon daemon({[](Conn& c) {
        ASSERT_TRUE(c.handshake());
        // Keeps reading until 3 s pass with no message. Each transmit from the test is a message,
        // so the script lives until 3 s after the last one.
        while (!c.read(3000ms).empty()) {
        }
    }});
    SocketcandAdapter a("127.0.0.1", daemon.port(), {"can0"});
    ASSERT_EQ(a.openDevice(4, 0, 0), 1u) << a.lastError();
    a.initCan(4, 0, 0, config());
    a.startCan(4, 0, 0);
    // Another thread sits in a 1500 ms receive on a channel that gets no frames.
    auto waiting = std::async(std::launch::async, [&] {
        CanFrameRecord buffer[4];
        return a.receive(4, 0, 0, buffer, 4, 1500);
    });
    auto longest = std::chrono::steady_clock::duration::zero();
    auto nextSend = std::chrono::steady_clock::now();
    // While that receive waits, the counters are read on every pass and a frame is sent every 50
    // ms. Each pass must finish within 300 ms, so neither call can be waiting on the receive.
    while (waiting.wait_for(0ms) != std::future_status::ready) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(a.framesLost(0), 0u);
        if (start >= nextSend) {
            CanFrameRecord r{};
            r.id = 0x123;
            EXPECT_EQ(a.transmit(4, 0, 0, &r, 1), 1u);
            nextSend = start + 50ms;
        }
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
    // The silent daemon sends no frames, so the receive ends at its timeout empty.
    EXPECT_EQ(waiting.get(), 0u);
    EXPECT_LT(longest, 300ms);
    a.closeDevice(4, 0);
}

}  // namespace
}  // namespace tarvelo
