/*
 * Builds and wires the main window. The constructor creates the commands, menus, toolbar, status
 * panes and transmit panel, then the view and the controllers that take over recording, serving,
 * the device, the docked views, trace windows and live capture. The controllers are handed lambdas
 * back into this window rather than pointers to one another. Commands are QActions keyed by
 * command id in m_actions and fetched through action(id), so createActions must run before
 * anything that looks one up. A one-second timer drives the elapsed-time and Scroll Lock panes and
 * the live capture's updates. The destructor and closeEvent take the pieces down in a fixed order
 * so that nothing outlives what it reads.
 */
#include "ui/main_frame.h"

#include <fstream>

#include <QActionGroup>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <variant>

#include "core/bus/log_trace.h"
#include "core/bus/shared_state.h"
#include "core/bus/shutdown_watchdog.h"
#include "core/bus/view_state.h"
#include "core/device/adapter_types.h"
#include "core/device/channel_control.h"
#include "core/device/device_info.h"
#include "core/record/log_report.h"
#include "core/record/recorder.h"
#include "core/serve/socketcand_server.h"
#include "core/settings/command_line.h"
#include "core/settings/settings_location.h"
#include "core/text/status_texts.h"
#include "ui/about_dlg.h"
#include "ui/capture_controller.h"
#include "ui/command_ids.h"
#include "ui/desktop_launcher.h"
#include "ui/device_info_dlg.h"
#include "ui/device_settings_dlg.h"
#include "ui/frame_list_model.h"
#include "ui/id_view.h"
#include "ui/language.h"
#include "ui/message_box_sink.h"
#include "ui/recording_controller.h"
#include "ui/retranslate.h"
#include "ui/scroll_lock.h"
#include "ui/serve_controller.h"
#include "ui/signal_database_dlg.h"
#include "ui/signal_window.h"
#include "ui/statistics_view.h"
#include "ui/status_line.h"
#include "ui/tarvelo_view.h"
#include "ui/trace_window.h"
#include "ui/transmit_list_window.h"
#include "ui/transmit_panel.h"
#include "ui/ui_text.h"

// The icons are compiled into this static library; its resources must be registered
// by hand, outside any namespace.
static void initResources() {
    Q_INIT_RESOURCE(tarvelo);
}

