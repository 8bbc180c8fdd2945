#include "trace/blf.h"
#include "trace/civil_time.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tarvelo::trace {

namespace {

constexpr std::uint32_t kHeaderSize = 144;
constexpr std::uint32_t kObjectBase = 16;
constexpr std::uint32_t kObjectHeaderV1 = 32;
constexpr std::uint32_t kCanMessage = 1;
constexpr std::uint32_t kLogContainer = 10;
constexpr std::uint32_t kCanErrorExt = 73;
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
            object(at, size, sink);
            pos += size;
        }
        data.erase(0, pos);
    }

  private:
    void object(const unsigned char* p, std::uint32_t size,
                const std::function<void(const TraceFrame&)>& sink) {
        const std::uint16_t headerSize = u16(p + 4);
        const std::uint16_t version = u16(p + 6);
        const std::uint32_t type = u32(p + 12);
        if (type != kCanMessage && type != kCanMessage2 && type != kCanFdMessage &&
            type != kCanFdMessage64 && type != kCanErrorExt) {
            return;
        }
        if ((version != 1 && version != 2) || headerSize < kObjectHeaderV1 || headerSize > size) {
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
            return;
        }
        auto identifier = [&](std::uint32_t raw) {
            f.id = raw & 0x1FFFFFFF;
            if (raw & 0x80000000u) {
                f.flags |= kExtended;
            }
        };
        if (type == kCanMessage || type == kCanMessage2) {
            if (n < 16) {
                return;
            }
            f.channel = static_cast<std::uint8_t>(std::max<int>(u16(d), 1) - 1);
            const std::uint8_t msgFlags = d[2];
            f.dlc = d[3] & 0x0F;
            identifier(u32(d + 4));
            f.flags |= (msgFlags & 0x01 ? kTx : 0) | (msgFlags & 0x80 ? kRemote : 0);
            f.length = std::min<std::uint8_t>(f.dlc, 8);
            if (!f.has(kRemote)) {
                std::memcpy(f.data.data(), d + 8, f.length);
            }
        } else if (type == kCanFdMessage) {
            if (n < 84) {
                return;
            }
            f.channel = static_cast<std::uint8_t>(std::max<int>(u16(d), 1) - 1);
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
                std::memcpy(f.data.data(), d + 20, f.length);
            }
        } else if (type == kCanFdMessage64) {
            if (n < 40) {
                return;
            }
            f.channel = static_cast<std::uint8_t>(std::max<int>(d[0], 1) - 1);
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
                if (n < 40u + f.length) {
                    return;
                }
                std::memcpy(f.data.data(), d + 40, f.length);
            }
        } else {
            if (n < 32) {
                return;
            }
            f.channel = static_cast<std::uint8_t>(std::max<int>(u16(d), 1) - 1);
            f.flags = kError;
            f.dlc = d[10] & 0x0F;
            f.id = u32(d + 16) & 0x1FFFFFFF;
            f.length = std::min<std::uint8_t>(f.dlc, 8);
            std::memcpy(f.data.data(), d + 24, f.length);
        }
        sink(f);
    }

    std::int64_t m_startNs;
};

class BlfWriter final : public TraceWriter {
  public:
    explicit BlfWriter(std::FILE* file, std::string path) : m_file(file), m_path(std::move(path)) {
        m_pending.reserve(2 * kContainerSize);
        writeHeader(0);  // completed by finish()
    }
    ~BlfWriter() override {
        if (m_file) {
            std::fclose(m_file);
        }
    }

