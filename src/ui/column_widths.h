// Columns the user widens keep their width: stored in Tarvelo.ini, section [COLUMNS],
// under the view's key ("120,64,..." in column order) when a drag on the header ends,
// and restored when the view is made.
#pragma once

#include <QString>

class QHeaderView;

namespace tarvelo {

// Restores the stored widths of `header`'s columns now (those stored and above 0), and
// stores them after each drag that changed them.
void rememberColumnWidths(QHeaderView* header, const QString& key);
// True when widths are stored under `key` (the user has set them: a view then leaves
// its columns as they are instead of fitting them).
bool columnWidthsStored(const QString& key);

}  // namespace tarvelo