namespace tarvelo {

CMainFrame::CMainFrame(Beeper* beeper, const TickClock* clock, QWidget* parent)
    : QMainWindow(parent) {
    // Registered before the first QIcon below loads an :/icons path.
    initResources();
    // A null beeper or clock is replaced by one this window owns; from here on the raw pointers
    // refer to the owned object.
    if (!beeper) {
        m_ownBeeper = std::make_unique<SilentBeeper>();
        beeper = m_ownBeeper.get();
    }
    if (!clock) {
        m_ownClock = std::make_unique<SteadyTickClock>();
        clock = m_ownClock.get();
    }
    m_clock = clock;
    // The launcher gets two reporters: the first shows the text in the status bar for 15000 ms,
    // the second does the same and also shows it in a message box.
    m_launcher = std::make_unique<DesktopLauncher>(
        [this](const QString& text) {
            showStatus(
                statusBar(), [text] { return text; }, 15000);
        },
        [this](const QString& text) {
            showStatus(
                statusBar(), [text] { return text; }, 15000);
            MessageBoxSink(this).showText(text);
        });
    // HelpCommands is built on a reference to the launcher, which is why setShellLauncher rebuilds
    // it whenever the launcher is replaced.
    m_help = std::make_unique<HelpCommands>(*m_launcher);
    m_saveChooser = std::make_unique<ReportSaveDialog>();
    setWindowIcon(QIcon(QStringLiteral(":/icons/tarvelo.svg")));

    // The file name is set before anything reads settings: the language controller, the databases'
    // recall and every controller below use m_settings.
    m_settings.SetFileName(settingsFileName());
    // Created before createMenus, which asks it to add the Language menu.
    m_language = std::make_unique<LanguageController>(m_settings);
    resize(1000, 700);
    setWindowTitle(QString::fromUtf8(kUntitledWindowTitle));

    // Actions first: the menus, toolbar and controllers look them up by id, and action() returns
    // null for an id not yet added.
    createActions();
    createMenus();
    createToolBar();
    // The panes must exist before the device controller, which receives them.
    m_panes = std::make_unique<StatusPanes>(statusBar());
    createTransmitPanel();

    g_channelStarted[0].store(0);
    g_soundOn.store(0);

    // The timer calls OnFrameTimer every 1000 ms; m_startTick is read right after it starts, so
    // the elapsed time counts from here.
    m_frameTimer.setInterval(1000);
    connect(&m_frameTimer, &QTimer::timeout, this, &CMainFrame::OnFrameTimer);
    m_frameTimer.start();
    m_startTick = m_clock->nowMs();

    // The view uses the beeper and clock, owned or passed in; the destructor deletes it
    // explicitly, before m_ownBeeper and m_ownClock are destroyed.
    m_view = new CTarveloView(this, *beeper, *clock);
    setCentralWidget(m_view);
    // Both lambdas look up at call time. The chooser returns whatever m_saveChooser holds then, so
    // a chooser put in place later by setSaveFileChooser is the one the controllers use.
    const auto chooser = [this]() -> SaveFileChooser& { return *m_saveChooser; };
    const auto actionOf = [this](int id) { return action(id); };
    RecordingController::Parts recording;
    recording.window = this;
    recording.settings = &m_settings;
    recording.view = m_view;
    recording.databases = &m_databases;
    // Valid only because createActions has already added kCmdRecordTrace.
    recording.recordAction = action(kCmdRecordTrace);
    recording.statusBar = statusBar();
    recording.chooser = chooser;
    recording.help = [this]() -> HelpCommands& { return *m_help; };
    m_recording = std::make_unique<RecordingController>(recording);
    m_serve = std::make_unique<ServeController>(this, statusBar(), *m_view);
    // Hidden until updateLossStatus gets a non-empty mark.
    m_lossPane = new QLabel(this);
    m_lossPane->setObjectName(QStringLiteral("lossPane"));
    m_lossPane->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold"));
    m_lossPane->hide();
    statusBar()->addPermanentWidget(m_lossPane);

    // The views read the device's state from their first tick.
    m_device = std::make_unique<DeviceController>(DeviceController::Parts{
        this, &m_settings, m_view, m_panel, m_panes.get(), statusBar(), actionOf,
        [this] { return m_views ? m_views->transmitList() : nullptr; }});
    // m_views is created after m_device, so the transmit-list callback handed to the device above
    // returns null until this line has run.
    ViewsController::Parts views{this, &m_settings, m_view, &m_databases, actionOf, chooser, {}};
    // The statistics read bit rates, losses, timing and health through callbacks into the device
    // controller and this window, not through copies of the values.
    views.statistics.bitRate = [this](int channel) { return m_device->openedBitRate(channel); };
    views.statistics.dataBitRate = [this](int channel) {
        return m_device->openedDataBitRate(channel);
    };
    views.statistics.losses = [this] { return lossStages(); };
    views.statistics.timing = [this] { return m_view->worker().realtimeGrant(); };
    // With the device closed, a default BusHealth is returned instead of a driver query; the
    // channel is cast because driverBusHealth takes an unsigned channel.
    views.statistics.health = [this](int channel) {
        return m_device->deviceOpen() != 0 ? driverBusHealth(static_cast<std::uint32_t>(channel))
                                           : BusHealth{};
    };
    m_views = std::make_unique<ViewsController>(std::move(views));
    TraceWindow::Services traces;
    traces.chooser = chooser;
    traces.replay = &m_view->replay();
    traces.databases = &m_databases;
    traces.channelCanSend = [this](int channel) { return m_device->channelCanSend(channel); };
    m_traces = std::make_unique<TraceWindowsController>(this, std::move(traces));
    // Built last: it needs the view's fan-out and the trace-windows controller created just above.
    m_capture =
        std::make_unique<CaptureController>(statusBar(), m_view->fanout(), m_settings, *m_traces);

    // recall loads the databases remembered in the settings and returns a list of messages; when
    // there are any, only the first is shown, for 15000 ms in the status bar.
    const std::vector<std::string> unread = m_databases.recall(m_settings);
    if (!unread.empty()) {
        const QString text = QString::fromStdString(unread.front());
        showStatus(
            statusBar(), [text] { return text; }, 15000);
    }
    setAcceptDrops(true);
    // Sets the commands' enabled and checked states once every controller exists;
    // updateCommandStates does nothing while m_device is null.
    updateCommandStates();
}

// The view's bus worker uses the beeper and clock this window may own: the view (and
// with it the worker) goes first, before this window's members; the docks, which take
// their jobs off the worker and leave its fan-out, and the recorder, which reads the
// fan-out, before the view.
CMainFrame::~CMainFrame() {
    m_capture.reset();
    m_views.reset();
    m_serve.reset();
    m_recording.reset();
    // Deleting the view also removes it from this window's children, so the QMainWindow base does
    // not delete it a second time; the remaining members go after this body, in reverse
    // declaration order.
    delete m_view;
}

// The id is kept both as the action's data, which eventFilter reads back, and as its key in
// m_actions; adding an id twice replaces the earlier entry in the map. A null context becomes the
// meta-object's class name.
QAction* CMainFrame::addCommand(int id, const char* text, const char* prompt, const char* context) {
    auto* action = new QAction(this);
    if (!context) {
        context = metaObject()->className();
    }
    bindText(action, "text", context, text);
    action->setData(id);
    if (prompt) {
        bindText(action, "statusTip", context, prompt);
    }
    m_actions.insert(id, action);
    return action;
}

void CMainFrame::createActions() {
    m_typeGroup = new QActionGroup(this);
    // ExclusiveOptional keeps at most one adapter type checked while also allowing none to be.
    m_typeGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const AdapterType& type : kAdapterTypes) {
        // Adapter names and prompts are translated in the CoreText context, not in this class's.
        QAction* a = addCommand(type.command, type.name, type.prompt, "CoreText");
        a->setCheckable(true);
        m_typeGroup->addAction(a);
        const std::uint8_t code = type.code;
        // The code is copied into the lambda, so each item passes its own adapter code.
        connect(a, &QAction::triggered, this, [this, code] { OnDeviceType(code); });
    }
    addCommand(kCmdExit, QT_TR_NOOP("退出(&X)"), QT_TR_NOOP("退出应用程序；提示保存文档"));
    // Exit closes the window, so it goes through the same closeEvent shutdown as the title-bar
    // close button.
    connect(action(kCmdExit), &QAction::triggered, this, &QWidget::close);

