/*
 * Simulates a one- or two-channel CAN adapter behind a single mutex, for the record-based VCI_*
 * calls and the native interface alike. Each channel holds generated background traffic, an
 * acceptance filter, a bounded FrameRing of received frames, error counters with a health record,
 * and a list of frames still on the wire. Both call families go through the shared templates
 * transmitFrames and receiveFrames, which differ only in how they turn frames into and out of
 * records. Calls must come in order: openDevice, then initCan or configure, then startCan, before
 * frames flow. Test hooks can make calls fail, inject frames, override a receive result, set
 * registers and board info, and record each call.
 */
#include "can/sim/sim_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "can/acceptance_filter.h"
#include "can/backend_support.h"
#include "can/bit_timing.h"

namespace tarvelo {

namespace {

// Receive waits convert milliseconds to nanoseconds with this, for example a 20 ms wait becomes
// 20,000,000 ns.
constexpr std::int64_t kNsPerMs = 1'000'000;
// Device ticks count in this unit, so 2,345,678 ns since open becomes tick 23.
constexpr std::int64_t kNsPerTimestampUnit = 100'000;  // 0.1 ms
// Like a USB adapter, the simulated one hands generated frames over in 1 ms batches,
// so that a saturated bus does not wake the host for every single frame.
constexpr std::int64_t kDeliveryIntervalNs = kNsPerMs;
// Spread over four registers by the constructor, lowest byte first.
constexpr std::uint32_t kPowerOnCount = 12345;

}  // namespace

// Gives each call kind a printable name; a value outside the enum gets "?".
const char* simCallName(SimCall call) {
    switch (call) {
        case SimCall::OpenDevice:
            return "OpenDevice";
        case SimCall::CloseDevice:
            return "CloseDevice";
        case SimCall::InitCan:
            return "InitCAN";
        case SimCall::ReadBoardInfo:
            return "ReadBoardInfo";
        case SimCall::ReadErrInfo:
            return "ReadErrInfo";
        case SimCall::GetReference:
            return "GetReference";
        case SimCall::SetReference:
            return "SetReference";
        case SimCall::StartCan:
            return "StartCAN";
        case SimCall::ResetCan:
            return "ResetCAN";
        case SimCall::Transmit:
            return "Transmit";
        case SimCall::Receive:
            return "Receive";
    }
    return "?";
}

// Both channel slots always exist, whatever the device type opened later, each with a queue of
// options.queueCapacity frames.
SimAdapter::SimAdapter(SimOptions options)
    : m_options(options),
      m_channels{Channel(options.queueCapacity), Channel(options.queueCapacity)} {
    // Byte b of the count goes to register kRegisterPowerOnCount0 + b, shifting right by 8 bits
    // per byte, so the lowest byte lands at the first register.
    for (int b = 0; b < 4; ++b) {
        m_registers[kRegisterPowerOnCount0 + b] =
            static_cast<std::uint8_t>(kPowerOnCount >> (8 * b));
    }
}

SimAdapter::~SimAdapter() {
    // Stopping each channel under the lock also wakes any receive waiting on it.
    std::lock_guard lock(m_mutex);
    for (Channel& ch : m_channels) {
        stopChannel(ch);
    }
    m_open = false;
}

// Nanoseconds since the last openDevice, on the steady clock; all traffic, bus and frame times use
// this one timeline.
std::int64_t SimAdapter::nowNs() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_openedAt).count();
}

std::uint32_t SimAdapter::timestampOf(std::int64_t ns) {
    return static_cast<std::uint32_t>(ns / kNsPerTimestampUnit);
}

// Only device index kDeviceIndex exists, and only while open.
bool SimAdapter::deviceMatches(std::uint32_t deviceIndex) const {
    return m_open && deviceIndex == kDeviceIndex;
}

// Null when the device is closed, the index is wrong, or the channel is beyond the opened device
// type's channel count, even though both slots exist.
SimAdapter::Channel* SimAdapter::channelFor(std::uint32_t deviceIndex, std::uint32_t channel) {
    if (!deviceMatches(deviceIndex) || channel >= m_channelCount) {
        return nullptr;
    }
    return &m_channels[channel];
}

// Consumes the first queued failure for this call that names this channel or kAnyChannel, so each
// failNext fails exactly one call. Device-level calls pass kAnyChannel, which only an entry
// registered with kAnyChannel matches.
bool SimAdapter::takeFailure(SimCall call, std::uint32_t channel) {
    const auto it = std::find_if(m_failures.begin(), m_failures.end(), [&](const auto& f) {
        return f.first == call && (f.second == kAnyChannel || f.second == channel);
    });
    if (it == m_failures.end()) {
        return false;
    }
    m_failures.erase(it);
    return true;
}

// Recorded before any check, so calls that then fail still appear in the log.
void SimAdapter::record(SimCall call, std::uint32_t type, std::uint32_t index,
                        std::uint32_t channel) {
    if (m_recording) {
        m_calls.push_back({call, type, index, channel});
    }
}

