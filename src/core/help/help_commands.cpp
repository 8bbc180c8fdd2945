/*
 * Each Help command becomes a single LaunchRequest handed to the injected ShellLauncher. Only the
 * non-Windows calculator command makes a choice: it probes a fixed list of desktop calculators
 * through the findProgram callback and calls cannotLaunch when none is found. programOnPath is the
 * default probe; it walks the PATH variable folder by folder.
 */
#include "core/help/help_commands.h"
#include "core/text/core_text.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tarvelo {

HelpCommands::HelpCommands(ShellLauncher& launcher,
                           std::function<bool(const std::string&)> findProgram)
    : m_launcher(launcher), m_findProgram(findProgram ? std::move(findProgram) : programOnPath) {}

void HelpCommands::OnBitTimingCalculator() {
    m_launcher.launch({LaunchRequest::Kind::Program, kBitTimingProgram, false});
}

void HelpCommands::OnCalculator() {
#ifdef _WIN32
    m_launcher.launch({LaunchRequest::Kind::Program, kWindowsCalculator, false});
#else
    std::string tried;
    // The names are tried in this order, and the first one found is launched alone; the return
    // skips the message.
    for (const char* name : {"gnome-calculator", "kcalc", "qalculate-gtk", "galculator", "xcalc"}) {
        if (m_findProgram(name)) {
            m_launcher.launch({LaunchRequest::Kind::Program, name, false});
            return;
        }
        // This collects the names tried for the message's %1, e.g. "gnome-calculator, kcalc,
        // qalculate-gtk, galculator, xcalc" when none is found.
        tried += (tried.empty() ? "" : ", ") + std::string(name);
    }
    m_launcher.cannotLaunch(CoreText::tr("没有找到计算器程序（找过 %1）", {tried}));
#endif
}

void HelpCommands::OnHomePage() {
    m_launcher.launch({LaunchRequest::Kind::Document, kHomePageTarget, true});
}

void HelpCommands::OnShopPage() {
    m_launcher.launch({LaunchRequest::Kind::Document, kShopPageTarget, true});
}

void HelpCommands::OnOpenRecord() {
    // Only where reports are saved: an absolute name, so that the desktop launcher
    // never falls back to a file of that name beside the program.
    std::error_code ec;
    const std::filesystem::path folder = m_reportFolder.empty()
                                             ? std::filesystem::current_path(ec)
                                             : std::filesystem::path(m_reportFolder);
    const std::string target = (folder / kReportFileName).string();
    m_launcher.launch({LaunchRequest::Kind::Document, target, false});
}

void HelpCommands::OnUpdateInfo() {
    m_launcher.launch({LaunchRequest::Kind::Document, kUpdateNotes, false});
}

bool programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) {
        return false;
    }
#ifdef _WIN32
    constexpr char kListSeparator = ';';
#else
    constexpr char kListSeparator = ':';
#endif
    std::string_view rest(path);
    // PATH "/usr/bin::/bin" gives "/usr/bin", "" (skipped) and "/bin". When no separator is left,
    // substr(0, npos) takes the whole rest and the npos check below ends the loop.
    while (!rest.empty()) {
        const std::size_t end = rest.find(kListSeparator);
        const std::string_view folder = rest.substr(0, end);
        if (!folder.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(folder) / name;
            std::error_code ec;
#ifdef _WIN32
            // On Windows any regular file of exactly that name counts; no extension is added to
            // the name.
            if (std::filesystem::is_regular_file(candidate, ec)) {
                return true;
            }
#else
            // Elsewhere the file must also be executable by this process.
            if (std::filesystem::is_regular_file(candidate, ec) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return true;
            }
#endif
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace tarvelo
