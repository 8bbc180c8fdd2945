#include "core/settings/settings_location.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tarvelo {

namespace {

std::string& chosen() {
    static std::string name = kSettingsFileName;
    return name;
}

bool set(const char* value) {
    return value && *value;
}

}  // namespace

std::string chooseSettingsFile(bool startFolderHasFile, const char* xdgConfigHome,
                               const char* home) {
    if (startFolderHasFile) {
        return kSettingsFileName;
    }
    // XDG's folders are POSIX paths, whatever builds this.
    std::string folder;
    if (set(xdgConfigHome) && xdgConfigHome[0] == '/') {
        folder = xdgConfigHome;
    } else if (set(home)) {
        folder = std::string(home) + "/.config";
    } else {
        return kSettingsFileName;
    }
    return folder + "/tarvelo/" + kSettingsFileName;
}

void chooseSettingsFileForThisRun() {
#ifdef _WIN32
    useSettingsFile(kSettingsFileName);
#else
    std::error_code ec;
    const bool here = std::filesystem::exists(kSettingsFileName, ec);
    std::string path =
        chooseSettingsFile(here, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        // A folder that cannot be made leaves the file unwritable, which the settings
        // file already treats as "not saved": the program runs on.
        std::filesystem::create_directories(folder, ec);
    }
    useSettingsFile(std::move(path));
#endif
}

const std::string& settingsFileName() {
    return chosen();
}

void useSettingsFile(std::string path) {
    chosen() = std::move(path);
}

}  // namespace tarvelo