// Generates the channel's background traffic up to `now`; each generated frame is dropped while
// bus-off, becomes a bus error when the channel's rate mismatches the bus, or is queued if the
// acceptance filter passes, stamped at the time its last bit ended.
void SimAdapter::catchUp(Channel& ch, std::int64_t now) {
    ch.traffic.produceUntil(now, [&](CanFrame frame, std::int64_t endNs) {
        if (busOff(ch)) {
            return;
        }
        if (ch.mismatched) {
            // Sampled at the wrong rate, every frame breaks the stuffing or the form.
            busError(ch, frame.id & 1 ? BusErrorKind::Form : BusErrorKind::Stuff, false);
            return;
        }
        if (acceptancePasses(ch.config.accCode, ch.config.accMask, frame)) {
            frame.timeNs = endNs;
            frame.deviceTicks = timestampOf(endNs);
            ch.queue.push({frame, 1});
        }
    });
}

// Zeroes both counters and marks the controller active; pending flags and the last capture stay
// until readErrInfo takes them.
void SimAdapter::recover(Channel& ch) {
    ch.txErrors = 0;
    ch.rxErrors = 0;
    ch.health.setCounters(0, 0);
    ch.health.setState(ControllerState::Active);
}

// The SJA1000's error code capture: bits 7-6 the type, bits 4-0 the segment.
void SimAdapter::busError(Channel& ch, BusErrorKind kind, bool transmitting) {
    // Indexed by BusErrorKind; entries for kinds that return before the capture (arbitration lost,
    // controller) are zero.
    static constexpr std::uint8_t kCapture[kBusErrorKinds] = {
        0x00 | 0x0A,  // bit error in the data field
        0x80 | 0x0A,  // stuff error in the data field
        0x40 | 0x1A,  // form error at the end of frame
        0xC0 | 0x08,  // the CRC sequence
        0xC0 | 0x19,  // the acknowledge slot
        0,           0, 0xC0 | 0x0A,
    };
    // The health record counts every error, including in listen-only mode and the two kinds that
    // only raise a flag.
    ch.health.error(kind);
    if (kind == BusErrorKind::ArbitrationLost) {
        ch.pendingFlags |= kErrInfoArbitrationLost;
        return;
    }
    if (kind == BusErrorKind::Controller) {
        ch.pendingFlags |= kErrInfoOverrun;
        return;
    }
    ch.pendingFlags |= kErrInfoBusError;
    ch.lastCapture = kCapture[static_cast<std::size_t>(kind)];
    if (ch.config.mode == 1) {
        return;  // listen only: the counters stand still
    }
    // Acknowledge errors are always charged to the transmitter, 8 per error: 16 unacknowledged
    // frames take txErrors from 0 to 128. Receive errors add 1 each and stop at 128.
    if (transmitting || kind == BusErrorKind::Ack) {
        ch.txErrors += 8;
    } else {
        ch.rxErrors = std::min(ch.rxErrors + 1, 128);
    }
    // txErrors can pass 255, so the reported value is capped there.
    ch.health.setCounters(std::min(ch.txErrors, 255), ch.rxErrors);
    const ControllerState state = stateFromCounters(ch.txErrors, ch.rxErrors);
    ch.health.setState(state);
    if (state == ControllerState::BusOff) {
        ch.pendingFlags |= kErrInfoBusOff;
        // A bus-off controller loses whatever it had received and not yet handed over.
        ch.queue.clear();
    }
}

BusHealth SimAdapter::busHealth(std::uint32_t channel) const {
    std::lock_guard lock(m_mutex);
    // Checks against both slots, not the open channel count, and gives an empty BusHealth for an
    // out-of-range channel.
    return channel < m_channels.size() ? m_channels[channel].health.snapshot() : BusHealth{};
}

// Takes effect for a channel at its next startCan or setTrafficRate, when the mismatch check and
// traffic rate are worked out.
void SimAdapter::setBusBitRate(double bitsPerSecond) {
    std::lock_guard lock(m_mutex);
    m_options.busBitRate = bitsPerSecond;
}

// Ignored unless the channel is started; stops early once the channel reaches bus-off, so a count
// of 100 may apply fewer errors.
void SimAdapter::injectBusErrors(std::uint32_t channel, BusErrorKind kind, std::uint32_t count) {
    std::lock_guard lock(m_mutex);
    if (channel >= m_channels.size() || !m_channels[channel].started) {
        return;
    }
    for (std::uint32_t i = 0; i < count && !busOff(m_channels[channel]); ++i) {
        busError(m_channels[channel], kind, false);
    }
}

