/*
 * Implements a CAN backend on Linux SocketCAN, one raw socket per configured interface, behind two
 * entry points: record-based calls with numeric device indexes (openDevice, initCan, receive,
 * transmit) and CanFrame-based calls taking a DeviceId. The order of calls is openDevice, then
 * initCan or configure (which checks the system's bit rates and FD mode against the request), then
 * startCan to open the socket. After that receive and transmit work, resetCan closes the socket,
 * and closeDevice shuts everything down. m_deviceMutex guards m_open, and each Channel's mutex
 * guards its socket, settings, drop count and clock anchor. receiveFrames is shared by both
 * receive paths: it batches recvmmsg, reads the timestamps and overflow count, and hands each
 * frame to a per-caller callback.
 */
#include "can/socketcan/socketcan_adapter.h"
#include "can/backend_support.h"

#include <linux/can/raw.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "can/bit_timing.h"

namespace tarvelo {

namespace {

// One recvmmsg takes up to the whole receive buffer of the worker.
constexpr unsigned kBatch = 500;

// No normalisation is done: tv_nsec is assumed to be below one second, as the kernel and
// clock_gettime deliver it.
std::int64_t nanosecondsOf(const timespec& ts) {
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t wallClockNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return nanosecondsOf(ts);
}

// One recvmmsg's worth of frames, each with room for its stamp and the drop count.
struct Batch {
    // Every slot has room for an FD frame, so classic and FD frames share the same buffers.
    std::array<canfd_frame, kBatch> frames;
    std::array<iovec, kBatch> iov;
    std::array<mmsghdr, kBatch> messages;
    // Each message's control buffer holds the nanosecond stamp, the timestamping triple and the
    // 32-bit drop count.
    alignas(cmsghdr) std::array<
        std::array<char, CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(scm_timestamping)) +
                             CMSG_SPACE(sizeof(std::uint32_t))>,
        kBatch> control;
};

}  // namespace

// Turns a code/mask pair into kernel filters. A set mask bit means "don't care", so an all-ones
// mask gives one filter that passes everything. For standard frames the identifier sits in bits
// 31..21 with RTR in bit 20; for extended frames it sits in bits 31..3 with RTR in bit 2. Example:
// code 0x24600000 with mask 0x001FFFFF gives a standard filter of id 0x123, mask 0x7FF, and
// ignores RTR.
std::vector<can_filter> acceptanceFilters(std::uint32_t code, std::uint32_t mask) {
    if (mask == 0xFFFFFFFFu) {
        return {can_filter{0, 0}};
    }
    const std::uint32_t care = ~mask;
    can_filter standard{};
    standard.can_id = (code >> 21) & CAN_SFF_MASK;
    // CAN_EFF_FLAG sits in the mask while the standard id lacks it, so this filter only matches
    // standard frames. The extended filter sets it in both id and mask and so only matches
    // extended frames.
    standard.can_mask = ((care >> 21) & CAN_SFF_MASK) | CAN_EFF_FLAG;
    if (care & (1u << 20)) {
        standard.can_mask |= CAN_RTR_FLAG;
        standard.can_id |= (code & (1u << 20)) ? CAN_RTR_FLAG : 0;
    }
    can_filter extended{};
    extended.can_id = ((code >> 3) & CAN_EFF_MASK) | CAN_EFF_FLAG;
    extended.can_mask = ((care >> 3) & CAN_EFF_MASK) | CAN_EFF_FLAG;
    if (care & (1u << 2)) {
        extended.can_mask |= CAN_RTR_FLAG;
        extended.can_id |= (code & (1u << 2)) ? CAN_RTR_FLAG : 0;
    }
    return {standard, extended};
}

