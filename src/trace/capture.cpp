/*
 * Reads and writes the capture format: a 16-byte header, then records made of a 16-byte head and
 * the frame's data bytes. CaptureReader::begin checks the header and puts the offset at the first
 * record. step then decodes records in order, checks each head before reading its data, and hands
 * each frame to the sink. offset() and restore() only track the byte position, so the Read
 * function must itself resume at that place. appendCaptureRecord writes exactly the bytes step
 * decodes, and CaptureWriter uses it, writing the header once and then each batch as one unit.
 */
#include "trace/capture.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace tarvelo::trace {

namespace {

constexpr char kMagic[8] = {'T', 'V', 'C', 'A', 'P', '\r', '\n', '\x1A'};
constexpr std::uint16_t kVersion = 1;

// Builds a T from sizeof(T) bytes, lowest first: the bytes 23 01 00 00 give 0x123. Each byte is
// widened to T before the shift, so shifts past 8 bits keep their bits.
template <class T>
T little(const unsigned char* p) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    }
    return v;
}

// Appends the value lowest byte first, shifting it as its unsigned type; for example, id 0x123
// appends 23 01 00 00.
template <class T>
void putLittle(std::string& out, T value) {
    using U = std::make_unsigned_t<T>;
    const auto v = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

// Reads exactly `size` bytes; fewer only at the end of the bytes.
std::size_t readFully(const CaptureReader::Read& read, char* out, std::size_t size) {
    std::size_t got = 0;
    // A Read may return fewer bytes than asked, so it is called until the request is met. A 0
    // return ends the loop, and the count returned lets callers tell a clean end (0) from a
    // cut-off one.
    while (got < size) {
        const std::size_t n = read(out + got, size - got);
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

// Whether a record's fields are within CAN's limits.
bool valid(const TraceFrame& f) {
    // Any DLC nibble from 0 to 15 passes, and the length is checked on its own, so a classic
    // 8-byte frame with DLC 12 is valid.
    if (f.dlc > 15) {
        return false;
    }
    // Error frames skip the standard/extended id split: their id only has to fit in 29 bits, and
    // they carry at most 8 data bytes.
    if (f.has(kError)) {
        return f.id <= 0x1FFFFFFF && f.length <= 8;
    }
    if (f.id > (f.has(kExtended) ? 0x1FFFFFFFu : 0x7FFu)) {
        return false;
    }
    // FD frames may only have the FD lengths and cannot be remote. Classic frames may not carry
    // BRS or ESI. These checks also keep every accepted length at 64 or below, which step's buffer
    // relies on.
    if (f.has(kFd)) {
        return !f.has(kRemote) && isFdLength(f.length);
    }
    return f.length <= 8 && (f.flags & (kBrs | kEsi)) == 0;
}

}  // namespace

bool CaptureReader::begin(const Read& read, SkipReport& skipped) {
    unsigned char h[kCaptureHeaderSize];
    const std::size_t n = readFully(read, reinterpret_cast<char*>(h), sizeof h);
    // An empty stream gets only a note and is not counted as skipped. A short or wrong header
    // counts the file as skipped at offset 0, and its note speaks for the whole file.
    if (n == 0) {
        skipped.addNote("empty file");
        return false;
    }
    if (n < sizeof h || std::memcmp(h, kMagic, sizeof kMagic) != 0) {
        skipped.add(0);
        skipped.addNote("not a capture file (no TVCAP header)");
        skipped.noteSaysAll = true;
        return false;
    }
    const auto version = little<std::uint16_t>(h + 8);
    const auto headerSize = little<std::uint16_t>(h + 10);
    // Both version and header size must match exactly; the trailing u32 is not checked.
    if (version != kVersion || headerSize != kCaptureHeaderSize) {
        skipped.add(0);
        skipped.addNote("capture file of version " + std::to_string(version) +
                        ", which this program does not read");
        skipped.noteSaysAll = true;
        return false;
    }
    m_offset = kCaptureHeaderSize;
    return true;
}

bool CaptureReader::step(const Read& read, const Sink& sink, SkipReport& skipped, std::size_t max) {
    // Big enough for the largest record valid() lets through: the 16-byte head plus 64 data bytes.
    unsigned char r[kCaptureRecordHead + 64];
    for (std::size_t k = 0; k < max; ++k) {
        const std::size_t n = readFully(read, reinterpret_cast<char*>(r), kCaptureRecordHead);
        // Zero bytes at a record boundary is a normal end. A partial head means the file stops
        // mid-record, for example while it is still being written; that gets a note but is not
        // counted as skipped.
        if (n == 0) {
            return false;
        }
        if (n < kCaptureRecordHead) {
            skipped.addNote("file ends inside the record at byte " + std::to_string(m_offset) +
                            ": frames up to there were read");
            return false;
        }
        TraceFrame f;
        f.length = r[0];
        f.flags = r[1];
        f.channel = r[2];
        f.dlc = r[3];
        f.id = little<std::uint32_t>(r + 4);
        f.timeNs = little<std::int64_t>(r + 8);
        // The head is checked before its data is read. With no record marker, a bad length can't
        // be trusted to lead to the next record, so reading stops and the record is counted by its
        // byte offset.
        if (!valid(f)) {
            skipped.add(m_offset);
            skipped.addNote("damaged record at byte " + std::to_string(m_offset) +
                            ": the frames before it were read");
            return false;
        }
        // A remote record has no data bytes, even though its length field holds the requested
        // length.
        const std::size_t bytes = f.has(kRemote) ? 0 : f.length;
        if (readFully(read, reinterpret_cast<char*>(r + kCaptureRecordHead), bytes) < bytes) {
            skipped.addNote("file ends inside the record at byte " + std::to_string(m_offset) +
                            ": frames up to there were read");
            return false;
        }
        std::memcpy(f.data.data(), r + kCaptureRecordHead, bytes);
        // The offset moves on before the sink runs, so offset() seen from inside the sink already
        // points at the next record.
        m_offset += kCaptureRecordHead + bytes;
        sink(f);
    }
    // True after max records means more may follow; the caller can stop here and go on later.
    return true;
}

void readCapture(const CaptureReader::Read& read, const CaptureReader::Sink& sink,
                 SkipReport& skipped) {
    CaptureReader reader;
    if (reader.begin(read, skipped)) {
        while (reader.step(read, sink, skipped)) {
        }
    }
}

std::vector<TraceFrame> readCapture(const std::string& bytes, SkipReport& skipped) {
    std::vector<TraceFrame> frames;
    std::size_t at = 0;
    readCapture(
        [&](char* out, std::size_t size) {
            // at never passes bytes.size(), so the subtraction can't wrap. At the end n is 0,
            // which readFully takes as the end of the file.
            const std::size_t n = std::min(size, bytes.size() - at);
            std::memcpy(out, bytes.data() + at, n);
            at += n;
            return n;
        },
        [&](const TraceFrame& f) { frames.push_back(f); }, skipped);
    return frames;
}

void appendCaptureRecord(const TraceFrame& f, std::string& out) {
    out.push_back(static_cast<char>(f.length));
    out.push_back(static_cast<char>(f.flags));
    out.push_back(static_cast<char>(f.channel));
    out.push_back(static_cast<char>(f.dlc));
    putLittle(out, f.id);
    putLittle(out, f.timeNs);
    if (!f.has(kRemote)) {
        // Capped at 64, the largest length the reader's buffer holds.
        out.append(reinterpret_cast<const char*>(f.data.data()),
                   std::min<std::size_t>(f.length, 64));
    }
}

namespace {

class CaptureWriter final : public TraceWriter {
  public:
    explicit CaptureWriter(BlockFile file) : m_file(std::move(file)) {
        // Magic, version 1, header size 16 and a zero u32. endUnit(0) closes the header as a unit
        // with no frames, and it runs only if the append succeeded.
        std::string h(kMagic, sizeof kMagic);
        putLittle(h, kVersion);
        putLittle(h, static_cast<std::uint16_t>(kCaptureHeaderSize));
        putLittle(h, std::uint32_t{0});
        m_file.append(h.data(), h.size()) && m_file.endUnit(0);
    }

    bool write(const TraceFrame* frames, std::size_t count) override {
        // A batch is one unit: a full disk cuts the file back to the batch before.
        m_record.clear();
        for (std::size_t i = 0; i < count; ++i) {
            appendCaptureRecord(frames[i], m_record);
        }
        // An empty batch writes nothing and counts as success.
        return count == 0 || (m_file.append(m_record.data(), m_record.size()) &&
                              m_file.endUnit(static_cast<std::uint32_t>(count)));
    }
    bool flush() override { return m_file.flush(); }
    bool finish() override {
        // A second finish does not close the file again; it only reports whether the file holds no
        // error.
        if (m_finished) {
            return m_file.error().empty();
        }
        m_finished = true;
        return m_file.close();
    }
    const std::string& error() const override { return m_file.error(); }
    std::uint64_t bytesWritten() const override { return m_file.appended(); }
    std::uint64_t bytesStored() const override { return m_file.bytes(); }
    std::uint64_t framesStored() const override { return m_file.frames(); }

  private:
    BlockFile m_file;
    std::string m_record;
    bool m_finished = false;
};

}  // namespace

std::unique_ptr<TraceWriter> createCaptureWriter(BlockFile file) {
    return std::make_unique<CaptureWriter>(std::move(file));
}

}  // namespace tarvelo::trace