void SimAdapter::setControllerState(std::uint32_t channel, ControllerState state) {
    std::lock_guard lock(m_mutex);
    if (channel >= m_channels.size()) {
        return;
    }
    Channel& ch = m_channels[channel];
    // The counter is set outright and the state forced to the one asked for, rather than worked
    // out from the counters; Unknown is treated as a recovery.
    switch (state) {
        case ControllerState::Unknown:
        case ControllerState::Active:
            recover(ch);
            return;
        case ControllerState::Warning:
            ch.txErrors = 96;
            break;
        case ControllerState::Passive:
            ch.txErrors = 128;
            ch.pendingFlags |= kErrInfoPassive;
            break;
        case ControllerState::BusOff:
            // 256 exceeds what the health record accepts, hence the cap to 255 below.
            ch.txErrors = 256;
            ch.pendingFlags |= kErrInfoBusOff;
            ch.queue.clear();
            break;
    }
    ch.health.setCounters(std::min(ch.txErrors, 255), ch.rxErrors);
    ch.health.setState(state);
}

// Leaves configuration, counters and `initialised` alone; the notify lets a receive blocked in
// receiveFrames see `started` false and return.
void SimAdapter::stopChannel(Channel& ch) {
    ch.started = false;
    ch.sending.clear();
    ch.traffic.stop();
    ch.queue.clear();
    ch.wake.notify_all();
}

std::uint32_t SimAdapter::openDevice(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                     std::uint32_t /*reserved*/) {
    std::lock_guard lock(m_mutex);
    record(SimCall::OpenDevice, deviceType, deviceIndex, SimCallRecord::kNoChannel);
    // Only a failure registered with kAnyChannel matches here.
    if (takeFailure(SimCall::OpenDevice, kAnyChannel)) {
        return m_failure.fail("the simulated adapter was told to fail");
    }
    if (deviceIndex != kDeviceIndex) {
        return m_failure.fail("the simulated adapter is device index 0, there is no device " +
                              std::to_string(deviceIndex));
    }
    if (m_open) {
        return m_failure.fail("the simulated adapter is open already");
    }
    m_open = true;
    m_openedAt = Clock::now();
    m_openedAtWallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // kDeviceTypeUsbCan2 opens both channels; any other type opens only channel 0.
    m_channelCount = deviceType == kDeviceTypeUsbCan2 ? 2 : 1;
    // Reopening starts every channel from scratch: stopped, not initialised, healthy, no pending
    // flags; it must be initialised again before startCan.
    for (Channel& ch : m_channels) {
        stopChannel(ch);
        ch.initialised = false;
        ch.health.reset();
        ch.txErrors = 0;
        ch.rxErrors = 0;
        ch.pendingFlags = 0;
    }
    return 1;
}

std::uint32_t SimAdapter::closeDevice(std::uint32_t deviceType, std::uint32_t deviceIndex) {
    std::lock_guard lock(m_mutex);
    record(SimCall::CloseDevice, deviceType, deviceIndex, SimCallRecord::kNoChannel);
    // Fails silently, without setting an error message, unlike openDevice and initCan.
    if (takeFailure(SimCall::CloseDevice, kAnyChannel) || !deviceMatches(deviceIndex)) {
        return 0;
    }
    for (Channel& ch : m_channels) {
        stopChannel(ch);
        ch.initialised = false;
    }
    m_open = false;
    return 1;
}

std::uint32_t SimAdapter::initCan(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                  std::uint32_t channel, const ChannelInitConfig& config) {
    // The record config fills only `init`; every other field keeps ChannelConfig's default.
    ChannelConfig native;
    native.init = config;
    return initCanLocked(deviceType, deviceIndex, channel, native);
}

std::uint32_t SimAdapter::initCanLocked(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                        std::uint32_t channel, const ChannelConfig& config) {
    std::lock_guard lock(m_mutex);
    record(SimCall::InitCan, deviceType, deviceIndex, channel);
    Channel* ch = channelFor(deviceIndex, channel);
    // The message tells a closed device from a channel the device type lacks, naming channels from
    // 1: channel index 1 is CAN2.
    if (!ch) {
        return m_failure.fail(m_open ? "the simulated adapter has no channel CAN" +
                                           std::to_string(channel + 1) + " on this device type"
                                     : "the simulated adapter is not open");
    }
    if (takeFailure(SimCall::InitCan, channel)) {
        return m_failure.fail("the simulated adapter was told to fail");
    }
    // Checked after the injected failure, so a queued InitCan failure is consumed even by an FD
    // request that would fail anyway.
    if (config.fd && !m_options.fd) {
        return m_failure.fail(
            "the simulated bus is classic CAN (start the program with --sim-fd for CAN FD)");
    }
    // Initialising puts the controller back into reset, as the SJA1000 does.
    stopChannel(*ch);
    // Counters return to zero and the state to active, so a bus-off channel recovers through
    // initialisation.
    recover(*ch);
    ch->config = config.init;
    ch->setup = config;
    ch->fd = config.fd;
    // An FD channel with a data rate of 0 gets kDefaultDataBitRate; a classic channel keeps 0,
    // which transmitFrames compares when the peer receives FD.
    ch->dataBitRate =
        config.fd ? (config.dataBitRate > 0 ? config.dataBitRate : kDefaultDataBitRate) : 0;
    ch->initialised = true;
    return 1;
}