    // The text after the tab is a label only: no shortcut is bound to these keys.
    addCommand(kCmdOpenDevice, QT_TR_NOOP("打开设备(&O)\tCtrl+O"), QT_TR_NOOP("打开设备"));
    addCommand(kCmdCloseDevice, QT_TR_NOOP("关闭设备(&C)\tCtrl+C"), QT_TR_NOOP("关闭设备"));
    addCommand(kCmdDeviceInfo, QT_TR_NOOP("设备信息(&I)\tCtrl+I"));
    addCommand(kCmdRelay, QT_TR_NOOP("设置中继(&F)\tCtrl+F"));

    addCommand(kCmdSaveData, QT_TR_NOOP("保存数据(&S)"), QT_TR_NOOP("保存接收到的CAN信息"));
    addCommand(kCmdSaveTrace, QT_TR_NOOP("另存为跟踪文件(&T)..."),
               QT_TR_NOOP("把列表中的帧保存为跟踪文件（.log .asc .blf .trc .csv）"));
    // Checkable so that its check shows whether recording is on; the recording controller is
    // handed this action.
    addCommand(kCmdRecordTrace, QT_TR_NOOP("录制到文件(&L)..."),
               QT_TR_NOOP("把两个通道收发的每一帧录制到文件（.log .asc .blf .trc .csv）"))
        ->setCheckable(true);
    addCommand(kCmdOpenTrace, QT_TR_NOOP("打开跟踪文件(&J)..."),
               QT_TR_NOOP("在新窗口中打开跟踪文件（.log .asc .blf .trc .csv），任意大小"));
    addCommand(kCmdExportSignals, QT_TR_NOOP("导出信号(&G)..."),
               QT_TR_NOOP("把列表中的帧按信号数据库解码，保存为CSV：时间、报文、各信号的值"));
    addCommand(kCmdOpenRecord, QT_TR_NOOP("打开记录(&O)"), QT_TR_NOOP("打开记录"));
    addCommand(kCmdClear, QT_TR_NOOP("清屏(&R)"), QT_TR_NOOP("清除屏幕中的CAN信息"));
    addCommand(kCmdPause, QT_TR_NOOP("暂停显示(&P)"), QT_TR_NOOP("暂停显示窗口"))
        ->setCheckable(true);
    addCommand(kCmdSound, QT_TR_NOOP("音效(&A)"), QT_TR_NOOP("音效"))->setCheckable(true);

