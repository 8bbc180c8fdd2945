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

bool waitFor(Handle h, short events, std::chrono::milliseconds wait) {
    pollfd p{h, events, 0};
    return ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0))) > 0;
}

std::chrono::milliseconds left(std::chrono::steady_clock::time_point until) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now()));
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
    const auto until = std::chrono::steady_clock::now() + timeout;
    int error = ETIMEDOUT;
    for (addrinfo* a = found; a && c.handle == kNoHandle; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            error = errno;
            ::close(fd);
            continue;
        }
        int soError = ETIMEDOUT;
        socklen_t len = sizeof soError;
        if (waitFor(fd, POLLOUT, left(until))) {
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        }
        if (soError != 0) {
            error = soError;
            ::close(fd);
            continue;
        }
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

void closeHandle(Handle& handle) {
    if (handle != kNoHandle) {
        ::close(handle);
        handle = kNoHandle;
    }
}

bool waitReadable(Handle handle, std::chrono::milliseconds wait) {
    return waitFor(handle, POLLIN, wait);
}

bool waitWritable(Handle handle, std::chrono::milliseconds wait) {
    return waitFor(handle, POLLOUT, wait);
}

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

Handle listenOnLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return kNoHandle;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

Handle acceptWithin(Handle listener, std::chrono::milliseconds wait) {
    if (!waitFor(listener, POLLIN, wait)) {
        return kNoHandle;
    }
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return fd < 0 ? kNoHandle : fd;
}

}  // namespace tarvelo::tcp