// The identifier is masked to its format and the DLC is clamped to 8. Remote frames carry no data.
can_frame toCanFrame(const CanFrameRecord& r) {
    can_frame f{};
    f.can_id = r.externFlag ? ((r.id & CAN_EFF_MASK) | CAN_EFF_FLAG) : (r.id & CAN_SFF_MASK);
    if (r.remoteFlag) {
        f.can_id |= CAN_RTR_FLAG;
    }
    f.can_dlc = std::min<std::uint8_t>(r.dataLen, 8);
    if (!r.remoteFlag) {
        std::memcpy(f.data, r.data, f.can_dlc);
    }
    return f;
}

// A DLC above 8 in the kernel frame is clamped to 8 before copying, so r.data is never overrun.
CanFrameRecord fromCanFrame(const can_frame& f) {
    CanFrameRecord r{};
    r.externFlag = (f.can_id & CAN_EFF_FLAG) ? 1 : 0;
    r.remoteFlag = (f.can_id & CAN_RTR_FLAG) ? 1 : 0;
    r.id = f.can_id & (r.externFlag ? CAN_EFF_MASK : CAN_SFF_MASK);
    r.dataLen = std::min<std::uint8_t>(f.can_dlc, 8);
    if (!r.remoteFlag) {
        std::memcpy(r.data, f.data, r.dataLen);
    }
    return r;
}

// Fills k and returns how many bytes to write: CANFD_MTU for an FD frame and CAN_MTU for a classic
// one, which the kernel uses to tell the two apart.
std::size_t toKernelFrame(const CanFrame& f, canfd_frame& k) {
    k = canfd_frame{};
    const bool extended = f.has(trace::kExtended);
    k.can_id = extended ? ((f.id & CAN_EFF_MASK) | CAN_EFF_FLAG) : (f.id & CAN_SFF_MASK);
    if (f.has(trace::kFd)) {
        // An FD frame's length is one of its DLC's; one in between is padded up.
        k.len = trace::fdLengthOfDlc(trace::dlcOfLength(std::min<std::uint8_t>(f.length, 64)));
        k.flags = static_cast<std::uint8_t>((f.has(trace::kBrs) ? CANFD_BRS : 0) |
                                            (f.has(trace::kEsi) ? CANFD_ESI : 0));
        // Only the caller's bytes are copied. Example: a 10-byte frame is sent with length 12, and
        // its last two bytes stay zero from the reset of k.
        std::memcpy(k.data, f.data.data(), std::min<std::size_t>(f.length, k.len));
        return CANFD_MTU;
    }
    // A can_frame is the first CAN_MTU bytes of a canfd_frame.
    k.len = std::min<std::uint8_t>(f.length, CAN_MAX_DLEN);
    if (f.has(trace::kRemote)) {
        k.can_id |= CAN_RTR_FLAG;
    } else {
        std::memcpy(k.data, f.data.data(), k.len);
    }
    return CAN_MTU;
}

// The received size alone decides whether the frame is FD. FD frames never get kRemote, because
// CAN FD has no remote frames.
CanFrame fromKernelFrame(const canfd_frame& k, std::size_t size) {
    CanFrame f;
    const bool extended = (k.can_id & CAN_EFF_FLAG) != 0;
    f.id = k.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    f.flags = extended ? trace::kExtended : 0;
    if (size == CANFD_MTU) {
        f.flags |=
            static_cast<std::uint8_t>(trace::kFd | ((k.flags & CANFD_BRS) ? trace::kBrs : 0) |
                                      ((k.flags & CANFD_ESI) ? trace::kEsi : 0));
        f.dlc = trace::dlcOfLength(std::min<std::uint8_t>(k.len, CANFD_MAX_DLEN));
        f.length = trace::fdLengthOfDlc(f.dlc);
        std::memcpy(f.data.data(), k.data, std::min<std::size_t>(k.len, f.length));
        return f;
    }
    f.length = f.dlc = std::min<std::uint8_t>(k.len, CAN_MAX_DLEN);
    if (k.can_id & CAN_RTR_FLAG) {
        f.flags |= trace::kRemote;
    } else {
        std::memcpy(f.data.data(), k.data, f.length);
    }
    return f;
}

