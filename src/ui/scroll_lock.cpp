/*
 * Reads the Scroll Lock state: on Windows from the low toggle bit of the key state, elsewhere from
 * every kernel LED whose name contains scrolllock.
 */
#include "ui/scroll_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>
#include <fstream>
#include <string>
#endif

namespace tarvelo {

std::optional<bool> scrollLockOn() {
#ifdef _WIN32
    return (GetKeyState(VK_SCROLL) & 1) != 0;
#else
    std::error_code ec;
    std::optional<bool> on;
    for (const auto& led : std::filesystem::directory_iterator("/sys/class/leds", ec)) {
        const std::string name = led.path().filename().string();
        if (name.find("scrolllock") == std::string::npos) {
            continue;
        }
        std::ifstream in(led.path() / "brightness");
        int brightness = 0;
        if (in >> brightness) {
            // A readable LED sets the answer to at least false, and any lit one makes it true;
            // nullopt means no readable LED.
            on = on.value_or(false) || brightness != 0;
        }
    }
    return on;
#endif
}

}  // namespace tarvelo
