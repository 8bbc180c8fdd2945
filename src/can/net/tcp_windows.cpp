// Winsock: sockets are not file descriptors, errors come from WSAGetLastError(), and
// the library is started once before the first call.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string>

#include "can/net/tcp.h"

namespace tarvelo::tcp {

namespace {

// Starts Winsock 2.2 at the first call that needs it. A function-local static is initialised only
// once, even when several threads get here at the same time, so WSAStartup runs a single time.
// Every later call reuses its result, including a failure.
bool started() {
    static const bool ok = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

// Fetches the system text for a Winsock or resolver code. The text ends in a line break and often
// a full stop; these are trimmed so the reason stays on one line. When there is no text, n is 0
// and the fallback shows the bare code.
std::string errorText(int code) {
    char text[256] = {};
    const DWORD n =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) {
        s.pop_back();
    }
    return s.empty() ? "Winsock error " + std::to_string(code) : s;
}

// Splits milliseconds into the two fields select expects: 2500 ms becomes 2 s and 500000 µs. A
// negative wait becomes 0.
timeval timeoutOf(std::chrono::milliseconds wait) {
    const auto ms = std::max<std::int64_t>(wait.count(), 0);
    timeval tv{};
    tv.tv_sec = static_cast<long>(ms / 1000);
    tv.tv_usec = static_cast<long>(ms % 1000 * 1000);
    return tv;
}

// select() rather than WSAPoll: WSAPoll does not report a refused connect.
int waitFor(Handle h, bool write, std::chrono::milliseconds wait, bool* failed = nullptr) {
    // The socket is also watched in the error set, because a refused non-blocking connect shows up
    // there and not as writable. The result is select's own: above 0 when ready, 0 on timeout and
    // negative on failure. `failed` is set only when the error set fired.
    fd_set set;
    fd_set errors;
    FD_ZERO(&set);
    FD_ZERO(&errors);
    FD_SET(static_cast<SOCKET>(h), &set);
    FD_SET(static_cast<SOCKET>(h), &errors);
    timeval tv = timeoutOf(wait);
    // Winsock ignores the first argument of select. A read wait watches the read set and a write
    // wait the write set; the error set is watched in both cases.
    const int n = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &tv);
    if (failed) {
        *failed = n > 0 && FD_ISSET(static_cast<SOCKET>(h), &errors);
    }
    return n;
}

// FIONBIO with a value of 1 switches the socket to non-blocking mode. The result is false when
// ioctlsocket fails.
bool setNonBlocking(SOCKET s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace

Connection connectTo(const std::string& host, std::uint16_t port,
                     std::chrono::milliseconds timeout) {
    Connection c;
    // No socket call can work until WSAStartup has succeeded, so the failure is reported before
    // anything is tried.
    if (!started()) {
        c.reason = "Winsock did not start";
        return c;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        rc != 0) {
        c.hostFound = false;
        // getaddrinfo reports its failures as Winsock error codes, so errorText can describe them.
        c.reason = errorText(rc);
        return c;
    }
    const auto until = std::chrono::steady_clock::now() + timeout;
    int error = WSAETIMEDOUT;
    for (addrinfo* a = found; a && c.handle == kNoHandle; a = a->ai_next) {
        // Winsock creates blocking sockets. This one is switched to non-blocking next, so that
        // connect returns at once and the wait below stays bounded.
        const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            error = ::WSAGetLastError();
            continue;
        }
        setNonBlocking(s);
        // WSAEWOULDBLOCK means the connect is still under way. Any other error gives up this
        // address and moves on to the next.
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 &&
            ::WSAGetLastError() != WSAEWOULDBLOCK) {
            error = ::WSAGetLastError();
            ::closesocket(s);
            continue;
        }
        bool failed = false;
        int soError = WSAETIMEDOUT;
        // Both a writable socket and one in the error set end the wait. In either case SO_ERROR is
        // read, starting from 0, so an address that neither connected nor failed in time keeps
        // WSAETIMEDOUT.
        if (waitFor(s, true, timeLeft(until), &failed) > 0 || failed) {
            int len = sizeof soError;
            soError = 0;
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
            // When the error set fired but SO_ERROR is still 0, the attempt is counted as refused,
            // so this address is never handed out as connected.
            if (failed && soError == 0) {
                soError = WSAECONNREFUSED;
            }
        }
        if (soError != 0) {
            error = soError;
            ::closesocket(s);
            continue;
        }
        // Turning off Nagle's delay sends small writes at once.
        const BOOL one = TRUE;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        c.handle = static_cast<Handle>(s);
    }
    ::freeaddrinfo(found);
    if (c.handle == kNoHandle) {
        c.reason = errorText(error);
    }
    return c;
}

