/*
 * Manages the live capture's session files: their names, their folder, a Recorder in live mode,
 * and a size limit on the folder. start trims old sessions before the recorder creates the new
 * file. On POSIX it then takes an exclusive flock, so that another copy's removeOldSessions sees
 * the file through beingWritten and skips it. stop releases the lock and deletes a session that
 * took no frame. While a session runs, tidy repeats the trim and counts the current file's size as
 * reserved.
 */
#include "core/record/live_capture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "core/settings/settings_file.h"

namespace tarvelo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "session-";
constexpr const char* kSuffix = ".tvcap";

// The name must be longer than prefix and suffix together, so "session-.tvcap" alone is not a
// session.
bool isSession(const fs::path& p) {
    const std::string name = p.filename().string();
    return name.size() > std::string_view(kPrefix).size() + std::string_view(kSuffix).size() &&
           name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

// session-20261213T194501.123Z-12345.tvcap: the names sort by their start; a name
// already in `folder` (a session started in the same millisecond) is never reused.
fs::path newSessionPath(const std::string& folder) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // These are the milliseconds within the current second: an epoch time ending in ...123 ms
    // gives 123.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
    const long pid = static_cast<long>(_getpid());
#else
    gmtime_r(&seconds, &utc);
    const long pid = static_cast<long>(::getpid());
#endif
    char stamp[40];
    // strftime writes 15 characters ("20261213T194501"), and the millisecond part ".123Z" goes
    // right after them in the same buffer.
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
    std::snprintf(stamp + n, sizeof stamp - n, ".%03dZ", static_cast<int>(ms));
    const std::string base = std::string(kPrefix) + stamp + "-" + std::to_string(pid);
    std::error_code ec;
    fs::path path = fs::path(folder) / (base + kSuffix);
    // Taken names get -2, -3 and so on appended to the base. An error from exists counts as not
    // existing and ends the loop.
    for (int k = 2; fs::exists(path, ec); ++k) {
        path = fs::path(folder) / (base + "-" + std::to_string(k) + kSuffix);
    }
    return path;
}

// Whether another program holds the session's lock: it is being written.
bool beingWritten(const fs::path& p) {
#ifdef _WIN32
    (void)p;
    return false;  // an open file is not removed there anyway
#else
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The shared lock fails while another descriptor holds the exclusive lock, and so would any
    // other flock failure; a file that cannot be opened counts as not being written.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
#endif
}

}  // namespace

// This owns the descriptor holding the session's flock; closing it in the destructor releases the
// lock. On Windows the struct is empty.
struct LiveCapture::Lock {
#ifndef _WIN32
    int fd = -1;
    ~Lock() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
#endif
};

LiveCapture::Options LiveCapture::optionsFrom(SettingsFile& settings) {
    Options o;
    o.on = settings.ReadInt("CAPTURE", "ON", 1) != 0;
    const std::int32_t mb =
        settings.ReadInt("CAPTURE", "LIMIT_MB", static_cast<std::int32_t>(kDefaultLimitMb));
    // Values below 10 are raised to 10, negatives included: LIMIT_MB=3 gives 10'000'000 bytes.
    o.limitBytes = static_cast<std::uint64_t>(std::max(mb, 10)) * 1'000'000;
    o.folder = defaultFolder();
    return o;
}

std::string LiveCapture::defaultFolder() {
#ifdef _WIN32
    const char* local = std::getenv("LOCALAPPDATA");
    // An unset or empty LOCALAPPDATA puts the folder at ".\tarvelo" relative to the current
    // folder.
    return (fs::path(local && *local ? local : ".") / "tarvelo").string();
#else
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // XDG_CACHE_HOME is used only when it is an absolute path; without HOME the folder is
    // /tmp/.cache/tarvelo.
    if (cache && cache[0] == '/') {
        return (fs::path(cache) / "tarvelo").string();
    }
    const char* home = std::getenv("HOME");
    return (fs::path(home && *home ? home : "/tmp") / ".cache" / "tarvelo").string();
#endif
}

