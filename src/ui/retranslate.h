// Texts that follow the language while a window is open. A persistent window sets
// each of its texts once through these helpers; when the language changes (every
// widget, and every object a widget owns, receives a LanguageChange event), the texts
// are set again in the new language. Dialogs that live only while they are shown set
// their texts with tr() and need none of this: the language cannot change meanwhile.
//
// The source texts are marked with QT_TR_NOOP in the owner's member functions, so that
// their translation context is the owner's class, as it is for tr().
#pragma once

#include <QString>
#include <functional>
#include <initializer_list>

class QAbstractItemView;
class QComboBox;
class QLabel;
class QObject;
class QPushButton;
class QWidget;

namespace tarvelo {

// Runs `apply` now and again on every language change `object` receives, for as long
// as `object` lives.
void onLanguageChange(QObject* object, std::function<void()> apply);

// `object`'s `property` ("text", "title", "toolTip", "statusTip", "windowTitle",
// "placeholderText") as `source` translated in `owner`'s class.
void bindText(QObject* object, const char* property, const QObject* owner, const char* source);
// The same with a translation context given by name.
void bindText(QObject* object, const char* property, const char* context, const char* source);

// A label and a push button whose texts follow the language; parented to `owner`.
QLabel* trLabel(QWidget* owner, const char* source);
QPushButton* trButton(QWidget* owner, const char* source);

// Combo box items that follow the language, the current item kept.
void bindItems(QComboBox* combo, const QObject* owner, std::initializer_list<const char*> sources);

// A view whose model's header texts are asked for again on a language change, and
// whose cells are repainted (their texts come from the core in the new language).
void followLanguage(QAbstractItemView* view);

}  // namespace tarvelo