void closeHandle(Handle& handle) {
    if (handle != kNoHandle) {
        ::closesocket(static_cast<SOCKET>(handle));
        handle = kNoHandle;
    }
}

void shutdownWrite(Handle handle) {
    ::shutdown(static_cast<SOCKET>(handle), SD_SEND);
}

bool waitReadable(Handle handle, std::chrono::milliseconds wait) {
    return waitFor(handle, false, wait) > 0;
}

bool waitWritable(Handle handle, std::chrono::milliseconds wait) {
    return waitFor(handle, true, wait) > 0;
}

// recv takes an int length, so a request is capped at 1 << 30 bytes and can never wrap to a
// negative count. A caller asking for more simply gets fewer bytes and reads again.
long receiveSome(Handle handle, char* buffer, std::size_t size) {
    const int n = ::recv(static_cast<SOCKET>(handle), buffer,
                         static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    if (n >= 0) {
        return n;
    }
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

long sendSome(Handle handle, const char* data, std::size_t size) {
    // send takes an int length as well, so a write is capped in the same way. The return value
    // tells the caller how much of the data actually went out.
    const int n = ::send(static_cast<SOCKET>(handle), data,
                         static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    if (n >= 0) {
        return n;
    }
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

Handle listenOn(const std::string& address, std::uint16_t port, std::uint16_t& bound,
                std::string& reason) {
    if (!started()) {
        reason = "Winsock did not start";
        return kNoHandle;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
        rc != 0 || !found) {
        reason = errorText(rc);
        return kNoHandle;
    }
    // Only the first resolved address is used.
    const SOCKET s = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    // Windows lets a second program take a port in use unless told not to.
    const BOOL exclusive = TRUE;
    // The socket is made non-blocking last, after listen. A failure at any step closes the socket
    // and reports the most recent Winsock error as the reason.
    if (s == INVALID_SOCKET ||
        ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive) != 0 ||
        ::bind(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0 ||
        ::listen(s, SOMAXCONN) != 0 || !setNonBlocking(s)) {
        reason = errorText(::WSAGetLastError());
        ::freeaddrinfo(found);
        if (s != INVALID_SOCKET) {
            ::closesocket(s);
        }
        return kNoHandle;
    }
    ::freeaddrinfo(found);
    // With port 0 Windows picks the port; getsockname reads it back, from the IPv6 or the IPv4
    // layout according to the family.
    sockaddr_storage local{};
    int length = sizeof local;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
    bound = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    return static_cast<Handle>(s);
}

Handle listenOnLoopback(std::uint16_t& port) {
    std::string reason;
    // The requested port and the bound port share one variable, and the failure reason is
    // discarded.
    return listenOn("127.0.0.1", port, port, reason);
}

bool isNumericAddress(const std::string& text) {
    // inet_pton is a Winsock function and needs the library started. Until then, every text counts
    // as not numeric.
    if (!started()) {
        return false;
    }
    in6_addr scratch{};
    return ::inet_pton(AF_INET, text.c_str(), &scratch) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), &scratch) == 1;
}

bool pollMany(std::vector<PollItem>& items, std::chrono::milliseconds timeout) {
    // WSAPoll is used here for sockets that are already connected or listening; waits for a
    // connect in progress go through select instead.
    std::vector<WSAPOLLFD> fds(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        fds[i].fd = static_cast<SOCKET>(items[i].handle);
        // POLLRDNORM and POLLWRNORM ask about normal data, for reading and for writing.
        fds[i].events = static_cast<SHORT>((items[i].read ? POLLRDNORM : 0) |
                                           (items[i].write ? POLLWRNORM : 0));
        fds[i].revents = 0;
    }
    const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()),
                            static_cast<INT>(std::max<std::int64_t>(timeout.count(), 0)));
    // Any negative result counts as a failure here, including an interrupted wait.
    if (n < 0) {
        return false;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const SHORT r = n > 0 ? fds[i].revents : 0;
        // POLLHUP counts as readable, so the caller reads and gets 0 for the side that closed.
        items[i].readable = (r & (POLLRDNORM | POLLHUP)) != 0;
        items[i].writable = (r & POLLWRNORM) != 0;
        items[i].failed = (r & (POLLERR | POLLNVAL)) != 0;
    }
    return true;
}

Handle acceptWithin(Handle listener, std::chrono::milliseconds wait) {
    // A listener becomes readable when a connection is waiting to be accepted. A timeout or a
    // failed select both give kNoHandle.
    if (waitFor(listener, false, wait) <= 0) {
        return kNoHandle;
    }
    const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        return kNoHandle;
    }
    // The accepted socket is made non-blocking explicitly, to match the sockets that connectTo
    // makes.
    setNonBlocking(s);
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return static_cast<Handle>(s);
}

}  // namespace tarvelo::tcp