    addCommand(kCmdViewToolbar, QT_TR_NOOP("工具栏(&T)"), QT_TR_NOOP("显示或隐藏工具栏"))
        ->setCheckable(true);
    addCommand(kCmdViewStatusBar, QT_TR_NOOP("状态栏(&S)"), QT_TR_NOOP("显示或隐藏状态栏"))
        ->setCheckable(true);
    addCommand(kCmdFollowNewest, QT_TR_NOOP("跟随最新行(&N)"),
               QT_TR_NOOP("列表随新到的行滚动；关闭后列表停在所看的位置，新行照常到达"))
        ->setCheckable(true);
    // Following the newest row is on from the start.
    action(kCmdFollowNewest)->setChecked(true);
    addCommand(kCmdStatistics, QT_TR_NOOP("总线统计(&B)"),
               QT_TR_NOOP("显示或隐藏总线统计：帧率、按帧长计算的总线负载、错误帧、各环节丢帧"))
        ->setCheckable(true);
    addCommand(kCmdIdView, QT_TR_NOOP("按ID查看(&I)"),
               QT_TR_NOOP("显示或隐藏按ID查看：每个ID一行，计数、周期、变化的字节"))
        ->setCheckable(true);
    addCommand(
        kCmdSignalDatabases, QT_TR_NOOP("信号数据库(&D)..."),
        QT_TR_NOOP("为CAN1和CAN2加载DBC数据库：列表、按ID查看和跟踪文件窗口显示报文名和信号值"));
    addCommand(
        kCmdSignals, QT_TR_NOOP("信号与曲线(&G)"),
        QT_TR_NOOP("显示或隐藏信号与曲线：按名称添加数据库中的信号，看当前值、最小最大值和曲线"))
        ->setCheckable(true);
    addCommand(
        kCmdLiveCapture, QT_TR_NOOP("实时捕获(&C)"),
        QT_TR_NOOP("本次运行收发的每一帧（含发送失败和错误帧）在跟随的窗口中：可筛选、查找、导出"));
    addCommand(kCmdTransmitList, QT_TR_NOOP("发送列表(&M)"),
               QT_TR_NOOP("显示或隐藏发送列表：多条报文各按自己的周期发送，或按键发送"))
        ->setCheckable(true);

    // The about command alone gets a toolTip; eventFilter lets that tooltip through on the about
    // button.
    bindText(addCommand(kCmdAbout, QT_TR_NOOP("关于 Tarvelo(&A)..."),
                        QT_TR_NOOP("显示程序信息，版本号和版权")),
             "toolTip", this, QT_TR_NOOP("关于"));
    addCommand(kCmdBaudCalculator, QT_TR_NOOP("波特率计算器"), QT_TR_NOOP("波特率计算器"));
    addCommand(kCmdCalculator, QT_TR_NOOP("计算器(&K)"), QT_TR_NOOP("波特率计算器"));
    addCommand(kCmdHomePage, QT_TR_NOOP("主页"), QT_TR_NOOP("打开Tarvelo的主页"));
    addCommand(kCmdUpdateInfo, QT_TR_NOOP("更新信息"));

