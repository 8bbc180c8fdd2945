#include <windows.h>

#include "can/slcan/serial_line.h"

namespace tarvelo {

namespace {

// Reads and writes never block: a read takes what the driver holds, a write what its
// buffer takes within a few milliseconds. The waits look at the driver's queues.
class WindowsSerialLine final : public SerialLine {
  public:
    explicit WindowsSerialLine(HANDLE h) : m_handle(h) {}
    ~WindowsSerialLine() override { CloseHandle(m_handle); }

    long writeSome(const char* data, std::size_t size) override {
        DWORD written = 0;
        if (!WriteFile(m_handle, data, static_cast<DWORD>(size), &written, nullptr)) {
            return GetLastError() == ERROR_TIMEOUT ? static_cast<long>(written) : -1;
        }
        return static_cast<long>(written);
    }
    bool waitWritable(std::chrono::milliseconds wait) override {
        return waitUntil(wait, [](const COMSTAT& s) { return s.cbOutQue < kOutQueueRoom; });
    }
    bool waitReadable(std::chrono::milliseconds wait) override {
        return waitUntil(wait, [](const COMSTAT& s) { return s.cbInQue > 0; });
    }
    long readSome(char* data, std::size_t size) override {
        DWORD got = 0;
        if (!ReadFile(m_handle, data, static_cast<DWORD>(size), &got, nullptr)) {
            return -1;
        }
        return static_cast<long>(got);
    }

  private:
    static constexpr DWORD kOutQueueRoom = 4096;

    // Looks at the driver's queues every millisecond until `ready` or `wait` passes.
    template <class Ready>
    bool waitUntil(std::chrono::milliseconds wait, Ready ready) {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            DWORD errors = 0;
            COMSTAT status{};
            if (!ClearCommError(m_handle, &errors, &status)) {
                return true;  // broken: the next read or write says so
            }
            if (ready(status)) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            Sleep(1);
        }
    }

    HANDLE m_handle;
};

std::string systemMessage(DWORD error) {
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, text, sizeof text, nullptr);
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(error) : message;
}

}  // namespace

std::string serialOpenFailure(const std::string& path, int error) {
    std::string why =
        "cannot open the serial port " + path + ": " + systemMessage(static_cast<DWORD>(error));
    if (error == ERROR_ACCESS_DENIED) {
        why += " (another program has it open)";
    }
    return why;
}

std::unique_ptr<SerialLine> openSerialLine(const std::string& path, std::uint32_t baud,
                                           std::string& why) {
    // COM10 and above are only reached through the device namespace.
    const std::string device = path.rfind("\\\\.\\", 0) == 0 ? path : "\\\\.\\" + path;
    HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = serialOpenFailure(path, static_cast<int>(GetLastError()));
        return nullptr;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    bool ok = GetCommState(h, &dcb);
    if (ok) {
        dcb.BaudRate = baud;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        ok = SetCommState(h, &dcb);
    }
    if (!ok) {
        why = "the serial speed " + std::to_string(baud) + " is not supported by " + path;
        CloseHandle(h);
        return nullptr;
    }
    // Reads return at once with what there is; a write returns after at most 5 ms with
    // what the driver took.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = 5;
    SetCommTimeouts(h, &timeouts);
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return std::make_unique<WindowsSerialLine>(h);
}

}  // namespace tarvelo
