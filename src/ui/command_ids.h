// Command ids of the menus, the toolbar and the pop-up menu. Tests find actions by
// them, and the status-bar prompts are keyed on them.
#pragma once

namespace tarvelo {

enum CommandId : int {
    kCmdUsbCan1 = 32772,
    kCmdUsbCan2 = 32774,
    kCmdCan232 = 32775,
    kCmdPciCan = 32776,
    kCmdOpenDevice = 32777,
    kCmdCloseDevice = 32778,
    kCmdSaveData = 32780,
    kCmdClear = 32781,
    kCmdPause = 32783,
    kCmdSound = 32788,
    kCmdCalculator = 32791,
    kCmdDeviceInfo = 32792,
    kCmdOpenRecord = 32793,
    kCmdHomePage = 32794,
    kCmdPopupClear = 32795,
    kCmdPopupPause = 32796,
    kCmdRelay = 32797,
    kCmdUpdateInfo = 32798,
    kCmdBaudCalculator = 32799,
    kCmdRecordTrace = 32800,
    kCmdSaveTrace = 32801,
    kCmdTransmitList = 32802,
    kCmdOpenTrace = 32803,
    kCmdIdView = 32804,
    kCmdFollowNewest = 32805,
    kCmdStatistics = 32806,
    kCmdSignalDatabases = 32807,
    kCmdSignals = 32808,
    kCmdExportSignals = 32809,
    kCmdLiveCapture = 32810,
    kCmdAbout = 57664,
    kCmdExit = 57665,
    kCmdViewToolbar = 59392,
    kCmdViewStatusBar = 59393,
};

}  // namespace tarvelo