struct SocketCanAdapter::Channel {
    // The batch lives on the heap because its 500 slots with control buffers are large. It is
    // reused by every receive on this channel under the channel mutex.
    std::unique_ptr<Batch> batch = std::make_unique<Batch>();
    std::string name;
    // The channel's position in m_channels, which is also the channel number reported in received
    // frames.
    std::uint32_t index = 0;
    std::mutex mutex;
    int fd = -1;
    bool initialised = false;
    bool listenOnly = false;
    bool fd_ = false;  // set up for CAN FD
    // Until configured, a channel passes every frame.
    std::vector<can_filter> filters{can_filter{0, 0}};
    // The kernel's cumulative overflow count from SO_RXQ_OVFL, overwritten rather than added to.
    std::uint64_t dropped = 0;
    BusHealthCounter health;  // from the kernel's error frames
    // An interface's own clock put on the host's at its first hardware stamp, unless
    // it already counts from 1970 (within a day of the kernel's stamp).
    bool hardwareAnchored = false;
    // Added to every hardware stamp once anchored. It is 0 when the hardware clock already tracks
    // host time.
    std::int64_t hardwareOffsetNs = 0;
};

SocketCanAdapter::SocketCanAdapter(std::vector<std::string> interfaces,
                                   std::shared_ptr<SocketApi> api)
    : m_api(std::move(api)) {
    for (std::string& name : interfaces) {
        auto ch = std::make_unique<Channel>();
        ch->name = std::move(name);
        // Channel indexes follow the order of the interface names given.
        ch->index = static_cast<std::uint32_t>(m_channels.size());
        m_channels.push_back(std::move(ch));
    }
}

SocketCanAdapter::~SocketCanAdapter() {
    for (auto& ch : m_channels) {
        closeSocket(*ch);
    }
}

SocketCanAdapter::Channel* SocketCanAdapter::channel(std::uint32_t deviceIndex,
                                                     std::uint32_t index) {
    std::lock_guard lock(m_deviceMutex);
    // Gives nullptr when the device is closed, the device index is not 0, or the channel is out of
    // range. The device lock is held only for this check.
    if (!m_open || deviceIndex != 0 || index >= m_channels.size()) {
        return nullptr;
    }
    return m_channels[index].get();
}

void SocketCanAdapter::closeSocket(Channel& ch) {
    // Clearing the anchor means the next socket works out its hardware clock offset afresh.
    ch.hardwareAnchored = false;
    if (ch.fd >= 0) {
        m_api->close(ch.fd);
        ch.fd = -1;
    }
}

std::uint32_t SocketCanAdapter::openDevice(std::uint32_t, std::uint32_t deviceIndex,
                                           std::uint32_t) {
    std::lock_guard lock(m_deviceMutex);
    if (m_open) {
        return m_failure.fail("the SocketCAN interfaces are open already");
    }
    if (deviceIndex != 0 || m_channels.empty()) {
        return m_failure.fail("SocketCAN is device index 0, there is no device " +
                              std::to_string(deviceIndex));
    }
    // Every interface is checked before m_open is set, so a single missing name leaves the device
    // closed.
    for (const auto& ch : m_channels) {
        if (!m_api->interfaceExists(ch->name)) {
            return m_failure.fail("there is no network interface named '" + ch->name + "'");
        }
    }
    m_open = true;
    // The base for the 100 µs deviceTicks of every frame received from now on.
    m_openedAtNs = wallClockNs();
    for (const auto& ch : m_channels) {
        ch->health.reset();
    }
    return 1;
}

