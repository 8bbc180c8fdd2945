// A channel's health as its adapter reports it: the CAN controller's error state and
// error counters, and the error frames it saw, by class. Backends keep one
// BusHealthCounter per channel; the program reads snapshots (BusHealth).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace tarvelo {

struct ErrorInfo;

// The controller's fault confinement state (ISO 11898-1), Unknown when the adapter
// does not say.
enum class ControllerState : std::uint8_t { Unknown, Active, Warning, Passive, BusOff };

// What kind of error an error frame announced.
enum class BusErrorKind : std::uint8_t {
    Bit,              // a bit read back other than sent
    Stuff,            // six equal bits in a row
    Form,             // a fixed-form field broken
    Crc,              // CRC mismatch
    Ack,              // a frame sent was not acknowledged
    ArbitrationLost,  // not an error on the bus, but reported with them
    Controller,       // the controller's or transceiver's own trouble (overrun, wiring)
    Other,            // a bus error the adapter does not classify
};
inline constexpr std::size_t kBusErrorKinds = 8;

struct BusHealth {
    ControllerState state = ControllerState::Unknown;
    int txErrors = -1;  // transmit error counter (TEC), -1 when not reported
    int rxErrors = -1;  // receive error counter (REC), -1 when not reported
    std::array<std::uint64_t, kBusErrorKinds> errors{};  // since the device opened
    std::uint64_t busOffs = 0;                           // times the channel went bus-off
    // Frames the controller itself lost (its receive buffer overflowing).
    std::uint64_t overruns = 0;

    std::uint64_t count(BusErrorKind kind) const { return errors[static_cast<std::size_t>(kind)]; }
    // Error frames on the bus: every kind but lost arbitration.
    std::uint64_t errorFrames() const;
};

// The state that error counters of these values put a controller in (96 and 128 are
// the standard's warning and passive limits; a TEC beyond 255 is bus-off).
ControllerState stateFromCounters(int txErrors, int rxErrors);

// The running record of one channel, safe to update from a backend's reading thread
// while the user-interface thread takes snapshots.
class BusHealthCounter {
  public:
    void error(BusErrorKind kind, std::uint64_t count = 1);
    // A state change; entering bus-off counts one more bus-off.
    void setState(ControllerState state);
    void setCounters(int txErrors, int rxErrors);
    void overrun(std::uint64_t frames = 1);
    // Back to a freshly opened channel: no errors, state unknown.
    void reset();
    BusHealth snapshot() const;

    // One error frame in the Linux SocketCAN layout: `classes` the class bits of its
    // identifier (the same values as a Qt Serial Bus error frame's error flags),
    // `data` its eight data bytes (missing ones read as 0).
    void errorFrame(std::uint32_t classes, const std::uint8_t* data, std::size_t size);
    // One error record read with VCI_ReadErrInfo (see ErrorInfo in vci.h).
    void errorRecord(const ErrorInfo& record);

  private:
    mutable std::mutex m_mutex;
    BusHealth m_health;
};

// One error of `kind`, or the controller entering `state`, as an error frame in the
// Linux SocketCAN layout (the class bits and eight data bytes errorFrame() reads back
// as that kind or state).
struct ErrorFrameBits {
    std::uint32_t classes = 0;
    std::array<std::uint8_t, 8> data{};
};
ErrorFrameBits errorFrameOf(BusErrorKind kind);
ErrorFrameBits errorFrameOf(ControllerState state);

// The SocketCAN error-frame class bits (linux/can/error.h), for the decoder's callers.
namespace can_error {
inline constexpr std::uint32_t kTxTimeout = 0x001;
inline constexpr std::uint32_t kLostArbitration = 0x002;
inline constexpr std::uint32_t kController = 0x004;
inline constexpr std::uint32_t kProtocol = 0x008;
inline constexpr std::uint32_t kTransceiver = 0x010;
inline constexpr std::uint32_t kNoAck = 0x020;
inline constexpr std::uint32_t kBusOff = 0x040;
inline constexpr std::uint32_t kBusError = 0x080;
inline constexpr std::uint32_t kRestarted = 0x100;
inline constexpr std::uint32_t kCounters = 0x200;
inline constexpr std::uint32_t kAllClasses = 0x1FFFFFFF;
}  // namespace can_error

}  // namespace tarvelo
