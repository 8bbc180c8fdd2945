// Signal decoding and database loading. A generated database: 500 messages of 8 bytes,
// each with 8 signals of 8 bits, Intel and Motorola alternately, half of them with a
// factor and offset; a 10 MB database for loading.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dbc/dbc.h"

namespace tarvelo::dbc {
namespace {

// Each identifier is 0x80001000 plus the message's index, so the top bit, which DBC files use to
// mark an extended identifier, is always set; message 3, for example, gets 2147487747.
std::string generatedDbc(std::size_t messages, std::size_t signalsPerMessage) {
    std::string text = "VERSION \"\"\n\nBU_: Node\n\n";
    for (std::size_t m = 0; m < messages; ++m) {
        text += "BO_ " + std::to_string(0x80000000u + 0x1000 + m) + " Message" + std::to_string(m) +
                ": 8 Node\n";
        for (std::size_t s = 0; s < signalsPerMessage; ++s) {
            // The signals split the 8 bytes evenly: 8 signals give 8 bits each, filling all 64
            // bits.
            const std::size_t bits = 64 / signalsPerMessage;
            const bool motorola = s % 2 == 1;
            // A Motorola signal's start bit is its most significant bit, so with 8 bits signal 1
            // starts at bit 15 (the top of byte 1) while Intel signal 2 starts at bit 16, its
            // lowest bit.
            const std::size_t start = motorola ? s * bits + bits - 1 : s * bits;
            // Every third signal is signed, and even-numbered signals get factor 0.125 and offset
            // -40; signal 0 of message 0, for instance, reads "0|8@1- (0.125,-40)".
            text += " SG_ Signal" + std::to_string(m) + "_" + std::to_string(s) + " : " +
                    std::to_string(start) + "|" + std::to_string(bits) + "@" +
                    (motorola ? "0" : "1") + (s % 3 == 0 ? "-" : "+") +
                    (s % 2 == 0 ? " (0.125,-40)" : " (1,0)") + " [0|0] \"unit\" Node\n";
        }
        text += "\n";
    }
    return text;
}

void BM_DecodeSignals(benchmark::State& state) {
    const std::string text = generatedDbc(500, 8);
    // bench/dbc_peers.sh times canmatrix on the same database.
    if (const char* out = std::getenv("TARVELO_BENCH_WRITE_DBC")) {
        // Written before any timing; the temporary stream closes the file at the end of the
        // statement.
        std::ofstream(out) << text;
    }
    const LoadResult db = parse(text);
    // The fixed seed gives the same mix of messages and bytes on every run.
    std::mt19937 random(7);
    struct Frame {
        const Message* message;
        std::array<std::uint8_t, 8> data;
    };
    std::vector<Frame> frames(4096);
    for (Frame& f : frames) {
        // Points into the loaded database, which lives until the benchmark ends.
        f.message = &db.database.messages[random() % db.database.messages.size()];
        for (auto& b : f.data) {
            b = static_cast<std::uint8_t>(random());
        }
    }
    std::vector<Decoded> values;
    values.reserve(64);
    std::size_t decoded = 0;
    double sum = 0;
    for (auto _ : state) {
        for (const Frame& f : frames) {
            // Looking each message up by identifier again puts the lookup in the measured cost
            // along with the decoding.
            const Message* m = db.database.message(f.message->id, true);
            decodeAll(*m, f.data, values);
            decoded += values.size();
            // Every generated message has 8 signals, so the decoded values are never empty here;
            // summing one of them and passing the sum to DoNotOptimize keeps the decoding from
            // being optimised away.
            sum += values.front().value.physical;
        }
    }
    benchmark::DoNotOptimize(sum);
    // Items are decoded signals, not frames: 4,096 frames of 8 signals make 32,768 per iteration.
    state.SetItemsProcessed(static_cast<std::int64_t>(decoded));
}
BENCHMARK(BM_DecodeSignals);

void BM_LoadDbc(benchmark::State& state) {
    // About 10 MB: 21,000 messages of 8 signals.
    const std::string text = generatedDbc(21'000, 8);
    std::size_t messages = 0;
    for (auto _ : state) {
        // The whole text is parsed on every iteration; the message count is kept only for the
        // report.
        const LoadResult r = parse(text);
        messages = r.database.messages.size();
    }
    // Bytes per iteration times iterations gives the benchmark's parsing throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["megabytes"] = static_cast<double>(text.size()) / 1e6;
    state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_LoadDbc)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvelo::dbc
