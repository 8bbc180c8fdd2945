/*
 * Implements the socket functions declared in tcp.h with BSD sockets and poll(). Every socket is
 * created or accepted with SOCK_NONBLOCK and SOCK_CLOEXEC, so reads and writes return at once, and
 * every wait goes through poll with a millisecond limit. connectTo tries the resolver's addresses
 * one after another under a single shared deadline and keeps the first that connects. listenOn
 * reads back the port the kernel actually bound, so a caller that asks for port 0 learns which one
 * it got.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "can/net/tcp.h"

namespace tarvelo::tcp {

namespace {

// A negative wait becomes 0, so poll only checks and never blocks without limit. poll also reports
// POLLERR and POLLHUP without being asked for them, which is why a closed or failed socket counts
// as ready here.
bool waitFor(Handle h, short events, std::chrono::milliseconds wait) {
    pollfd p{h, events, 0};
    return ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0))) > 0;
}

}  // namespace

Connection connectTo(const std::string& host, std::uint16_t port,
                     std::chrono::milliseconds timeout) {
    Connection c;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        rc != 0) {
        c.hostFound = false;
        c.reason = ::gai_strerror(rc);
        return c;
    }
    // All addresses share one deadline. With a 5000 ms timeout and a first address that takes 4200
    // ms to fail, the next address gets about 800 ms, and any after that get 0.
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Each failed address overwrites this, so the reason reported describes the last attempt made.
    int error = ETIMEDOUT;
    for (addrinfo* a = found; a && c.handle == kNoHandle; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // A non-blocking connect normally returns EINPROGRESS. Only other errors abandon the
        // address at once.
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            error = errno;
            ::close(fd);
            continue;
        }
        // Starts as ETIMEDOUT so an address that never became writable in time is recorded as
        // timed out. Once the socket is writable, SO_ERROR tells whether the finished connect
        // succeeded (0) or why it failed.
        int soError = ETIMEDOUT;
        socklen_t len = sizeof soError;
        if (waitFor(fd, POLLOUT, timeLeft(until))) {
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        }
        if (soError != 0) {
            error = soError;
            ::close(fd);
            continue;
        }
        // Turning off Nagle's delay sends small writes at once instead of holding them to be
        // joined with later data.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        c.handle = fd;
    }
    ::freeaddrinfo(found);
    if (c.handle == kNoHandle) {
        c.reason = std::strerror(error);
    }
    return c;
}

// Resetting the handle makes a second call do nothing, instead of closing a descriptor number that
// may have been reused.
void closeHandle(Handle& handle) {
    if (handle != kNoHandle) {
        ::close(handle);
        handle = kNoHandle;
    }
}

void shutdownWrite(Handle handle) {
    ::shutdown(handle, SHUT_WR);
}

bool waitReadable(Handle handle, std::chrono::milliseconds wait) {
    return waitFor(handle, POLLIN, wait);
}

bool waitWritable(Handle handle, std::chrono::milliseconds wait) {
    return waitFor(handle, POLLOUT, wait);
}

// An interrupted recv is retried. A result of 0 means the peer closed its side, which is why 0 is
// returned as it is and is not taken as a failure.
long receiveSome(Handle handle, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(handle, buffer, size, 0);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
    }
}

long sendSome(Handle handle, const char* data, std::size_t size) {
    for (;;) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE, reported as kFailed,
        // instead of raising SIGPIPE in the process.
        const ssize_t n = ::send(handle, data, size, MSG_NOSIGNAL);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
    }
}

Handle listenOn(const std::string& address, std::uint16_t port, std::uint16_t& bound,
                std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The address and port must both be numeric, so no name lookup takes place. Only the first
    // result is used.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
        rc != 0 || !found) {
        reason = ::gai_strerror(rc);
        return kNoHandle;
    }
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    // SO_REUSEADDR lets a listener bind again to a port whose earlier connections are still in
    // TIME_WAIT. Any failed step closes the socket and reports that step's errno.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        reason = std::strerror(errno);
        ::freeaddrinfo(found);
        if (fd >= 0) {
            ::close(fd);
        }
        return kNoHandle;
    }
    ::freeaddrinfo(found);
    // With port 0 the kernel picks the port, and getsockname reads it back. The port field is
    // taken from the IPv6 or the IPv4 layout, according to the family the kernel returns.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    bound = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    return fd;
}

Handle listenOnLoopback(std::uint16_t& port) {
    std::string reason;
    // The same variable is both the requested port and the one that receives the bound port, so 0
    // goes in and the chosen port comes out. The reason text is discarded, so callers see only
    // kNoHandle.
    return listenOn("127.0.0.1", port, port, reason);
}

bool isNumericAddress(const std::string& text) {
    // An in6_addr is large enough to hold the result for either family.
    in6_addr scratch{};
    return ::inet_pton(AF_INET, text.c_str(), &scratch) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), &scratch) == 1;
}

bool pollMany(std::vector<PollItem>& items, std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        fds[i] = {items[i].handle,
                  static_cast<short>((items[i].read ? POLLIN : 0) | (items[i].write ? POLLOUT : 0)),
                  0};
    }
    const int n = ::poll(fds.data(), fds.size(),
                         static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)));
    // An interrupted poll is treated like a timeout. n is negative, so every item's flags are
    // cleared below and true is returned.
    if (n < 0 && errno != EINTR) {
        return false;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const short r = n > 0 ? fds[i].revents : 0;
        // POLLHUP counts as readable, so the caller goes on to read and gets 0 for the side that
        // closed.
        items[i].readable = (r & (POLLIN | POLLHUP)) != 0;
        items[i].writable = (r & POLLOUT) != 0;
        items[i].failed = (r & (POLLERR | POLLNVAL)) != 0;
    }
    return true;
}

Handle acceptWithin(Handle listener, std::chrono::milliseconds wait) {
    if (!waitFor(listener, POLLIN, wait)) {
        return kNoHandle;
    }
    // accept4 makes the new socket non-blocking and close-on-exec in a single call, so it matches
    // the sockets that connectTo makes.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return kNoHandle;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace tarvelo::tcp
