// The main window's Language menu. Each language is named in itself, so that it can be
// found whatever the window speaks; a choice switches at once and is remembered for the
// next start. The window assembles it and forwards to it.
#pragma once

#include <QCoreApplication>

#include "ui/language.h"

class QMenu;
class QMenuBar;

namespace tarvelo {

class LanguageController {
    Q_DECLARE_TR_FUNCTIONS(tarvelo::LanguageController)

  public:
    explicit LanguageController(SettingsFile& settings) : m_settings(settings) {}

    // Adds the menu, with one checkable item per language, at the end of `bar`.
    QMenu* addMenu(QMenuBar* bar);
    // Switches the window's language now and remembers it.
    void OnLanguage(Language language);

  private:
    SettingsFile& m_settings;
};

}  // namespace tarvelo
