// Whether Scroll Lock is on, where the platform can tell.
#pragma once

#include <optional>

namespace tarvelo {

// On Windows from the key state; on Linux from the keyboard LEDs the kernel exposes.
// Nothing where neither is available (a remote or virtual display, say).
std::optional<bool> scrollLockOn();

}  // namespace tarvelo
