// Status-bar messages that follow the language while they show: a message written
// before a language switch is written again in the new language for the rest of its
// time.
#pragma once

#include <QString>
#include <functional>

class QStatusBar;

namespace tarvelo {

// Shows `text()` on `bar` for `timeoutMs`, and `text()` again on each language change
// while that message is still the one shown.
void showStatus(QStatusBar* bar, std::function<QString()> text, int timeoutMs);

}  // namespace tarvelo