std::uint32_t SocketCanAdapter::closeDevice(std::uint32_t, std::uint32_t deviceIndex) {
    {
        std::lock_guard lock(m_deviceMutex);
        if (!m_open || deviceIndex != 0) {
            return 0;
        }
        // m_open is cleared before the channels are touched, so channel() refuses new calls while
        // the sockets are closed one by one.
        m_open = false;
    }
    for (auto& ch : m_channels) {
        std::lock_guard lock(ch->mutex);
        closeSocket(*ch);
        // After closing, a channel must be configured again before startCan will open it.
        ch->initialised = false;
    }
    return 1;
}

// The interface's bit rate is the system's to set; a mismatch with the chosen one
// fails here, so that the user sees it instead of a silent, quiet bus.
std::uint32_t SocketCanAdapter::initCan(std::uint32_t, std::uint32_t deviceIndex,
                                        std::uint32_t index, const ChannelInitConfig& config) {
    // The record-based path never asks for FD, so only the nominal rate is checked.
    ChannelConfig native;
    native.init = config;
    return configureChannel(deviceIndex, index, native);
}

std::uint32_t SocketCanAdapter::configureChannel(std::uint32_t deviceIndex, std::uint32_t index,
                                                 const ChannelConfig& full) {
    const ChannelInitConfig& config = full.init;
    Channel* ch = channel(deviceIndex, index);
    if (!ch) {
        return m_failure.fail("no SocketCAN interface is given for CAN" +
                              std::to_string(index + 1));
    }
    std::lock_guard lock(ch->mutex);
    // Reconfiguring drops any open socket, so startCan has to run again to apply the new filters
    // and mode.
    closeSocket(*ch);
    if (const auto rate = m_api->bitRate(ch->name)) {
        const double wanted = bitRateFromTiming(config.timing0, config.timing1);
        // The tolerance is 0.1% of the wanted rate: a 500000 bit/s request accepts 499500..500500.
        // An interface that reports no rate, such as a virtual one, skips the check.
        if (std::fabs(static_cast<double>(*rate) - wanted) > wanted * 0.001) {
            ch->initialised = false;
            return m_failure.fail(ch->name + " runs at " + std::to_string(*rate) + " bit/s, not " +
                                  std::to_string(std::lround(wanted)) +
                                  " (the system sets it: ip link set " + ch->name +
                                  " type can bitrate ...)");
        }
    }
    if (full.fd) {
        // An interface takes FD frames only once the system has switched FD on; its
        // MTU says so.
        if (const auto mtu = m_api->mtu(ch->name); mtu && *mtu != static_cast<int>(CANFD_MTU)) {
            ch->initialised = false;
            const long nominal = std::lround(bitRateFromTiming(config.timing0, config.timing1));
            // 2 Mbit/s only fills the suggested command when no data rate was asked for.
            const unsigned long data = full.dataBitRate > 0 ? full.dataBitRate : 2'000'000;
            return m_failure.fail(
                ch->name + " is not in CAN FD mode (the system switches it on: " + "ip link set " +
                ch->name + " type can bitrate " + std::to_string(nominal) + " dbitrate " +
                std::to_string(data) + " fd on)");
        }
        // The data phase runs at the rate the system set; another one chosen here would
        // be a promise the interface does not keep.
        if (const auto rate = m_api->dataBitRate(ch->name);
            rate && full.dataBitRate > 0 &&
            std::fabs(static_cast<double>(*rate) - full.dataBitRate) > full.dataBitRate * 0.001) {
            ch->initialised = false;
            const long nominal = std::lround(bitRateFromTiming(config.timing0, config.timing1));
            return m_failure.fail(ch->name + "'s data phase runs at " + std::to_string(*rate) +
                                  " bit/s, not " + std::to_string(full.dataBitRate) +
                                  " (the system sets it: ip link set " + ch->name +
                                  " type can bitrate " + std::to_string(nominal) + " dbitrate " +
                                  std::to_string(full.dataBitRate) + " fd on)");
        }
    }
    // Settings are stored only after every check has passed; each failure above leaves the channel
    // uninitialised.
    ch->filters = acceptanceFilters(config.accCode, config.accMask);
    ch->listenOnly = config.mode == 1;
    ch->fd_ = full.fd;
    ch->initialised = true;
    return 1;
}

