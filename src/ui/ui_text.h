// Translating the window's texts where no widget class is at hand, and the core's texts.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <cstdint>
#include <string>

#include "core/text/core_text.h"

// The translation context of the window's free functions.
struct UiText {
    Q_DECLARE_TR_FUNCTIONS(UiText)
};

namespace tarvelo {

// A core text (a constant marked with CORE_TEXT_NOOP) in the window's language.
inline QString coreText(const char* source) {
    return QString::fromUtf8(CoreText::tr(source));
}

// "25,000,000": digits in groups of three, whatever the locale.
inline QString groupedNumber(std::uint64_t n) {
    QString digits = QString::number(static_cast<qulonglong>(n));
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(at, QLatin1Char(','));
    }
    return digits;
}

// A text that arrives as UTF-8 bytes, such as a core procedure's message.
inline QString utf8(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace tarvelo
