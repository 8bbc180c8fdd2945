#include "core/settings/settings_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include <iterator>
#include <optional>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    return trim(line.substr(1, close - 1));
}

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
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return true;
}

// A value never carries a line break into the file: it would start new lines there
// (and with them sections and keys nobody wrote). It is cut at the first CR or LF.
std::string entryLine(std::string_view key, std::string_view value) {
    value = value.substr(0, value.find_first_of("\r\n"));
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    line.append(key).append("=").append(value);
    return line;
}

#ifdef _WIN32
std::filesystem::path pathOf(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}
#endif

// The file's bytes as lines: each ends at LF, a CR just before the LF is dropped.
void splitLines(const std::string& bytes, std::vector<std::string>& lines) {
    lines.clear();
    std::size_t begin = 0;
    while (begin < bytes.size()) {
        std::size_t end = bytes.find('\n', begin);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::size_t stop = end;
        if (stop > begin && bytes[stop - 1] == '\r') {
            --stop;
        }
        lines.emplace_back(bytes, begin, stop - begin);
        begin = end + 1;
    }
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) {
        bytes.append(line).append("\r\n");
    }
    return bytes;
}

#ifndef _WIN32
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path that `name` finally names once every symbolic link on the way is followed,
// also when the last link dangles; nothing for a loop.
std::optional<std::string> followLinks(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
            return std::nullopt;
        }
        link.resize(static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : folderOf(path) + "/" + link;
    }
    return std::nullopt;
}

bool writeAllBytes(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool writeAllAt(int fd, std::string_view bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// An in-place rewrite passes through states that each read with every key, old or new
// value; these are the marks it leaves when it is killed half-way, which the next read
// drops: a line that starts with this many ";" (filler), and the section "[;]" that
// keeps a half-written copy's lines out of the real sections.
constexpr std::string_view kFiller = ";;;;;;;;";
constexpr std::string_view kCopySection = "[;]";
constexpr std::uint64_t kPage = 4096;

// Writes `bytes` at `offset` over ";" filler, one piece per 4 KiB page of the file and
// the last piece first. The system takes a write within one page whole even when the
// process is killed, so until the first piece is in, every line written so far starts
// in the filler (a comment) or is one of `bytes`' own whole lines.
bool placeBackwards(int fd, std::uint64_t offset, std::string_view bytes) {
    std::uint64_t end = offset + bytes.size();
    while (end > offset) {
        const std::uint64_t start = std::max(offset, (end - 1) / kPage * kPage);
        if (!writeAllAt(fd, bytes.substr(start - offset, end - start), start)) {
            return false;
        }
        end = start;
    }
    return true;
}

// Replaces the contents of `fd` (`oldSize` bytes) with `bytes` (which end with a line
// break) so that a kill at any moment leaves a file that reads with every key:
//   1. after the old text: a comment line, the section "[;]" and a copy of the new text;
//      until the copy is whole its lines read as "[;]"'s, and the old sections come
//      first, so every key reads its old value;
//   2. the old text and its line break become one comment line: the copy is read;
//   3. the new text over that comment from the front, last page first: its lines
//      come first, whole, or are part of the comment;
//   4. the file is cut after the new text.
bool rewriteInPlace(int fd, std::uint64_t oldSize, const std::string& bytes) {
    if (bytes.empty()) {
        return ::ftruncate(fd, 0) == 0;
    }
    // The comment of step 2 must be long enough to take the new text in step 3.
    const std::uint64_t run = bytes.size() > oldSize ? bytes.size() - oldSize : 1;
    std::string tail = "\n";
    tail.append(run, ';');
    tail.append("\n").append(kCopySection).append("\n");
    const std::uint64_t copyAt = oldSize + tail.size();
    tail.append(bytes.size() - 1, ';');
    tail += '\n';
    return writeAllAt(fd, tail, oldSize) && placeBackwards(fd, copyAt, bytes) &&
           writeAllAt(fd, std::string(oldSize + 1 + run, ';'), 0) && placeBackwards(fd, 0, bytes) &&
           ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

// Drops what a killed in-place rewrite left (see rewriteInPlace).
void dropRewriteMarks(std::vector<std::string>& lines) {
    bool inCopy = false;
    std::erase_if(lines, [&](const std::string& line) {
        if (isHeader(line)) {
            inCopy = trim(line) == kCopySection;
        }
        return inCopy || line.starts_with(kFiller);
    });
}
#endif

}  // namespace

SettingsFile::~SettingsFile() = default;

void SettingsFile::SetFileName(std::string fileName) {
    m_fileName = std::move(fileName);
}

#ifdef _WIN32

bool SettingsFile::Load() {
    if (m_inMemory) {
        m_lastOpenOk = true;
        return true;
    }
    std::error_code ec;
    const std::filesystem::path path = pathOf(m_fileName);
    // Anything but a regular file (a folder, a device) is no settings file.
    if (!std::filesystem::is_regular_file(path, ec)) {
        m_lastOpenOk = false;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    m_lastOpenOk = static_cast<bool>(in);
    if (!m_lastOpenOk) {
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    splitLines(bytes, m_lines);
    return true;
}

bool SettingsFile::Save() {
    if (m_inMemory) {
        m_lastOpenOk = true;
        return true;
    }
    std::error_code ec;
    const std::filesystem::path target = pathOf(m_fileName);
    const std::filesystem::file_status old = std::filesystem::status(target, ec);
    if (std::filesystem::exists(old) && !std::filesystem::is_regular_file(old)) {
        m_lastOpenOk = false;
        return false;
    }
    std::filesystem::path temp = target;
    temp += ".tmp";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
        m_lastOpenOk = false;
        return false;
    }
    const std::string bytes = joinLines(m_lines);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (out.fail()) {
        std::filesystem::remove(temp, ec);
        m_lastOpenOk = false;
        return false;
    }
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
    }
    m_lastOpenOk = !ec;
    return m_lastOpenOk;
}

#else

bool SettingsFile::Load() {
    if (m_inMemory) {
        m_lastOpenOk = true;
        return true;
    }
    // Non-blocking, so that a FIFO of that name cannot stall the start; anything but
    // a regular file counts as no file.
    const int fd = ::open(m_fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) {
            ::close(fd);
        }
        m_lastOpenOk = false;
        return false;
    }
    std::string bytes;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    m_lastOpenOk = ok;
    if (ok) {
        splitLines(bytes, m_lines);
        dropRewriteMarks(m_lines);
    }
    return ok;
}

// The new contents normally go to one fixed temporary file beside the old one, flushed
// to disk and renamed over it: a crash or a full disk mid-write loses only this change,
// never the file. Where a rename would change what the name is (a file of another
// owner, one with several links, a folder the user cannot create files in), the file
// is rewritten in place instead. Nothing that is not a regular file is ever replaced.
bool SettingsFile::Save() {
    if (m_inMemory) {
        m_lastOpenOk = true;
        return true;
    }
    m_lastOpenOk = false;
    const std::optional<std::string> resolved = followLinks(m_fileName);
    if (!resolved) {
        return false;
    }
    const std::string& target = *resolved;
    const std::string bytes = joinLines(m_lines);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        return false;
    }
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        return false;  // a file the user made read-only stays untouched
    }
    const std::string folder = folderOf(target);
    const bool renameKeepsIdentity = !exists || (st.st_uid == ::geteuid() && st.st_nlink == 1 &&
                                                 ::access(folder.c_str(), W_OK | X_OK) == 0);
    if (renameKeepsIdentity) {
        const std::string temp = target + ".tmp";
        // A temporary file left by a writer that was killed is replaced, never added to.
        ::unlink(temp.c_str());
        const mode_t mode = exists ? (st.st_mode & 07777) : 0666;
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (exists) {
                ::fchmod(fd, mode);  // the umask must not narrow the old permissions
            }
            const bool written = writeAllBytes(fd, bytes) && ::fsync(fd) == 0;
            const bool closed = ::close(fd) == 0;
            if (written && closed && ::rename(temp.c_str(), target.c_str()) == 0) {
                m_lastOpenOk = true;
                return true;
            }
            ::unlink(temp.c_str());
            return false;
        }
        if (!exists) {
            return false;  // nowhere to create it
        }
    }
    // In place: open without truncating, make sure it is still a regular file, then
    // replace the contents so that no moment leaves fewer keys.
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | (exists ? 0 : O_CREAT), 0666);
    if (fd < 0) {
        return false;
    }
    struct stat now {};
    bool ok = ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) &&
              rewriteInPlace(fd, static_cast<std::uint64_t>(now.st_size), bytes) &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    m_lastOpenOk = ok;
    return ok;
}

