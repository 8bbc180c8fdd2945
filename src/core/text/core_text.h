// core/text/: the program's texts (translated), the status bar's, hex text and the list's
// row texts. May use: nothing else of core/ (can/ for bus health).
//
// The program's texts are written in Chinese, its source language; the window can
// show them in another language. The window installs a translator here (Qt's, for
// the texts of these plain-C++ layers), and every user-visible text of core/ goes
// through CoreText::tr. Without a translator, or for a text it does not know, the
// Chinese text is returned as it is: the Chinese program is byte for byte the same.
//
// Threads: tr may be called on any thread (the report writer, exports, the list);
// setCoreTranslator on the user-interface thread. A returned pointer stays valid for
// the rest of the run.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

// Marks a text constant for translation where it is defined; lupdate reads it as
// QT_TRANSLATE_NOOP. The context is always "CoreText". Use sites pass the
// constant through CoreText::tr.
#define CORE_TEXT_NOOP(context, text) text

// Outside the program's namespace, so that its translation context is plainly
// "CoreText" wherever it is used.
struct CoreText {
    // `source` in the window's language.
    static const char* tr(const char* source);
    // tr(source) with %1, %2, ... replaced by `args` in order of their numbers, so that
    // a translation may put them where its language wants them.
    static std::string tr(const char* source, std::initializer_list<std::string_view> args);
};

namespace tarvelo {

// Replaces %1..%9 in `text` with `args`; a number without an argument stays as it is.
std::string substituteArgs(std::string_view text, std::initializer_list<std::string_view> args);

// Installs the translator of `language` (a name such as "en"); an empty language or
// translator returns to the source texts. Translations are asked for once per text
// and language and kept.
using TextTranslator = std::function<std::string(const char* source)>;
void setCoreTranslator(const std::string& language, TextTranslator translator);

// The language installed last ("" for the source language).
std::string coreLanguage();

}  // namespace tarvelo
