#include "ui/main_frame.h"

#include "core/adapter_types.h"

namespace tarvelo {

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    m_settings.SetFileName("Tarvelo.ini");
    // The stored code is kept as the byte it is passed to the driver as.
    m_deviceType = static_cast<std::uint8_t>(m_settings.ReadInt("DEVICE TYPE", "DEFAULT", 1));
    resize(1000, 700);
    setWindowTitle(QString::fromUtf8(kUntitledWindowTitle));
    applyTitle();
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::applyTitle() {
    if (const auto title = windowTitleForDeviceType(m_deviceType)) {
        setWindowTitle(QString::fromStdString(*title));
    }
}

}  // namespace tarvelo
