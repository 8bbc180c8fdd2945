// core/serve/: sharing the channels with socketcand clients: the server and its sessions.
// May use: core/bus, core/text.
//
// Serving the program's channels to socketcand clients over TCP (python-can's
// socketcand interface, another Tarvelo, a script): can0 is CAN1 and can1 is CAN2.
// A client says "< open can0 >" and "< rawmode >" and then receives every frame of
// that channel that the bus worker reads or sends, as "< frame ... >"; where sending
// is allowed, its "< send ... >" frames go out through the worker's transmit path and
// appear in the list as sent. A client does not get its own sends back.
//
// Safe by default: it listens on 127.0.0.1 unless told otherwise, clients may not
// send unless allowed, and only a few clients are taken at once. Nothing a client
// does reaches the others or the worker: each client has its own ring on the fan-out
// (a client that reads too slowly loses frames from its ring only, and they are
// counted), its own bounded output, and a message longer than the protocol needs
// ends that client's connection.
//
// Thread contract: start() and stop() come from one controlling thread; status() may
// be read from any thread. The server's own thread does all socket work; it talks to
// the worker only through the fan-out's rings and the RemoteSends queue, and never
// waits for either.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "can/net/tcp.h"
#include "core/bus/frame_fanout.h"
#include "core/bus/remote_sends.h"

namespace tarvelo {

struct ServeOptions {
    static constexpr std::uint16_t kDefaultPort = 29536;
    static constexpr int kDefaultClients = 4;
    static constexpr int kMostClients = 64;
    std::string address = "127.0.0.1";  // numeric IPv4 or IPv6
    std::uint16_t port = kDefaultPort;  // 0: any free port (tests)
    bool allowSend = false;
    int maxClients = kDefaultClients;
    // A client that has not opened a bus this long after connecting is closed, so that
    // idle connections cannot keep the places taken.
    std::chrono::milliseconds openWithin{10'000};
};

// "ADDRESS:PORT", "ADDRESS", ":PORT", "[IPV6]:PORT" or "" (the defaults) into
// `options`; false with a one-line `error` for anything else.
bool parseServeAddress(std::string_view text, ServeOptions& options, std::string& error);

class SocketcandServer {
  public:
    // Each receiving client's ring on the fan-out (it takes both channels' frames and
    // keeps its own): about a second of two full 1 Mbit/s buses.
    static constexpr std::size_t kClientRingFrames = 32768;
    // Frames are taken from a client's ring only while less than this waits to be
    // written to it; a client whose output of answers grows past kOutputLimit does not
    // read at all and is closed.
    static constexpr std::size_t kOutputHigh = 64 * 1024;
    static constexpr std::size_t kOutputLimit = 1024 * 1024;
    // Clients turned away at the limit that are read until they close, and how long.
    static constexpr std::size_t kMaxTurnedAway = 64;
    static constexpr std::chrono::milliseconds kTurnedAwayLinger{1000};
    // After answering "rawmode", frames start this much later: clients read that
    // answer alone and compare it whole.
    static constexpr std::chrono::milliseconds kQuietAfterRawMode{50};

    struct Status {
        bool serving = false;
        int clients = 0;                      // connected now
        int receiving = 0;                    // of them, in raw mode
        std::uint64_t framesLost = 0;         // dropped from slow clients' rings, ever
        std::uint64_t clientsRefused = 0;     // turned away at the client limit
        std::uint64_t clientsClosed = 0;      // closed by us for breaking the protocol
        std::uint64_t framesFromClients = 0;  // handed to the worker for sending
        // CAN FD frames of a client's bus, which the protocol cannot carry: not served.
        std::uint64_t fdFramesNotServed = 0;
    };

    SocketcandServer(FrameFanout& fanout, RemoteSends& sends);
    ~SocketcandServer();
    SocketcandServer(const SocketcandServer&) = delete;
    SocketcandServer& operator=(const SocketcandServer&) = delete;

    // Listens and starts serving; false with a one-line `error` when it cannot listen.
    bool start(const ServeOptions& options, std::string& error);
    // Closes every client and the listening socket, and joins the thread.
    void stop();
    // The address it listens on, as "127.0.0.1:29536" (the port bound when 0 was asked).
    std::string listeningOn() const;
    std::uint16_t port() const { return m_boundPort.load(); }
    bool sendingAllowed() const { return m_options.allowSend; }
    Status status() const;

  private:
    struct Client;
    void run(std::stop_token stop);

    FrameFanout& m_fanout;
    RemoteSends& m_sends;
    ServeOptions m_options;
    tcp::Handle m_listenFd = tcp::kNoHandle;
    tcp::Handle m_wakeRead = tcp::kNoHandle;
    tcp::Handle m_wakeWrite = tcp::kNoHandle;
    std::atomic<std::uint16_t> m_boundPort{0};
    std::atomic<bool> m_serving{false};
    std::atomic<int> m_clients{0};
    std::atomic<int> m_receiving{0};
    std::atomic<std::uint64_t> m_lost{0};
    std::atomic<std::uint64_t> m_refused{0};
    std::atomic<std::uint64_t> m_closed{0};
    std::atomic<std::uint64_t> m_fromClients{0};
    std::atomic<std::uint64_t> m_fdNotServed{0};
    std::jthread m_thread;
};

}  // namespace tarvelo