std::uint32_t SocketCanAdapter::startCan(std::uint32_t, std::uint32_t deviceIndex,
                                         std::uint32_t index) {
    Channel* ch = channel(deviceIndex, index);
    if (!ch) {
        return 0;
    }
    std::lock_guard lock(ch->mutex);
    if (!ch->initialised) {
        return 0;
    }
    // Starting a channel that already has a socket succeeds and leaves it unchanged.
    if (ch->fd >= 0) {
        return 1;
    }
    const int fd = m_api->openRaw(ch->name);
    if (fd < 0) {
        return m_failure.fail("cannot open a CAN socket on " + ch->name + ": " +
                              std::strerror(errno));
    }
    const int on = 1;
    // FD frames must be enabled before FD traffic can be read or written. On failure the new
    // socket is closed and the channel stays without one.
    if (ch->fd_ && m_api->setOption(fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on) != 0) {
        const std::string why = std::strerror(errno);
        m_api->close(fd);
        return m_failure.fail("cannot take CAN FD frames on " + ch->name + ": " + why);
    }
    // The results of this and the following setOption calls are not checked, so a kernel that
    // refuses one still gives a started channel.
    m_api->setOption(fd, SOL_CAN_RAW, CAN_RAW_FILTER, ch->filters.data(),
                     static_cast<socklen_t>(ch->filters.size() * sizeof(can_filter)));
    // The kernel's stamp of each frame as it arrived, to the nanosecond.
    m_api->setOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // The interface's hardware stamp where it has one (the kernel's otherwise).
    const int stamping = SOF_TIMESTAMPING_RX_HARDWARE | SOF_TIMESTAMPING_RAW_HARDWARE |
                         SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    m_api->setOption(fd, SOL_SOCKET, SO_TIMESTAMPING, &stamping, sizeof stamping);
    // Has the kernel attach its running drop count to each message, which receiveFrames stores in
    // dropped.
    m_api->setOption(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    // Every class of error frame: they feed the channel's health, not the frame list.
    const can_err_mask_t errors = CAN_ERR_MASK;
    m_api->setOption(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors);
    // The channel is only marked running once every option has been set, so a failed start leaves
    // fd at -1.
    ch->fd = fd;
    return 1;
}

std::uint32_t SocketCanAdapter::resetCan(std::uint32_t, std::uint32_t deviceIndex,
                                         std::uint32_t index) {
    Channel* ch = channel(deviceIndex, index);
    if (!ch) {
        return 0;
    }
    std::lock_guard lock(ch->mutex);
    // Keeps initialised, so startCan can reopen with the same settings without configuring again.
    closeSocket(*ch);
    return 1;
}

std::uint32_t SocketCanAdapter::transmit(std::uint32_t, std::uint32_t deviceIndex,
                                         std::uint32_t index, const CanFrameRecord* frames,
                                         std::uint32_t count) {
    Channel* ch = channel(deviceIndex, index);
    if (!ch) {
        return 0;
    }
    std::lock_guard lock(ch->mutex);
    // A listen-only or stopped channel sends nothing and returns 0.
    if (ch->fd < 0 || ch->listenOnly) {
        return 0;
    }
    std::uint32_t sent = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const can_frame f = toCanFrame(frames[i]);
        // Stops at the first failed or short write, for example a full queue on the non-blocking
        // socket, and returns how many frames went out before it.
        if (m_api->send(ch->fd, &f, sizeof f) != static_cast<ssize_t>(sizeof f)) {
            break;
        }
        ++sent;
    }
    return sent;
}

