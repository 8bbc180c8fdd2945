/*
 * Checks the SocketCAN backend without a CAN kernel by giving the adapter a fake SocketApi. The
 * fake's sockets carry kernel-layout can_frame and canfd_frame bytes in both directions: the test
 * writes frames into its end, and it reads what the adapter sends with a blocking recv. Each
 * receive batch can be given injected nanosecond stamps, hardware stamps and a drop count. Fixture
 * tests open device 4/0 over can0 and can1, then check the recorded socket options and the frames
 * or health the adapter reports. The free tests cover filter and frame conversion, and the last
 * one uses a real vcan0 when the machine has one.
 */
#include "can/socketcan/socketcan_adapter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "can/acceptance_filter.h"
#include "trace/trace_file.h"

namespace tarvelo {
namespace {

// A stand-in for the kernel: each "CAN socket" is one end of an AF_UNIX
// SOCK_SEQPACKET pair whose other end the test holds, and every socket option set is
// recorded byte for byte.
class FakeSocketApi final : public SocketApi {
  public:
    // One setOption call: the socket, level and option, and a byte copy of the value as it was
    // passed.
    struct Option {
        int fd, level, option;
        std::vector<std::uint8_t> value;
    };

    // Names that openRaw and interfaceExists accept; a test removes one to make opening fail.
    std::set<std::string> interfaces{"can0", "can1"};
    // Interfaces missing here make bitRate answer nullopt, which initCan accepts as "rate
    // unknown".
    std::map<std::string, std::uint32_t> rates;
    std::map<std::string, int> mtus;  // none: the system does not say
    // Kernel-style stamps the next frames received carry, in place of the moment the
    // stand-in's socket saw them.
    std::deque<timespec> stamps;
    // Hardware stamps (SO_TIMESTAMPING's third) the next frames carry as well.
    std::deque<timespec> hardwareStamps;
    // A second openRaw for the same name replaces the entry; TearDown closes every end still
    // listed.
    std::map<std::string, int> peers;  // interface -> the test's end of its socket
    // Every option set, in call order; filtersSet and the tests scan it, and later entries are
    // newer.
    std::vector<Option> options;

    bool interfaceExists(const std::string& name) override { return interfaces.count(name); }
    std::optional<std::uint32_t> bitRate(const std::string& name) override {
        const auto it = rates.find(name);
        return it == rates.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
    }
    std::map<std::string, std::uint32_t> dataRates;
    std::optional<std::uint32_t> dataBitRate(const std::string& name) override {
        const auto it = dataRates.find(name);
        return it == dataRates.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
    }
    std::optional<int> mtu(const std::string& name) override {
        const auto it = mtus.find(name);
        return it == mtus.end() ? std::nullopt : std::optional<int>(it->second);
    }
    // Fails with -1 for an unknown name or a failed socketpair. Only the adapter's end is made
    // non-blocking, so the test's recv on its own end waits for the adapter's frame.
    int openRaw(const std::string& name) override {
        int pair[2];
        if (!interfaces.count(name) || ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
            return -1;
        }
        ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
        peers[name] = pair[1];
        return pair[0];
    }
    // Only SO_TIMESTAMP and SO_TIMESTAMPNS reach the real unix socket, so that received messages
    // carry an SCM_TIMESTAMPNS message for receiveMany to overwrite. CAN options such as filters
    // are only recorded, never applied, so every frame the test sends reaches the adapter.
    int setOption(int fd, int level, int option, const void* value, socklen_t size) override {
        const auto* bytes = static_cast<const std::uint8_t*>(value);
        options.push_back({fd, level, option, {bytes, bytes + size}});
        if (level == SOL_SOCKET && (option == SO_TIMESTAMP || option == SO_TIMESTAMPNS)) {
            return ::setsockopt(fd, level, option, value, size);  // unix sockets stamp too
        }
        return 0;
    }
    int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        return ::poll(fds, count, timeoutMs);
    }
    // The kernel's count of frames dropped on the socket's queue, as SO_RXQ_OVFL hands
    // it with each frame; 0: none is added.
    std::uint32_t kernelDrops = 0;

