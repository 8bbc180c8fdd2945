/*
 * Builds the plain-text report of the frame log and writes it to a file. saveReport fills a buffer
 * with reportHeader's block and then one appendReportLine line per row. It writes the buffer out
 * whenever it passes 64 KiB and once more at the end. Any failing open, write, flush or close
 * becomes reportErrorMessage's text for the errno value.
 */
#include "core/record/log_report.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/device/device_settings.h"
#include "core/settings/settings_location.h"
#include "core/text/core_text.h"

namespace tarvelo {

namespace {

constexpr const char* kStars = "*********************************************************";
// Only marked for translation here; reportHeader translates it when it builds the last header
// line.
constexpr const char* kColumnHeader = CORE_TEXT_NOOP(
    "CoreText",
    "序列       通道号     时间标识     传输方向   帧ID(Hex)     帧类型      帧格式     "
    "数据长度  数据(Hex)");
constexpr const char* kSeparator = "     ";
// The buffer is written once it holds at least this many bytes; the reserve in saveReport adds
// room for the row line that crosses the mark.
constexpr std::size_t kFlushBytes = 64 * 1024;

// Only the first "%1" is replaced, and a text without one comes back unchanged: "x %1 y" with "/a"
// gives "x /a y".
std::string replacePath(std::string text, const std::string& path) {
    const std::size_t at = text.find("%1");
    if (at != std::string::npos) {
        text.replace(at, 2, path);
    }
    return text;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void readReportBitRates(SettingsFile& settings, ReportInput& input) {
    // Points `settings` at the settings file before reading, and the object stays pointed there
    // after the call.
    settings.SetFileName(settingsFileName());
    input.baudText1 = bitRateText(settings.ReadInt("BAUDRATE", "DEFAULT", kFirstStartBitRateIndex));
    input.baudText2 =
        bitRateText(settings.ReadInt("BAUDRATE", "DEFAULT2", kFirstStartBitRateIndex));
}

std::string reportHeader(const ReportInput& input) {
    char date[64];
    char time[64];
    std::strftime(date, sizeof date, CoreText::tr("%Y年%m月%d日"), &input.time);
    std::strftime(time, sizeof time, "%H:%M:%S", &input.time);
    std::string out;
    for (const std::string& line :
         {std::string(kStars), std::string(CoreText::tr("CAN通信数据记录")),
          CoreText::tr("CAN1波特率：%1", {input.baudText1}),
          CoreText::tr("CAN2波特率：%1", {input.baudText2}), CoreText::tr("日期：%1", {date}),
          CoreText::tr("时间：%1", {time}), std::string(kStars), std::string(),
          std::string(CoreText::tr(kColumnHeader))}) {
        out += line;
        out += "\r\n";
    }
    return out;
}

// The separator follows the last cell as well, so each row line ends in five spaces before CR LF.
void appendReportLine(std::string& out, std::int32_t rowIndex, const LogEntry& entry, int columns) {
    LogText text;
    for (int c = 0; c < columns; ++c) {
        formatLogCell(rowIndex, entry, c, text);
        out += text.view();
        out += kSeparator;
    }
    out += "\r\n";
}

std::optional<std::string> saveReport(const std::string& path, const ReportInput& input,
                                      const FrameLog& log) {
    // Cleared so that a failure that leaves errno untouched maps to the generic text rather than
    // to a stale cause.
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return reportErrorMessage(errno, path);
    }
    std::string buffer = reportHeader(input);
    buffer.reserve(kFlushBytes + 256);
    // Empties the buffer even after a short write, so the caller returns at once with the errno
    // that the failed write left.
    auto flush = [&]() -> bool {
        const bool ok = std::fwrite(buffer.data(), 1, buffer.size(), file.get()) == buffer.size();
        buffer.clear();
        return ok;
    };
    // Capped at the log's capacity so that read(r) stays in range; zero or negative rows give a
    // header-only report.
    const std::int32_t rows = std::min(input.rows, FrameLog::kCapacity);
    for (std::int32_t r = 0; r < rows; ++r) {
        appendReportLine(buffer, r, log.read(r), input.columns);
        if (buffer.size() >= kFlushBytes && !flush()) {
            return reportErrorMessage(errno, path);
        }
    }
    // fflush pushes stdio's own buffer, so an error such as a full disk shows here and is not
    // lost.
    if (!flush() || std::fflush(file.get()) != 0) {
        return reportErrorMessage(errno, path);
    }
    // Released first so the deleter does not close the file a second time; a failing close is
    // reported too.
    if (std::fclose(file.release()) != 0) {
        return reportErrorMessage(errno, path);
    }
    return std::nullopt;
}

// Starts from the generic text and picks a specific one for the known errno values; the path then
// replaces "%1" in whichever text was chosen.
std::string reportErrorMessage(int errorNumber, const std::string& path) {
    const char* text = CoreText::tr("在对 %1 进行访问时发生了一个不明错误。");
    switch (errorNumber) {
        case ENOENT:
            text = CoreText::tr("没有找到 %1。");
            break;
        case ENOTDIR:
        case ENAMETOOLONG:
        case EINVAL:
        case ELOOP:
            text = CoreText::tr("%1 中包含无效的路径。");
            break;
        case EMFILE:
        case ENFILE:
            text = CoreText::tr("无法打开 %1 因为太多文件已被打开。");
            break;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            text = CoreText::tr("对 %1 的存取被拒绝。");
            break;
        case EBADF:
            text = CoreText::tr("一个无效的文件柄与 %1 相关联。");
            break;
        case EIO:
            text = CoreText::tr("在存取 %1 时一个硬件输入/输出错误被报告。");
            break;
        case EBUSY:
        case ETXTBSY:
            text = CoreText::tr("在存取 %1 时发生共享违例。");
            break;
        case ENOLCK:
        case EDEADLK:
            text = CoreText::tr("在存取 %1 时发生锁违例。");
            break;
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
        case EFBIG:
            text = CoreText::tr("在存取 %1 时磁盘已满。");
            break;
        default:
            break;
    }
    return replacePath(text, path);
}

}  // namespace tarvelo