    connect(action(kCmdOpenDevice), &QAction::triggered, this, &CMainFrame::OnOpenDevice);
    connect(action(kCmdCloseDevice), &QAction::triggered, this, &CMainFrame::OnCloseDevice);
    connect(action(kCmdClear), &QAction::triggered, this, [this] { m_view->OnClear(); });
    connect(action(kCmdSaveData), &QAction::triggered, this, &CMainFrame::OnSaveData);
    connect(action(kCmdRecordTrace), &QAction::triggered, this, &CMainFrame::OnRecordTrace);
    connect(action(kCmdSaveTrace), &QAction::triggered, this, &CMainFrame::OnSaveTrace);
    connect(action(kCmdOpenTrace), &QAction::triggered, this, &CMainFrame::OnOpenTrace);
    connect(action(kCmdLiveCapture), &QAction::triggered, this, [this] { OnLiveCapture(); });
    connect(action(kCmdExportSignals), &QAction::triggered, this, &CMainFrame::OnExportSignals);
    connect(action(kCmdDeviceInfo), &QAction::triggered, this, &CMainFrame::OnDeviceInfo);
    connect(action(kCmdRelay), &QAction::triggered, this, &CMainFrame::OnRelaySetting);
    connect(action(kCmdAbout), &QAction::triggered, this, &CMainFrame::OnAppAbout);
    connect(action(kCmdSignalDatabases), &QAction::triggered, this, &CMainFrame::OnSignalDatabases);
    connect(action(kCmdOpenRecord), &QAction::triggered, this, [this] { m_help->OnOpenRecord(); });
    connect(action(kCmdBaudCalculator), &QAction::triggered, this,
            [this] { m_help->OnBitTimingCalculator(); });
    connect(action(kCmdCalculator), &QAction::triggered, this, [this] { m_help->OnCalculator(); });
    connect(action(kCmdHomePage), &QAction::triggered, this, [this] { m_help->OnHomePage(); });
    connect(action(kCmdUpdateInfo), &QAction::triggered, this, [this] { m_help->OnUpdateInfo(); });
    connect(action(kCmdPause), &QAction::triggered, this, [this] { m_view->OnPause(); });
    // The commands are refreshed right after the toggle rather than at the next menu show.
    connect(action(kCmdSound), &QAction::triggered, this, [this] {
        toggleSound();
        updateCommandStates();
    });
}

// Each menu starts with an empty title that bindText fills and retranslates. Every menu built here
// refreshes the command states when it is about to show, so the enabled and checked states are
// current whenever they are seen.
void CMainFrame::createMenus() {
    auto addMenu = [this](const char* title, std::initializer_list<int> ids) {
        QMenu* menu = menuBar()->addMenu(QString());
        bindText(menu, "title", this, title);
        for (int id : ids) {
            menu->addAction(action(id));
        }
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::updateCommandStates);
        return menu;
    };
    addMenu(QT_TR_NOOP("设备类型(&T)"),
            {kCmdUsbCan1, kCmdUsbCan2, kCmdCan232, kCmdPciCan, kCmdExit});
    addMenu(QT_TR_NOOP("设备操作(&F)"),
            {kCmdOpenDevice, kCmdCloseDevice, kCmdDeviceInfo, kCmdRelay});
    addMenu(QT_TR_NOOP("编辑(&E)"),
            {kCmdSaveData, kCmdSaveTrace, kCmdRecordTrace, kCmdOpenTrace, kCmdExportSignals,
             kCmdOpenRecord, kCmdClear, kCmdPause, kCmdSound});
    addMenu(QT_TR_NOOP("查看(&V)"),
            {kCmdViewToolbar, kCmdViewStatusBar, kCmdFollowNewest, kCmdLiveCapture,
             kCmdTransmitList, kCmdIdView, kCmdStatistics, kCmdSignals, kCmdSignalDatabases});
    // The Language menu sits between 查看 and 帮助; the language controller builds it and translates
    // it in its own context.
    m_language->addMenu(menuBar());
    addMenu(QT_TR_NOOP("帮助(&H)"),
            {kCmdAbout, kCmdBaudCalculator, kCmdCalculator, kCmdHomePage, kCmdUpdateInfo});
}