    // Saves each message's control buffer size first, because recvmmsg overwrites msg_controllen
    // with the length used. After the receive, up to three passes edit the control data of each
    // message that arrived.
    int receiveMany(int fd, mmsghdr* messages, unsigned count) override {
        std::vector<std::size_t> room(count);
        for (unsigned i = 0; i < count; ++i) {
            room[i] = messages[i].msg_hdr.msg_controllen;
        }
        const int n = ::recvmmsg(fd, messages, count, MSG_DONTWAIT, nullptr);
        // A message without an SCM_TIMESTAMPNS entry takes no stamp; a message that has one takes
        // the oldest queued stamp. This pass stops once the queue is empty.
        for (int i = 0; i < n && !stamps.empty(); ++i) {
            msghdr& h = messages[i].msg_hdr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    std::memcpy(CMSG_DATA(c), &stamps.front(), sizeof(timespec));
                    stamps.pop_front();
                    break;
                }
            }
        }
        // Each received message takes a hardware stamp even when it does not fit and is skipped.
        // The stamp goes in ts[2], the raw hardware slot of scm_timestamping, in a control message
        // appended after the existing ones.
        for (int i = 0; i < n && !hardwareStamps.empty(); ++i) {
            msghdr& h = messages[i].msg_hdr;
            // The next control message starts at the aligned end of what the receive already
            // filled.
            const std::size_t at = CMSG_ALIGN(h.msg_controllen);
            scm_timestamping stamp{};
            stamp.ts[2] = hardwareStamps.front();
            hardwareStamps.pop_front();
            // Nothing is written past the buffer size the adapter gave, which was saved before the
            // receive.
            if (at + CMSG_SPACE(sizeof stamp) > room[static_cast<std::size_t>(i)]) {
                continue;
            }
            auto* c = reinterpret_cast<cmsghdr*>(static_cast<char*>(h.msg_control) + at);
            c->cmsg_len = CMSG_LEN(sizeof stamp);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_TIMESTAMPING;
            std::memcpy(CMSG_DATA(c), &stamp, sizeof stamp);
            // Growing msg_controllen lets the adapter's CMSG_NXTHDR walk reach the appended entry.
            h.msg_controllen = at + CMSG_SPACE(sizeof stamp);
        }
        // When nonzero, the same drop count is appended to every message of the batch.
        for (int i = 0; i < n && kernelDrops != 0; ++i) {
            msghdr& h = messages[i].msg_hdr;
            const std::size_t at = CMSG_ALIGN(h.msg_controllen);
            if (at + CMSG_SPACE(sizeof kernelDrops) > room[static_cast<std::size_t>(i)]) {
                continue;
            }
            auto* c = reinterpret_cast<cmsghdr*>(static_cast<char*>(h.msg_control) + at);
            c->cmsg_len = CMSG_LEN(sizeof kernelDrops);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SO_RXQ_OVFL;
            std::memcpy(CMSG_DATA(c), &kernelDrops, sizeof kernelDrops);
            h.msg_controllen = at + CMSG_SPACE(sizeof kernelDrops);
        }
        return n;
    }
    ssize_t send(int fd, const void* data, std::size_t size) override {
        return ::send(fd, data, size, 0);
    }
    void close(int fd) override { ::close(fd); }

    // Returns the filter array of the newest CAN_RAW_FILTER option, or an empty list when none was
    // set.
    std::vector<can_filter> filtersSet() const {
        for (auto it = options.rbegin(); it != options.rend(); ++it) {
            if (it->level == SOL_CAN_RAW && it->option == CAN_RAW_FILTER) {
                // The recorded value is a packed array of can_filter, so its byte size gives the
                // entry count.
                std::vector<can_filter> f(it->value.size() / sizeof(can_filter));
                std::memcpy(f.data(), it->value.data(), it->value.size());
                return f;
            }
        }
        return {};
    }
};

// Applies the raw socket's plain filter test with the EFF and RTR bits of can_id included: a frame
// passes when any filter matches it under that filter's mask. An empty list passes nothing.
bool kernelPasses(const std::vector<can_filter>& filters, const can_frame& f) {
    for (const can_filter& filter : filters) {
        if ((f.can_id & filter.can_mask) == (filter.can_id & filter.can_mask)) {
            return true;
        }
    }
    return false;
}

// Property test over 2000 code and mask pairs with 20 frames each. The kernel filters built by
// acceptanceFilters must accept exactly the frames that SJA1000-style acceptancePasses accepts.
// The fixed seed makes every run draw the same cases.
TEST(SocketCanFilters, MatchTheSja1000AcceptanceForEveryFrame) {
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        const std::uint32_t code = random();
        // Masks from all-care to all-don't-care, with runs of don't-care bits.
        std::uint32_t mask = random() & random();
        // Every fifth round uses the all-don't-care mask. On rounds divisible by both 5 and 7,
        // such as 0 and 35, the later assignment wins.
        if (round % 5 == 0) {
            mask = 0xFFFFFFFF;
        }
        if (round % 7 == 0) {
            // Only bits 31..21 are compared here, so standard identifiers are filtered on all 11
            // bits, while extended ones are filtered only on their top bits.
            mask = 0x001FFFFF;
        }
        const auto filters = acceptanceFilters(code, mask);
        for (int k = 0; k < 20; ++k) {
            CanFrameRecord r{};
            // Random extended and remote flags make the check include the flag bits in can_id.
            r.externFlag = random() & 1;
            r.remoteFlag = random() & 1;
            // Half of the identifiers are the code's own, so that matches happen.
            r.id = (k % 2) ? (r.externFlag ? (code >> 3) & 0x1FFFFFFF : (code >> 21) & 0x7FF)
                           : random() & (r.externFlag ? 0x1FFFFFFF : 0x7FF);
            ASSERT_EQ(kernelPasses(filters, toCanFrame(r)), acceptancePasses(code, mask, r))
                << std::hex << "code " << code << " mask " << mask << " id " << r.id << " ext "
                << int(r.externFlag) << " rtr " << int(r.remoteFlag);
        }
    }
}

