// The trace index on any bytes, as a file of each text format: it never crashes, and
// every frame it serves from its checkpoints is the frame a whole-file read gives. The
// index reads in small blocks here, their sizes picked by the input, so that lines of
// every length fall across the ends of its blocks as they do in files of many MiB.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "trace/trace_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvelo::trace;
    // The first byte picks the format, the second the block sizes; the rest is the file.
    if (size < 2) {
        return 0;
    }
    static const char* const kSuffixes[] = {"log", "asc", "trc", "csv", "blf", "tvcap"};
    const std::string path =
        "/tmp/tarvelo-index-fuzz-" + std::to_string(::getpid()) + "." + kSuffixes[data[0] % 6];
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 2, 1, size - 2, f);
        std::fclose(f);
    }
    std::string error;
    IndexBlocks blocks;
    blocks.scan = 1 + data[1] * 17u;
    blocks.reread = 1 + (data[1] % 61u);
    auto index = TraceIndex::open(path, std::nullopt, error, blocks);
    if (!index) {
        __builtin_trap();
    }
    index->build();
    std::vector<TraceFrame> all;
    readTraceFile(path, index->format(), [&](const TraceFrame& f) { all.push_back(f); });
    if (index->frameCount() != all.size()) {
        __builtin_trap();
    }
    std::vector<TraceFrame> got;
    for (std::uint64_t i = 0; i < all.size(); i += 97) {
        if (!index->read(i, 3, got) || got.empty() || !(got[0] == all[i])) {
            __builtin_trap();
        }
        const FrameKey k = index->key(i);
        if (k.id != all[i].id || k.channel != all[i].channel || k.flags != all[i].flags) {
            __builtin_trap();
        }
    }
    std::remove(path.c_str());
    return 0;
}