#endif

std::size_t SettingsFile::findSection(std::string_view section) const {
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const std::string_view t = trimLeft(m_lines[i]);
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
    for (std::size_t i = findSection(section) + 1; i < m_lines.size(); ++i) {
        const std::string_view line = m_lines[i];
        if (isHeader(line)) {
            break;
        }
        std::string_view k, v;
        if (splitEntry(line, k, v) && k == key) {
            return std::string(v);
        }
    }
    return std::string(defaultValue);
}

std::int32_t SettingsFile::ReadInt(std::string_view section, std::string_view key,
                                   std::int32_t defaultValue) {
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
    m_lines.push_back(entryLine(key, value));
}

void SettingsFile::WriteString(std::string_view section, std::string_view key,
                               std::string_view value) {
    SetValue(section, key, value);
    Save();
}

void SettingsFile::WriteSection(std::string_view section,
                                const std::vector<std::pair<std::string, std::string>>& entries) {
    Load();
    std::size_t header = findSection(section);
    if (header == m_lines.size()) {
        m_lines.push_back("[" + std::string(section) + "]");
    }
    auto end = m_lines.begin() + static_cast<std::ptrdiff_t>(header + 1);
    while (end != m_lines.end() && !isHeader(*end)) {
        ++end;
    }
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const auto& [key, value] : entries) {
        lines.push_back(entryLine(key, value));
    }
    const auto first =
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(header + 1), end);
    m_lines.insert(first, lines.begin(), lines.end());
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
        if (c < '0' || c > '9') {
            break;
        }
        magnitude = std::min(kLimit, magnitude * 10 + (c - '0'));
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace tarvelo
