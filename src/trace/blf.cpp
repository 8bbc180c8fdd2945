#include "trace/blf.h"
#include "trace/civil_time.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>

namespace tarvelo::trace {

namespace {

constexpr std::uint32_t kHeaderSize = 144;
constexpr std::uint32_t kObjectBase = 16;
constexpr std::uint32_t kObjectHeaderV1 = 32;
constexpr std::uint32_t kCanMessage = 1;
constexpr std::uint32_t kLogContainer = 10;
constexpr std::uint32_t kCanError = 2;
constexpr std::uint32_t kCanErrorExt = 73;
constexpr std::uint32_t kCanFdError64 = 104;
constexpr std::uint32_t kCanMessage2 = 86;
constexpr std::uint32_t kCanFdMessage = 100;
constexpr std::uint32_t kCanFdMessage64 = 101;
constexpr std::size_t kContainerSize = 128 * 1024;
// Bounds for what a damaged file may claim: no container or object is larger.
constexpr std::uint32_t kMaxObject = 64 * 1024 * 1024;
constexpr std::uint32_t kMaxUncompressed = 16 * 1024 * 1024;
constexpr std::int64_t kNsPerMs = 1'000'000;

std::uint16_t u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t u64(const unsigned char* p) {
    return static_cast<std::uint64_t>(u32(p)) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}
void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v));
    put16(s, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}