void CMainFrame::createToolBar() {
    m_toolBar = new QToolBar(this);
    // The title is what the main window's context menu lists for showing or hiding the bar.
    bindText(m_toolBar, "windowTitle", this, QT_TR_NOOP("工具栏"));
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setIconSize(QSize(32, 32));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    struct Button {
        int id;
        const char* icon;
    };
    // 0 marks a separator.
    const Button buttons[] = {
        {kCmdOpenDevice, "open"},
        {kCmdCloseDevice, "close"},
        {kCmdDeviceInfo, "info"},
        {kCmdRelay, "relay"},
        {0, nullptr},
        {kCmdSaveData, "save"},
        {kCmdRecordTrace, "rec"},
        {kCmdTransmitList, "txlist"},
        {kCmdOpenTrace, "opentrace"},
        {kCmdLiveCapture, "capture"},
        {kCmdIdView, "idview"},
        {kCmdOpenRecord, "record"},
        {kCmdClear, "clear"},
        {0, nullptr},
        {kCmdPause, "pause"},
        {kCmdSound, "sound"},
        {0, nullptr},
        {kCmdCalculator, "calculator"},
        {kCmdHomePage, "home"},
        {kCmdAbout, "about"},
    };
    // A zero id adds a separator. Every other id must have been added by createActions, since
    // action() returns null for an unknown id.
    for (const Button& b : buttons) {
        if (b.id == 0) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* a = action(b.id);
        // Icons come from the resources registered in the constructor: for example, "open" becomes
        // :/icons/open.svg.
        a->setIcon(QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(b.icon))));
        m_toolBar->addAction(a);
        // Only the about button has a tooltip; the others would fall back to their
        // menu texts.
        m_toolBar->widgetForAction(a)->installEventFilter(this);
    }
    addToolBar(Qt::TopToolBarArea, m_toolBar);

    QAction* showToolBar = action(kCmdViewToolbar);
    showToolBar->setChecked(true);
    // The two connections keep the item and the bar in step both ways: triggering the item sets
    // the bar's visibility, and any change of visibility, however made, sets the check.
    connect(showToolBar, &QAction::triggered, m_toolBar, &QWidget::setVisible);
    connect(m_toolBar, &QToolBar::visibilityChanged, showToolBar, &QAction::setChecked);
    QAction* showStatusBar = action(kCmdViewStatusBar);
    showStatusBar->setChecked(true);
    // The status bar is tied one way only: the item shows or hides it.
    connect(showStatusBar, &QAction::triggered, this,
            [this](bool on) { statusBar()->setVisible(on); });
}

