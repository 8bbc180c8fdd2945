// The window's language: Chinese (the texts as written) or English (the translation
// compiled from translations/tarvelo_en.ts). Chosen, in this order, by --lang on the
// command line, by the Language menu (remembered in Tarvelo.ini [LANGUAGE] LANG=),
// and by the desktop's locale: Chinese where the locale is Chinese, English elsewhere.
// Switching installs the translators at once; every open window retranslates itself.
#pragma once

#include <QLocale>
#include <QString>
#include <optional>
#include <string_view>

namespace tarvelo {

class SettingsFile;

enum class Language { Chinese, English };

// "zh" or "en" (also "zh_CN", "en_US" and the like); nothing for anything else.
std::optional<Language> parseLanguage(std::string_view code);
const char* languageCode(Language language);

// The language a locale asks for: Chinese for any Chinese locale, else English.
Language languageForLocale(const QLocale& locale);

// The language stored by the Language menu, if any.
std::optional<Language> storedLanguage(SettingsFile& settings);
void storeLanguage(SettingsFile& settings, Language language);

// The command line's choice, else the stored one, else the locale's.
Language chooseLanguage(std::optional<Language> commandLine, SettingsFile& settings,
                        const QLocale& locale);

// Installs the translators for `language` in the running application: ours, Qt's own
// (standard buttons and dialogs) and the core's texts. Needs a QCoreApplication.
void applyLanguage(Language language);
Language currentLanguage();

}  // namespace tarvelo
