// The adapter driver interface: the records that cross it and the eleven VCI_*
// operations through which every other part of the program reaches the hardware.
//
// Every call takes the device type code and the device index first; channel-level
// calls then take the channel index (0 = CAN1, 1 = CAN2). Where a result is tested,
// 1 means success. The records are laid out exactly as adapter driver libraries
// expect them (little-endian, byte-packed where the offsets below say so), so the
// same declarations serve a driver library loaded at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "can/bus_health.h"

namespace tarvelo {

class CanDriver;

// Device type codes of the four adapter families.
inline constexpr std::uint32_t kDeviceTypePciCan = 1;
inline constexpr std::uint32_t kDeviceTypeUsbCan1 = 3;
inline constexpr std::uint32_t kDeviceTypeUsbCan2 = 4;
inline constexpr std::uint32_t kDeviceTypeCan232 = 6;

// What VCI_Receive returns when the device cannot be read (not open, bad channel).
inline constexpr std::uint32_t kVciError = 0xFFFFFFFFu;

// Reference type of the one-byte adapter register calls.
inline constexpr std::uint32_t kReferenceRegister = 1;
inline constexpr std::uint8_t kRegisterRelayMode = 0x00;
inline constexpr std::uint8_t kRegisterPowerOnCount0 = 0x40;  // 0x40..0x43, LSB first

// One frame as the driver hands it over or takes it.
struct CanFrameRecord {
    std::uint32_t id;         // right-aligned, 11 or 29 bits
    std::uint32_t timestamp;  // 0.1 ms units since the device was opened (received frames)
    std::uint8_t timeFlag;
    std::uint8_t sendType;
    std::uint8_t remoteFlag;  // 1 = remote frame
    std::uint8_t externFlag;  // 1 = 29-bit identifier
    std::uint8_t dataLen;     // 0..8 from a sane driver; readers must not trust it
    std::uint8_t data[8];
    std::uint8_t reserved[3];
};
static_assert(sizeof(CanFrameRecord) == 24);
static_assert(offsetof(CanFrameRecord, id) == 0);
static_assert(offsetof(CanFrameRecord, timestamp) == 4);
static_assert(offsetof(CanFrameRecord, timeFlag) == 8);
static_assert(offsetof(CanFrameRecord, sendType) == 9);
static_assert(offsetof(CanFrameRecord, remoteFlag) == 10);
static_assert(offsetof(CanFrameRecord, externFlag) == 11);
static_assert(offsetof(CanFrameRecord, dataLen) == 12);
static_assert(offsetof(CanFrameRecord, data) == 13);
static_assert(offsetof(CanFrameRecord, reserved) == 21);

// How one channel is initialised.
struct ChannelInitConfig {
    std::uint32_t accCode;  // acceptance code, SJA1000 single-filter layout
    std::uint32_t accMask;  // acceptance mask, bit 1 = don't care
    std::uint32_t reserved;
    std::uint8_t filterMode;
    std::uint8_t timing0;  // bus timing register 0 (BTR0)
    std::uint8_t timing1;  // bus timing register 1 (BTR1)
    std::uint8_t mode;     // working mode: 0 normal, 1 listen only
};
static_assert(sizeof(ChannelInitConfig) == 16);
static_assert(offsetof(ChannelInitConfig, accCode) == 0);
static_assert(offsetof(ChannelInitConfig, accMask) == 4);
static_assert(offsetof(ChannelInitConfig, reserved) == 8);
static_assert(offsetof(ChannelInitConfig, filterMode) == 12);
static_assert(offsetof(ChannelInitConfig, timing0) == 13);
static_assert(offsetof(ChannelInitConfig, timing1) == 14);
static_assert(offsetof(ChannelInitConfig, mode) == 15);

// The adapter's identity. The texts end at their first NUL or at the end of their
// field, whichever comes first; the bytes not named here belong to the driver.
struct BoardInfo {
    std::uint16_t hwVersion;
    std::uint16_t fwVersion;
    std::uint8_t driverData[7];
    char serialNumber[20];
    char hwType[40];
    std::uint8_t reserved[9];
};
static_assert(sizeof(BoardInfo) == 80);
static_assert(offsetof(BoardInfo, hwVersion) == 0);
static_assert(offsetof(BoardInfo, fwVersion) == 2);
static_assert(offsetof(BoardInfo, serialNumber) == 11);
static_assert(offsetof(BoardInfo, hwType) == 31);

// The channel's error record, in the terms of the SJA1000 controller these adapters
// carry. `errorCode` says what happened since the channel's previous record (the read
// clears it); `detail` is the controller's capture registers at the time of the read.
struct ErrorInfo {
    std::uint32_t errorCode;  // kErrInfo* flags
    // [0] error code capture of the last bus error: bits 7-6 its type (0 bit, 1 form,
    //     2 stuff, 3 other), bits 4-0 where in the frame (0x08/0x18 the CRC field,
    //     0x19 the acknowledge slot);
    // [1] the receive error counter; [2] the transmit error counter;
    // [3] arbitration lost capture.
    std::uint8_t detail[4];
};
inline constexpr std::uint32_t kErrInfoOverrun = 0x01;          // receive buffer overflowed
inline constexpr std::uint32_t kErrInfoWarning = 0x02;          // a counter reached 96
inline constexpr std::uint32_t kErrInfoPassive = 0x04;          // error-passive
inline constexpr std::uint32_t kErrInfoArbitrationLost = 0x08;  // lost an arbitration
inline constexpr std::uint32_t kErrInfoBusError = 0x10;         // bus errors; see detail[0]
inline constexpr std::uint32_t kErrInfoBusOff = 0x20;           // bus-off
static_assert(sizeof(ErrorInfo) == 8);
static_assert(offsetof(ErrorInfo, errorCode) == 0);

// Makes `driver` the backend behind the VCI_* calls, and the vendor-compatible
// backend on those calls the program's backend (nullptr removes both; every call then
// fails). Done at start-up, before the bus worker runs, and by tests between runs:
// replacing the backend while another thread is inside a call is not allowed.
void installCanDriver(std::shared_ptr<CanDriver> driver);

// The driver's reason for its last failed open or initialisation (see
// CanDriver::lastError), its lost frames of `channel` and its view of the channel's
// controller.
std::string vciDriverFailureReason();
std::uint64_t vciDriverFramesLost(std::uint32_t channel);
BusHealth vciDriverBusHealth(std::uint32_t channel);

std::uint32_t VCI_OpenDevice(std::uint32_t deviceType, std::uint32_t deviceIndex,
                             std::uint32_t reserved);
std::uint32_t VCI_CloseDevice(std::uint32_t deviceType, std::uint32_t deviceIndex);
std::uint32_t VCI_InitCAN(std::uint32_t deviceType, std::uint32_t deviceIndex,
                          std::uint32_t channel, const ChannelInitConfig* config);
std::uint32_t VCI_ReadBoardInfo(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                BoardInfo* info);
std::uint32_t VCI_ReadErrInfo(std::uint32_t deviceType, std::uint32_t deviceIndex,
                              std::uint32_t channel, ErrorInfo* error);
std::uint32_t VCI_GetReference(std::uint32_t deviceType, std::uint32_t deviceIndex,
                               std::uint32_t channel, std::uint32_t refType, void* data);
std::uint32_t VCI_SetReference(std::uint32_t deviceType, std::uint32_t deviceIndex,
                               std::uint32_t channel, std::uint32_t refType, void* data);
std::uint32_t VCI_StartCAN(std::uint32_t deviceType, std::uint32_t deviceIndex,
                           std::uint32_t channel);
std::uint32_t VCI_ResetCAN(std::uint32_t deviceType, std::uint32_t deviceIndex,
                           std::uint32_t channel);
std::uint32_t VCI_Transmit(std::uint32_t deviceType, std::uint32_t deviceIndex,
                           std::uint32_t channel, const CanFrameRecord* frames,
                           std::uint32_t count);
std::uint32_t VCI_Receive(std::uint32_t deviceType, std::uint32_t deviceIndex,
                          std::uint32_t channel, CanFrameRecord* buffer, std::uint32_t capacity,
                          std::int32_t waitMs);

}  // namespace tarvelo
