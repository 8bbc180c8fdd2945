// core/settings/: the settings file, where it lives, and the command line. May use:
// core/serve (the serving options), core/bus, core/text.
//
// The program's INI-style settings file (Tarvelo.ini), read and written line by line.
//
// Every read loads the whole file afresh; every write changes the lines as last read
// and rewrites the whole file. Nothing is cached across reads. Used by the
// user-interface thread only; no locking.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelo {

class SettingsFile {
  public:
    SettingsFile() = default;
    virtual ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    void SetFileName(std::string fileName);
    const std::string& fileName() const { return m_fileName; }

    // The value of `key` in the first section named `section`; `defaultValue` when
    // the file cannot be read or the key is not there.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue);
    // As ReadString, converted as a signed decimal; a value with no digits is 0,
    // one beyond 32 bits is clamped to the 32-bit range.
    std::int32_t ReadInt(std::string_view section, std::string_view key, std::int32_t defaultValue);
    // Sets the value and rewrites the file. A file that cannot be written is not
    // reported; the change then lives on in the lines held here.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInt(std::string_view section, std::string_view key, std::int32_t value);
    // Replaces every entry of `section` with `entries` and rewrites the file once.
    void WriteSection(std::string_view section,
                      const std::vector<std::pair<std::string, std::string>>& entries);

    // True when the most recent opening of the file, for reading or writing, succeeded
    // (for a write: the file now holds the new contents).
    bool lastOpenSucceeded() const { return m_lastOpenOk; }

    // From now on reads and writes use the lines held here and never touch the file:
    // a demonstration run shows its own settings and leaves the user's alone.
    void keepInMemory() { m_inMemory = true; }

  private:
    bool Load();
    bool Save();
    void SetValue(std::string_view section, std::string_view key, std::string_view value);

    // Index of the first header line named `section`, or m_lines.size().
    std::size_t findSection(std::string_view section) const;

    std::string m_fileName = "ini.ini";
    bool m_lastOpenOk = false;
    bool m_inMemory = false;
    std::vector<std::string> m_lines;
};

// "%d"-style text of a signed 32-bit value, as the settings file stores integers.
std::string formatDecimal(std::int32_t value);

// Leading white space, an optional sign and the decimal digits after it; the first
// other character ends the number. No digits gives 0; values past 32 bits clamp.
std::int32_t parseDecimal(std::string_view text);

}  // namespace tarvelo
