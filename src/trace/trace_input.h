// A trace file opened for reading, plain or gzip-compressed: which of the two is told
// by the file's first bytes, whatever its name, and the readers get the same bytes
// either way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tarvelo::trace {

class TraceInput {
  public:
    TraceInput() = default;
    TraceInput(const TraceInput&) = delete;
    TraceInput& operator=(const TraceInput&) = delete;
    ~TraceInput();

    // False with a one-line `error` when the file cannot be opened.
    bool open(const std::string& path, std::string& error);
    bool compressed() const { return m_gz != nullptr; }
    // The plain file (for seeking); null for a compressed one.
    std::FILE* plainFile() const { return m_gz ? nullptr : m_file; }

    // Up to `size` bytes of the trace; 0 at its end or when it cannot be read further.
    std::size_t read(char* out, std::size_t size);
    // Once read() has returned 0: why the file could not be read further (the system's
    // word, or compressed data found damaged: then what was read may be wrong too), and
    // a note, as the file's summary says it, when compressed data ends before its end
    // (what was read is right); both empty at a proper end.
    const std::string& readError() const { return m_readError; }
    const std::string& dataProblem() const { return m_dataProblem; }
    // Bytes of the file itself read so far (for progress).
    std::uint64_t consumed() const;

  private:
    std::string m_path;
    std::FILE* m_file = nullptr;
    void* m_gz = nullptr;  // gzFile
    std::string m_readError;
    std::string m_dataProblem;
};

// A temporary file for a compressed trace's bytes, with two handles: one that writes
// and then scans, one for reading at any place. Its name is gone from the folder as
// soon as the system allows (at once where open files can lose their names, else when
// it is destroyed).
class ScratchFile {
  public:
    ScratchFile() = default;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile();
    // False with a one-line `error` when no temporary file can be made.
    bool create(std::string& error);
    std::FILE* writer() const { return m_writer; }
    // The reading handle, now the caller's to close (before this is destroyed).
    std::FILE* takeReader() {
        std::FILE* r = m_reader;
        m_reader = nullptr;
        return r;
    }
    // Closes the writing handle (the reading one stays).
    void closeWriter();

  private:
    std::string m_path;
    std::FILE* m_writer = nullptr;
    std::FILE* m_reader = nullptr;
};

}  // namespace tarvelo::trace
