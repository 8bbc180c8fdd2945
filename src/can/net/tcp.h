// TCP for the network backends and their tests, the same on Linux and on Windows
// (Winsock): connecting within a time limit, bounded waits, non-blocking reads and
// writes, and a loopback listener. Plain functions over a socket handle; every
// socket made here is non-blocking.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvelo::tcp {

#ifdef _WIN32
using Handle = std::uintptr_t;  // a Winsock SOCKET
inline constexpr Handle kNoHandle = ~Handle{0};
#else
using Handle = int;
inline constexpr Handle kNoHandle = -1;
#endif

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

// A listener on 127.0.0.1 at `port` (0: any free port, then stored in `port`).
Handle listenOnLoopback(std::uint16_t& port);
// The next connection within `wait`, or kNoHandle.
Handle acceptWithin(Handle listener, std::chrono::milliseconds wait);

}  // namespace tarvelo::tcp