std::uint32_t SimAdapter::readBoardInfo(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                        BoardInfo& info) {
    std::lock_guard lock(m_mutex);
    record(SimCall::ReadBoardInfo, deviceType, deviceIndex, SimCallRecord::kNoChannel);
    if (takeFailure(SimCall::ReadBoardInfo, kAnyChannel) || !deviceMatches(deviceIndex)) {
        return 0;
    }
    // Values given by setBoardInfo replace the built-in ones until the next setBoardInfo.
    if (m_boardInfoSet) {
        info = m_boardInfo;
        return 1;
    }
    info = BoardInfo{};
    info.hwVersion = 0x0100;
    info.fwVersion = 0x0210;
    copyBoardText(info.serialNumber, sizeof info.serialNumber, "TVS0000012024");
    // The type text follows the channel count chosen by the device type at open.
    copyBoardText(info.hwType, sizeof info.hwType,
                  m_channelCount == 2 ? "Tarvelo SIM-CAN-II" : "Tarvelo SIM-CAN-I");
    return 1;
}

std::uint32_t SimAdapter::readErrInfo(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                      std::uint32_t channel, ErrorInfo& error) {
    std::lock_guard lock(m_mutex);
    record(SimCall::ReadErrInfo, deviceType, deviceIndex, channel);
    if (!channelFor(deviceIndex, channel) || takeFailure(SimCall::ReadErrInfo, channel)) {
        return 0;
    }
    Channel& c = m_channels[channel];
    error = ErrorInfo{};
    // Event flags are cleared by reading, so a second read returns only the current state flag.
    error.errorCode = std::exchange(c.pendingFlags, 0);
    // The state flag is added on every read from the current counters, independent of the pending
    // flags.
    if (busOff(c)) {
        error.errorCode |= kErrInfoBusOff;
    } else if (stateFromCounters(c.txErrors, c.rxErrors) == ControllerState::Passive) {
        error.errorCode |= kErrInfoPassive;
    }
    error.detail[0] = c.lastCapture;
    error.detail[1] = static_cast<std::uint8_t>(c.rxErrors);
    // detail[2] is capped at 255 since setControllerState can set txErrors to 256.
    error.detail[2] = static_cast<std::uint8_t>(std::min(c.txErrors, 255));
    return 1;
}

std::uint32_t SimAdapter::getReference(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                       std::uint32_t channel, std::uint32_t refType, void* data) {
    std::lock_guard lock(m_mutex);
    record(SimCall::GetReference, deviceType, deviceIndex, channel);
    // Only the register reference type is served.
    if (!channelFor(deviceIndex, channel) || refType != kReferenceRegister ||
        takeFailure(SimCall::GetReference, channel)) {
        return 0;
    }
    auto* bytes = static_cast<std::uint8_t*>(data);
    // The caller's first byte carries the register number in and the register's value out.
    bytes[0] = m_registers[bytes[0]];
    return 1;
}

