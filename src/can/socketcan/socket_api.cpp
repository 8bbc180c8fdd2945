/*
 * Carries out the SocketCAN system calls through the SocketApi interface. Interface lookups use
 * if_nametoindex, and the MTU comes from an ioctl on a temporary CAN socket. Bit rates are read
 * with a single netlink RTM_GETLINK request whose nested attributes findAttribute walks. openRaw
 * returns a non-blocking raw socket bound to one interface. The remaining methods are direct
 * passthroughs to poll, recvmmsg, write, setsockopt and close.
 */
#include "can/socketcan/socket_api.h"

#include <linux/can/netlink.h>
#include <linux/can/raw.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace tarvelo {

bool LinuxSocketApi::interfaceExists(const std::string& name) {
    // if_nametoindex returns 0 when no interface has that name.
    return if_nametoindex(name.c_str()) != 0;
}

std::optional<int> LinuxSocketApi::mtu(const std::string& name) {
    // Names of IFNAMSIZ or more would not fit ifr_name with their terminator, so they are refused
    // before the memcpy.
    if (name.size() >= IFNAMSIZ) {
        return std::nullopt;
    }
    // The CAN socket only serves as a handle for the ioctl and is closed before returning.
    const int fd = ::socket(AF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) {
        return std::nullopt;
    }
    ifreq request{};
    std::memcpy(request.ifr_name, name.c_str(), name.size() + 1);
    const bool read = ::ioctl(fd, SIOCGIFMTU, &request) == 0;
    ::close(fd);
    return read ? std::optional<int>(request.ifr_mtu) : std::nullopt;
}

namespace {

// Walks the attributes in [data, data + size) and returns the one of `type`.
const rtattr* findAttribute(const void* data, int size, unsigned short type) {
    // The type is masked with NLA_TYPE_MASK so that the nested and byte-order flag bits do not
    // hide a match. The first match is returned, or nullptr when the range holds none.
    for (auto* a = static_cast<const rtattr*>(data); RTA_OK(a, size); a = RTA_NEXT(a, size)) {
        if ((a->rta_type & NLA_TYPE_MASK) == type) {
            return a;
        }
    }
    return nullptr;
}

}  // namespace

namespace {

// RTM_GETLINK for the interface: IFLA_LINKINFO > IFLA_INFO_DATA > `timingAttribute`
// (IFLA_CAN_BITTIMING, IFLA_CAN_DATA_BITTIMING). Reading a link needs no privileges.
std::optional<std::uint32_t> linkBitRate(const std::string& name, unsigned short timingAttribute) {
    // An unknown interface gives nothing before any netlink socket is opened.
    const unsigned index = if_nametoindex(name.c_str());
    if (index == 0) {
        return std::nullopt;
    }
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    // Without NLM_F_DUMP, the request asks for the single link whose index is set in ifi_index.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    request.info.ifi_index = static_cast<int>(index);
    std::optional<std::uint32_t> rate;
    // A one-second receive timeout keeps recv from blocking forever when the kernel never answers.
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::send(fd, &request, request.header.nlmsg_len, 0) >= 0) {
        alignas(nlmsghdr) char reply[16384];
        // One recv reads the whole reply. A failed recv gives n = -1, and the n > 0 test keeps the
        // loop from running on it.
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        int left = static_cast<int>(n);
// The kernel's NLMSG_OK compares its unsigned length with the signed one it is given.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto* h = reinterpret_cast<const nlmsghdr*>(reply); n > 0 && NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            // Skips anything but link messages, such as an NLMSG_ERROR.
            if (h->nlmsg_type != RTM_NEWLINK) {
                continue;
            }
            const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
            // The attributes follow the ifinfomsg, so their size is the message length minus both
            // headers.
            const int attrSize = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *info));
            const rtattr* linkInfo = findAttribute(IFLA_RTA(info), attrSize, IFLA_LINKINFO);
            if (!linkInfo) {
                // The search ends at the first link message either way: a link without
                // kind-specific data has no bit timing to report.
                break;
            }
            const rtattr* data = findAttribute(
                RTA_DATA(linkInfo), static_cast<int>(RTA_PAYLOAD(linkInfo)), IFLA_INFO_DATA);
            if (!data) {
                break;
            }
            const rtattr* timing =
                findAttribute(RTA_DATA(data), static_cast<int>(RTA_PAYLOAD(data)), timingAttribute);
            // The payload must hold a whole can_bittiming before it is copied into a local struct.
            // A bit rate of 0 is treated the same as having none.
            if (timing && RTA_PAYLOAD(timing) >= sizeof(can_bittiming)) {
                can_bittiming bt{};
                std::memcpy(&bt, RTA_DATA(timing), sizeof bt);
                if (bt.bitrate != 0) {
                    rate = bt.bitrate;
                }
            }
            break;
        }
#pragma GCC diagnostic pop
    }
    ::close(fd);
    return rate;
}

}  // namespace

std::optional<std::uint32_t> LinuxSocketApi::bitRate(const std::string& name) {
    // The nominal (arbitration) rate.
    return linkBitRate(name, IFLA_CAN_BITTIMING);
}

std::optional<std::uint32_t> LinuxSocketApi::dataBitRate(const std::string& name) {
    // Only present when the interface has a data-phase timing, as with CAN FD.
    return linkBitRate(name, IFLA_CAN_DATA_BITTIMING);
}

int LinuxSocketApi::openRaw(const std::string& name) {
    const unsigned index = if_nametoindex(name.c_str());
    if (index == 0) {
        return -1;
    }
    // The socket is non-blocking, so callers that write to it get a failed or short write instead
    // of a wait when the queue is full.
    const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, CAN_RAW);
    if (fd < 0) {
        return -1;
    }
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(index);
    // On a failed bind the socket is closed, so a -1 result never leaves a descriptor open.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int LinuxSocketApi::setOption(int fd, int level, int option, const void* value, socklen_t size) {
    return ::setsockopt(fd, level, option, value, size);
}

int LinuxSocketApi::poll(pollfd* fds, nfds_t count, int timeoutMs) {
    return ::poll(fds, count, timeoutMs);
}

int LinuxSocketApi::receiveMany(int fd, mmsghdr* messages, unsigned count) {
    // MSG_DONTWAIT with no timeout returns at once with whatever is queued, up to count messages.
    return ::recvmmsg(fd, messages, count, MSG_DONTWAIT, nullptr);
}

ssize_t LinuxSocketApi::send(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

void LinuxSocketApi::close(int fd) {
    ::close(fd);
}

}  // namespace tarvelo
