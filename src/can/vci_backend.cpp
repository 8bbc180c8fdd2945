/*
 * Converts between the driver's 24-byte frame records and the program's native frames, and
 * implements the backend interface by forwarding each call to the held CanDriver, counting a
 * result of 1 as success (any nonzero result for the board-information and register calls).
 * Receive reads records into a per-thread buffer, drops counts beyond what was asked, then fits
 * the shared time anchor under m_mutex before putting each frame on the wall clock. Open clears
 * the anchor and the refusal text so a new opening starts fresh. Configure records a refusal for
 * FD set-ups, and lastError reports that refusal ahead of the driver's own reason.
 */
#include "can/vci_backend.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "can/can_driver.h"

namespace tarvelo {

namespace {

// One adapter stamp is 0.1 ms, so 100,000 ns: this scales stamps to nanoseconds and is also
// reported as the time resolution.
constexpr std::int64_t kStampNs = 100'000;

std::int64_t wallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CanFrame frameOfRecord(const CanFrameRecord& r, std::uint32_t channel) {
    CanFrame f;
    fillFrameOfRecord(r, channel, f);
    return f;
}

void fillFrameOfRecord(const CanFrameRecord& r, std::uint32_t channel, CanFrame& f) {
    // Written field by field into the caller's buffer: the worker converts whole
    // batches of 500, and a temporary frame per record would double the copying.
    f.channel = static_cast<std::uint8_t>(channel);
    // Only the extended and remote flags can be set here; the record has no FD or error flags.
    f.flags = static_cast<std::uint8_t>((r.externFlag ? trace::kExtended : 0) |
                                        (r.remoteFlag ? trace::kRemote : 0));
    // The identifier is masked to 29 or 11 bits, so a standard record with id 0x12345 gives 0x345.
    f.id = r.id & (r.externFlag ? 0x1FFFFFFFu : 0x7FFu);
    // The DLC keeps the raw byte while the length is clamped: a dataLen of 12 gives dlc 12 and
    // length 8.
    f.dlc = r.dataLen;
    f.length = static_cast<std::uint8_t>(std::min<unsigned>(r.dataLen, 8));
    std::uint64_t bytes = 0;
    // Remote frames and zero-length frames keep all-zero data, whatever the record's data bytes
    // hold.
    if (!r.remoteFlag && f.length > 0) {
        std::memcpy(&bytes, r.data, 8);
        if (f.length < 8) {
            // Keeps the bytes below the length, wherever they sit in the word.
            std::array<std::uint8_t, 8> mask{};
            // The mask is built byte by byte and then read as a word, so it keeps the first
            // `length` bytes on any byte order; a length of 3 keeps data[0..2] and zeroes the
            // other five.
            std::fill_n(mask.begin(), f.length, 0xFF);
            std::uint64_t m = 0;
            std::memcpy(&m, mask.data(), 8);
            bytes &= m;
        }
    }
    std::memcpy(f.data.data(), &bytes, 8);
    // The frame's data array can be longer than 8 bytes; everything past the eighth byte is
    // zeroed.
    std::memset(f.data.data() + 8, 0, f.data.size() - 8);
    // Only the raw stamp is set here; receive fills timeNs from the anchor.
    f.deviceTicks = r.timestamp;
}

CanFrameRecord recordOfFrame(const CanFrame& f) {
    // Zero-initialised, so timeFlag, sendType and the reserved bytes go to the driver as 0, and
    // data bytes past the length stay 0.
    CanFrameRecord r{};
    r.id = f.id;
    r.externFlag = f.has(trace::kExtended) ? 1 : 0;
    r.remoteFlag = f.has(trace::kRemote) ? 1 : 0;
    // A length over 8 is sent as 8, with only the first 8 data bytes copied.
    r.dataLen = std::min<std::uint8_t>(f.length, 8);
    std::copy_n(f.data.begin(), std::min<std::size_t>(f.length, 8), r.data);
    return r;
}

BackendCapabilities VciBackend::capabilities() const {
    BackendCapabilities caps;
    caps.channels = 2;
    caps.fd = false;
    caps.timeSource = TimeSource::Adapter;
    caps.timeResolutionNs = kStampNs;
    return caps;
}

VciBackend::VciBackend(std::shared_ptr<CanDriver> driver) : m_driver(std::move(driver)) {}

bool VciBackend::open(DeviceId d) {
    {
        std::lock_guard lock(m_mutex);
        // A new opening restarts the adapter's stamps, so the old base and last stamps must not be
        // compared against them.
        m_anchor = {};
        m_refusal.clear();
    }
    return m_driver->openDevice(d.type, d.index, 0) == 1;
}

bool VciBackend::close(DeviceId d) {
    return m_driver->closeDevice(d.type, d.index) == 1;
}

bool VciBackend::readBoardInfo(DeviceId d, BoardInfo& info) {
    return m_driver->readBoardInfo(d.type, d.index, info) != 0;
}

bool VciBackend::readRegister(DeviceId d, std::uint32_t channel, std::uint8_t& value) {
    return m_driver->getReference(d.type, d.index, channel, kReferenceRegister, &value) != 0;
}

bool VciBackend::writeRegister(DeviceId d, std::uint32_t channel, std::uint8_t reg,
                               std::uint8_t value) {
    // The register number and its value travel together as the two-byte data of the reference
    // call.
    std::uint8_t write[2] = {reg, value};
    return m_driver->setReference(d.type, d.index, channel, kReferenceRegister, write) != 0;
}

bool VciBackend::configure(DeviceId d, std::uint32_t channel, const ChannelConfig& config) {
    {
        std::lock_guard lock(m_mutex);
        // Cleared first so that a refusal left from an earlier set-up does not hide a later driver
        // error.
        m_refusal.clear();
        if (config.fd) {
            m_refusal = "the adapter's driver library carries classic CAN frames only";
            return false;
        }
    }
    return m_driver->initCan(d.type, d.index, channel, config.init) == 1;
}

bool VciBackend::start(DeviceId d, std::uint32_t channel) {
    return m_driver->startCan(d.type, d.index, channel) == 1;
}

bool VciBackend::stop(DeviceId d, std::uint32_t channel) {
    return m_driver->resetCan(d.type, d.index, channel) == 1;
}

std::size_t VciBackend::receive(DeviceId d, std::uint32_t channel, CanFrame* out,
                                std::size_t capacity, std::int32_t waitMs) {
    // One buffer per calling thread: the worker's polls and a bit-rate search never
    // share one, and no call allocates.
    thread_local std::array<CanFrameRecord, kReceiveRecords> records;
    // At most 500 records are asked for; `out` must have room for `asked` frames.
    const auto asked = static_cast<std::uint32_t>(std::min(capacity, records.size()));
    std::uint32_t n = m_driver->receive(d.type, d.index, channel, records.data(), asked, waitMs);
    // A count beyond the buffer is as untrustworthy as the error value: the records
    // past the frames really stored would be stale ones from earlier calls.
    if (n > asked) {
        // This also catches kVciError, which is larger than any count that can be asked for.
        return 0;
    }
    if (n == 0) {
        return 0;
    }
    // Read once, after the batch has arrived; unstamped frames get this time.
    const std::int64_t now = wallClockNs();
    std::lock_guard lock(m_mutex);
    anchorBatch(channel, records.data(), n, now);
    for (std::uint32_t i = 0; i < n; ++i) {
        const CanFrameRecord& r = records[i];
        fillFrameOfRecord(r, channel, out[i]);
        // A stamp of 12345 becomes baseNs plus 1.2345 s.
        out[i].timeNs = (r.timeFlag == 0 || !m_anchor.set)
                            ? now
                            : m_anchor.baseNs + std::int64_t{r.timestamp} * kStampNs;
    }
    return n;
}

std::size_t VciBackend::transmit(DeviceId d, std::uint32_t channel, const CanFrame* frames,
                                 std::size_t count) {
    std::size_t taken = 0;
    // Sends one record per driver call and stops at the first FD frame or failed call, so the
    // count returned tells the caller where sending stopped.
    for (std::size_t i = 0; i < count; ++i) {
        if (frames[i].has(trace::kFd)) {
            break;  // the record carries 8 bytes: an FD frame would go out cut
        }
        const CanFrameRecord r = recordOfFrame(frames[i]);
        const std::uint32_t result = m_driver->transmit(d.type, d.index, channel, &r, 1);
        if (result == 0 || result == kVciError) {
            break;
        }
        ++taken;
    }
    return taken;
}

bool VciBackend::readErrors(DeviceId d, std::uint32_t channel) {
    // The record is not kept here; the driver's busHealth reports what it held.
    ErrorInfo record{};
    return m_driver->readErrInfo(d.type, d.index, channel, record) == 1;
}

std::string VciBackend::lastError() const {
    {
        std::lock_guard lock(m_mutex);
        if (!m_refusal.empty()) {
            return m_refusal;
        }
    }
    return m_driver->lastError();
}

std::uint64_t VciBackend::framesLost(std::uint32_t channel) const {
    return m_driver->framesLost(channel);
}

BusHealth VciBackend::busHealth(std::uint32_t channel) const {
    return m_driver->busHealth(channel);
}

void VciBackend::anchorBatch(std::uint32_t channel, const CanFrameRecord* records,
                             std::size_t count, std::int64_t nowNs) {
    // The anchor tracks two channels only; batches from any other channel leave it unchanged.
    if (channel > 1) {
        return;
    }
    TimeAnchor& a = m_anchor;
    bool stamped = false;
    bool back = false;
    std::uint32_t newest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const CanFrameRecord& r = records[i];
        if (r.timeFlag == 0) {
            continue;
        }
        // A stamp lower than the channel's previous one marks a step back; newest restarts so that
        // only the stamps after the step place the anchor.
        if (a.seen[channel] && r.timestamp < a.lastStamp[channel]) {
            back = true;
            newest = 0;  // the stamps after the step count
        }
        a.seen[channel] = true;
        a.lastStamp[channel] = r.timestamp;
        newest = std::max(newest, r.timestamp);
        stamped = true;
    }
    if (!stamped) {
        return;
    }
    // Suppose now is 10 s and the newest stamp is 20000 (2 s): the candidate base is 8 s.
    const std::int64_t candidate = nowNs - std::int64_t{newest} * kStampNs;
    if (!a.set || back) {
        a.set = true;
        a.baseNs = candidate;
        a.newestStamp = newest;
        if (back) {
            // Without this, the other channel's first stamp after the step would be compared with
            // a pre-step stamp and would read as a second step.
            a.seen[1 - channel] = false;  // the other channel's stamps start over too
        }
        return;
    }
    // Suppose the base is 8.000 s and newestStamp is 20000, and a batch arrives with newest 21000
    // (100 ms later) and candidate 7.900 s. The base moves only to max(7.900, 7.950) = 7.950 s.
    // Frame times then rise from 10.000 s to 10.050 s, never back. A later candidate never moves
    // the base.
    if (candidate < a.baseNs) {
        const std::int64_t advance =
            newest > a.newestStamp ? std::int64_t{newest - a.newestStamp} * kStampNs : 0;
        a.baseNs = std::max(candidate, a.baseNs - advance / 2);
    }
    a.newestStamp = std::max(a.newestStamp, newest);
}

}  // namespace tarvelo
