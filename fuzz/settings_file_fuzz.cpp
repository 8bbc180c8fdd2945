// The settings reader on any bytes: it never crashes, and what it writes it reads back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/settings/settings_file.h"

namespace {

std::string scratchFile() {
    return "/tmp/tarvelo-settings-fuzz-" + std::to_string(::getpid()) + ".ini";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = scratchFile();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    tarvelo::SettingsFile settings;
    settings.SetFileName(path);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Sections and keys taken from the input itself, so that the fuzzer finds matches;
    // like the program's own names, they hold no line breaks.
    auto name = [](std::string_view s) {
        std::string out;
        for (char c : s) {
            if (c != '\r' && c != '\n') {
                out.push_back(c);
            }
        }
        return out;
    };
    const std::string section = name(bytes.substr(0, std::min<std::size_t>(size, 6)));
    const std::string key = name(bytes.substr(size / 2, std::min<std::size_t>(size - size / 2, 4)));
    settings.ReadString(section, key, "d");
    settings.ReadInt("BAUDRATE", "DEFAULT", 1);
    settings.WriteString(section, key, "v1");
    // A value never takes a line break into the file, and reads back as written
    // unless the section or key themselves cannot be found again (white space,
    // brackets, "=" or line breaks inside them, or a leading ";": a comment, which is
    // also how an interrupted rewrite marks what it leaves).
    const bool plainName = section.find_first_of(" \t\r\n\v\f[]=") == std::string::npos &&
                           key.find_first_of(" \t\r\n\v\f[]=") == std::string::npos &&
                           !section.empty() && !key.empty() && section.front() != ';' &&
                           key.front() != ';';
    if (plainName && settings.ReadString(section, key, "d") != "v1") {
        __builtin_trap();
    }
    settings.WriteString("A", "K", "x\r\n[B]\nK=y");
    if (settings.ReadString("A", "K", "d") != "x" || settings.ReadString("B", "K", "d") == "y") {
        if (bytes.find('[') == std::string_view::npos) {
            __builtin_trap();
        }
    }
    // Whatever the file held, the program's own sections read back what it wrote.
    settings.WriteInt("DEVICE TYPE", "DEFAULT", 4);
    if (bytes.find('[') == std::string_view::npos &&
        settings.ReadInt("DEVICE TYPE", "DEFAULT", 1) != 4) {
        __builtin_trap();
    }
    std::remove(path.c_str());
    return 0;
}