// An extended identifier gains CAN_EFF_FLAG, and a remote frame gains CAN_RTR_FLAG. The remote
// frame keeps its requested length 4 in can_dlc, even without data, and it comes back unchanged.
TEST(SocketCanFrames, ConvertBothWays) {
    CanFrameRecord r{};
    r.id = 0x1FFFFFFF;
    r.externFlag = 1;
    r.dataLen = 8;
    r.data[7] = 0x77;
    can_frame f = toCanFrame(r);
    EXPECT_EQ(f.can_id, 0x1FFFFFFFu | CAN_EFF_FLAG);
    EXPECT_EQ(f.can_dlc, 8);
    const CanFrameRecord back = fromCanFrame(f);
    EXPECT_EQ(back.id, 0x1FFFFFFFu);
    EXPECT_EQ(back.externFlag, 1);
    EXPECT_EQ(back.data[7], 0x77);

    CanFrameRecord remote{};
    remote.id = 0x7FF;
    remote.remoteFlag = 1;
    remote.dataLen = 4;
    f = toCanFrame(remote);
    EXPECT_EQ(f.can_id, 0x7FFu | CAN_RTR_FLAG);
    EXPECT_EQ(fromCanFrame(f).dataLen, 4);
    EXPECT_EQ(fromCanFrame(f).remoteFlag, 1);
}

// Each test gets a new fake and an adapter over can0 and can1. A channel number indexes that list,
// so channel 1 is can1's socket, as the stamp test shows.
class SocketCanBackend : public testing::Test {
  protected:
    void SetUp() override {
        api = std::make_shared<FakeSocketApi>();
        adapter = std::make_unique<SocketCanAdapter>(std::vector<std::string>{"can0", "can1"}, api);
    }
    void TearDown() override {
        // The adapter is destroyed before the fake's peer ends are closed.
        adapter.reset();
        for (const auto& [name, fd] : api->peers) {
            ::close(fd);
        }
    }
    // By default the mask is all ones and every identifier passes, as the one filter with can_mask
    // 0 below shows. Mode 1 is the listen-only mode of the later test.
    static ChannelInitConfig config(std::uint32_t code = 0, std::uint32_t mask = 0xFFFFFFFF,
                                    std::uint8_t mode = 0) {
        ChannelInitConfig c{};
        c.accCode = code;
        c.accMask = mask;
        c.timing1 = 0x1C;  // 500 kbit/s
        c.mode = mode;
        return c;
    }
    // A failed ASSERT here returns only from this helper, not from the calling test, so the test
    // carries on after that failure.
    void start(std::uint32_t channel, const ChannelInitConfig& c = config()) {
        ASSERT_EQ(adapter->initCan(4, 0, channel, c), 1u);
        ASSERT_EQ(adapter->startCan(4, 0, channel), 1u);
    }

    std::shared_ptr<FakeSocketApi> api;
    std::unique_ptr<SocketCanAdapter> adapter;
};

// Every listed interface must exist at open. The error names the first missing one. Device index 1
// is refused even when both interfaces are present.
TEST_F(SocketCanBackend, OpenChecksThatTheInterfacesExist) {
    api->interfaces = {"can0"};
    EXPECT_EQ(adapter->openDevice(4, 0, 0), 0u);
    EXPECT_EQ(adapter->lastError(), "there is no network interface named 'can1'");
    api->interfaces = {"can0", "can1"};
    EXPECT_EQ(adapter->openDevice(4, 1, 0), 0u);
    EXPECT_EQ(adapter->openDevice(4, 0, 0), 1u);
}

// The expected rate comes from timing1 0x1C, which is 500000. can1 has no entry in rates, so its
// rate is unknown and initCan accepts it.
TEST_F(SocketCanBackend, InitFailsWhenTheInterfaceRunsAtAnotherRate) {
    ASSERT_EQ(adapter->openDevice(4, 0, 0), 1u);
    api->rates["can0"] = 250000;
    EXPECT_EQ(adapter->initCan(4, 0, 0, config()), 0u);
    EXPECT_EQ(adapter->lastError().rfind("can0 runs at 250000 bit/s, not 500000", 0), 0u)
        << adapter->lastError();
    api->rates["can0"] = 500000;
    EXPECT_EQ(adapter->initCan(4, 0, 0, config()), 1u);
    EXPECT_EQ(adapter->initCan(4, 0, 1, config()), 1u) << "no rate known: accepted";
}

TEST_F(SocketCanBackend, StartSetsTheExactFilterArrayAndStamping) {
    ASSERT_EQ(adapter->openDevice(4, 0, 0), 1u);
    // Worked example: code 0x24600000 with mask 0x001FFFFF compares bits 31..21. For standard
    // frames those bits are 0x24600000 >> 21 = 0x123 under mask 0x7FF. For extended frames,
    // shifting right by 3 gives id 0x048C0000 and care mask 0xFFE00000 >> 3 = 0x1FFC0000. Both
    // masks include CAN_EFF_FLAG, so each filter matches only its own frame format.
    start(0, config(0x24600000, 0x001FFFFF));
    const auto filters = api->filtersSet();
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].can_id, 0x123u);
    EXPECT_EQ(filters[0].can_mask, 0x7FFu | CAN_EFF_FLAG);
    EXPECT_EQ(filters[1].can_id, 0x048C0000u | CAN_EFF_FLAG);
    EXPECT_EQ(filters[1].can_mask, 0x1FFC0000u | CAN_EFF_FLAG);
    // Starting must also ask for nanosecond receive stamps and for the kernel's per-socket drop
    // count.
    bool stamping = false, overflow = false;
    for (const auto& o : api->options) {
        stamping |= o.level == SOL_SOCKET && o.option == SO_TIMESTAMPNS;
        overflow |= o.level == SOL_SOCKET && o.option == SO_RXQ_OVFL;
    }
    EXPECT_TRUE(stamping && overflow);

    // The all-ones default mask yields a single open filter, with can_mask 0, which matches every
    // can_id.
    start(1);
    EXPECT_EQ(api->filtersSet().size(), 1u) << "open filter: one entry";
    EXPECT_EQ(api->filtersSet()[0].can_mask, 0u);
}

