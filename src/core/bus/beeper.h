// The beep the bus worker sounds for each received frame while sound is on.
#pragma once

namespace tarvelo {

class Beeper {
  public:
    virtual ~Beeper() = default;
    // Plays a tone and returns when it has ended. Called from the bus worker only.
    virtual void beep(unsigned frequencyHz, unsigned durationMs) = 0;
};

class SilentBeeper final : public Beeper {
  public:
    void beep(unsigned, unsigned) override {}
};

}  // namespace tarvelo
