// Where the settings file lives. A `Tarvelo.ini` in the folder the program starts in
// is used, as it always was (a portable set-up, a test bench's folder); without one,
// the file lives in the user's configuration folder, so that a launch from the
// desktop's menu, which starts in the home folder, keeps its settings.
#pragma once

#include <string>

namespace tarvelo {

inline constexpr const char* kSettingsFileName = "Tarvelo.ini";

// The file to use: `Tarvelo.ini` (relative, in the start folder) when
// `startFolderHasFile`; else `$XDG_CONFIG_HOME/tarvelo/Tarvelo.ini` when that variable
// is an absolute path (as XDG requires of it), else
// `$HOME/.config/tarvelo/Tarvelo.ini`; `Tarvelo.ini` when neither is known. Empty
// or null variables count as unset. Pure: the caller looks at the folder and the
// environment.
std::string chooseSettingsFile(bool startFolderHasFile, const char* xdgConfigHome,
                               const char* home);

// The choice for this run, made once at start from the real folder and environment;
// the configuration folder is created when it is the one chosen. On Windows the
// start folder's file is used, as before.
void chooseSettingsFileForThisRun();

// The settings file every part of the program opens: `Tarvelo.ini` until a choice is
// made (tests and tools run in a folder of their own). Set and read on the user
// interface thread only.
const std::string& settingsFileName();
void useSettingsFile(std::string path);

}  // namespace tarvelo