std::uint32_t SimAdapter::setReference(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                       std::uint32_t channel, std::uint32_t refType, void* data) {
    std::lock_guard lock(m_mutex);
    record(SimCall::SetReference, deviceType, deviceIndex, channel);
    if (!channelFor(deviceIndex, channel) || refType != kReferenceRegister ||
        takeFailure(SimCall::SetReference, channel)) {
        return 0;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // bytes[0] names the register and bytes[1] is the value written.
    m_registers[bytes[0]] = bytes[1];
    return 1;
}

std::uint32_t SimAdapter::startCan(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                   std::uint32_t channel) {
    std::lock_guard lock(m_mutex);
    record(SimCall::StartCan, deviceType, deviceIndex, channel);
    Channel* ch = channelFor(deviceIndex, channel);
    // A channel must be initialised first; initCan and openDevice are the only places that set or
    // clear this.
    if (!ch || !ch->initialised || takeFailure(SimCall::StartCan, channel)) {
        return 0;
    }
    // Starting a started channel succeeds without restarting its traffic.
    if (!ch->started) {
        ch->started = true;
        const double rate = bitRateFromTiming(ch->config.timing0, ch->config.timing1);
        const double bus = m_options.busBitRate;
        // Mismatched when the timing's rate is more than 1% off a set bus rate: with a 500,000
        // bit/s bus, 504,000 passes and 506,000 fails. A bus rate of 0 means no bus rate is
        // imposed.
        ch->mismatched = bus > 0 && std::abs(rate - bus) > bus / 100;
        // Counters survive a stop, so a restarted channel reappears in the state it left.
        ch->health.setState(stateFromCounters(ch->txErrors, ch->rxErrors));
        // Traffic runs at the bus rate when one is set, otherwise at the channel's own timing
        // rate.
        ch->traffic.start(nowNs(), m_options.trafficRate, bus > 0 ? bus : rate, channel,
                          ch->dataBitRate);
        ch->wake.notify_all();
    }
    return 1;
}

std::uint32_t SimAdapter::resetCan(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                   std::uint32_t channel) {
    std::lock_guard lock(m_mutex);
    record(SimCall::ResetCan, deviceType, deviceIndex, channel);
    Channel* ch = channelFor(deviceIndex, channel);
    // Unlike startCan this needs no initialisation; the channel stays initialised, so startCan can
    // follow directly.
    if (!ch || takeFailure(SimCall::ResetCan, channel)) {
        return 0;
    }
    stopChannel(*ch);
    recover(*ch);
    return 1;
}

std::uint32_t SimAdapter::transmit(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                   std::uint32_t channel, const CanFrameRecord* frames,
                                   std::uint32_t count) {
    // A record's frame as it goes on the wire: the identifier cut to its format, at
    // most 8 bytes; its 8 data bytes as the record holds them.
    return transmitFrames(deviceType, deviceIndex, channel, count, [&](std::uint32_t i) {
        const CanFrameRecord& r = frames[i];
        CanFrame f;
        f.id = r.id;
        f.flags = static_cast<std::uint8_t>((r.externFlag ? trace::kExtended : 0) |
                                            (r.remoteFlag ? trace::kRemote : 0));
        // Length and DLC both come from dataLen capped at 8, so a record's dataLen of 12 goes out
        // as 8 bytes.
        f.length = f.dlc = std::min<std::uint8_t>(r.dataLen, 8);
        std::copy_n(r.data, 8, f.data.begin());
        return f;
    });
}

// Shared by both transmit paths; frameAt(i) yields the i-th caller frame as a CanFrame, and the
// result is how many frames the transmit buffer took.
template <class FrameAt>
std::uint32_t SimAdapter::transmitFrames(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                         std::uint32_t channel, std::uint32_t count,
                                         FrameAt&& frameAt) {
    std::lock_guard lock(m_mutex);
    record(SimCall::Transmit, deviceType, deviceIndex, channel);
    Channel* ch = channelFor(deviceIndex, channel);
    // An injected failure is consumed only after the device, channel and started checks pass.
    if (!ch || !ch->started || takeFailure(SimCall::Transmit, channel)) {
        return 0;
    }
    if (ch->config.mode == 1 || busOff(*ch)) {
        return 0;  // listen only or bus-off: the controller puts nothing on the bus
    }
    if (ch->mismatched) {
        // Nobody on the bus understands the frames: each goes unacknowledged, and a
        // frame nobody acknowledged did not cross the bus: none counts as sent.
        for (std::uint32_t tried = 0; tried < count && !busOff(*ch); ++tried) {
            busError(*ch, BusErrorKind::Ack, true);
        }
        return 0;
    }
    // Only a two-channel device has a peer, channel 0 for 1 and 1 for 0.
    Channel* peer = m_channelCount == 2 ? &m_channels[1 - channel] : nullptr;
    // The peer hears this channel only when it is started, not bus-off, matched to the bus, and
    // set to the same timing registers; otherwise frames go out to no receiver.
    const bool wired = peer && peer->started && !busOff(*peer) && !peer->mismatched &&
                       peer->config.timing0 == ch->config.timing0 &&
                       peer->config.timing1 == ch->config.timing1;
    const std::int64_t now = nowNs();
    // Each side's own traffic up to now goes first, so that the queues stay in time order.
    catchUp(*ch, now);
    if (wired) {
        catchUp(*peer, now);
    }
    // Entries hold end times, so those at or before now have left the transmit buffer and make
    // room for new frames.
    while (!ch->sending.empty() && ch->sending.front() <= now) {
        ch->sending.pop_front();  // crossed the bus: gone from the transmit buffer
    }
    std::uint32_t accepted = 0;
    // Stops once transmitCapacity frames are in flight, so a caller sending a burst may see fewer
    // accepted than asked.
    for (; accepted < count && ch->sending.size() < m_options.transmitCapacity; ++accepted) {
        CanFrame frame = frameAt(accepted);
        const bool fd = frame.has(trace::kFd);
        if (fd && !ch->fd) {
            // Leaving the loop here makes the count accepted so far the result; frames after the
            // FD one are not tried.
            break;  // a classic controller cannot send an FD frame
        }
        // An extended identifier keeps 29 bits, a standard one 11: 0x1234 sent as standard becomes
        // 0x234.
        frame.id &= frame.has(trace::kExtended) ? 0x1FFFFFFFu : 0x7FFu;
        // BRS and the FD flag survive only on FD frames; every other flag is removed.
        frame.flags &= static_cast<std::uint8_t>(trace::kExtended | trace::kRemote |
                                                 (fd ? trace::kFd | trace::kBrs : 0));
        frame.length = std::min<std::uint8_t>(frame.length, fd ? 64 : 8);
        frame.dlc = fd ? trace::dlcOfLength(frame.length) : std::min<std::uint8_t>(frame.dlc, 8);
        // The queues keep no bytes past a frame's length beyond its first 8.
        std::fill(frame.data.begin() + (fd ? frame.length : 8), frame.data.end(), 0);
        // The frame takes the bus when both ends of the wire are free; the traffic of
        // each queues behind it.
        const std::int64_t duration = ch->traffic.frameNs(frame);
        // Example: now at 10.0 ms, this side's bus free at 10.2 ms and the peer's at 10.5 ms gives
        // a start of 10.5 ms.
        std::int64_t begin = std::max(now, ch->traffic.busFreeNs());
        if (wired) {
            begin = std::max(begin, peer->traffic.busFreeNs());
        }
        const std::int64_t endNs = ch->traffic.occupyBus(begin, duration);
        ch->sending.push_back(endNs);
        if (wired) {
            // The peer's timeline is held for the same span, so its own traffic waits behind the
            // frame.
            peer->traffic.occupyBus(begin, duration);
            if (fd && (!peer->fd || peer->dataBitRate != ch->dataBitRate)) {
                // A controller set up for another FD data rate, or for classic CAN,
                // cannot read the frame.
                busError(*peer, BusErrorKind::Form, false);
                // Still counted as accepted by the sender, since the loop's increment runs on
                // continue.
                continue;
            }
            // Stamped when it has crossed the bus, in the receiver's one timeline.
            frame.timeNs = endNs;
            frame.deviceTicks = timestampOf(endNs);
            if (acceptancePasses(peer->config.accCode, peer->config.accMask, frame)) {
                peer->queue.push({frame, 1});
            }
        }
    }
    if (wired) {
        // Wakes a receive waiting on the peer so it collects the new frames.
        peer->wake.notify_all();
    }
    return accepted;
}

// Shared by both receive paths; take(n, frame) writes the frame into slot n of the caller's buffer
// and returns false to skip it. Counts every call, even failing ones.
template <class Take>
std::uint32_t SimAdapter::receiveFrames(std::uint32_t deviceIndex, std::uint32_t channel,
                                        std::size_t capacity, std::int32_t waitMs, Take&& take) {
    std::unique_lock lock(m_mutex);
    ++m_receiveCalls;
    Channel* ch = channelFor(deviceIndex, channel);
    if (!ch) {
        return kVciError;
    }
    // The override is one-shot and consumed by the first receive to reach this channel, whether or
    // not it is started.
    const bool overridden = std::exchange(ch->hasReceiveOverride, false);
    const std::uint32_t result = ch->receiveOverride;
    if (!ch->started) {
        // A stopped channel returns at once without waiting or generating traffic; queued frames,
        // injected ones among them, stay.
        return overridden ? result : 0;
    }
    std::int64_t now = nowNs();
    // A negative wait is treated as 0: one catch-up, then whatever is queued.
    const std::int64_t deadline = now + std::max<std::int32_t>(waitMs, 0) * kNsPerMs;
    for (;;) {
        catchUp(*ch, now);
        // Stops when frames are waiting, the channel was stopped by another thread, or the
        // deadline has passed.
        if (!ch->queue.empty() || !ch->started || now >= deadline) {
            break;
        }
        std::int64_t wakeAt = deadline;
        const std::int64_t nextFrame = ch->traffic.nextFrameEndNs();
        if (nextFrame < deadline) {
            // Rounds the next frame's end up to the next whole millisecond: a frame ending at 2.3
            // ms wakes the receiver at 3.0 ms, and one ending at exactly 3.0 ms at 3.0 ms.
            const std::int64_t batched =
                (nextFrame + kDeliveryIntervalNs - 1) / kDeliveryIntervalNs * kDeliveryIntervalNs;
            wakeAt = std::min(deadline, batched);
        }
        // Also woken early by stopChannel, transmits to this channel, injection and startCan; the
        // loop then rechecks.
        ch->wake.wait_until(lock, m_openedAt + std::chrono::nanoseconds(wakeAt));
        now = nowNs();
    }
    // Straight from the queue into the caller's buffer; a frame the caller cannot take
    // (an FD frame for a record) is used up all the same.
    std::uint32_t n = 0;
    // At most `capacity` frames leave the queue; skipped ones count against that too, so fewer
    // than capacity may be returned while frames remain.
    ch->queue.pop(
        [&](std::size_t, const SimFrame& queued) {
            if (take(n, queued)) {
                ++n;
            }
        },
        capacity);
    // An active override replaces the real count, though the frames were already taken from the
    // queue.
    return overridden ? result : n;
}

bool SimAdapter::recordOf(const SimFrame& queued, CanFrameRecord& r) {
    const CanFrame& f = queued.frame;
    // FD frames have no record form and are refused, so the record path consumes them unseen.
    if (f.has(trace::kFd)) {
        return false;
    }
    r = CanFrameRecord{};
    r.id = f.id;
    r.externFlag = f.has(trace::kExtended) ? 1 : 0;
    r.remoteFlag = f.has(trace::kRemote) ? 1 : 0;
    // dataLen takes the DLC, not the length.
    r.dataLen = f.dlc;
    std::copy_n(f.data.begin(), 8, r.data);
    r.timestamp = f.deviceTicks;
    r.timeFlag = queued.timeFlag;
    return true;
}

// Turns an injected record into a queued frame; its timestamp units convert back to nanoseconds
// since open, so tick 23 becomes 2,300,000 ns.
SimFrame SimAdapter::queuedOf(const CanFrameRecord& r) {
    SimFrame queued;
    CanFrame& f = queued.frame;
    f.id = r.id;
    f.flags = static_cast<std::uint8_t>((r.externFlag ? trace::kExtended : 0) |
                                        (r.remoteFlag ? trace::kRemote : 0));
    // The DLC keeps the record's raw dataLen while the length is capped at 8.
    f.dlc = r.dataLen;
    f.length = std::min<std::uint8_t>(r.dataLen, 8);
    std::copy_n(r.data, 8, f.data.begin());
    f.deviceTicks = r.timestamp;
    f.timeNs = std::int64_t{r.timestamp} * kNsPerTimestampUnit;
    queued.timeFlag = r.timeFlag;
    return queued;
}

std::uint32_t SimAdapter::receive(std::uint32_t /*deviceType*/, std::uint32_t deviceIndex,
                                  std::uint32_t channel, CanFrameRecord* buffer,
                                  std::uint32_t capacity, std::int32_t waitMs) {
    return receiveFrames(
        deviceIndex, channel, capacity, waitMs,
        [&](std::uint32_t i, const SimFrame& queued) { return recordOf(queued, buffer[i]); });
}

BackendCapabilities SimAdapter::capabilities() const {
    std::lock_guard lock(m_mutex);
    BackendCapabilities caps;
    // Reports two channels whatever device type is opened.
    caps.channels = 2;
    caps.fd = m_options.fd;
    // Any data bit rate, and sample points kept as given (its bus samples perfectly).
    caps.samplePoints = true;
    caps.timeSource = TimeSource::Adapter;
    caps.timeResolutionNs = 1;
    return caps;
}

bool SimAdapter::configure(DeviceId d, std::uint32_t channel, const ChannelConfig& config) {
    // Success only when initialisation returns 1; the reason for a failure stays in m_failure.
    return initCanLocked(d.type, d.index, channel, config) == 1;
}

std::size_t SimAdapter::receive(DeviceId d, std::uint32_t channel, CanFrame* out,
                                std::size_t capacity, std::int32_t waitMs) {
    // A frame without the adapter's stamp (a test's) is stamped as it is read, after the
    // wait.
    std::int64_t nowWall = 0;
    // The override of the record path's result is a test of that path only.
    const std::uint32_t n = receiveFrames(
        d.index, channel, capacity, waitMs, [&](std::uint32_t i, const SimFrame& queued) {
            CanFrame& f = out[i];
            f = queued.frame;
            const bool fd = f.has(trace::kFd);
            f.id &= f.has(trace::kExtended) ? 0x1FFFFFFFu : 0x7FFu;
            f.length = std::min<std::uint8_t>(f.length, fd ? 64 : 8);
            // Queued frames have no bytes past their first 8 but a record's own: those
            // past the length are cleared.
            const std::size_t kept = f.has(trace::kRemote) ? 0 : f.length;
            if (kept < 8) {
                std::fill(f.data.begin() + static_cast<std::ptrdiff_t>(kept), f.data.begin() + 8,
                          0);
            }
            f.channel = static_cast<std::uint8_t>(channel);
            // Received frames never carry the transmit or send-failed marks, whatever an injected
            // frame had.
            f.flags &= static_cast<std::uint8_t>(~(trace::kTx | trace::kSendFailed));
            // Taken under the adapter's lock, which the whole receive holds.
            if (queued.timeFlag == 0 && nowWall == 0) {
                nowWall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
            }
            // Stamped frames convert from time since open to wall time by adding the wall clock
            // read at openDevice.
            f.timeNs = queued.timeFlag != 0 ? m_openedAtWallNs + queued.frame.timeNs : nowWall;
            return true;
        });
    // A receive override can exceed the caller's buffer; such a result is reported as 0 frames.
    return n <= capacity ? n : 0;
}

std::size_t SimAdapter::transmit(DeviceId d, std::uint32_t channel, const CanFrame* frames,
                                 std::size_t count) {
    // Counts above UINT32_MAX are capped; the transmit buffer's capacity limits them further
    // anyway.
    return transmitFrames(d.type, d.index, channel,
                          static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX)),
                          [&](std::uint32_t i) { return frames[i]; });
}

