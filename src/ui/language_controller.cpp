/*
 * Builds the Language menu as one exclusive group of checkable items. Each item's check is reset
 * from currentLanguage() whenever the menu is about to show. Choosing an item stores it in the
 * settings, and installs the translators only when the language differs from the current one.
 */
#include "ui/language_controller.h"

#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <utility>

#include "ui/retranslate.h"

namespace tarvelo {

QMenu* LanguageController::addMenu(QMenuBar* bar) {
    QMenu* menu = bar->addMenu(QString());
    menu->setObjectName(QStringLiteral("languageMenu"));
    bindText(menu, "title", "tarvelo::LanguageController", QT_TR_NOOP("语言(&L)"));
    auto* group = new QActionGroup(menu);
    for (const auto& [language, name] : {std::pair{Language::Chinese, QStringLiteral("中文")},
                                         std::pair{Language::English, QStringLiteral("English")}}) {
        QAction* a = menu->addAction(name);
        a->setObjectName(QStringLiteral("language_%1").arg(QLatin1String(languageCode(language))));
        a->setCheckable(true);
        group->addAction(a);
        const Language chosen = language;
        QObject::connect(a, &QAction::triggered, menu, [this, chosen] { OnLanguage(chosen); });
        QObject::connect(menu, &QMenu::aboutToShow, a,
                         [a, chosen] { a->setChecked(currentLanguage() == chosen); });
    }
    return menu;
}

void LanguageController::OnLanguage(Language language) {
    // The choice is stored even when it is already the current language, so a language that came
    // from the locale becomes the remembered one.
    storeLanguage(m_settings, language);
    if (language != currentLanguage()) {
        applyLanguage(language);
    }
}

}  // namespace tarvelo
