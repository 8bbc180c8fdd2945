// tarvelo-bittiming: the companion bit-timing calculator that Tarvelo's Help menu starts.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/settings/settings_file.h"
#include "core/settings/settings_location.h"
#include "ui/bit_timing_window.h"
#include "ui/language.h"

int main(int argc, char** argv) {
#if defined(__unix__) && !defined(__APPLE__)
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY")) {
        std::fputs(
            "tarvelo-bittiming: no display found; run it under xvfb-run or with "
            "QT_QPA_PLATFORM=offscreen\n",
            stderr);
        return 1;
    }
#endif
    // The language of Tarvelo's window: --lang=zh|en, else the one chosen in Tarvelo's
    // Language menu, else the desktop's locale.
    std::optional<tarvelo::Language> language;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.rfind("--lang=", 0) == 0) {
            language = tarvelo::parseLanguage(arg.substr(7));
        }
    }
    tarvelo::chooseSettingsFileForThisRun();
    QApplication app(argc, argv);
    QApplication::setApplicationName("tarvelo-bittiming");
    tarvelo::SettingsFile settings;
    tarvelo::applyLanguage(tarvelo::chooseLanguage(language, settings, QLocale::system()));
    tarvelo::BitTimingWindow window;
    window.show();
    return QApplication::exec();
}