    bool write(const TraceFrame* frames, std::size_t count) override {
        if (!m_error.empty()) {
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            object(frames[i]);
            if (m_pending.size() >= kContainerSize && !container(kContainerSize)) {
                return false;
            }
        }
        return true;
    }
    bool flush() override {
        while (m_error.empty() && !m_pending.empty()) {
            if (!container(std::min(m_pending.size(), kContainerSize))) {
                return false;
            }
        }
        return m_error.empty() && std::fflush(m_file) == 0;
    }
    bool finish() override {
        if (!m_file) {
            return m_error.empty();
        }
        bool ok = flush();
        // The header's counts, sizes and times, now that they are known.
        ok = ok && std::fseek(m_file, 0, SEEK_SET) == 0 && writeHeader(m_fileBytes) &&
             std::fflush(m_file) == 0;
        if (!ok && m_error.empty()) {
            fail("write");
        }
        const bool closed = std::fclose(m_file) == 0;
        m_file = nullptr;
        if (!closed && m_error.empty()) {
            fail("close");
        }
        return ok && closed;
    }
    const std::string& error() const override { return m_error; }
    std::uint64_t bytesWritten() const override { return m_fileBytes; }

  private:
    bool fail(const char* what) {
        if (m_error.empty()) {
            m_error = std::string("cannot ") + what + " " + m_path + ": " + std::strerror(errno);
        }
        return false;
    }

    bool writeHeader(std::uint64_t fileSize) {
        std::string h;
        h.append("LOGG", 4);
        put32(h, kHeaderSize);
        for (std::uint8_t b : {5, 0, 0, 0, 4, 7, 1, 0}) {  // application, format version
            h.push_back(static_cast<char>(b));
        }
        put64(h, fileSize);
        put64(h, m_uncompressed);
        put32(h, m_objects);
        put32(h, m_objects);
        putSystemTime(h, m_started ? m_startNs : 0);
        putSystemTime(h, m_started ? m_lastNs : 0);
        h.resize(kHeaderSize, '\0');
        if (std::fwrite(h.data(), 1, h.size(), m_file) != h.size()) {
            return fail("write");
        }
        if (fileSize == 0) {
            m_fileBytes = kHeaderSize;
        }
        return true;
    }

    void object(const TraceFrame& f) {
        if (!m_started) {
            m_started = true;
            // The header's start keeps milliseconds; times are counted from there.
            m_startNs = f.timeNs - ((f.timeNs % kNsPerMs) + kNsPerMs) % kNsPerMs;
        }
        m_lastNs = std::max(m_lastNs, f.timeNs);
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
            body.push_back(static_cast<char>(f.dlc));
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
        m_pending += body;
        m_pending.append((4 - size % 4) % 4, '\0');
        ++m_objects;
    }

    // Compresses the first `size` pending bytes into one container (objects may be
    // cut at its end: the next container goes on with them).
    bool container(std::size_t size) {
        uLongf compressedSize = compressBound(static_cast<uLong>(size));
        m_compressed.resize(compressedSize + 3);
        if (compress2(reinterpret_cast<Bytef*>(m_compressed.data()), &compressedSize,
                      reinterpret_cast<const Bytef*>(m_pending.data()), static_cast<uLong>(size),
                      Z_BEST_SPEED) != Z_OK) {
            m_error = "cannot compress a BLF container for " + m_path;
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
        if (std::fwrite(head.data(), 1, head.size(), m_file) != head.size() ||
            std::fwrite(m_compressed.data(), 1, compressedSize, m_file) != compressedSize) {
            return fail("write");
        }
        m_fileBytes += objectSize;
        m_uncompressed += kObjectBase + 16 + size;
        m_pending.erase(0, size);
        return true;
    }

    std::FILE* m_file;
    std::string m_path;
    std::string m_error;
    std::string m_pending;
    std::string m_compressed;
    bool m_started = false;
    std::int64_t m_startNs = 0;
    std::int64_t m_lastNs = 0;
    std::uint32_t m_objects = 0;
    std::uint64_t m_uncompressed = kHeaderSize;
    std::uint64_t m_fileBytes = kHeaderSize;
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

std::unique_ptr<TraceWriter> createBlfWriter(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<BlfWriter>(file, path);
}

}  // namespace tarvelo::trace