LiveCapture::LiveCapture(FrameFanout& fanout, Options options)
    : m_options(std::move(options)), m_recorder(fanout, kReorderWindowNs) {}

LiveCapture::~LiveCapture() {
    stop();
}

bool LiveCapture::start(std::string& error) {
    // A second start leaves `error` untouched and keeps the running session.
    if (running()) {
        return true;
    }
    if (!m_options.on) {
        error = "the live capture is off ([CAPTURE] ON=0)";
        return false;
    }
    std::error_code ec;
    fs::create_directories(m_options.folder, ec);
    // The name is chosen before the trim, but the file does not exist yet, so the trim runs with
    // nothing kept and nothing reserved.
    const fs::path path = newSessionPath(m_options.folder);
    // Room for the new session: what the others may keep.
    removeOldSessions(m_options.folder, m_options.limitBytes, "", 0);
    Recorder::Live live;
    live.extras = kRefusedSends | kAdapterErrors;
    live.flushEvery = kFlushEvery;
    live.limitBytes = m_options.limitBytes;
    m_recorder.setLive(live);
    // On failure m_path still names the previous session.
    if (!m_recorder.start(path.string(), trace::TraceFormat::Capture, error)) {
        return false;
    }
    m_path = path.string();
    m_lock = std::make_unique<Lock>();
#ifndef _WIN32
    // The lock is taken after the recorder has created the file. If open or flock fails, the
    // session runs unlocked and start still returns true.
    m_lock->fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_lock->fd >= 0) {
        ::flock(m_lock->fd, LOCK_EX | LOCK_NB);
    }
#endif
    return true;
}

void LiveCapture::stop() {
    // This is read before the recorder stops, because status().recording is false afterwards.
    const bool wasRunning = running();
    m_recorder.stop();
    m_lock.reset();
    // A session that took no frame leaves no file behind.
    const Recorder::Status s = m_recorder.status();
    // The file is removed only for a session that actually ran, wrote no frame and reported no
    // error.
    if (wasRunning && s.frames == 0 && s.error.empty()) {
        std::error_code ec;
        fs::remove(m_path, ec);
    }
}

void LiveCapture::tidy() {
    if (running()) {
        // The current file is excluded as `keep`, and its size is passed as reserved so it still
        // counts toward the limit.
        removeOldSessions(m_options.folder, m_options.limitBytes, m_path,
                          m_recorder.status().bytes);
    }
}

std::vector<std::string> LiveCapture::sessions(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    // An error, such as a missing folder, ends the listing; the result is then empty or partial.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && isSession(it->path())) {
            found.push_back(it->path().string());
        }
    }
    // The fixed-width UTC stamp right after the prefix makes this name order the order of start
    // times.
    std::sort(found.begin(), found.end());
    return found;
}

std::size_t LiveCapture::removeOldSessions(const std::string& folder, std::uint64_t limit,
                                           const std::string& keep, std::uint64_t reserved) {
    struct Entry {
        std::string path;
        std::uint64_t bytes;
        bool removable;
    };
    std::vector<Entry> entries;
    std::uint64_t total = reserved;
    std::error_code ec;
    for (const std::string& s : sessions(folder)) {
        // This compares the files themselves, not their spellings; an error counts as not
        // equivalent.
        if (!keep.empty() && fs::equivalent(s, keep, ec)) {
            continue;
        }
        const std::uint64_t bytes = fs::file_size(s, ec);
        // A size that cannot be read counts as 0.
        total += ec ? 0 : bytes;
        entries.push_back(Entry{s, ec ? 0 : bytes, !beingWritten(s)});
    }
    std::size_t removed = 0;
    // Oldest first: with limit 100, sessions of 60 and 50, and 20 reserved, the total of 130 drops
    // to 70 after one removal. Sessions being written stay counted, so the total can end above the
    // limit.
    for (const Entry& e : entries) {
        if (total <= limit) {
            break;
        }
        if (e.removable && fs::remove(e.path, ec)) {
            total -= e.bytes;
            ++removed;
        }
    }
    return removed;
}

}  // namespace tarvelo
