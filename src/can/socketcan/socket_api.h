// The system calls the SocketCAN backend makes, behind a seam: the real ones on a
// kernel with CAN sockets, a socketpair-based stand-in in the tests.
#pragma once

#include <linux/can.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tarvelo {

class SocketApi {
  public:
    virtual ~SocketApi() = default;
    virtual bool interfaceExists(const std::string& name) = 0;
    // The interface's configured bit rate, read over netlink; nothing when the
    // interface has none (a virtual one) or the kernel does not say.
    virtual std::optional<std::uint32_t> bitRate(const std::string& name) = 0;
    // The same for the data phase of an interface with CAN FD on.
    virtual std::optional<std::uint32_t> dataBitRate(const std::string& name) = 0;
    // The interface's MTU: CAN_MTU on a classic interface, CANFD_MTU once FD is on;
    // nothing when the system does not say.
    virtual std::optional<int> mtu(const std::string& name) = 0;
    // A raw CAN socket bound to the interface, or -1.
    virtual int openRaw(const std::string& name) = 0;
    virtual int setOption(int fd, int level, int option, const void* value, socklen_t size) = 0;
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
    virtual int receiveMany(int fd, mmsghdr* messages, unsigned count) = 0;
    virtual ssize_t send(int fd, const void* data, std::size_t size) = 0;
    virtual void close(int fd) = 0;
};

class LinuxSocketApi final : public SocketApi {
  public:
    bool interfaceExists(const std::string& name) override;
    std::optional<std::uint32_t> bitRate(const std::string& name) override;
    std::optional<std::uint32_t> dataBitRate(const std::string& name) override;
    std::optional<int> mtu(const std::string& name) override;
    int openRaw(const std::string& name) override;
    int setOption(int fd, int level, int option, const void* value, socklen_t size) override;
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override;
    int receiveMany(int fd, mmsghdr* messages, unsigned count) override;
    ssize_t send(int fd, const void* data, std::size_t size) override;
    void close(int fd) override;
};

}  // namespace tarvelo
