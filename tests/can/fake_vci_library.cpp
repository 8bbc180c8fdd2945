// A stand-in for an adapter vendor's driver library, built from our own declarations:
// it exports the eleven VCI_* calls (and a few controls for the tests) so that the
// vendor backend can be loaded and exercised without hardware.
#include <cstdint>
#include <cstring>

#include "can/vci.h"

using tarvelo::BoardInfo;
using tarvelo::CanFrameRecord;
using tarvelo::ChannelInitConfig;
using tarvelo::ErrorInfo;
using U = std::uint32_t;

namespace {
U g_openResult = 1;
U g_receiveResult = 2;
U g_lastInitChannel = 99;
ChannelInitConfig g_lastConfig{};
CanFrameRecord g_lastSent{};
std::uint8_t g_registers[256] = {};
ErrorInfo g_errorRecord{};
}  // namespace

#ifdef _WIN32
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
// The vendor's convention for the eleven calls: stdcall on 32-bit Windows.
#if defined(_WIN32) && !defined(_WIN64)
#define VCI_CALL __stdcall
#else
#define VCI_CALL
#endif

FAKE_EXPORT U VCI_CALL VCI_OpenDevice(U, U, U) {
    return g_openResult;
}
FAKE_EXPORT U VCI_CALL VCI_CloseDevice(U, U) {
    return 1;
}
FAKE_EXPORT U VCI_CALL VCI_InitCAN(U, U, U channel, ChannelInitConfig* config) {
    g_lastInitChannel = channel;
    g_lastConfig = *config;
    return 1;
}
FAKE_EXPORT U VCI_CALL VCI_ReadBoardInfo(U, U, BoardInfo* info) {
    std::memset(info, 0, sizeof *info);
    info->hwVersion = 0x0123;
    std::strcpy(info->hwType, "FAKE-VCI");
    return 1;
}
// The controller's record once, then a quiet one with the same counters (its event
// flags clear on reading, as the record's do).
FAKE_EXPORT U VCI_CALL VCI_ReadErrInfo(U, U, U, ErrorInfo* error) {
    *error = g_errorRecord;
    g_errorRecord.errorCode &=
        tarvelo::kErrInfoWarning | tarvelo::kErrInfoPassive | tarvelo::kErrInfoBusOff;
    return 1;
}
FAKE_EXPORT U VCI_CALL VCI_GetReference(U, U, U, U, void* data) {
    auto* b = static_cast<std::uint8_t*>(data);
    b[0] = g_registers[b[0]];
    return 1;
}
FAKE_EXPORT U VCI_CALL VCI_SetReference(U, U, U, U, void* data) {
    auto* b = static_cast<std::uint8_t*>(data);
    g_registers[b[0]] = b[1];
    return 1;
}
FAKE_EXPORT U VCI_CALL VCI_StartCAN(U, U, U) {
    return 1;
}
FAKE_EXPORT U VCI_CALL VCI_ResetCAN(U, U, U) {
    return 1;
}
FAKE_EXPORT U VCI_CALL VCI_Transmit(U, U, U, CanFrameRecord* frames, U count) {
    g_lastSent = frames[0];
    return count;
}
#ifndef FAKE_VCI_WITHOUT_RECEIVE
FAKE_EXPORT U VCI_CALL VCI_Receive(U, U, U channel, CanFrameRecord* buffer, U capacity,
                                   std::int32_t) {
    const U stored = capacity < 2 ? capacity : 2;
    for (U i = 0; i < stored; ++i) {
        std::memset(&buffer[i], 0, sizeof buffer[i]);
        buffer[i].id = 0x100 + channel * 0x10 + i;
        buffer[i].timestamp = 1000 + i;
        buffer[i].dataLen = 1;
    }
    return g_receiveResult;
}
#endif

// Controls for the tests.
FAKE_EXPORT void fake_vci_set_results(U open, U receive) {
    g_openResult = open;
    g_receiveResult = receive;
}
FAKE_EXPORT U fake_vci_last_init_channel() {
    return g_lastInitChannel;
}
FAKE_EXPORT U fake_vci_last_acc_mask() {
    return g_lastConfig.accMask;
}
FAKE_EXPORT U fake_vci_last_sent_id() {
    return g_lastSent.id;
}
FAKE_EXPORT void fake_vci_set_error_record(U code, U detail) {
    g_errorRecord.errorCode = code;
    std::memcpy(g_errorRecord.detail, &detail, 4);
}
