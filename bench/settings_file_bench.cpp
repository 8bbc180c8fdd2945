// The settings dialog reads about fifteen values in a row, each re-reading the file.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "core/settings/settings_file.h"

namespace tarvelo {
namespace {

// The file is written once outside the timed loop; each iteration then makes fifteen ReadString
// calls for the same key, and CANMODE is the last section written, so that key sits near the end
// of the file.
void BM_ReadFifteenValues(benchmark::State& state) {
    // The process id in the name keeps benchmark runs that overlap from sharing one file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("tarvelo-bench-" + std::to_string(::getpid()) + ".ini");
    {
        std::ofstream out(path, std::ios::binary);
        // Binary mode keeps the CRLF line endings byte for byte.
        out << "[DEVICE TYPE]\r\nDEFAULT=4\r\n[BAUDRATE]\r\nDEFAULT=2\r\nDEFAULT2=2\r\n";
        for (const char* section : {"BTR0", "BTR1", "STARTID", "ENDID", "CANMODE"}) {
            out << "[" << section << "]\r\nCAN0=00\r\nCAN1=00\r\n";
        }
    }
    SettingsFile settings;
    settings.SetFileName(path.string());
    for (auto _ : state) {
        for (int i = 0; i < 15; ++i) {
            // DoNotOptimize keeps the returned string alive, so the read cannot be dropped as
            // unused.
            benchmark::DoNotOptimize(settings.ReadString("CANMODE", "CAN1", ""));
        }
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadFifteenValues);

}  // namespace
}  // namespace tarvelo
