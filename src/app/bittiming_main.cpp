// tarvelo-bittiming: the companion bit-timing calculator that Tarvelo's Help menu starts.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/bit_timing_window.h"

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
    QApplication app(argc, argv);
    QApplication::setApplicationName("tarvelo-bittiming");
    tarvelo::BitTimingWindow window;
    window.show();
    return QApplication::exec();
}
