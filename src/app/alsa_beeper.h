// The worker's beep on Linux: a tone played through ALSA's default device, or
// nothing at all on a machine without a sound device.
#pragma once

#include <memory>

#include "core/bus/beeper.h"

namespace tarvelo {

class AlsaBeeper final : public Beeper {
  public:
    AlsaBeeper();
    ~AlsaBeeper() override;
    // Plays the tone and returns when it has ended; without a device, returns at once.
    void beep(unsigned frequencyHz, unsigned durationMs) override;
    bool hasDevice() const;

  private:
    struct Device;
    std::unique_ptr<Device> m_device;
};

}  // namespace tarvelo
