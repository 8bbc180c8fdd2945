// core/help/: the Help menu's commands (documents, tools, pages). May use: core/text.
//
// The commands that hand a program, a file or an address to the desktop: the two
// calculators, the home page and the shop page, the saved report and the update
// notes. They go through a small launcher interface, so that tests see what would
// have been launched; none of them reports a failure to launch.
#pragma once

#include "core/text/core_text.h"

#include <functional>
#include <string>

namespace tarvelo {

// What the about box shows, and where its links lead. Until Tarvelo has a web site
// the links open the documentation shipped beside the program.
// %1: the program's version, major and minor ("2.2").
inline constexpr const char* kProductLine = CORE_TEXT_NOOP("CoreText", "Tarvelo %1版");
inline constexpr const char* kNoticeLine =
    CORE_TEXT_NOOP("CoreText", "Tarvelo CAN 总线监视与发送工具。版权所有 (C) Tarvelo 开发者。");
inline constexpr const char* kContactLine =
    CORE_TEXT_NOOP("CoreText", "联系：请在项目的问题跟踪中留言");
inline constexpr const char* kHomePageTarget = "doc/README.md";
inline constexpr const char* kShopPageTarget = "doc/adapters.md";
// The links are labelled by what they open: documents, not web sites.
inline constexpr const char* kHomeLinkText = CORE_TEXT_NOOP("CoreText", "使用说明 (README)");
inline constexpr const char* kShopLinkText =
    CORE_TEXT_NOOP("CoreText", "支持的适配器 (adapters.md)");
inline constexpr const char* kBitTimingProgram = "tarvelo-bittiming";
inline constexpr const char* kWindowsCalculator = "c:\\windows\\system32\\calc.exe";
inline constexpr const char* kReportFileName = "CANMessage.txt";
inline constexpr const char* kUpdateNotes = "Update.txt";

struct LaunchRequest {
    enum class Kind {
        Program,  // started as a program; a bare name is looked for in the current
                  // folder, beside Tarvelo, then on the PATH
        Document  // opened with the desktop's program for it; a relative name is looked
                  // for in the current folder, then beside Tarvelo
    };
    Kind kind;
    std::string target;
    bool ownedByWindow;  // the home and shop pages name a window as their owner
    bool operator==(const LaunchRequest&) const = default;
};

class ShellLauncher {
  public:
    virtual ~ShellLauncher() = default;
    virtual void launch(const LaunchRequest& request) = 0;
    // A command that found nothing to launch says so, in the window.
    virtual void cannotLaunch(const std::string& why) { (void)why; }
};

class HelpCommands {
  public:
    // `findProgram` says whether a program name can be found on the PATH.
    explicit HelpCommands(ShellLauncher& launcher,
                          std::function<bool(const std::string&)> findProgram = {});

    void OnBitTimingCalculator();
    // Windows' own calculator by its fixed path; elsewhere the first desktop
    // calculator found on the PATH, or nothing.
    void OnCalculator();
    void OnHomePage();
    void OnShopPage();
    // "CANMessage.txt" in the folder of the last report saved in this run (the
    // current folder before any save), by its absolute name.
    void OnOpenRecord();
    void OnUpdateInfo();

    void setReportFolder(std::string folder) { m_reportFolder = std::move(folder); }

  private:
    ShellLauncher& m_launcher;
    std::function<bool(const std::string&)> m_findProgram;
    std::string m_reportFolder;
};

// Whether `name` is an executable file in one of the PATH's folders.
bool programOnPath(const std::string& name);

}  // namespace tarvelo
