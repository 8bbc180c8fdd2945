#include "trace/trace_input.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarvelo::trace {

namespace {

gzFile gz(void* handle) {
    return static_cast<gzFile>(handle);
}

// A new file only for this user, open for writing and reading; null when the name is
// taken (EEXIST) or the file cannot be made.
std::FILE* createNew(const std::string& path) {
#ifdef _WIN32
    const int fd =
        _open(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    std::FILE* f = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
    if (fd >= 0 && !f) {
        _close(fd);
    }
#else
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::FILE* f = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
    if (fd >= 0 && !f) {
        ::close(fd);
    }
#endif
    return f;
}

}  // namespace

TraceInput::~TraceInput() {
    if (m_gz) {
        gzclose(gz(m_gz));
    }
    if (m_file) {
        std::fclose(m_file);
    }
}

bool TraceInput::open(const std::string& path, std::string& error) {
    m_path = path;
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    unsigned char magic[2] = {};
    const std::size_t n = std::fread(magic, 1, 2, m_file);
    if (n == 2 && magic[0] == 0x1F && magic[1] == 0x8B) {
        // zlib reads the file through a descriptor of its own.
        std::fclose(m_file);
        m_file = nullptr;
        gzFile g = gzopen(path.c_str(), "rb");
        if (!g) {
            error = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        gzbuffer(g, 256 * 1024);
        m_gz = g;
        return true;
    }
    std::rewind(m_file);
    return true;
}

std::size_t TraceInput::read(char* out, std::size_t size) {
    if (!m_gz) {
        const std::size_t n = std::fread(out, 1, size, m_file);
        if (n == 0 && std::ferror(m_file) && m_readError.empty()) {
            m_readError = std::strerror(errno);
        }
        return n;
    }
    const int n =
        gzread(gz(m_gz), out, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
    if (n > 0) {
        return static_cast<std::size_t>(n);
    }
    int code = Z_OK;
    const char* message = gzerror(gz(m_gz), &code);
    // A cut stream can end in a plain 0 after the last bytes: the error says it.
    if (code != Z_OK && m_readError.empty() && m_dataProblem.empty()) {
        if (code == Z_ERRNO) {
            m_readError = std::strerror(errno);
        } else if (code == Z_BUF_ERROR) {
            m_dataProblem =
                "the compressed data ends early (the file is cut short); the frames before it "
                "were read";
        } else {
            // zlib's message names the file first; the caller does that.
            std::string_view what = message ? message : "";
            if (what.substr(0, m_path.size() + 2) == m_path + ": ") {
                what.remove_prefix(m_path.size() + 2);
            }
            // Deflate finds most damage only later (at the end, by the checksum): what
            // was read may hold wrong frames, so this is an error, not a note.
            m_readError = "the compressed data is damaged (" + std::string(what) +
                          "): frames read from it may be wrong";
        }
    }
    return 0;
}

std::uint64_t TraceInput::consumed() const {
    if (m_gz) {
        const auto at = gzoffset(gz(m_gz));
        return at > 0 ? static_cast<std::uint64_t>(at) : 0;
    }
    return 0;
}

ScratchFile::~ScratchFile() {
    closeWriter();
    if (m_reader) {
        std::fclose(m_reader);
    }
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
}

bool ScratchFile::create(std::string& error) {
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        error = "no folder for temporary files: " + ec.message();
        return false;
    }
#ifdef _WIN32
    const long long pid = _getpid();
#else
    const long long pid = getpid();
#endif
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100 && !m_writer; ++attempt) {
        const std::string name = "tarvelo-unpacked-" + std::to_string(pid) + "-" +
                                 std::to_string(stamp) + "-" + std::to_string(counter++) + ".tmp";
        m_path = (folder / name).string();
        // Never an existing file (another's, or a link planted there).
        m_writer = createNew(m_path);
        if (!m_writer && errno != EEXIST) {
            break;
        }
    }
    if (!m_writer) {
        error = "cannot make a temporary file in " + folder.string() + ": " + std::strerror(errno);
        m_path.clear();
        return false;
    }
    m_reader = std::fopen(m_path.c_str(), "rb");
    if (!m_reader) {
        error = "cannot open the temporary file " + m_path + ": " + std::strerror(errno);
        return false;
    }
#ifndef _WIN32
    // Both handles are open: the name can go now, so that nothing is left behind
    // whatever happens to the program.
    std::filesystem::remove(m_path, ec);
    m_path.clear();
#endif
    return true;
}

void ScratchFile::closeWriter() {
    if (m_writer) {
        std::fclose(m_writer);
        m_writer = nullptr;
    }
}

}  // namespace tarvelo::trace
