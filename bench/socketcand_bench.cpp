// Serving a saturated channel to one socketcand client on loopback: frames per second
// the client receives (items processed), what the worker pays for it per frame, and
// what the slow path loses. The benchmark's thread plays the bus worker, polling full
// 500-frame batches from the simulated adapter, as fast as it can (rate 0) or paced
// to a rate in frames per second; a second thread is the client, counting messages.
// Runs TARVELO_SERVE_SECONDS (default 3) per case.
//
// BM_SocketcandClientFlood is the other side: our client backend against a daemon that
// floods it, with frames as fast as loopback takes them (0), paced frames (a rate in
// frames per second) or bytes with no "<" (-1), while the bench polls receive with the
// worker's buffer and a 50 ms wait: the longest call and the memory it cost.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "can/net/tcp.h"
#include "can/sim/sim_adapter.h"
#include "can/socketcand/socketcand_adapter.h"
#include "core/bus/bus_worker.h"
#include "core/bus/shared_state.h"
#include "core/serve/socketcand_server.h"
#include "support/shared_state_reset.h"

namespace tarvelo {
namespace {

// CPU time of the calling thread only, so pump's figure leaves out the client's reader thread and
// any thread the server runs.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One fresh environment per iteration: shared state is reset, the simulated adapter is installed
// as the driver with channel 0 opened and started, a batch of frames is prepared, and a worker is
// built over the log; fanout is what the worker publishes to and what the server subscribes to.
struct Bench {
    std::shared_ptr<SimAdapter> sim;
    std::vector<CanFrameRecord> batch;
    std::unique_ptr<FrameLog> log;
    std::atomic<std::int32_t> deviceIndex{0};
    SilentBeeper beeper;
    SteadyTickClock clock;
    FrameFanout fanout;
    RemoteSends sends;
    std::unique_ptr<BusWorker> worker;

    Bench() {
        // Resetting first keeps counters and flags from an earlier case out of this one.
        testing_support::resetSharedState();
        sim = std::make_shared<SimAdapter>(SimOptions{0, 100'000});
        installCanDriver(sim);
        ChannelInitConfig config{};
        config.accMask = 0xFFFFFFFF;
        sim->openDevice(kDeviceTypeUsbCan2, 0, 0);
        sim->initCan(kDeviceTypeUsbCan2, 0, 0, config);
        sim->startCan(kDeviceTypeUsbCan2, 0, 0);
        g_channelStarted[0] = 1;
        // The batch has the size of the receive buffer, so each injection is one full poll's
        // worth.
        batch.resize(kReceiveBufferSize);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // Odd rows are extended identifiers 0x18DA0000 + i, even rows standard identifiers
            // 0x100 + i % 0x600: row 2 gets 0x102 and row 3 gets 0x18DA0003 with externFlag 1.
            batch[i].id = i % 2 ? static_cast<std::uint32_t>(0x18DA0000 + i) : 0x100 + i % 0x600;
            batch[i].externFlag = i % 2;
            batch[i].dataLen = 8;
            // Every data byte is set to the low byte of i.
            std::memset(batch[i].data, static_cast<int>(i), 8);
        }
        // The log keeps its row count in the shared g_logRowCount.
        log = std::make_unique<FrameLog>(g_logRowCount);
        worker = std::make_unique<BusWorker>(*log, deviceIndex, beeper, clock, &fanout);
    }
    ~Bench() {
        // The worker goes first, while the log, fanout and driver it was built over still exist;
        // the driver is then uninstalled and the shared state reset for the next case.
        worker.reset();
        installCanDriver(nullptr);
        testing_support::resetSharedState();
    }

    // The worker's part for `seconds`, paced to `rate` frames per second (0: flat out);
    // returns the frames polled and the thread's CPU seconds.
    std::pair<std::uint64_t, double> pump(double seconds, double rate) {
        // Pacing schedules the next batch at start + frames / rate seconds: at 200,000 frames a
        // second with 500 frames polled so far, it is due 2.5 ms after the start; when early, the
        // loop sleeps until then and checks again.
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        const double cpu = threadCpuSeconds();
        std::uint64_t frames = 0;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) {
                break;
            }
            if (rate > 0) {
                const auto due = start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::duration<double>(frames / rate));
                if (due > now) {
                    std::this_thread::sleep_until(due);
                    continue;
                }
            }
            // A full batch is injected and then polled through the worker, which returns how many
            // frames it took; frames counts what was polled, not what was injected.
            sim->inject(0, batch);
            frames += worker->pollChannel(0, 0);
        }
        // The thread's CPU time over the whole interval, sleeps included, which cost none.
        return {frames, threadCpuSeconds() - cpu};
    }
};

