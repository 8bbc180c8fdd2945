// Writing the text report of a full list: 100,000 rows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "core/record/log_report.h"

namespace tarvelo {
namespace {

// The log is filled once before the timed loop, so each iteration times only saveReport writing
// the same 100,000 entries to one file, which the next iteration overwrites.
void BM_SaveReportOf100000Rows(benchmark::State& state) {
    std::atomic<std::int32_t> count{0};
    FrameLog log(count);
    for (std::uint32_t i = 0; i < 100'000; ++i) {
        LogEntry e;
        // The identifiers cycle through 200 values, 0x100 to 0x1C7, so the report sees many
        // repeated identifiers rather than one per row.
        e.frame.id = 0x100 + (i % 200);
        e.frame.length = e.frame.dlc = 8;
        e.frame.deviceTicks = i * 13;
        // Every fourth row is extended: rows 0, 4, 8 and so on.
        e.frame.flags = i % 4 == 0 ? trace::kExtended : 0;
        for (int b = 0; b < 8; ++b) {
            // Byte b is the low 8 bits of i shifted right by b; for i = 300 (0x12C), byte 0 is
            // 0x2C and byte 1 is 0x96.
            e.frame.data[b] = static_cast<std::uint8_t>(i >> b);
        }
        e.channel = i & 1;
        e.direction = i % 10 == 0 ? Direction::Sent : Direction::Received;
        log.append(e);
    }
    ReportInput input;
    input.baudText1 = "500Kbps";
    input.baudText2 = "250Kbps";
    input.rows = 100'000;
    const auto path = std::filesystem::temp_directory_path() /
                      ("tarvelo-report-bench-" + std::to_string(::getpid()) + ".txt");
    for (auto _ : state) {
        // A true result from saveReport is taken as failure here: the run is marked as errored and
        // the loop stops.
        if (saveReport(path.string(), input, log)) {
            state.SkipWithError("report not written");
            break;
        }
    }
    // The size is that of the file the last iteration wrote, reported in millions of bytes.
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove(path);
}
BENCHMARK(BM_SaveReportOf100000Rows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvelo
