/*
 * Keeps window texts in the current language by pairing objects with applier functions held in one
 * program-wide event filter. onLanguageChange runs an applier at once and registers it; bindText,
 * trLabel, trButton and bindItems build appliers that call QCoreApplication::translate with a
 * class-name context. followLanguage registers an applier without running it. When a watched
 * object receives LanguageChange, the filter runs that object's appliers in the order they were
 * added, and an object's entry is dropped when the object is destroyed.
 */
#include "ui/retranslate.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVariant>
#include <vector>

namespace tarvelo {

namespace {

// One filter for every object with texts that follow the language.
class LanguageFollower final : public QObject {
  public:
    // Only an object's first applier installs the filter and hooks its destroyed signal, so each
    // object is filtered once however many texts it binds.
    void add(QObject* object, std::function<void()> apply) {
        auto it = m_appliers.find(object);
        if (it == m_appliers.end()) {
            it = m_appliers.insert(object, {});
            object->installEventFilter(this);
            connect(object, &QObject::destroyed, this,
                    [this](QObject* gone) { m_appliers.remove(gone); });
        }
        it->push_back(std::move(apply));
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LanguageChange) {
            const auto it = m_appliers.constFind(watched);
            if (it != m_appliers.constEnd()) {
                // A copy: an applier may add bindings of its own.
                const std::vector<std::function<void()>> appliers = *it;
                for (const auto& apply : appliers) {
                    apply();
                }
            }
        }
        // Returning false lets the LanguageChange event still reach the object itself.
        return false;
    }

  private:
    QHash<QObject*, std::vector<std::function<void()>>> m_appliers;
};

LanguageFollower& follower() {
    static auto* instance = new LanguageFollower;  // lives as long as the program
    return *instance;
}

}  // namespace

void onLanguageChange(QObject* object, std::function<void()> apply) {
    apply();
    follower().add(object, std::move(apply));
}

// Only the pointers are captured, so property, context and source must stay valid for the object's
// life, as string literals and metaObject class names do.
void bindText(QObject* object, const char* property, const char* context, const char* source) {
    onLanguageChange(object, [object, property, context, source] {
        object->setProperty(property, QCoreApplication::translate(context, source));
    });
}

void bindText(QObject* object, const char* property, const QObject* owner, const char* source) {
    bindText(object, property, owner->metaObject()->className(), source);
}

QLabel* trLabel(QWidget* owner, const char* source) {
    auto* label = new QLabel(owner);
    bindText(label, "text", owner, source);
    return label;
}

QPushButton* trButton(QWidget* owner, const char* source) {
    auto* button = new QPushButton(owner);
    bindText(button, "text", owner, source);
    return button;
}

void bindItems(QComboBox* combo, const QObject* owner, std::initializer_list<const char*> sources) {
    const std::vector<const char*> texts(sources);
    const char* context = owner->metaObject()->className();
    for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
        // Empty items are added first because the applier only sets texts of indices that already
        // exist; setItemText leaves the current index unchanged.
        combo->addItem(QString());
    }
    onLanguageChange(combo, [combo, texts, context] {
        for (int i = 0; i < static_cast<int>(texts.size()) && i < combo->count(); ++i) {
            combo->setItemText(i, QCoreApplication::translate(context, texts[i]));
        }
    });
}

void followLanguage(QAbstractItemView* view) {
    follower().add(view, [view] {
        if (QAbstractItemModel* model = view->model()) {
            const int columns = model->columnCount();
            if (columns > 0) {
                emit model->headerDataChanged(Qt::Horizontal, 0, columns - 1);
            }
        }
        view->viewport()->update();
    });
}

}  // namespace tarvelo