// SYSTEMTIME (local time, milliseconds) to and from nanoseconds since 1970.
void putSystemTime(std::string& s, std::int64_t ns) {
    const std::time_t seconds = static_cast<std::time_t>(ns / 1'000'000'000);
    std::tm tm{};
    localCivilTime(seconds, tm);
    for (int v : {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_wday, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, static_cast<int>(ns % 1'000'000'000 / kNsPerMs)}) {
        put16(s, static_cast<std::uint16_t>(v));
    }
}
std::int64_t systemTimeNs(const unsigned char* p) {
    std::tm tm{};
    tm.tm_year = u16(p) - 1900;
    tm.tm_mon = u16(p + 2) - 1;
    tm.tm_mday = u16(p + 6);
    tm.tm_hour = u16(p + 8);
    tm.tm_min = u16(p + 10);
    tm.tm_sec = u16(p + 12);
    tm.tm_isdst = -1;
    if (u16(p) < 1970 || u16(p) > 2200 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 ||
        tm.tm_mday > 31) {
        return 0;
    }
    const std::time_t seconds = std::mktime(&tm);
    if (seconds == static_cast<std::time_t>(-1)) {
        return 0;
    }
    return static_cast<std::int64_t>(seconds) * 1'000'000'000 +
           std::min<int>(u16(p + 14), 999) * kNsPerMs;
}

// Parses the objects of decompressed container data; leaves an object cut at the
// end in `data` for the next container.
class ObjectParser {
  public:
    explicit ObjectParser(std::int64_t startNs) : m_startNs(startNs) {}

    // `offset` is the file offset of the container the data came from (for the report).
    void feed(std::string& data, std::uint64_t offset,
              const std::function<void(const TraceFrame&)>& sink, SkipReport& skipped) {
        std::size_t pos = 0;
        while (data.size() - pos >= kObjectBase) {
            // Objects are padded to four bytes; some writers pad otherwise.
            const auto* at = reinterpret_cast<const unsigned char*>(data.data()) + pos;
            if (std::memcmp(at, "LOBJ", 4) != 0) {
                const std::size_t next = data.find("LOBJ", pos + 1);
                if (next == std::string::npos || next - pos > 8) {
                    skipped.add(offset);
                    pos = next == std::string::npos
                              ? data.size() - std::min<std::size_t>(data.size() - pos, 3)
                              : next;
                    if (next == std::string::npos) {
                        break;
                    }
                }
                pos = next;
                continue;
            }
            const std::uint32_t size = u32(at + 8);
            if (size < kObjectBase || size > kMaxObject) {
                skipped.add(offset);
                pos += 4;
                continue;
            }
            if (data.size() - pos < size) {
                break;  // continues in the next container
            }
            object(at, size, offset, sink, skipped);
            pos += size;
        }
        data.erase(0, pos);
    }

  private:
    // One object. `offset`: where its container (or the object) starts in the file, for
    // the summary. An impossible field (a channel above 256, a standard identifier above
    // 0x7FF) skips the object and is counted, never mended into another value.
    void object(const unsigned char* p, std::uint32_t size, std::uint64_t offset,
                const std::function<void(const TraceFrame&)>& sink, SkipReport& skipped) {
        const std::uint16_t headerSize = u16(p + 4);
        const std::uint16_t version = u16(p + 6);
        const std::uint32_t type = u32(p + 12);
        if (type != kCanMessage && type != kCanMessage2 && type != kCanFdMessage &&
            type != kCanFdMessage64 && type != kCanErrorExt && type != kCanError &&
            type != kCanFdError64) {
            return;
        }
        if ((version != 1 && version != 2) || headerSize < kObjectHeaderV1 || headerSize > size) {
            skipped.add(offset);
            return;
        }
        const std::uint32_t flags = u32(p + 16);
        const std::uint64_t stamp = u64(p + 24);
        const std::int64_t sinceStart = flags == 1 ? static_cast<std::int64_t>(stamp * 10'000)
                                                   : static_cast<std::int64_t>(stamp);
        const unsigned char* d = p + headerSize;
        const std::uint32_t n = size - headerSize;
        TraceFrame f;
        if (!addTimes(m_startNs, sinceStart, f.timeNs)) {
            skipped.add(offset);
            return;
        }
        bool impossible = false;
        auto channel = [&](std::uint32_t number) {
            if (number > 256) {
                impossible = true;
            }
            f.channel = static_cast<std::uint8_t>(std::max<std::uint32_t>(number, 1) - 1);
        };
        auto identifier = [&](std::uint32_t raw) {
            f.id = raw & 0x1FFFFFFF;
            if (raw & 0x80000000u) {
                f.flags |= kExtended;
            } else if (f.id > 0x7FF) {
                impossible = true;
            }
        };
        if (type == kCanMessage || type == kCanMessage2) {
            if (n < 16) {
                skipped.add(offset);
                return;
            }
            channel(u16(d));
            const std::uint8_t msgFlags = d[2];
            f.dlc = d[3] & 0x0F;
            identifier(u32(d + 4));
            f.flags |= (msgFlags & 0x01 ? kTx : 0) | (msgFlags & 0x80 ? kRemote : 0);
            f.length = std::min<std::uint8_t>(f.dlc, 8);
            if (!f.has(kRemote)) {
                std::memcpy(f.data.data(), d + 8, f.length);
            }
        } else if (type == kCanFdMessage) {
            if (n < 20) {
                skipped.add(offset);
                return;
            }
            channel(u16(d));
            const std::uint8_t msgFlags = d[2];
            f.dlc = d[3] & 0x0F;
            identifier(u32(d + 4));
            const std::uint8_t fdFlags = d[13];
            const std::uint8_t valid = std::min<std::uint8_t>(d[14], 64);
            f.flags |= (msgFlags & 0x01 ? kTx : 0) | (msgFlags & 0x80 ? kRemote : 0);
            if (fdFlags & 0x1) {
                f.flags |= kFd | (fdFlags & 0x2 ? kBrs : 0) | (fdFlags & 0x4 ? kEsi : 0);
                f.length = std::min(valid, fdLengthOfDlc(f.dlc));
            } else {
                f.length = std::min<std::uint8_t>({valid, f.dlc, 8});
            }
            if (!f.has(kRemote)) {
                // Some writers end the object after the valid bytes: as for FD64 below.
                const std::uint32_t there = std::min<std::uint32_t>(f.length, n - 20);
                std::memcpy(f.data.data(), d + 20, there);
                if (there < f.length) {
                    skipped.addRepaired(offset);
                }
            }
        } else if (type == kCanFdMessage64) {
            if (n < 40) {
                skipped.add(offset);
                return;
            }
            channel(d[0]);
            f.dlc = d[1] & 0x0F;
            const std::uint8_t valid = std::min<std::uint8_t>(d[2], 64);
            identifier(u32(d + 4));
            const std::uint32_t fdFlags = u32(d + 12);
            const std::uint8_t direction = d[34];
            f.flags |= (direction ? kTx : 0) | (fdFlags & 0x0010 ? kRemote : 0);
            if (fdFlags & 0x1000) {
                f.flags |= kFd | (fdFlags & 0x2000 ? kBrs : 0) | (fdFlags & 0x4000 ? kEsi : 0);
            }
            f.length = std::min<std::uint8_t>(valid, f.has(kFd) ? 64 : 8);
            if (!f.has(kRemote)) {
                // A length past the object's end: the bytes that are there, zeros after
                // them, as the format's own tools read it; counted as repaired.
                const std::uint32_t there = std::min<std::uint32_t>(f.length, n - 40);
                std::memcpy(f.data.data(), d + 40, there);
                if (there < f.length) {
                    skipped.addRepaired(offset);
                }
            }
        } else if (type == kCanError) {
            // CAN_ERROR: the channel, nothing of the error itself.
            if (n < 2) {
                skipped.add(offset);
                return;
            }
            channel(u16(d));
            f.flags = kError;
            f.id = 0x80;  // a bus error, unspecified
            f.length = f.dlc = 8;
        } else if (type == kCanFdError64) {
            if (n < 8) {
                skipped.add(offset);
                return;
            }
            channel(d[0]);
            errorFromEcc(d[3], true, f);
        } else {
            // CAN_ERROR_EXT: channel, length, flags, ECC, position, dlc, -, frame length,
            // id of the damaged frame, extended flags, -, its data.
            if (n < 32) {
                skipped.add(offset);
                return;
            }
            channel(u16(d));
            const std::uint32_t errorFlags = u32(d + 4);
            if (errorFlags & 0x1) {
                errorFromEcc(d[8], true, f);  // the controller's error code capture
            } else if (errorFlags != 0) {
                errorFromEcc(0, false, f);  // a bus error of a kind not captured
            } else {
                // As this program writes them: the error class and data of the frame.
                f.flags = kError;
                f.dlc = d[10] & 0x0F;
                f.id = u32(d + 16) & 0x1FFFFFFF;
                f.length = std::min<std::uint8_t>(f.dlc, 8);
                std::memcpy(f.data.data(), d + 24, f.length);
            }
        }
        if (impossible) {
            skipped.add(offset);
            return;
        }
        sink(f);
    }

    // An error frame from an SJA1000-style error code capture: bits 7-6 the kind (bit,
    // form, stuff, other), bit 5 set when receiving, bits 4-0 where in the frame. As
    // SocketCAN writes it: a protocol violation (an acknowledgement error in the ACK
    // slot) with the kind in byte 2 and the place in byte 3.
    static void errorFromEcc(std::uint8_t ecc, bool known, TraceFrame& f) {
        f.flags = kError;
        f.length = f.dlc = 8;
        f.data = {};
        if (!known) {
            f.id = 0x08;  // a protocol violation of unspecified kind
            return;
        }
        static constexpr std::uint8_t kKinds[] = {0x01, 0x02, 0x04, 0x00};  // bit form stuff -
        const std::uint8_t location = ecc & 0x1F;
        f.id = location == 0x19 ? 0x20 | 0x08 : 0x08;  // in the ACK slot: no acknowledgement
        f.data[2] = static_cast<std::uint8_t>(kKinds[ecc >> 6] | ((ecc & 0x20) ? 0 : 0x80));
        f.data[3] = location;
    }

    std::int64_t m_startNs;
};

class BlfWriter final : public TraceWriter {
  public:
    explicit BlfWriter(BlockFile file) : m_file(std::move(file)) {
        m_pending.reserve(kContainerSize + 1024);
        // Completed by finish() with the counts of what the file holds.
        const std::string h = header(Stored{});
        m_file.append(h.data(), h.size()) && m_file.endUnit(0);
    }

    bool write(const TraceFrame* frames, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i) {
            if (!m_file.error().empty() || !m_problem.empty()) {
                return false;
            }
            object(frames[i]);
        }
        return m_file.error().empty() && m_problem.empty();
    }
    bool flush() override { return (m_pending.empty() || container()) && m_file.flush(); }
    bool finish() override {
        if (m_finished) {
            return m_file.error().empty() && m_problem.empty();
        }
        m_finished = true;
        bool ok = flush();
        // The header's counts, sizes and times, for the containers that reached the file.
        Stored stored;
        for (const Stored& s : m_containers) {
            if (s.frames <= m_file.frames()) {
                stored = s;
            }
        }
        stored.bytes = m_file.bytes();
        const std::string h = header(stored);
        if (!m_file.writeAt(0, h.data(), h.size())) {
            ok = false;
            m_problem = m_file.bytes() < kHeaderSize
                            ? "; the BLF header could not be written: the file holds no frames"
                            : "; the BLF header's counts could not be written";
        }
        return m_file.close() && ok;
    }
    const std::string& error() const override {
        if (!m_problem.empty()) {
            m_errorText =
                (m_file.error().empty() ? "cannot complete the BLF header" : m_file.error()) +
                m_problem;
            return m_errorText;
        }
        return m_file.error();
    }
    std::uint64_t bytesWritten() const override { return m_file.appended(); }
    std::uint64_t bytesStored() const override { return m_file.bytes(); }
    std::uint64_t framesStored() const override { return m_file.frames(); }
    // A BLF counts times from its start (the first frame's millisecond): an earlier
    // frame cannot be written at its own time.
    std::string leftOut() const override {
        return m_earlierThanStart == 0
                   ? std::string()
                   : std::to_string(m_earlierThanStart) +
                         " frames earlier than the first were written at its time: a BLF "
                         "counts times from its start";
    }

  private:
    // What the file holds after a container: for the header.
    struct Stored {
        std::uint64_t frames = 0;
        std::uint64_t uncompressed = kHeaderSize;
        std::uint64_t bytes = 0;
        std::int64_t lastNs = 0;
    };

    std::string header(const Stored& stored) const {
        std::string h;
        h.append("LOGG", 4);
        put32(h, kHeaderSize);
        for (std::uint8_t b : {5, 0, 0, 0, 4, 7, 1, 0}) {  // application, format version
            h.push_back(static_cast<char>(b));
        }
        put64(h, stored.bytes);
        put64(h, stored.uncompressed);
        put32(h, static_cast<std::uint32_t>(stored.frames));
        put32(h, static_cast<std::uint32_t>(stored.frames));
        putSystemTime(h, m_started ? m_startNs : 0);
        putSystemTime(h, stored.frames > 0 ? stored.lastNs : 0);
        h.resize(kHeaderSize, '\0');
        return h;
    }

    void object(const TraceFrame& f) {
        if (!m_started) {
            m_started = true;
            // The header's start keeps milliseconds; times are counted from there.
            m_startNs = f.timeNs - ((f.timeNs % kNsPerMs) + kNsPerMs) % kNsPerMs;
        }
        std::string body;
        std::uint32_t type = kCanMessage;
        const std::uint32_t id = (f.id & 0x1FFFFFFF) | (f.has(kExtended) ? 0x80000000u : 0);
        const std::uint8_t msgFlags =
            static_cast<std::uint8_t>((f.has(kTx) ? 0x01 : 0) | (f.has(kRemote) ? 0x80 : 0));
        if (f.has(kError)) {
            type = kCanErrorExt;
            put16(body, static_cast<std::uint16_t>(f.channel + 1));
            put16(body, 0);
            put32(body, 0);
            body.push_back(0);  // ecc
            body.push_back(0);  // position
            body.push_back(static_cast<char>(f.dlc));
            body.push_back(0);
            put32(body, 0);  // frame length
            put32(body, f.id & 0x1FFFFFFF);
            put16(body, 0);
            put16(body, 0);
            body.append(reinterpret_cast<const char*>(f.data.data()), 8);
        } else if (f.has(kFd)) {
            type = kCanFdMessage;
            put16(body, static_cast<std::uint16_t>(f.channel + 1));
            body.push_back(static_cast<char>(msgFlags));
            // The code of the data's length, whatever code the frame came with.
            body.push_back(static_cast<char>(dlcOfLength(f.length)));
            put32(body, id);
            put32(body, 0);     // frame length
            body.push_back(0);  // bit count
            body.push_back(
                static_cast<char>(0x1 | (f.has(kBrs) ? 0x2 : 0) | (f.has(kEsi) ? 0x4 : 0)));
            body.push_back(static_cast<char>(f.length));
            body.append(5, '\0');
            body.append(reinterpret_cast<const char*>(f.data.data()), 64);
        } else {
            put16(body, static_cast<std::uint16_t>(f.channel + 1));
            body.push_back(static_cast<char>(msgFlags));
            body.push_back(static_cast<char>(f.has(kRemote) ? f.length : f.dlc));
            put32(body, id);
            body.append(reinterpret_cast<const char*>(f.data.data()), 8);
        }
        const std::uint32_t size = kObjectHeaderV1 + static_cast<std::uint32_t>(body.size());
        // Containers hold whole objects, so that the file may end after any of them.
        if (!m_pending.empty() && m_pending.size() + size + 3 > kContainerSize && !container()) {
            return;
        }
        m_pendingLastNs = std::max(m_pendingLastNs, f.timeNs);
        m_pending.append("LOBJ", 4);
        put16(m_pending, kObjectHeaderV1);
        put16(m_pending, 1);
        put32(m_pending, size);
        put32(m_pending, type);
        put32(m_pending, 2);  // times in nanoseconds
        put16(m_pending, 0);
        put16(m_pending, 0);
        put64(m_pending,
              static_cast<std::uint64_t>(std::max<std::int64_t>(f.timeNs - m_startNs, 0)));
        m_earlierThanStart += f.timeNs < m_startNs ? 1 : 0;
        m_pending += body;
        m_pending.append((4 - size % 4) % 4, '\0');
        ++m_pendingObjects;
    }

    // Compresses the pending objects into one container and hands it to the file.
    bool container() {
        const std::size_t size = m_pending.size();
        uLongf compressedSize = compressBound(static_cast<uLong>(size));
        m_compressed.resize(compressedSize + 3);
        if (compress2(reinterpret_cast<Bytef*>(m_compressed.data()), &compressedSize,
                      reinterpret_cast<const Bytef*>(m_pending.data()), static_cast<uLong>(size),
                      Z_BEST_SPEED) != Z_OK) {
            m_problem = ": a container could not be compressed (out of memory)";
            return false;
        }
        // Zero bytes after the zlib stream make the object a multiple of four bytes, so
        // that no reader has to guess the padding.
        while (compressedSize % 4 != 0) {
            m_compressed[compressedSize++] = '\0';
        }
        std::string head;
        const std::uint32_t objectSize =
            kObjectBase + 16 + static_cast<std::uint32_t>(compressedSize);
        head.append("LOBJ", 4);
        put16(head, kObjectBase);
        put16(head, 1);
        put32(head, objectSize);
        put32(head, kLogContainer);
        put16(head, 2);  // zlib
        head.append(6, '\0');
        put32(head, static_cast<std::uint32_t>(size));
        head.append(4, '\0');
        Stored next = m_containers.empty() ? Stored{} : m_containers.back();
        next.frames += m_pendingObjects;
        next.uncompressed += kObjectBase + 16 + size;
        next.lastNs = std::max(next.lastNs, m_pendingLastNs);
        // Only what the file may not hold yet is remembered, and the last it holds.
        while (m_containers.size() > 1 && m_containers[1].frames <= m_file.frames()) {
            m_containers.pop_front();
        }
        m_containers.push_back(next);
        const std::uint32_t objects = m_pendingObjects;
        m_pending.clear();
        m_pendingObjects = 0;
        m_pendingLastNs = 0;
        return m_file.append(head.data(), head.size()) &&
               m_file.append(m_compressed.data(), compressedSize) && m_file.endUnit(objects);
    }

    BlockFile m_file;
    std::string m_pending;  // whole objects for the next container
    std::uint32_t m_pendingObjects = 0;
    std::int64_t m_pendingLastNs = 0;
    std::string m_compressed;
    std::deque<Stored> m_containers;  // after each container not yet known to be stored
    std::string m_problem;
    mutable std::string m_errorText;
    bool m_started = false;
    bool m_finished = false;
    std::uint64_t m_earlierThanStart = 0;
    std::int64_t m_startNs = 0;
};

}  // namespace

bool BlfReader::begin(const Read& read, SkipReport& skipped) {
    unsigned char header[kHeaderSize];
    const std::size_t got = read(reinterpret_cast<char*>(header), kHeaderSize);
    if (got == 0) {
        skipped.note = "empty file";
        return false;
    }
    if (got < kHeaderSize || std::memcmp(header, "LOGG", 4) != 0) {
        skipped.note = got >= 4 && std::memcmp(header, "LOGG", 4) == 0
                           ? "file ends inside the BLF header: no frames"
                           : "not a BLF file (it does not start with LOGG)";
        return false;
    }
    const std::uint32_t headerSize = u32(header + 4);
    m_offset = kHeaderSize;
    if (headerSize > kHeaderSize && headerSize < 4096) {
        std::string rest(headerSize - kHeaderSize, '\0');
        m_offset += read(rest.data(), rest.size());
    }
    m_startNs = systemTimeNs(header + 40);
    m_stream.clear();
    return true;
}

BlfReader::State BlfReader::state() const {
    return State{m_offset, m_startNs, m_stream};
}

void BlfReader::restore(const State& state) {
    m_offset = state.offset;
    m_startNs = state.startNs;
    m_stream = state.pending;
}

bool BlfReader::step(const Read& read, const Sink& sink, SkipReport& skipped) {
    ObjectParser parser(m_startNs);
    unsigned char base[kObjectBase];
    const std::size_t got = read(reinterpret_cast<char*>(base), kObjectBase);
    if (got == 0) {
        return false;
    }
    const std::uint64_t at = m_offset;
    m_offset += got;
    if (got < kObjectBase) {
        // Up to three zero bytes of padding may end the file.
        if (got > 3 || std::any_of(base, base + got, [](unsigned char b) { return b != 0; })) {
            skipped.add(at);
            skipped.note = "file ends inside an object at byte " + std::to_string(m_offset) +
                           ": frames up to there were read";
        }
        return false;
    }
    // Objects are followed by up to three bytes of padding (writers differ on how
    // many): the next object starts at the first "LOBJ" among the next four bytes.
    std::size_t shift = 0;
    while (shift < 4 && std::memcmp(base + shift, "LOBJ", 4) != 0) {
        ++shift;
    }
    if (shift == 4) {
        skipped.add(at);
        return false;
    }
    if (shift > 0) {
        std::memmove(base, base + shift, kObjectBase - shift);
        const std::size_t more = read(reinterpret_cast<char*>(base) + kObjectBase - shift, shift);
        m_offset += more;
        if (more < shift) {
            skipped.add(at);
            return false;
        }
    }
    const std::uint32_t size = u32(base + 8);
    const std::uint32_t type = u32(base + 12);
    if (size < kObjectBase || size > kMaxObject) {
        skipped.add(at);
        return false;
    }
    m_object.resize(size - kObjectBase);
    const std::size_t body = read(m_object.data(), m_object.size());
    m_offset += body;
    const bool cut = body < m_object.size();
    m_object.resize(body);
    if (cut) {
        skipped.note = std::string(type == kLogContainer ? "file ends inside a container"
                                                         : "file ends inside an object") +
                       " at byte " + std::to_string(m_offset) + ": frames up to there were read";
    }
    if (type == kLogContainer) {
        if (m_object.size() < 16) {
            skipped.add(at);
            return false;
        }
        const auto* c = reinterpret_cast<const unsigned char*>(m_object.data());
        const std::uint16_t method = u16(c);
        const std::uint32_t uncompressed = std::min(u32(c + 8), kMaxUncompressed);
        if (method == 0) {
            m_stream.append(m_object, 16, std::string::npos);
        } else if (method == 2) {
            // Inflate what there is, in pieces, up to what the container claims: a
            // container cut short gives what it holds.
            z_stream z{};
            inflateInit(&z);
            z.next_in = reinterpret_cast<Bytef*>(m_object.data() + 16);
            z.avail_in = static_cast<uInt>(m_object.size() - 16);
            int result = Z_OK;
            std::size_t produced = 0;
            m_inflated.resize(64 * 1024);
            while (result == Z_OK && produced < uncompressed) {
                z.next_out = reinterpret_cast<Bytef*>(m_inflated.data());
                z.avail_out = static_cast<uInt>(
                    std::min<std::size_t>(m_inflated.size(), uncompressed - produced));
                const uInt room = z.avail_out;
                result = inflate(&z, Z_SYNC_FLUSH);
                const std::size_t piece = room - z.avail_out;
                m_stream.append(m_inflated, 0, piece);
                produced += piece;
                if (piece == 0 && result == Z_OK) {
                    break;
                }
            }
            inflateEnd(&z);
            if (result != Z_STREAM_END && result != Z_OK && result != Z_BUF_ERROR) {
                skipped.add(at);
            }
        } else {
            skipped.add(at);
        }
        parser.feed(m_stream, at, sink, skipped);
        if (m_stream.size() > kMaxUncompressed) {
            m_stream.clear();  // an object larger than any: skip it
            skipped.add(at);
        }
    } else if (!cut) {
        // An object outside any container.
        std::string single(reinterpret_cast<const char*>(base), kObjectBase);
        single += m_object;
        parser.feed(single, at, sink, skipped);
    }
    return !cut;
}

void readBlf(const std::function<std::size_t(char*, std::size_t)>& read,
             const std::function<void(const TraceFrame&)>& sink, SkipReport& skipped) {
    BlfReader reader;
    if (!reader.begin(read, skipped)) {
        return;
    }
    while (reader.step(read, sink, skipped)) {
    }
}

std::vector<TraceFrame> readBlf(const std::string& bytes, SkipReport& skipped) {
    std::vector<TraceFrame> frames;
    std::size_t pos = 0;
    readBlf(
        [&](char* out, std::size_t size) {
            const std::size_t n = std::min(size, bytes.size() - pos);
            std::memcpy(out, bytes.data() + pos, n);
            pos += n;
            return n;
        },
        [&](const TraceFrame& f) { frames.push_back(f); }, skipped);
    return frames;
}

std::unique_ptr<TraceWriter> createBlfWriter(BlockFile file) {
    return std::make_unique<BlfWriter>(std::move(file));
}

}  // namespace tarvelo::trace
