// Compressed traces on any bytes. The first byte picks the format (low bits) and the
// kind of input (high bit): clear, the rest is a trace compressed here, which must
// read, whole-file and through the index, exactly as the plain file does; set, the
// rest follows a gzip magic as it is (damaged or cut streams, odd headers, several
// members), which must never crash and, when it reads without a fault, give the index
// the same frames as a whole-file read.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "trace/trace_index.h"

namespace {

using namespace tarvelo::trace;

std::vector<TraceFrame> readAll(const std::string& path, TraceFormat format, ReadSummary& summary) {
    std::vector<TraceFrame> frames;
    summary = readTraceFile(path, format, [&](const TraceFrame& f) { frames.push_back(f); });
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    static const TraceFormat kFormats[] = {TraceFormat::Candump, TraceFormat::Asc, TraceFormat::Trc,
                                           TraceFormat::Csv, TraceFormat::Blf};
    const TraceFormat format = kFormats[(data[0] & 0x7F) % 5];
    const bool raw = (data[0] & 0x80) != 0;
    const std::string base = "/tmp/tarvelo-gzip-fuzz-" + std::to_string(::getpid());
    const std::string plain = base + ".plain";
    const std::string packed = base + ".gz";
    if (raw) {
        if (FILE* f = std::fopen(packed.c_str(), "wb")) {
            std::fwrite("\x1f\x8b", 1, 2, f);
            std::fwrite(data + 1, 1, size - 1, f);
            std::fclose(f);
        }
    } else {
        if (FILE* f = std::fopen(plain.c_str(), "wb")) {
            std::fwrite(data + 1, 1, size - 1, f);
            std::fclose(f);
        }
        gzFile g = gzopen(packed.c_str(), "wb");
        if (!g) {
            return 0;
        }
        if (size > 1) {
            gzwrite(g, data + 1, static_cast<unsigned>(size - 1));
        }
        gzclose(g);
    }
    ReadSummary summary;
    const std::vector<TraceFrame> frames = readAll(packed, format, summary);
    if (!raw) {
        ReadSummary plainSummary;
        if (readAll(plain, format, plainSummary) != frames ||
            plainSummary.skipped.skipped != summary.skipped.skipped || !summary.error.empty()) {
            __builtin_trap();
        }
    }
    std::string error;
    auto index = TraceIndex::open(packed, format, error);
    if (!index) {
        __builtin_trap();
    }
    index->build();
    const bool faultless =
        summary.error.empty() && summary.skipped.note.find("compressed") == std::string::npos;
    if (faultless) {
        if (index->frameCount() != frames.size()) {
            __builtin_trap();
        }
        std::vector<TraceFrame> got;
        for (std::uint64_t i = 0; i < frames.size(); i += 97) {
            if (!index->read(i, 1, got) || got.empty() || !(got[0] == frames[i])) {
                __builtin_trap();
            }
        }
    }
    std::remove(plain.c_str());
    std::remove(packed.c_str());
    return 0;
}