void CMainFrame::createTransmitPanel() {
    m_panelBar = new QToolBar(this);
    bindText(m_panelBar, "windowTitle", this, QT_TR_NOOP("发送"));
    m_panelBar->setObjectName(QStringLiteral("transmitPanelBar"));
    // Docked always: a floating panel has no frame to drag it back by.
    m_panelBar->setFloatable(false);
    // The panel is a child of its bar, which holds it as its only widget.
    m_panel = new CTransmitPanel(m_panelBar);
    m_panelBar->addWidget(m_panel);
    // The break puts the transmit panel on its own row below the main toolbar.
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, m_panelBar);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags that carry URLs are accepted, so dropEvent sees only such drops.
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void CMainFrame::dropEvent(QDropEvent* event) {
    // Which of the URLs open is left to the trace-windows controller.
    openDroppedFiles(*event->mimeData());
    event->acceptProposedAction();
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    // Returning true swallows the tooltip for every toolbar button except the about button. Every
    // other event and object passes on to the base.
    if (event->type() == QEvent::ToolTip) {
        const auto* button = qobject_cast<QToolButton*>(watched);
        if (button && button->defaultAction() &&
            button->defaultAction()->data().toInt() != kCmdAbout) {
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Highlighted menu items and toolbar buttons put their prompt in the message pane;
// with nothing highlighted it says "就绪".
bool CMainFrame::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        // The event is consumed, so the base does not also show the tip in the status bar.
        m_panes->setText(kPaneMessage, tip.isEmpty() ? StatusPanes::idleMessage() : tip);
        return true;
    }
    return QMainWindow::event(event);
}

void CMainFrame::setShellLauncher(std::unique_ptr<ShellLauncher> launcher) {
    m_launcher = std::move(launcher);
    m_help = std::make_unique<HelpCommands>(*m_launcher);
}

// The controllers reach the chooser through the constructor's lambda, so they pick up the
// replacement without being rebuilt.
void CMainFrame::setSaveFileChooser(std::unique_ptr<SaveFileChooser> chooser) {
    m_saveChooser = std::move(chooser);
}

void CMainFrame::OnSaveData() {
    // These commands only forward to the recording controller, which owns the recorder.
    m_recording->OnSaveData();
}

void CMainFrame::OnSaveTrace() {
    m_recording->OnSaveTrace();
}

void CMainFrame::OnExportSignals() {
    m_recording->OnExportSignals();
}

void CMainFrame::OnRecordTrace() {
    m_recording->OnRecordTrace();
}

bool CMainFrame::startRecording(const std::string& file, std::string& error) {
    return m_recording->startRecording(file, error);
}

void CMainFrame::updateRecordingStatus() {
    m_recording->updateRecordingStatus();
}

Recorder& CMainFrame::recorder() {
    return m_recording->recorder();
}

// The stages come in a fixed order. First the two channels' driver queues, then the rows the list
// never showed, then the ID view once the docked views exist, then the recorder, and last the live
// capture once it exists.
std::vector<LossCount> CMainFrame::lossStages() const {
    std::vector<LossCount> stages;
    // Channels 0 and 1 are labelled CAN1 and CAN2.
    for (std::uint32_t c = 0; c < 2; ++c) {
        stages.push_back(
            {tr("CAN%1 适配器与驱动的接收队列").arg(c + 1).toStdString(), driverFramesLost(c)});
    }
    stages.push_back(
        // Short: the statistics' first column is as wide as its longest label.
        {tr("列表未显示（帧未丢失）").toStdString(), g_rowsNeverShown, false});
    // The ID view and capture stages are left out until their controllers exist.
    if (m_views) {
        stages.push_back(
            {tr("按ID查看（分析跟不上）").toStdString(), m_views->idView()->framesLost()});
    }
    stages.push_back(
        {tr("录制（写文件跟不上）").toStdString(), m_recording->recorder().status().dropped});
    if (m_capture) {
        stages.push_back(
            {tr("实时捕获（写文件跟不上）").toStdString(), m_capture->capture().status().dropped});
    }
    return stages;
}

void CMainFrame::updateLossStatus() {
    // lossReport turns the counts into a short mark and a details text. The mark becomes the
    // pane's text and the details its tooltip, and the pane shows only while the mark is
    // non-empty.
    const LossReport report = lossReport(lossStages());
    m_lossPane->setText(QString::fromStdString(report.mark));
    m_lossPane->setToolTip(QString::fromStdString(report.details));
    m_lossPane->setVisible(!report.mark.empty());
}

bool CMainFrame::startServing(const ServeOptions& options, std::string& error) {
    // Serving is handled entirely by the serve controller; these methods forward to it.
    return m_serve->startServing(options, error);
}

void CMainFrame::updateServeStatus() {
    m_serve->updateServeStatus();
}

SocketcandServer* CMainFrame::server() const {
    return m_serve->server();
}

QLabel* CMainFrame::servePane() const {
    return m_serve->servePane();
}

void CMainFrame::OnSignalDatabases() {
    // The dialog edits m_databases in place. It chooses DBC files through whichever save chooser
    // is current, and its second callback saves the databases to the settings.
    SignalDatabaseDlg dialog(
        m_databases, [this] { return m_saveChooser->chooseDbcFile(this); },
        [this] { m_databases.remember(m_settings); }, this);
    dialog.exec();
}

void CMainFrame::OnAppAbout() {
    CAboutDlg dialog(*m_help, this);
    dialog.exec();
}

// Closing the device and stopping the bus worker may hang in a driver that never
// returns; past the limit the handler ends the program rather than wait for ever.
void CMainFrame::closeEvent(QCloseEvent* event) {
    // Trace windows stop their indexing and searches and go with this window.
    m_traces->closeAll();
    {
        // The watchdog covers only this block. If closing the device, stopping the worker,
        // stopping the recorder and finishing the capture take longer than kShutdownLimit, the
        // handler set by setHungShutdownHandler runs, or endHungProcess when none is set.
        ShutdownWatchdog watchdog(
            kShutdownLimit, m_onHungShutdown ? m_onHungShutdown : [] { endHungProcess(); });
        // The device is closed before the worker stops, and the recorder and capture finish only
        // after the worker has stopped handing on frames.
        m_device->closeOnExit();
        m_view->stopWorker();
        // Every frame the worker handed on is in the file, and the file is complete.
        m_recording->recorder().stop();
        m_capture->finish();
    }
    // The base accepts the event; nothing here ignores it, so the window closes.
    QMainWindow::closeEvent(event);
}

TraceWindow* CMainFrame::OnLiveCapture() {
    return m_capture->OnLiveCapture();
}

void CMainFrame::OnFrameTimer() {
    // The live capture is updated on the same 1000 ms tick as the panes.
    m_capture->update();
    // Elapsed time is the clock's milliseconds since the constructor's start tick, formatted by
    // elapsedText.
    m_panes->setText(kPaneElapsed,
                     QString::fromStdString(elapsedText(m_clock->nowMs() - m_startTick)));
    const std::optional<bool> scroll = scrollLockOn();
    // An unknown Scroll Lock state counts as off and clears the pane.
    m_panes->setText(kPaneScrollLock, scroll.value_or(false) ? tr("滚动") : QString());
}

}  // namespace tarvelo