// Only success is reported; the read still clears the channel's pending flags.
bool SimAdapter::readErrors(DeviceId d, std::uint32_t channel) {
    ErrorInfo record{};
    return readErrInfo(d.type, d.index, channel, record) == 1;
}

// Failures queue up; several for the same call fail that many calls in turn.
void SimAdapter::failNext(SimCall call, std::uint32_t channel) {
    std::lock_guard lock(m_mutex);
    m_failures.emplace_back(call, channel);
}

// Only calls made while on are logged; turning off keeps the log already gathered.
void SimAdapter::setRecording(bool on) {
    std::lock_guard lock(m_mutex);
    m_recording = on;
}

std::vector<SimCallRecord> SimAdapter::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void SimAdapter::clearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

std::uint64_t SimAdapter::receiveCallCount() const {
    std::lock_guard lock(m_mutex);
    return m_receiveCalls;
}

// Bypasses the acceptance filter, the started check and bus-off; frames wait in the queue until a
// started channel receives them.
void SimAdapter::inject(std::uint32_t channel, std::span<const CanFrameRecord> frames) {
    std::lock_guard lock(m_mutex);
    if (channel >= m_channels.size()) {
        return;
    }
    Channel& ch = m_channels[channel];
    for (const CanFrameRecord& frame : frames) {
        ch.queue.push(queuedOf(frame));
    }
    ch.wake.notify_all();
}