TEST_F(SocketCanBackend, FramesGoOutAndComeIn) {
    ASSERT_EQ(adapter->openDevice(4, 0, 0), 1u);
    start(0);
    CanFrameRecord out{};
    out.id = 0x18FEF100;
    out.externFlag = 1;
    out.dataLen = 2;
    out.data[1] = 0x42;
    EXPECT_EQ(adapter->transmit(4, 0, 0, &out, 1), 1u);
    can_frame seen{};
    // Blocks on the test's end until the adapter has written exactly one can_frame.
    ASSERT_EQ(::recv(api->peers["can0"], &seen, sizeof seen, 0), ssize_t(sizeof seen));
    EXPECT_EQ(seen.can_id, 0x18FEF100u | CAN_EFF_FLAG);
    EXPECT_EQ(seen.data[1], 0x42);

    for (std::uint32_t id = 1; id <= 3; ++id) {
        can_frame in{};
        in.can_id = id;
        in.can_dlc = 1;
        in.data[0] = static_cast<std::uint8_t>(id);
        ASSERT_EQ(::send(api->peers["can0"], &in, sizeof in, 0), ssize_t(sizeof in));
    }
    CanFrameRecord buffer[500];
    // All three queued frames come back in one call and in send order, well under the capacity of
    // 500.
    const std::uint32_t n = adapter->receive(4, 0, 0, buffer, 500, 1000);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(buffer[2].id, 3u);
    EXPECT_EQ(buffer[2].data[0], 3);
    EXPECT_EQ(buffer[0].timeFlag, 1);
    // 600000 units of 0.1 ms is 60 s after opening, a bound that only a wrong time base would
    // exceed.
    EXPECT_LT(buffer[0].timestamp, 600'000u) << "0.1 ms units since the device was opened";

    // A timeout of 0 with nothing queued returns 0 at once. A channel that was never started also
    // answers 0, not an error.
    EXPECT_EQ(adapter->receive(4, 0, 0, buffer, 500, 0), 0u);
    EXPECT_EQ(adapter->receive(4, 0, 1, buffer, 500, 0), 0u) << "not started";
}

// The kernel's drop count on the socket's queue becomes the channel's lost frames.
TEST_F(SocketCanBackend, KernelQueueDropsAreLostFrames) {
    ASSERT_EQ(adapter->openDevice(4, 0, 0), 1u);
    start(0);
    EXPECT_EQ(adapter->framesLost(0), 0u);
    // Attached to the one frame received; the channel reports it as 7 lost frames, and channel 1
    // stays at 0.
    api->kernelDrops = 7;
    can_frame in{};
    in.can_id = 0x1;
    ASSERT_EQ(::send(api->peers["can0"], &in, sizeof in, 0), ssize_t(sizeof in));
    CanFrameRecord buffer[10];
    ASSERT_EQ(adapter->receive(4, 0, 0, buffer, 10, 1000), 1u);
    EXPECT_EQ(adapter->framesLost(0), 7u);
    EXPECT_EQ(adapter->framesLost(1), 0u);
}

// Error frames (all classes asked for) become the channel's health and never
// reach the frame list; each class is counted where the kernel's layout puts it.
TEST_F(SocketCanBackend, ErrorFramesBecomeTheChannelsHealth) {
    ASSERT_EQ(adapter->openDevice(4, 0, 0), 1u);
    start(0);
    // The newest CAN_RAW_ERR_FILTER option must ask for every error class (CAN_ERR_MASK). The copy
    // is limited to the recorded size.
    bool errorMask = false;
    for (const auto& o : api->options) {
        if (o.level == SOL_CAN_RAW && o.option == CAN_RAW_ERR_FILTER) {
            can_err_mask_t mask = 0;
            std::memcpy(&mask, o.value.data(), std::min(o.value.size(), sizeof mask));
            errorMask = mask == CAN_ERR_MASK;
        }
    }
    EXPECT_TRUE(errorMask);
    EXPECT_EQ(adapter->busHealth(0).state, ControllerState::Unknown);

    // Error classes for can_id and the 8 data bytes in the kernel's error frame layout: data[1] is
    // controller status, data[2] protocol error type, data[3] location, and data[6] and data[7]
    // are the TX and RX error counters.
    struct Sent {
        std::uint32_t classes;
        std::array<std::uint8_t, 8> data;
    };
    const Sent sent[] = {
        {CAN_ERR_PROT | CAN_ERR_BUSERROR, {0, 0, CAN_ERR_PROT_STUFF, 0, 0, 0, 0, 0}},
        {CAN_ERR_PROT | CAN_ERR_BUSERROR, {0, 0, CAN_ERR_PROT_FORM, 0, 0, 0, 0, 0}},
        {CAN_ERR_PROT | CAN_ERR_BUSERROR, {0, 0, CAN_ERR_PROT_BIT1, 0, 0, 0, 0, 0}},
        {CAN_ERR_PROT, {0, 0, 0, CAN_ERR_PROT_LOC_CRC_SEQ, 0, 0, 0, 0}},
        {CAN_ERR_ACK | CAN_ERR_CNT, {0, 0, 0, 0, 0, 0, 8, 3}},
        {CAN_ERR_LOSTARB, {}},
        {CAN_ERR_CRTL | CAN_ERR_CNT, {0, CAN_ERR_CRTL_TX_WARNING, 0, 0, 0, 0, 100, 3}},
        {CAN_ERR_CRTL, {0, CAN_ERR_CRTL_RX_OVERFLOW | CAN_ERR_CRTL_RX_PASSIVE}},
        {CAN_ERR_BUSOFF, {}},
    };
    for (const Sent& e : sent) {
        can_frame f{};
        f.can_id = CAN_ERR_FLAG | e.classes;
        f.len = CAN_ERR_DLC;
        std::memcpy(f.data, e.data.data(), 8);
        ASSERT_EQ(::send(api->peers["can0"], &f, sizeof f, 0), ssize_t(sizeof f));
    }
    can_frame data{};
    data.can_id = 0x55;
    ASSERT_EQ(::send(api->peers["can0"], &data, sizeof data, 0), ssize_t(sizeof data));
    CanFrameRecord buffer[20];
    // The nine error frames are consumed as health, so of the ten frames queued only 0x55 is
    // returned.
    ASSERT_EQ(adapter->receive(4, 0, 0, buffer, 20, 1000), 1u) << "only the data frame";
    EXPECT_EQ(buffer[0].id, 0x55u);

    BusHealth h = adapter->busHealth(0);
    // Each kind is counted once, including Controller, although two controller-class frames were
    // sent; the RX overflow in the second one shows up as one lost frame below.
    for (BusErrorKind k :
         {BusErrorKind::Stuff, BusErrorKind::Form, BusErrorKind::Bit, BusErrorKind::Crc,
          BusErrorKind::Ack, BusErrorKind::ArbitrationLost, BusErrorKind::Controller}) {
        EXPECT_EQ(h.count(k), 1u) << static_cast<int>(k);
    }
    // Seven kinds are counted, but the error frame total is five.
    EXPECT_EQ(h.errorFrames(), 5u);
    // Counters come from the last frame that carried CAN_ERR_CNT (100 and 3); they replace the 8
    // and 3 of the ACK frame sent earlier.
    EXPECT_EQ(h.txErrors, 100);
    EXPECT_EQ(h.rxErrors, 3);
    EXPECT_EQ(h.state, ControllerState::BusOff);
    EXPECT_EQ(h.busOffs, 1u);
    EXPECT_EQ(adapter->framesLost(0), 1u) << "the controller's own overrun";

    can_frame restarted{};
    // A restart report returns the state from BusOff to Active and yields no frame.
    restarted.can_id = CAN_ERR_FLAG | CAN_ERR_RESTARTED;
    restarted.len = CAN_ERR_DLC;
    ASSERT_EQ(::send(api->peers["can0"], &restarted, sizeof restarted, 0),
              ssize_t(sizeof restarted));
    EXPECT_EQ(adapter->receive(4, 0, 0, buffer, 20, 1000), 0u);
    EXPECT_EQ(adapter->busHealth(0).state, ControllerState::Active);

    // Natively, each error frame comes as a frame of its own among the data frames, at
    // its stamp, after it fed the health.
    EXPECT_TRUE(adapter->deliversErrorFrames());
    // The two queued stamps go, in order, to the ACK error frame and to the data frame after it.
    const timespec stamps[] = {{1'765'000'000, 1'000}, {1'765'000'000, 2'000}};
    api->stamps.assign(std::begin(stamps), std::end(stamps));
    can_frame ack{};
    ack.can_id = CAN_ERR_FLAG | CAN_ERR_ACK;
    ack.len = CAN_ERR_DLC;
    ack.data[7] = 9;
    ASSERT_EQ(::send(api->peers["can0"], &ack, sizeof ack, 0), ssize_t(sizeof ack));
    ASSERT_EQ(::send(api->peers["can0"], &data, sizeof data, 0), ssize_t(sizeof data));
    CanFrame native[4];
    // The CanFrame overload returns error frames too, flagged kError, with the class bits (without
    // CAN_ERR_FLAG) as id. The first one's time is 1765000000 s + 1000 ns = 1765000000000001000
    // ns. The ACK count rising to 2 shows this frame also fed the health.
    ASSERT_EQ(adapter->receive(DeviceId{4, 0}, 0, native, 4, 1000), 2u);
    EXPECT_EQ(native[0].flags, trace::kError);
    EXPECT_EQ(native[0].id, std::uint32_t{CAN_ERR_ACK});
    EXPECT_EQ(native[0].length, 8);
    EXPECT_EQ(native[0].data[7], 9);
    EXPECT_EQ(native[0].timeNs, 1'765'000'000'000'001'000);
    EXPECT_EQ(native[1].id, 0x55u);
    EXPECT_EQ(adapter->busHealth(0).count(BusErrorKind::Ack), 2u);
}

// With 100 frames queued and room for 70, the first call fills all 70 slots (ids 0 to 69), and the
// second call takes the remaining 30.
TEST_F(SocketCanBackend, ReceiveTakesAtMostItsCapacity) {
    ASSERT_EQ(adapter->openDevice(4, 0, 0), 1u);
    start(0);
    for (int i = 0; i < 100; ++i) {
        can_frame in{};
        in.can_id = static_cast<canid_t>(i);
        ASSERT_EQ(::send(api->peers["can0"], &in, sizeof in, 0), ssize_t(sizeof in));
    }
    CanFrameRecord buffer[70];
    EXPECT_EQ(adapter->receive(4, 0, 0, buffer, 70, 100), 70u);
    EXPECT_EQ(buffer[69].id, 69u);
    EXPECT_EQ(adapter->receive(4, 0, 0, buffer, 70, 100), 30u);
}

TEST_F(SocketCanBackend, ListenOnlyResetAndCloseStopTheChannel) {
    ASSERT_EQ(adapter->openDevice(4, 0, 0), 1u);
    // Mode 1 is listen-only, so the channel refuses to transmit.
    start(1, config(0, 0xFFFFFFFF, 1));
    CanFrameRecord out{};
    EXPECT_EQ(adapter->transmit(4, 0, 1, &out, 1), 0u) << "listen only";
    start(0);
    // After resetCan the channel no longer sends. Once the device is closed, receive answers
    // kVciError rather than the 0 of a channel that was never started.
    EXPECT_EQ(adapter->resetCan(4, 0, 0), 1u);
    EXPECT_EQ(adapter->transmit(4, 0, 0, &out, 1), 0u);
    EXPECT_EQ(adapter->closeDevice(4, 0), 1u);
    CanFrameRecord buffer[1];
    EXPECT_EQ(adapter->receive(4, 0, 0, buffer, 1, 0), kVciError);
}

TEST_F(SocketCanBackend, BoardInformationNamesTheInterfaces) {
    ASSERT_EQ(adapter->openDevice(4, 0, 0), 1u);
    BoardInfo info{};
    EXPECT_EQ(adapter->readBoardInfo(4, 0, info), 1u);
    // The hardware type is "SocketCAN " followed by the configured interface names, joined by
    // commas.
    EXPECT_STREQ(info.hwType, "SocketCAN can0,can1");
}

// CAN FD through the socket: the channel set up for FD asks the kernel for FD frames,
// sends and takes canfd_frames (72 bytes, BRS and ESI in its flags) beside classic
// can_frames, and an FD frame is refused where the socket is classic.
TEST_F(SocketCanBackend, FdFramesCrossAnFdInterface) {
    // CANFD_MTU (72) marks can0 as FD-capable and CAN_MTU (16) marks can1 as classic. With one
    // classic interface, the adapter as a whole does not claim FD.
    api->mtus = {{"can0", CANFD_MTU}, {"can1", CAN_MTU}};
    api->dataRates = {{"can0", 2'000'000}};
    EXPECT_FALSE(adapter->capabilities().fd) << "FD only where every interface has it on";
    const DeviceId dev{4, 0};
    ASSERT_TRUE(adapter->open(dev));
    ChannelConfig fd;
    fd.init = config();
    fd.fd = true;
    fd.dataBitRate = 5'000'000;
    // The data phase runs at the rate the system set: another one is refused with the
    // command that sets it.
    EXPECT_FALSE(adapter->configure(dev, 0, fd));
    // The nominal 500000 in the suggested command comes from the config's timing1, and the data
    // rate comes from the rejected request.
    EXPECT_EQ(adapter->lastError(),
              "can0's data phase runs at 2000000 bit/s, not 5000000 (the system sets it: ip link "
              "set can0 type can bitrate 500000 dbitrate 5000000 fd on)");
    fd.dataBitRate = 2'000'000;
    ASSERT_TRUE(adapter->configure(dev, 0, fd));
    ASSERT_TRUE(adapter->start(dev, 0));
    bool fdFrames = false;
    for (const auto& o : api->options) {
        // CAN_RAW_FD_FRAMES must be set to an int 1, compared here as the four bytes of a
        // little-endian int.
        fdFrames |= o.level == SOL_CAN_RAW && o.option == CAN_RAW_FD_FRAMES &&
                    o.value == std::vector<std::uint8_t>{1, 0, 0, 0};
    }
    EXPECT_TRUE(fdFrames);

    CanFrame out;
    out.id = 0x18DA00F1;
    out.flags = trace::kExtended | trace::kFd | trace::kBrs;
    out.length = 18;  // no FD length: sent as 20 bytes, the last two 0
    for (std::size_t i = 0; i < 18; ++i) {
        out.data[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    CanFrame classic;
    classic.id = 0x123;
    classic.length = classic.dlc = 2;
    classic.data[1] = 0x42;
    const CanFrame both[] = {out, classic};
    // The FD frame and the classic frame go out in one call, and both are counted.
    ASSERT_EQ(adapter->transmit(dev, 0, both, 2), 2u);
    canfd_frame seen{};
    // SOCK_SEQPACKET keeps message boundaries, so the byte count received (72, then 16) shows
    // which struct the adapter wrote for each frame.
    ASSERT_EQ(::recv(api->peers["can0"], &seen, sizeof seen, 0), ssize_t(CANFD_MTU));
    EXPECT_EQ(seen.can_id, 0x18DA00F1u | CAN_EFF_FLAG);
    EXPECT_EQ(seen.len, 20);
    EXPECT_EQ(seen.flags & CANFD_BRS, CANFD_BRS);
    EXPECT_EQ(seen.data[17], 0xA0 + 17);
    // Bytes 18 and 19 are the zero padding up to the FD length of 20.
    EXPECT_EQ(seen.data[19], 0);
    ASSERT_EQ(::recv(api->peers["can0"], &seen, sizeof seen, 0), ssize_t(CAN_MTU));
    EXPECT_EQ(seen.can_id, 0x123u);

    canfd_frame in{};
    in.can_id = 0x7E8;
    in.len = 64;
    in.flags = CANFD_BRS | CANFD_ESI;
    for (int i = 0; i < 64; ++i) {
        in.data[i] = static_cast<std::uint8_t>(i);
    }
    ASSERT_EQ(::send(api->peers["can0"], &in, CANFD_MTU, 0), ssize_t(CANFD_MTU));
    can_frame small{};
    small.can_id = 0x100;
    small.len = 1;
    small.data[0] = 9;
    ASSERT_EQ(::send(api->peers["can0"], &small, CAN_MTU, 0), ssize_t(CAN_MTU));
    CanFrame got[4];
    ASSERT_EQ(adapter->receive(dev, 0, got, 4, 1000), 2u);
    // A 64-byte FD payload maps to DLC 15. BRS and ESI from canfd_frame.flags become trace flags,
    // while the 16-byte classic frame gets no flags.
    EXPECT_EQ(got[0].flags, trace::kFd | trace::kBrs | trace::kEsi);
    EXPECT_EQ(got[0].length, 64);
    EXPECT_EQ(got[0].dlc, 15);
    EXPECT_EQ(got[0].data[63], 63);
    EXPECT_EQ(got[1].flags, 0);
    EXPECT_EQ(got[1].length, 1);
    EXPECT_EQ(got[1].data[0], 9);

    // can1 is classic: FD is refused with the command that switches it on.
    EXPECT_FALSE(adapter->configure(dev, 1, fd));
    EXPECT_NE(adapter->lastError().find("can1 is not in CAN FD mode"), std::string::npos);
    EXPECT_NE(adapter->lastError().find(
                  "ip link set can1 type can bitrate 500000 dbitrate 2000000 fd on"),
              std::string::npos)
        << adapter->lastError();
    ChannelConfig classicChannel;
    classicChannel.init = config();
    ASSERT_TRUE(adapter->configure(dev, 1, classicChannel));
    ASSERT_TRUE(adapter->start(dev, 1));
    // A classic channel refuses to send an FD frame and reports 0 frames sent.
    EXPECT_EQ(adapter->transmit(dev, 1, &out, 1), 0u) << "no FD frame on a classic socket";
}

// Frames stamped by the kernel keep their stamps to the nanosecond, so that a
// recording of them in candump's log format reads as candump's own log of the same
// frames, to the microsecond (our log adds each frame's direction, " R", after it).
TEST_F(SocketCanBackend, KernelStampsReachARecordingToTheMicrosecond) {
    const DeviceId dev{4, 0};
    ASSERT_TRUE(adapter->open(dev));
    ChannelConfig c;
    c.init = config();
    ASSERT_TRUE(adapter->configure(dev, 1, c));
    ASSERT_TRUE(adapter->start(dev, 1));
    // Microseconds are truncated, not rounded: 123456789 ns is written as .123456 and 5000 ns as
    // .000005.
    const timespec stamps[] = {
        {1'765'000'000, 123'456'789}, {1'765'000'000, 123'457'001}, {1'765'000'001, 5'000}};
    const char* const expected[] = {"(1765000000.123456) can1 123#11 R",
                                    "(1765000000.123457) can1 18FEF100# R",
                                    "(1765000001.000005) can1 7FF#R R"};
    for (int i = 0; i < 3; ++i) {
        api->stamps.push_back(stamps[i]);
        can_frame in{};
        // A standard frame with one byte, an extended frame, and a remote frame. data[0] is set on
        // all three, but only the first has a length that shows it.
        in.can_id = i == 0 ? 0x123 : i == 1 ? (0x18FEF100 | CAN_EFF_FLAG) : (0x7FF | CAN_RTR_FLAG);
        in.len = i == 0 ? 1 : 0;
        in.data[0] = 0x11;
        ASSERT_EQ(::send(api->peers["can1"], &in, CAN_MTU, 0), ssize_t(CAN_MTU));
    }
    CanFrame got[4];
    ASSERT_EQ(adapter->receive(dev, 1, got, 4, 1000), 3u);
    for (int i = 0; i < 3; ++i) {
        // The time must be exactly tv_sec * 1000000000 + tv_nsec, with no loss of the nanoseconds.
        EXPECT_EQ(got[i].timeNs,
                  std::int64_t{stamps[i].tv_sec} * 1'000'000'000 + stamps[i].tv_nsec);
    }
    const std::string path = testing::TempDir() + "socketcan_stamps.log";
    std::string error;
    auto writer = trace::createTraceWriter(path, trace::TraceFormat::Candump, error);
    ASSERT_TRUE(writer) << error;
    for (const CanFrame& f : got) {
        // Only the first three slots were filled by receive, so the fourth is not written.
        if (&f - got < 3) {
            const trace::TraceFrame t = f;
            ASSERT_TRUE(writer->write(&t, 1));
        }
    }
    ASSERT_TRUE(writer->finish());
    std::ifstream in(path);
    std::string line;
    for (const char* want : expected) {
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, want);
    }
}

// An interface's hardware stamps are asked for and win over the kernel's: kept as
// they are when they count from 1970, put on the kernel's clock at the first frame
// when they count from somewhere of their own (keeping their spacing).
TEST_F(SocketCanBackend, HardwareStampsWinWhereTheInterfaceHasThem) {
    const DeviceId dev{4, 0};
    ASSERT_TRUE(adapter->open(dev));
    ASSERT_TRUE(adapter->configure(dev, 0, ChannelConfig{config()}));
    ASSERT_TRUE(adapter->start(dev, 0));
    bool hardware = false;
    for (const auto& o : api->options) {
        // The newest SO_TIMESTAMPING option must ask for both raw hardware and RX hardware stamps.
        if (o.level == SOL_SOCKET && o.option == SO_TIMESTAMPING) {
            int flags = 0;
            std::memcpy(&flags, o.value.data(), sizeof flags);
            hardware = (flags & SOF_TIMESTAMPING_RAW_HARDWARE) != 0 &&
                       (flags & SOF_TIMESTAMPING_RX_HARDWARE) != 0;
        }
    }
    EXPECT_TRUE(hardware);
    // A failed ASSERT inside this lambda returns only from the lambda.
    const auto send = [&](std::uint32_t id) {
        can_frame in{};
        in.can_id = id;
        ASSERT_EQ(::send(api->peers["can0"], &in, CAN_MTU, 0), ssize_t(CAN_MTU));
    };
    struct Case {
        timespec kernel[2];
        timespec hardware[2];
        std::int64_t expected[2];
    };
    // In the second case the hardware stamps 42.001000 s and 42.251000 s are 250000 ns apart. The
    // first frame takes the kernel's 1765000100.000000 s, and the second frame lands 250000 ns
    // later. The kernel's 900000 ns stamp is not used.
    const Case cases[] = {
        // From 1970: the interface's own, to the nanosecond.
        {{{1'765'000'000, 500'000}, {1'765'000'000, 900'000}},
         {{1'765'000'000, 123'456}, {1'765'000'000, 623'789}},
         {1'765'000'000'000'123'456, 1'765'000'000'000'623'789}},
        // Its own clock (seconds since it powered up): on the kernel's at the first frame.
        {{{1'765'000'100, 0}, {1'765'000'100, 900'000}},
         {{42, 1'000}, {42, 251'000}},
         {1'765'000'100'000'000'000, 1'765'000'100'000'250'000}},
    };
    for (const Case& c : cases) {
        // Each case starts on a channel that was just stopped, configured and started again, so
        // its first frame is the first frame of that start.
        adapter->stop(dev, 0);
        ASSERT_TRUE(adapter->configure(dev, 0, ChannelConfig{config()}));
        ASSERT_TRUE(adapter->start(dev, 0));
        for (int i = 0; i < 2; ++i) {
            // The stamps are queued before each send, so the i-th frame of the batch takes the
            // i-th kernel stamp and the i-th hardware stamp.
            api->stamps.push_back(c.kernel[i]);
            api->hardwareStamps.push_back(c.hardware[i]);
            send(0x100 + static_cast<std::uint32_t>(i));
        }
        CanFrame got[2];
        ASSERT_EQ(adapter->receive(dev, 0, got, 2, 1000), 2u);
        EXPECT_EQ(got[0].timeNs, c.expected[0]);
        EXPECT_EQ(got[1].timeNs, c.expected[1]);
    }
}

// Real CAN sockets, where the kernel has them and a virtual interface "vcan0" is up
// (modprobe vcan; ip link add vcan0 type vcan; ip link set vcan0 up).
TEST(SocketCanKernel, FramesCrossAVirtualInterface) {
    // A failing socket call for PF_CAN means the kernel has no CAN sockets, so the test is skipped
    // instead of failed.
    const int probe = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (probe < 0) {
        GTEST_SKIP() << "this kernel has no CAN sockets";
    }
    ::close(probe);
    LinuxSocketApi api;
    if (!api.interfaceExists("vcan0")) {
        GTEST_SKIP() << "no vcan0 interface is up";
    }
    // Two adapters open separate sockets on the same vcan0, so a frame sent through a is received
    // by b.
    SocketCanAdapter a({"vcan0"}), b({"vcan0"});
    ChannelInitConfig c{};
    c.accMask = 0xFFFFFFFF;
    c.timing1 = 0x1C;
    for (SocketCanAdapter* x : {&a, &b}) {
        ASSERT_EQ(x->openDevice(4, 0, 0), 1u);
        ASSERT_EQ(x->initCan(4, 0, 0, c), 1u);
        ASSERT_EQ(x->startCan(4, 0, 0), 1u);
    }
    CanFrameRecord out{};
    out.id = 0x321;
    out.dataLen = 1;
    ASSERT_EQ(a.transmit(4, 0, 0, &out, 1), 1u);
    CanFrameRecord in[4];
    // b must receive exactly the one frame a sent, with its identifier intact.
    ASSERT_EQ(b.receive(4, 0, 0, in, 4, 1000), 1u);
    EXPECT_EQ(in[0].id, 0x321u);
}

}  // namespace
}  // namespace tarvelo
