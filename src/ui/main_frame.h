// The main window: adapter type, device-open flag and the program's one settings file.
#pragma once

#include <QMainWindow>
#include <cstdint>

#include "core/settings_file.h"

namespace tarvelo {

class CMainFrame : public QMainWindow {
    Q_OBJECT

  public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    std::uint8_t deviceType() const { return m_deviceType; }
    SettingsFile& settings() { return m_settings; }

  private:
    void applyTitle();

    SettingsFile m_settings;
    std::uint8_t m_deviceType = 0;
    std::int32_t m_deviceOpen = 0;
};

}  // namespace tarvelo