void SimAdapter::inject(std::uint32_t channel, std::span<const CanFrame> frames) {
    std::lock_guard lock(m_mutex);
    if (channel >= m_channels.size()) {
        return;
    }
    Channel& ch = m_channels[channel];
    for (const CanFrame& frame : frames) {
        // A frame with a nonzero time counts as stamped; a time of 0 means it is stamped on read.
        SimFrame queued{frame, static_cast<std::uint8_t>(frame.timeNs != 0 ? 1 : 0)};
        // Bytes past the frame's length are zeroed, bounded by the data array's size.
        const std::size_t kept = std::min<std::size_t>(frame.length, queued.frame.data.size());
        std::fill(queued.frame.data.begin() + static_cast<std::ptrdiff_t>(kept),
                  queued.frame.data.end(), 0);
        ch.queue.push(queued);
    }
    ch.wake.notify_all();
}

// Applies to the next receive on this channel only, on either path.
void SimAdapter::setNextReceiveResult(std::uint32_t channel, std::uint32_t result) {
    std::lock_guard lock(m_mutex);
    if (channel < m_channels.size()) {
        m_channels[channel].hasReceiveOverride = true;
        m_channels[channel].receiveOverride = result;
    }
}

void SimAdapter::setTrafficRate(double framesPerSecond) {
    std::lock_guard lock(m_mutex);
    m_options.trafficRate = framesPerSecond;
    const std::int64_t now = nowNs();
    for (unsigned c = 0; c < m_channels.size(); ++c) {
        Channel& ch = m_channels[c];
        if (ch.started) {
            // Frames up to now are generated at the old rate first, then traffic restarts at the
            // new rate from now.
            catchUp(ch, now);
            const double bus = m_options.busBitRate;
            ch.traffic.start(
                now, framesPerSecond,
                bus > 0 ? bus : bitRateFromTiming(ch.config.timing0, ch.config.timing1), c,
                ch.dataBitRate);
            ch.wake.notify_all();
        }
    }
}

