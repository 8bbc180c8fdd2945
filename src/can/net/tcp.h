// TCP for the network backends and their tests, the same on Linux and on Windows
// (Winsock): connecting within a time limit, bounded waits, non-blocking reads and
// writes, and a loopback listener. Plain functions over a socket handle; every
// socket made here is non-blocking.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvelo::tcp {

#ifdef _WIN32
using Handle = std::uintptr_t;  // a Winsock SOCKET
inline constexpr Handle kNoHandle = ~Handle{0};
#else
using Handle = int;
inline constexpr Handle kNoHandle = -1;
#endif

// What is left until `until`, never below zero: the wait to pass on.
inline std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

struct Connection {
    Handle handle = kNoHandle;
    bool hostFound = true;  // false: the name did not resolve
    std::string reason;     // why it failed, one line
};

// Connects to `host` (a name or a numeric address) at `port`, trying each of its
// addresses until one answers within what is left of `timeout`.
Connection connectTo(const std::string& host, std::uint16_t port,
                     std::chrono::milliseconds timeout);
void closeHandle(Handle& handle);
// No more from this side: the other end reads what was sent, then the end of it.
void shutdownWrite(Handle handle);

// True when the socket became readable (or writable) within `wait`; a closed or
// failed connection counts as readable.
bool waitReadable(Handle handle, std::chrono::milliseconds wait);
bool waitWritable(Handle handle, std::chrono::milliseconds wait);

inline constexpr long kWouldBlock = -1;
inline constexpr long kFailed = -2;
// Bytes read (0: the other side closed), or kWouldBlock, or kFailed.
long receiveSome(Handle handle, char* buffer, std::size_t size);
// Bytes written, or kWouldBlock, or kFailed (never a signal for a closed peer).
long sendSome(Handle handle, const char* data, std::size_t size);

// A listener on `address` (numeric IPv4 or IPv6) at `port`; 0 takes any free port.
// `bound` gets the port; kNoHandle and a one-line `reason` when it cannot listen.
Handle listenOn(const std::string& address, std::uint16_t port, std::uint16_t& bound,
                std::string& reason);
// A listener on 127.0.0.1 at `port` (0: any free port, then stored in `port`).
Handle listenOnLoopback(std::uint16_t& port);
// The next connection within `wait`, or kNoHandle; no delay for small writes.
Handle acceptWithin(Handle listener, std::chrono::milliseconds wait);
bool isNumericAddress(const std::string& text);

// Waits until one of `items` is ready or `timeout` passed; fills in what each is
// ready for. False when waiting itself failed.
struct PollItem {
    Handle handle = kNoHandle;
    bool read = false;
    bool write = false;
    bool readable = false;  // also set when the other side closed
    bool writable = false;
    bool failed = false;
};
bool pollMany(std::vector<PollItem>& items, std::chrono::milliseconds timeout);

}  // namespace tarvelo::tcp
