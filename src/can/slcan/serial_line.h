// A serial line as the SLCAN backend uses it: bytes in and out without blocking, and
// bounded waits for the line to have bytes or room. One implementation per system:
// termios on Linux and the other POSIX systems, the communications API on Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tarvelo {

class SerialLine {
  public:
    virtual ~SerialLine() = default;
    // Bytes written now: 0 when the line takes none at the moment, -1 when it is broken.
    virtual long writeSome(const char* data, std::size_t size) = 0;
    // Waits up to `wait` until the line takes bytes again; false when it did not.
    virtual bool waitWritable(std::chrono::milliseconds wait) = 0;
    // Waits up to `wait` for bytes to read; false when none came.
    virtual bool waitReadable(std::chrono::milliseconds wait) = 0;
    // Bytes read now: 0 when there are none, -1 when the line is broken.
    virtual long readSome(char* data, std::size_t size) = 0;
};

// Opens `path` (/dev/ttyACM0; COM3 on Windows) at `baud` bits per second, 8N1, raw,
// and discards what is waiting in it. Nothing and a one-line `why` on failure.
std::unique_ptr<SerialLine> openSerialLine(const std::string& path, std::uint32_t baud,
                                           std::string& why);

#ifndef _WIN32
// A line already open (in tests, the master side of a pseudo-terminal); it is closed
// with the object.
std::unique_ptr<SerialLine> adoptSerialLine(int fd);
#endif

// Why a serial port could not be opened (`error`: errno on POSIX systems, the
// system's error code on Windows); a lack of permission says how to get it.
std::string serialOpenFailure(const std::string& path, int error);

}  // namespace tarvelo