// Any of the 256 register numbers is writable; the power-on count set by the constructor can be
// overwritten.
void SimAdapter::setRegister(std::uint8_t reg, std::uint8_t value) {
    std::lock_guard lock(m_mutex);
    m_registers[reg] = value;
}

std::uint8_t SimAdapter::readRegister(std::uint8_t reg) const {
    std::lock_guard lock(m_mutex);
    return m_registers[reg];
}

void SimAdapter::setBoardInfo(const BoardInfo& info) {
    std::lock_guard lock(m_mutex);
    m_boardInfo = info;
    m_boardInfoSet = true;
}

// Frames lost when the receive queue overflowed and dropped its oldest.
std::uint64_t SimAdapter::droppedFrames(std::uint32_t channel) const {
    std::lock_guard lock(m_mutex);
    return channel < m_channels.size() ? m_channels[channel].queue.dropped() : 0;
}

std::size_t SimAdapter::pendingFrames(std::uint32_t channel) const {
    std::lock_guard lock(m_mutex);
    return channel < m_channels.size() ? m_channels[channel].queue.size() : 0;
}

// Only the record-style part of the setup; channelSetup returns the whole of it, FD settings
// included.
ChannelInitConfig SimAdapter::channelConfig(std::uint32_t channel) const {
    std::lock_guard lock(m_mutex);
    return channel < m_channels.size() ? m_channels[channel].config : ChannelInitConfig{};
}

ChannelConfig SimAdapter::channelSetup(std::uint32_t channel) const {
    std::lock_guard lock(m_mutex);
    return channel < m_channels.size() ? m_channels[channel].setup : ChannelConfig{};
}

bool SimAdapter::isOpen() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

// False for a channel outside both slots.
bool SimAdapter::isStarted(std::uint32_t channel) const {
    std::lock_guard lock(m_mutex);
    return channel < m_channels.size() && m_channels[channel].started;
}

}  // namespace tarvelo