template <class Take>
std::uint32_t SocketCanAdapter::receiveFrames(Channel& ch, std::size_t capacity,
                                              std::int32_t waitMs, Take&& take) {
    // A channel that has not been started, or a call with no room, returns 0 before poll is
    // called.
    if (ch.fd < 0 || capacity == 0) {
        return 0;
    }
    pollfd pfd{ch.fd, POLLIN, 0};
    // A negative wait becomes 0, so this call never blocks indefinitely. A poll error or timeout
    // returns 0.
    if (m_api->poll(&pfd, 1, std::max(waitMs, 0)) <= 0) {
        return 0;
    }
    Batch& b = *ch.batch;
    std::uint32_t stored = 0;
    while (stored < capacity) {
        // Each round asks for at most kBatch messages and no more than the room left.
        const unsigned want =
            static_cast<unsigned>(std::min<std::size_t>(kBatch, capacity - stored));
        for (unsigned i = 0; i < want; ++i) {
            b.iov[i] = {&b.frames[i], sizeof(canfd_frame)};
            // Every header is rebuilt each round because recvmmsg overwrites msg_len and
            // msg_controllen.
            b.messages[i] = {};
            b.messages[i].msg_hdr.msg_iov = &b.iov[i];
            b.messages[i].msg_hdr.msg_iovlen = 1;
            b.messages[i].msg_hdr.msg_control = b.control[i].data();
            b.messages[i].msg_hdr.msg_controllen = b.control[i].size();
        }
        const int n = m_api->receiveMany(ch.fd, b.messages.data(), want);
        if (n <= 0) {
            break;
        }
        for (int i = 0; i < n; ++i) {
            const std::size_t size = b.messages[i].msg_len;
            // Messages of any other size are skipped without using a slot.
            if (size != CAN_MTU && size != CANFD_MTU) {
                continue;
            }
            const canfd_frame& k = b.frames[i];
            CanFrame f;
            if (size == CAN_MTU && (k.can_id & CAN_ERR_FLAG)) {
                // The kernel's error frame: the channel's health, and a frame of its own.
                ch.health.errorFrame(k.can_id & CAN_ERR_MASK, k.data,
                                     std::min<std::size_t>(k.len, CAN_MAX_DLEN));
                // The error class bits become the identifier, and all 8 data bytes are kept
                // whatever k.len says.
                f.id = k.can_id & CAN_ERR_MASK;
                f.flags = trace::kError;
                f.length = f.dlc = CAN_MAX_DLEN;
                std::copy_n(k.data, CAN_MAX_DLEN, f.data.begin());
            } else {
                f = fromKernelFrame(k, size);
            }
            std::int64_t stampNs = 0;
            std::int64_t hardwareNs = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&b.messages[i].msg_hdr); c;
                 c = CMSG_NXTHDR(&b.messages[i].msg_hdr, c)) {
                if (c->cmsg_level != SOL_SOCKET) {
                    continue;
                }
                // SCM_TIMESTAMPNS always sets the software stamp. The SCM_TIMESTAMPING software
                // stamp in ts[0] is used only if none was found earlier in this message. ts[2] is
                // the raw hardware stamp, which is 0 when the interface has none.
                if (c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts{};
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    stampNs = std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
                } else if (c->cmsg_type == SCM_TIMESTAMPING) {
                    scm_timestamping stamps{};
                    std::memcpy(&stamps, CMSG_DATA(c), sizeof stamps);
                    hardwareNs = nanosecondsOf(stamps.ts[2]);
                    if (stampNs == 0) {
                        stampNs = nanosecondsOf(stamps.ts[0]);
                    }
                } else if (c->cmsg_type == SCM_TIMESTAMP) {
                    timeval tv{};
                    std::memcpy(&tv, CMSG_DATA(c), sizeof tv);
                    stampNs = (std::int64_t{tv.tv_sec} * 1'000'000 + tv.tv_usec) * 1000;
                } else if (c->cmsg_type == SO_RXQ_OVFL) {
                    std::uint32_t drops = 0;
                    std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
                    // The kernel sends its cumulative count, so the latest value replaces the
                    // earlier one.
                    ch.dropped = drops;
                }
            }
            if (stampNs == 0) {
                // Without any stamp, the frame takes the time it was read.
                stampNs = wallClockNs();
            }
            if (hardwareNs != 0) {
                if (!ch.hardwareAnchored) {
                    constexpr std::int64_t kDayNs = 86'400'000'000'000;
                    ch.hardwareAnchored = true;
                    // The first hardware stamp sets the anchor. Example: a hardware clock at 5 s
                    // against a kernel stamp 1.7e18 ns is more than a day apart, so the offset
                    // becomes the kernel stamp minus 5e9 ns and later stamps follow host time.
                    // Within a day of each other, the offset stays 0.
                    ch.hardwareOffsetNs =
                        std::abs(stampNs - hardwareNs) < kDayNs ? 0 : stampNs - hardwareNs;
                }
                stampNs = hardwareNs + ch.hardwareOffsetNs;
            }
            f.timeNs = stampNs;
            // Ticks of 100 µs since openDevice, clamped to 0 for stamps before it. Example: 2.5 s
            // after opening gives 25000.
            f.deviceTicks = static_cast<std::uint32_t>(
                std::max<std::int64_t>(stampNs - m_openedAtNs, 0) / 100'000);
            f.channel = static_cast<std::uint8_t>(ch.index);
            // A frame the callback declines has still been read from the socket and is lost to
            // this caller. It does not use a slot, so stored stays compact.
            if (take(stored, f)) {
                ++stored;
            }
        }
        // A short batch means the socket queue is empty, so there is no point asking again.
        if (static_cast<unsigned>(n) < want) {
            break;
        }
    }
    return stored;
}

