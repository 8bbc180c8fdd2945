#include "ui/language.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "core/settings/settings_file.h"
#include "core/settings/settings_location.h"
#include "core/text/core_text.h"
#include "ui/desktop_launcher.h"

namespace tarvelo {

namespace {

Language g_current = Language::Chinese;

// The translators installed now; replaced as a whole on every switch.
struct Installed {
    std::unique_ptr<QTranslator> ours;
    std::unique_ptr<QTranslator> qtBase;
};

Installed& installed() {
    static Installed i;
    return i;
}

void uninstall(std::unique_ptr<QTranslator>& t) {
    if (t) {
        QCoreApplication::removeTranslator(t.get());
        t.reset();
    }
}

// Our English translation: a file in the installed data folder (where a package may
// update it) wins over the one compiled into the program.
std::unique_ptr<QTranslator> loadOurs(const QString& language) {
    auto t = std::make_unique<QTranslator>();
    const QString name = QStringLiteral("tarvelo_%1").arg(language);
    if (t->load(name, installedDataFolder() + QStringLiteral("/translations")) ||
        t->load(name, QStringLiteral(":/i18n"))) {
        return t;
    }
    return nullptr;
}

// Qt's own texts (the buttons of message boxes, the file dialogs) in Chinese; Qt
// speaks English without one.
std::unique_ptr<QTranslator> loadQtBase(Language language) {
    if (language != Language::Chinese) {
        return nullptr;
    }
    auto t = std::make_unique<QTranslator>();
    if (t->load(QStringLiteral("qtbase_zh_CN"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return t;
    }
    return nullptr;
}

}  // namespace

std::optional<Language> parseLanguage(std::string_view code) {
    const std::string_view base = code.substr(0, code.find_first_of("_-."));
    if (base == "zh") {
        return Language::Chinese;
    }
    if (base == "en") {
        return Language::English;
    }
    return std::nullopt;
}

const char* languageCode(Language language) {
    return language == Language::Chinese ? "zh" : "en";
}

Language languageForLocale(const QLocale& locale) {
    return locale.language() == QLocale::Chinese ? Language::Chinese : Language::English;
}

std::optional<Language> storedLanguage(SettingsFile& settings) {
    settings.SetFileName(settingsFileName());
    return parseLanguage(settings.ReadString("LANGUAGE", "LANG", ""));
}

void storeLanguage(SettingsFile& settings, Language language) {
    settings.SetFileName(settingsFileName());
    settings.WriteString("LANGUAGE", "LANG", languageCode(language));
}

Language chooseLanguage(std::optional<Language> commandLine, SettingsFile& settings,
                        const QLocale& locale) {
    if (commandLine) {
        return *commandLine;
    }
    if (const auto stored = storedLanguage(settings)) {
        return *stored;
    }
    return languageForLocale(locale);
}

void applyLanguage(Language language) {
    // The core caches each translation it is given: it may only ask while the right
    // translators are installed. So it leaves a translation before the translators
    // change, and takes one up after. The windows retranslate on the LanguageChange
    // events that the change posts, when the core is already in step.
    if (language == Language::Chinese) {
        setCoreTranslator({}, {});
    }
    Installed& now = installed();
    uninstall(now.ours);
    uninstall(now.qtBase);
    g_current = language;
    if (language == Language::English) {
        now.ours = loadOurs(QStringLiteral("en"));
    }
    now.qtBase = loadQtBase(language);
    for (QTranslator* t : {now.qtBase.get(), now.ours.get()}) {
        if (t) {
            QCoreApplication::installTranslator(t);
        }
    }
    if (language != Language::Chinese) {
        setCoreTranslator(languageCode(language), [](const char* source) {
            return QCoreApplication::translate("CoreText", source).toStdString();
        });
    }
}

Language currentLanguage() {
    return g_current;
}

}  // namespace tarvelo
