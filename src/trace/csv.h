// Comma-separated traces: the GVRET CSV that SavvyCAN reads and writes, and a plain
// CSV with a header for spreadsheets. Reading tells the two apart by the header.
//
// GVRET (one frame a row; no remote, error or FD flags: an FD frame is one with more
// than eight bytes):
//   Time Stamp,ID,Extended,Dir,Bus,LEN,D1,D2,D3,D4,D5,D6,D7,D8
//   1798761599999999,00000123,false,Rx,0,2,11,22
//     Time Stamp = microseconds since 1970; ID = hex; Bus 0 = CAN1; D1.. = hex bytes
//
// Plain (everything a frame carries):
//   Time (UTC),Seconds,Channel,Direction,ID,Extended,Remote,Error,FD,BRS,ESI,DLC,Length,Data
//   2026-12-31 23:59:59.999999,1798761599.999999000,CAN1,Rx,123,0,0,0,0,0,0,2,2,11 22
//     Seconds = since 1970 with 9 decimals (what is read back; Time is for people);
//     ID = hex; flags 0/1; Data = hex bytes separated by spaces
//
// Rows that do not follow their header are skipped and counted; a file without either
// header has every line skipped.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "trace/trace_file.h"
#include "trace/trace_frame.h"

namespace tarvelo::trace {

inline constexpr std::size_t kCsvMaxLine = 1024;

class CsvReader {
  public:
    void line(std::string_view text, std::uint64_t number,
              const std::function<void(const TraceFrame&)>& sink, SkipReport& skipped);

  private:
    enum class Kind { Unknown, Gvret, Plain };
    Kind m_kind = Kind::Unknown;
    bool m_gvretDir = true;  // the GVRET header has the "Dir" column (SavvyCAN's has not)
};

void readCsv(std::string_view text, const std::function<void(const TraceFrame&)>& sink,
             SkipReport& skipped);
std::vector<TraceFrame> readCsv(std::string_view text, SkipReport& skipped);

std::unique_ptr<TraceWriter> createCsvWriter(BlockFile file, bool gvret);

}  // namespace tarvelo::trace