std::uint32_t SocketCanAdapter::receive(std::uint32_t, std::uint32_t deviceIndex,
                                        std::uint32_t index, CanFrameRecord* buffer,
                                        std::uint32_t capacity, std::int32_t waitMs) {
    Channel* ch = channel(deviceIndex, index);
    if (!ch) {
        // Unlike the other record-based calls, a missing channel returns kVciError here rather
        // than 0.
        return kVciError;
    }
    std::lock_guard lock(ch->mutex);
    // The records carry classic frames only: an FD frame is left out.
    return receiveFrames(*ch, capacity, waitMs, [&](std::uint32_t i, const CanFrame& f) {
        // The record carries neither FD nor error frames (errors reach this caller
        // through the channel's health).
        if (f.has(trace::kFd) || f.has(trace::kError)) {
            return false;
        }
        CanFrameRecord r{};
        r.id = f.id;
        r.externFlag = f.has(trace::kExtended) ? 1 : 0;
        r.remoteFlag = f.has(trace::kRemote) ? 1 : 0;
        r.dataLen = f.length;
        // All 8 bytes are copied. Bytes past the length come from the CanFrame as received.
        std::copy_n(f.data.begin(), 8, r.data);
        r.timestamp = f.deviceTicks;
        r.timeFlag = 1;
        buffer[i] = r;
        return true;
    });
}

BackendCapabilities SocketCanAdapter::capabilities() const {
    BackendCapabilities caps;
    caps.channels = static_cast<std::uint32_t>(m_channels.size());
    // FD where the system has switched it on for every interface given.
    caps.fd = !m_channels.empty();
    for (const auto& ch : m_channels) {
        const auto mtu = m_api->mtu(ch->name);
        // An interface whose MTU is unknown or classic turns FD off for the whole backend.
        caps.fd = caps.fd && mtu && *mtu == static_cast<int>(CANFD_MTU);
    }
    caps.timeSource = TimeSource::Kernel;
    caps.timeResolutionNs = 1;
    return caps;
}

bool SocketCanAdapter::configure(DeviceId d, std::uint32_t channel, const ChannelConfig& config) {
    return configureChannel(d.index, channel, config) == 1;
}

