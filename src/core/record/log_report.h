// The text report of the frame list: a header block (title, both channels' bit
// rates, date and time) and one line per row with the row's nine texts, each
// followed by five spaces. UTF-8, CR LF line ends, no translation.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "core/bus/frame_log.h"
#include "core/settings/settings_file.h"

namespace tarvelo {

struct ReportInput {
    std::string baudText1;  // "500Kbps", or empty for an index outside the list
    std::string baudText2;
    std::tm time{};         // local time, taken once when the command was chosen
    std::int32_t rows = 0;  // rows and columns as the list counted them then
    int columns = kLogColumnCount;
};

// The bit-rate texts of both channels from the settings: "BAUDRATE" "DEFAULT" and
// "DEFAULT2", 1 ("800Kbps") when absent, empty outside 0-9.
void readReportBitRates(SettingsFile& settings, ReportInput& input);

// Lines 1 to 9, CR LF after each.
std::string reportHeader(const ReportInput& input);

// One row line: each cell text then five spaces, then CR LF.
void appendReportLine(std::string& out, std::int32_t rowIndex, const LogEntry& entry, int columns);

// Writes the report of `log`'s first input.rows rows to `path`. Nothing on success;
// otherwise the message for the cause, with the path in it.
std::optional<std::string> saveReport(const std::string& path, const ReportInput& input,
                                      const FrameLog& log);

// The message for a file that could not be created or written, by errno value.
std::string reportErrorMessage(int errorNumber, const std::string& path);

}  // namespace tarvelo
