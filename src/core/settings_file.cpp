/*
 * Reads an INI-style file into a vector of lines and writes it back whole. Each ReadString reloads
 * the file, then findSection locates the first header of that name and splitEntry scans entry
 * lines until the next header. SetValue edits the lines held from the last Load or from earlier
 * writes, and Save writes all of them to a temporary file with CRLF endings and renames it over
 * the target. ReadInt and WriteInt go through formatDecimal and parseDecimal, so integers are
 * stored as plain decimal text.
 */
#include "core/settings_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tarvelo {

namespace {

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && isWhite(s.front())) {
        s.remove_prefix(1);
    }
    return s;
}

std::string_view trim(std::string_view s) {
    s = trimLeft(s);
    while (!s.empty() && isWhite(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// A header's name: the text after its "[" up to the first "]", trimmed; empty when
// the line has no "]". `line` has its leading white space removed and starts with "[".
std::string_view headerName(std::string_view line) {
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) {
        return {};
    }
    // Worked example: for "[ General ]" the "]" is at index 10, so substr(1, 9) gives " General ",
    // which trims to "General".
    return trim(line.substr(1, close - 1));
}

// A line whose first non-white character is "[" ends the previous section even if it has no "]";
// its name is then empty.
bool isHeader(std::string_view line) {
    const std::string_view t = trimLeft(line);
    return !t.empty() && t.front() == '[';
}

// An entry line's key and value, split at the first "="; false when there is no "=",
// so that such a line never matches a key.
bool splitEntry(std::string_view line, std::string_view& key, std::string_view& value) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    // Both sides are trimmed and only the first "=" splits, so " a = b=c " gives key "a" and value
    // "b=c".
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return true;
}

std::string entryLine(std::string_view key, std::string_view value) {
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    line.append(key).append("=").append(value);
    return line;
}

// Taking the bytes as a u8string makes the path read them as UTF-8 rather than in the narrow
// native encoding.
std::filesystem::path pathOf(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

SettingsFile::~SettingsFile() = default;

void SettingsFile::SetFileName(std::string fileName) {
    m_fileName = std::move(fileName);
}

bool SettingsFile::Load() {
    std::ifstream in(pathOf(m_fileName), std::ios::binary);
    m_lastOpenOk = static_cast<bool>(in);
    if (!m_lastOpenOk) {
        return false;
    }
    // The lines are cleared only after a successful open, so a failed Load keeps the previously
    // read lines.
    m_lines.clear();
    std::string line;
    // A last line with no LF is still kept. The CR of a CRLF file is stripped, and `line` is
    // cleared after the move because a moved-from string's contents are unspecified.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        m_lines.push_back(std::move(line));
        line.clear();
    }
    return true;
}

// The new contents go to a temporary file beside the old one, which is then renamed
// over it: a crash or a full disk mid-write loses only this change, never the file.
bool SettingsFile::Save() {
    std::error_code ec;
    std::filesystem::path target = pathOf(m_fileName);
    // A linked settings file is updated where it really lives; the link stays.
    if (std::filesystem::is_symlink(target, ec)) {
        // Resolving the link makes the rename below replace the file it points to rather than the
        // link itself.
        target = std::filesystem::weakly_canonical(target, ec);
    }
    const std::filesystem::file_status old = std::filesystem::status(target, ec);
    const bool exists = std::filesystem::exists(old);
#ifndef _WIN32
    // A file the user made read-only stays untouched, as if it could not be opened.
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        m_lastOpenOk = false;
        return false;
    }
#endif
    std::filesystem::path temp = target;
#ifdef _WIN32
    temp += ".tmp";
#else
    // Adding the process id keeps two processes saving the same file from writing into one
    // temporary file.
    temp += ".tmp" + std::to_string(::getpid());
#endif
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    m_lastOpenOk = static_cast<bool>(out);
    if (!m_lastOpenOk) {
        return false;
    }
    if (exists) {
        // The old mode is copied before the rename so that the new file keeps it; a failure here
        // is ignored.
        std::filesystem::permissions(temp, old.permissions(), ec);
    }
    for (const std::string& line : m_lines) {
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        out.write("\r\n", 2);
    }
    // Flushing first lets an error in the buffered data show in the stream state, and close can
    // still set failbit afterwards.
    out.flush();
    const bool written = static_cast<bool>(out);
    out.close();
    if (!written || out.fail()) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

std::size_t SettingsFile::findSection(std::string_view section) const {
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const std::string_view t = trimLeft(m_lines[i]);
        // Only the first header with an exactly equal name is ever found; a later section of the
        // same name is never read.
        if (!t.empty() && t.front() == '[' && headerName(t) == section) {
            return i;
        }
    }
    return m_lines.size();
}

std::string SettingsFile::ReadString(std::string_view section, std::string_view key,
                                     std::string_view defaultValue) {
    Load();
    if (!m_lastOpenOk) {
        return std::string(defaultValue);
    }
    // When the section is missing, findSection returns size(), so the loop starts past the end and
    // the default is returned.
    for (std::size_t i = findSection(section) + 1; i < m_lines.size(); ++i) {
        const std::string_view line = m_lines[i];
        if (isHeader(line)) {
            break;
        }
        std::string_view k, v;
        // Lines with no "=" are skipped, and the first matching key in the section wins.
        if (splitEntry(line, k, v) && k == key) {
            return std::string(v);
        }
    }
    return std::string(defaultValue);
}

std::int32_t SettingsFile::ReadInt(std::string_view section, std::string_view key,
                                   std::int32_t defaultValue) {
    // Passing the default as text means a missing key parses back to exactly `defaultValue`.
    return parseDecimal(ReadString(section, key, formatDecimal(defaultValue)));
}

void SettingsFile::SetValue(std::string_view section, std::string_view key,
                            std::string_view value) {
    const std::size_t header = findSection(section);
    if (header == m_lines.size()) {
        std::string head;
        head.append("[").append(section).append("]");
        m_lines.push_back(std::move(head));
        m_lines.push_back(entryLine(key, value));
        return;
    }
    for (std::size_t i = header + 1; i < m_lines.size(); ++i) {
        // A key not found before the next header is inserted just above that header, so it stays
        // in this section.
        if (isHeader(m_lines[i])) {
            m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(i), entryLine(key, value));
            return;
        }
        std::string_view k, v;
        if (splitEntry(m_lines[i], k, v) && k == key) {
            m_lines[i] = entryLine(key, value);
            return;
        }
    }
    // The section was the last in the file and lacked the key, so the entry goes at the end.
    m_lines.push_back(entryLine(key, value));
}

void SettingsFile::WriteString(std::string_view section, std::string_view key,
                               std::string_view value) {
    // Save's result is dropped; it is visible only through lastOpenSucceeded.
    SetValue(section, key, value);
    Save();
}

void SettingsFile::WriteInt(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, formatDecimal(value));
}

std::string formatDecimal(std::int32_t value) {
    return std::to_string(value);
}

std::int32_t parseDecimal(std::string_view text) {
    text = trimLeft(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Accumulate the magnitude, saturating just past the 32-bit range.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (char c : text) {
        // The first non-digit ends the number: "12ab" gives 12, and "abc" gives 0.
        if (c < '0' || c > '9') {
            break;
        }
        // "99999999999" saturates at 2147483648, which clamps to 2147483647, while "-99999999999"
        // yields exactly -2147483648.
        magnitude = std::min(kLimit, magnitude * 10 + (c - '0'));
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace tarvelo