// Counts the frame messages arriving on a loopback connection until told to stop.
class CountingClient {
  public:
    // The connection and the greeting are not checked; a failure shows up only as no messages
    // being counted.
    explicit CountingClient(std::uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const char* hello = "< open can0 >< rawmode >";
        ::send(m_fd, hello, std::strlen(hello), MSG_NOSIGNAL);
        // The reader thread starts only after the socket is connected and the commands are sent.
        m_thread = std::thread([this] { run(); });
    }
    ~CountingClient() {
        // The stop flag is seen within one 20 ms poll, and the socket is closed only after the
        // join, so the thread never reads a closed descriptor.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    // Messages so far, the greeting and the two answers among them.
    std::uint64_t messages() const { return m_messages.load(); }

  private:
    void run() {
        std::vector<char> buffer(1 << 16);
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // A timeout or poll error just goes round again, so stop is checked at least every 20
            // ms.
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            // On a closed connection or an error the thread ends and the count stops growing.
            if (n <= 0) {
                return;
            }
            std::uint64_t count = 0;
            for (ssize_t i = 0; i < n; ++i) {
                // Only the closing '>' is counted, so a message split across two reads is still
                // counted once.
                count += buffer[static_cast<std::size_t>(i)] == '>';
            }
            m_messages += count;
        }
    }
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_messages{0};
    std::thread m_thread;
};

