/*
 * Restores and saves header column widths as a comma-separated list under a key in the COLUMNS
 * section of the settings file. rememberColumnWidths applies the stored list at once, then
 * installs a WidthKeeper on the header's viewport. The keeper is parented to the header and so
 * goes with it. After each mouse release it compares the widths and writes only when the list
 * changed. Each read or write opens the settings file afresh.
 */
#include "ui/column_widths.h"

#include <QEvent>
#include <QHeaderView>
#include <QObject>
#include <QStringList>

#include "core/settings/settings_file.h"
#include "core/settings/settings_location.h"

namespace tarvelo {

namespace {

constexpr const char* kSection = "COLUMNS";

QString widthsOf(const QHeaderView* header) {
    QStringList widths;
    for (int c = 0; c < header->count(); ++c) {
        widths << QString::number(header->sectionSize(c));
    }
    return widths.join(QLatin1Char(','));
}

// Stores the widths when a press on the header ends, if they changed.
class WidthKeeper final : public QObject {
  public:
    WidthKeeper(QHeaderView* header, QString key, QString stored)
        : QObject(header), m_header(header), m_key(std::move(key)), m_stored(std::move(stored)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            const QString now = widthsOf(m_header);
            if (now != m_stored) {
                m_stored = now;
                SettingsFile settings;
                settings.SetFileName(settingsFileName());
                settings.WriteString(kSection, m_key.toStdString(), now.toStdString());
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QHeaderView* m_header;
    QString m_key;
    QString m_stored;
};

}  // namespace

void rememberColumnWidths(QHeaderView* header, const QString& key) {
    SettingsFile settings;
    settings.SetFileName(settingsFileName());
    const QStringList stored =
        QString::fromStdString(settings.ReadString(kSection, key.toStdString(), ""))
            .split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Stored values beyond the header's column count are ignored. Non-numbers, zero and widths of
    // 4000 or more are skipped, leaving that column as it is.
    for (int c = 0; c < stored.size() && c < header->count(); ++c) {
        bool ok = false;
        const int width = stored[c].toInt(&ok);
        if (ok && width > 0 && width < 4000) {
            header->resizeSection(c, width);
        }
    }
    // The keeper starts from the widths as they are after restoring, so a release that changes
    // nothing writes nothing.
    auto* keeper = new WidthKeeper(header, key, widthsOf(header));
    header->viewport()->installEventFilter(keeper);
}

bool columnWidthsStored(const QString& key) {
    SettingsFile settings;
    settings.SetFileName(settingsFileName());
    return !settings.ReadString(kSection, key.toStdString(), "").empty();
}

}  // namespace tarvelo
