// A vendor-compatible driver library: a shared library (a .so, or a DLL on Windows)
// that exports the eleven VCI_* operations with the records of vci.h. It is loaded at
// run time and every call is forwarded to it.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "can/backend_support.h"
#include "can/can_driver.h"

namespace tarvelo {

class VendorLibrary final : public CanDriver {
  public:
    // Loads `path` and resolves the eleven symbols; nullptr with a one-line `error`
    // naming the missing library or symbol.
    static std::shared_ptr<VendorLibrary> load(const std::string& path, std::string& error);
    ~VendorLibrary() override;

    std::uint32_t openDevice(std::uint32_t deviceType, std::uint32_t deviceIndex,
                             std::uint32_t reserved) override;
    std::uint32_t closeDevice(std::uint32_t deviceType, std::uint32_t deviceIndex) override;
    std::uint32_t initCan(std::uint32_t deviceType, std::uint32_t deviceIndex,
                          std::uint32_t channel, const ChannelInitConfig& config) override;
    std::uint32_t readBoardInfo(std::uint32_t deviceType, std::uint32_t deviceIndex,
                                BoardInfo& info) override;
    std::uint32_t readErrInfo(std::uint32_t deviceType, std::uint32_t deviceIndex,
                              std::uint32_t channel, ErrorInfo& error) override;
    std::uint32_t getReference(std::uint32_t deviceType, std::uint32_t deviceIndex,
                               std::uint32_t channel, std::uint32_t refType, void* data) override;
    std::uint32_t setReference(std::uint32_t deviceType, std::uint32_t deviceIndex,
                               std::uint32_t channel, std::uint32_t refType, void* data) override;
    std::uint32_t startCan(std::uint32_t deviceType, std::uint32_t deviceIndex,
                           std::uint32_t channel) override;
    std::uint32_t resetCan(std::uint32_t deviceType, std::uint32_t deviceIndex,
                           std::uint32_t channel) override;
    std::uint32_t transmit(std::uint32_t deviceType, std::uint32_t deviceIndex,
                           std::uint32_t channel, const CanFrameRecord* frames,
                           std::uint32_t count) override;
    std::uint32_t receive(std::uint32_t deviceType, std::uint32_t deviceIndex,
                          std::uint32_t channel, CanFrameRecord* buffer, std::uint32_t capacity,
                          std::int32_t waitMs) override;
    std::string lastError() const override { return m_failure.text(); }
    // What the error records read so far said (ErrorInfo in vci.h); the library is
    // asked only when the program reads a record.
    BusHealth busHealth(std::uint32_t channel) const override;
    std::uint64_t framesLost(std::uint32_t channel) const override;

    struct Api;

  private:
    VendorLibrary(void* handle, std::unique_ptr<Api> api);
    void* m_handle;
    std::unique_ptr<Api> m_api;
    FailureReason m_failure;
    std::array<BusHealthCounter, 2> m_health;
};

}  // namespace tarvelo