std::size_t SocketCanAdapter::receive(DeviceId d, std::uint32_t index, CanFrame* out,
                                      std::size_t capacity, std::int32_t waitMs) {
    Channel* ch = channel(d.index, index);
    if (!ch) {
        return 0;
    }
    std::lock_guard lock(ch->mutex);
    // This path hands on every frame, FD and error frames included.
    return receiveFrames(*ch, capacity, waitMs, [&](std::uint32_t i, const CanFrame& f) {
        out[i] = f;
        return true;
    });
}

std::size_t SocketCanAdapter::transmit(DeviceId d, std::uint32_t index, const CanFrame* frames,
                                       std::size_t count) {
    Channel* ch = channel(d.index, index);
    if (!ch) {
        return 0;
    }
    std::lock_guard lock(ch->mutex);
    if (ch->fd < 0 || ch->listenOnly) {
        return 0;
    }
    std::size_t sent = 0;
    for (; sent < count; ++sent) {
        // The batch stops at the first FD frame on a channel not set up for FD. Frames before it
        // are still sent and counted.
        if (frames[sent].has(trace::kFd) && !ch->fd_) {
            break;  // a classic socket takes no FD frame
        }
        canfd_frame k{};
        const std::size_t size = toKernelFrame(frames[sent], k);
        // The write length is the one from toKernelFrame, so the kernel sees a classic or an FD
        // frame as appropriate.
        if (m_api->send(ch->fd, &k, size) != static_cast<ssize_t>(size)) {
            break;
        }
    }
    return sent;
}

std::uint32_t SocketCanAdapter::readBoardInfo(std::uint32_t, std::uint32_t deviceIndex,
                                              BoardInfo& info) {
    // Checking channel 0 confirms the device is open with index 0. The description lists every
    // interface name.
    if (!channel(deviceIndex, 0)) {
        return 0;
    }
    std::vector<std::string> names;
    for (const auto& ch : m_channels) {
        names.push_back(ch->name);
    }
    info = BoardInfo{};
    copyBoardText(info.hwType, sizeof info.hwType, backendDescription("SocketCAN", names));
    return 1;
}

std::uint32_t SocketCanAdapter::readErrInfo(std::uint32_t, std::uint32_t deviceIndex,
                                            std::uint32_t index, ErrorInfo& error) {
    if (!channel(deviceIndex, index)) {
        return 0;
    }
    // Always reports a zeroed ErrorInfo; bus errors reach callers through busHealth instead.
    error = ErrorInfo{};
    return 1;
}

std::uint32_t SocketCanAdapter::getReference(std::uint32_t, std::uint32_t deviceIndex,
                                             std::uint32_t index, std::uint32_t refType,
                                             void* data) {
    return channel(deviceIndex, index) ? m_registers.read(refType, data) : 0;
}

std::uint32_t SocketCanAdapter::setReference(std::uint32_t, std::uint32_t deviceIndex,
                                             std::uint32_t index, std::uint32_t refType,
                                             void* data) {
    return channel(deviceIndex, index) ? m_registers.write(refType, data) : 0;
}

std::uint64_t SocketCanAdapter::droppedFrames(std::uint32_t index) const {
    if (index >= m_channels.size()) {
        return 0;
    }
    std::lock_guard lock(m_channels[index]->mutex);
    // Adds the kernel's socket drop count to the controller overruns counted from error frames.
    return m_channels[index]->dropped + m_channels[index]->health.snapshot().overruns;
}

BusHealth SocketCanAdapter::busHealth(std::uint32_t index) const {
    // An out-of-range channel gives a default BusHealth instead of failing.
    return index < m_channels.size() ? m_channels[index]->health.snapshot() : BusHealth{};
}

std::string SocketCanAdapter::lastError() const {
    return m_failure.text();
}

}  // namespace tarvelo