// Each iteration times the worker twice over equal spans: first with no subscriber, then while a
// server feeds one loopback client, and reports delivery, loss and the worker's CPU per frame for
// both.
void BM_SocketcandServe(benchmark::State& state) {
    const char* env = std::getenv("TARVELO_SERVE_SECONDS");
    // A value below 1 or not a number gives 1 second.
    const double seconds = env ? std::max(1.0, std::atof(env)) : 3.0;
    const auto rate = static_cast<double>(state.range(0));
    for (auto _ : state) {
        Bench bench;
        // Without anyone subscribed the worker publishes nothing: its cost per frame
        // then is the baseline.
        const auto [baseFrames, baseCpu] = bench.pump(seconds, rate);

        SocketcandServer server(bench.fanout, bench.sends);
        ServeOptions options;
        // Port 0 lets the system choose a free port, read back with server.port().
        options.port = 0;
        std::string error;
        if (!server.start(options, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        CountingClient client(server.port());
        // Waits, with no time limit, until the server reports a client receiving.
        while (server.status().receiving == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(SocketcandServer::kQuietAfterRawMode * 2);
        // The count here already includes the greeting and the answers, so subtracting it leaves
        // only frame messages.
        const std::uint64_t before = client.messages();
        const auto [frames, cpu] = bench.pump(seconds, rate);
        // What was published reaches the client or is counted lost; give it time.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::uint64_t delivered = 0;
        while (std::chrono::steady_clock::now() < settle) {
            delivered = client.messages() - before;
            // The wait ends once every frame offered is delivered or counted lost, or after 5
            // seconds.
            if (delivered + server.status().framesLost >= frames) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // CPU nanoseconds per frame: 0.3 s for 3,000,000 frames is 100 ns.
        const double baseNs = baseCpu * 1e9 / static_cast<double>(baseFrames);
        const double servedNs = cpu * 1e9 / static_cast<double>(frames);
        state.counters["frames_offered_per_s"] = static_cast<double>(frames) / seconds;
        state.counters["frames_delivered_per_s"] = static_cast<double>(delivered) / seconds;
        state.counters["frames_lost"] = static_cast<double>(server.status().framesLost);
        state.counters["worker_ns_per_frame_alone"] = baseNs;
        state.counters["worker_ns_per_frame_serving"] = servedNs;
        // Extra nanoseconds per frame times 200,000 frames a second is CPU ns per second, and 1e9
        // ns is 100 % of a core: 50 ns extra gives 50 × 200,000 / 1e7 = 1.0 %.
        state.counters["worker_extra_cpu_percent_at_200k"] = (servedNs - baseNs) * 200'000 / 1e7;
        state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
        // With manual time the iteration counts as one span of seconds, whatever the setup and
        // settling took.
        state.SetIterationTime(seconds);
    }
}
// The argument is the rate: 0 for flat out, 200,000 frames a second for paced.
BENCHMARK(BM_SocketcandServe)
    ->Arg(0)
    ->Arg(200'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// ru_maxrss is the process's peak resident size, in KiB on Linux, so growth shows only where the
// run goes above every earlier peak.
long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Per iteration a daemon thread greets the client, answers its first two messages with ok, then
// sends the chunk over and over until stopped, while this thread polls receive for the given time.
void BM_SocketcandClientFlood(benchmark::State& state) {
    const char* env = std::getenv("TARVELO_SERVE_SECONDS");
    const double seconds = env ? std::max(1.0, std::atof(env)) : 3.0;
    const std::int64_t rate = state.range(0);
    std::string chunk;
    if (rate < 0) {
        // With a negative rate the chunk is 65,536 'x' bytes with no '<'.
        chunk.assign(1u << 16, 'x');
    } else {
        while (chunk.size() < (1u << 16)) {
            chunk += " < frame 123 1.000000 1122334455667788 >";
        }
    }
    const std::size_t perChunk = rate < 0 ? 0 : chunk.size() / 41;
    for (auto _ : state) {
        std::uint16_t port = 0;
        tcp::Handle listener = tcp::listenOnLoopback(port);
        std::atomic<bool> stop{false};
        std::thread daemon([&] {
            // The daemon waits at most 5 seconds for the client to connect.
            tcp::Handle fd = tcp::acceptWithin(listener, std::chrono::seconds(5));
            auto say = [&](const std::string& text) {
                // Partial sends continue from where they stopped; a send of zero bytes waits up to
                // 100 ms for room, and a failure or stop ends the text early.
                for (std::size_t done = 0; done < text.size() && !stop;) {
                    const long n = tcp::sendSome(fd, text.data() + done, text.size() - done);
                    if (n == tcp::kFailed) {
                        return;
                    }
                    if (n > 0) {
                        done += static_cast<std::size_t>(n);
                    } else {
                        tcp::waitWritable(fd, std::chrono::milliseconds(100));
                    }
                }
            };
            char buffer[256];
            say("< hi >");
            // Each read that brings data counts as one command answered; the loop also ends on
            // stop.
            for (int answers = 0; answers < 2 && !stop;) {  // open, then rawmode
                if (tcp::waitReadable(fd, std::chrono::milliseconds(100)) &&
                    tcp::receiveSome(fd, buffer, sizeof buffer) > 0) {
                    say("< ok >");
                    ++answers;
                }
            }
            const auto start = std::chrono::steady_clock::now();
            std::uint64_t sent = 0;
            while (!stop) {
                if (rate > 0) {
                    // Frames due so far are elapsed seconds times rate: 0.5 s at 100,000 gives
                    // 50,000; while sent has reached that, the thread sleeps 200 µs and looks
                    // again.
                    const double due =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                            .count() *
                        static_cast<double>(rate);
                    if (static_cast<double>(sent) >= due) {
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                        continue;
                    }
                }
                say(chunk);
                // With a negative rate perChunk is 0 and sent never grows, but no pacing applies
                // then.
                sent += perChunk;
            }
            tcp::closeHandle(fd);
        });
        SocketcandAdapter client("127.0.0.1", port, {"can0"});
        ChannelInitConfig config{};
        config.accMask = 0xFFFFFFFF;
        // On a failed open the daemon is stopped and joined and the listener closed before the run
        // is skipped.
        if (client.openDevice(kDeviceTypeUsbCan2, 0, 0) != 1) {
            stop = true;
            daemon.join();
            tcp::closeHandle(listener);
            state.SkipWithError(client.lastError().c_str());
            return;
        }
        client.initCan(kDeviceTypeUsbCan2, 0, 0, config);
        client.startCan(kDeviceTypeUsbCan2, 0, 0);
        // Peak memory before the receive loop, so the growth reported is what receiving cost.
        const long peakBefore = peakResidentKiB();
        std::vector<CanFrameRecord> buffer(kReceiveBufferSize);
        std::uint64_t received = 0;
        std::uint64_t calls = 0;
        double longestMs = 0;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            const auto start = std::chrono::steady_clock::now();
            // Each call waits up to 50 ms; the longest call is kept.
            const std::uint32_t n =
                client.receive(kDeviceTypeUsbCan2, 0, 0, buffer.data(), kReceiveBufferSize, 50);
            longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(
                                                std::chrono::steady_clock::now() - start)
                                                .count());
            // A count larger than the buffer is an error code and adds nothing.
            received += n <= kReceiveBufferSize ? n : 0;
            ++calls;
        }
        // Stop is set before closing, so the daemon's send loop ends within its 100 ms wait for
        // room and the join returns.
        stop = true;
        // Losses are read while the device is still open.
        const std::uint64_t lost = client.framesLost(0);
        client.closeDevice(kDeviceTypeUsbCan2, 0);
        daemon.join();
        tcp::closeHandle(listener);
        state.counters["longest_receive_ms"] = longestMs;
        state.counters["receive_calls"] = static_cast<double>(calls);
        state.counters["frames_received_per_s"] = static_cast<double>(received) / seconds;
        state.counters["frames_lost"] = static_cast<double>(lost);
        state.counters["peak_rss_growth_mb"] =
            static_cast<double>(peakResidentKiB() - peakBefore) / 1024.0;
        state.SetItemsProcessed(static_cast<std::int64_t>(received));
        state.SetIterationTime(seconds);
    }
}
// Three cases: frames as fast as loopback takes them, 100,000 frames a second, and bytes with no
// '<'.
BENCHMARK(BM_SocketcandClientFlood)
    ->Arg(0)
    ->Arg(100'000)
    ->Arg(-1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tarvelo
