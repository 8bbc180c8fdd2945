/*
 * Opens serial devices through termios, sets them raw and non-blocking, and wraps the descriptor
 * in a PosixSerialLine that owns and closes it; poll gives the bounded waits. openSerialLine
 * checks the speed before touching the device, then opens, configures and flushes it;
 * adoptSerialLine skips all configuration but still switches the descriptor to non-blocking.
 * serialOpenFailure builds the message used when open fails.
 */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "can/slcan/serial_line.h"

namespace tarvelo {

namespace {

// Only the listed rates have a termios speed constant here; any other value gives nullopt, and
// openSerialLine refuses it before opening anything.
std::optional<speed_t> speedFor(std::uint32_t baud) {
    switch (baud) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 500000:
            return B500000;
        case 921600:
            return B921600;
        case 1000000:
            return B1000000;
        case 2000000:
            return B2000000;
        case 3000000:
            return B3000000;
        default:
            return std::nullopt;
    }
}

// poll returns 1 when ready, 0 on timeout and -1 on error, so only a positive result counts as
// ready. A negative wait is clamped to 0 so that poll only checks, since a negative timeout would
// wait forever.
bool waitFor(int fd, short events, std::chrono::milliseconds wait) {
    pollfd pfd{fd, events, 0};
    return ::poll(&pfd, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0))) > 0;
}

class PosixSerialLine final : public SerialLine {
  public:
    // An adopted descriptor may still be blocking; setting O_NONBLOCK here makes readSome and
    // writeSome return at once on both paths.
    explicit PosixSerialLine(int fd) : m_fd(fd) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~PosixSerialLine() override { ::close(m_fd); }

    long writeSome(const char* data, std::size_t size) override {
        const ssize_t n = ::write(m_fd, data, size);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        // EAGAIN (no room now) and EINTR (a signal) are reported as 0, so callers wait and try
        // again instead of treating the line as broken.
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }
    bool waitWritable(std::chrono::milliseconds wait) override {
        return waitFor(m_fd, POLLOUT, wait);
    }
    bool waitReadable(std::chrono::milliseconds wait) override {
        return waitFor(m_fd, POLLIN, wait);
    }
    long readSome(char* data, std::size_t size) override {
        const ssize_t n = ::read(m_fd, data, size);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }

  private:
    int m_fd;
};

}  // namespace

std::string serialOpenFailure(const std::string& path, int error) {
    std::string why = "cannot open the serial port " + path + ": " + std::strerror(error);
    if (error == EACCES || error == EPERM) {
        // Serial devices belong to the dialout group on Debian and most distributions.
        why +=
            " (add your user to the group that owns the port, usually dialout: "
            "sudo usermod -aG dialout $USER, then log in again)";
    }
    return why;
}

std::unique_ptr<SerialLine> openSerialLine(const std::string& path, std::uint32_t baud,
                                           std::string& why) {
    const auto speed = speedFor(baud);
    if (!speed) {
        why = "the serial speed " + std::to_string(baud) + " is not supported";
        return nullptr;
    }
    // O_NONBLOCK keeps open from waiting for the modem lines; O_NOCTTY stops the device from
    // becoming the process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = serialOpenFailure(path, errno);
        return nullptr;
    }
    termios tio{};
    // When tcgetattr fails, the descriptor is used with its settings as they are.
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        // With VMIN and VTIME both 0, a read returns at once with whatever bytes are there.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        cfsetispeed(&tio, *speed);
        cfsetospeed(&tio, *speed);
        tcsetattr(fd, TCSANOW, &tio);
    }
    tcflush(fd, TCIOFLUSH);
    return std::make_unique<PosixSerialLine>(fd);
}

std::unique_ptr<SerialLine> adoptSerialLine(int fd) {
    return std::make_unique<PosixSerialLine>(fd);
}

}  // namespace tarvelo
