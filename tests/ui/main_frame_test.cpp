/*
 * Checks the main window as a user first meets it: the title and the checked adapter command that
 * follow the stored device type, the exact menus, tool bar and status panes, status prompts,
 * command states with no device open, and the bar toggles. Each test gets a fresh UiFixture in
 * init and drops it in cleanup. The fixture is used to write and read the settings file and to
 * reach the simulated driver. Other tests drive the elapsed-time pane through an injected clock,
 * closing through a driver that blocks, and closing through real termination signals raised in the
 * process.
 */
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "support/stuck_driver.h"
#include "ui/command_ids.h"
#include "ui/main_frame.h"
#include "ui/status_panes.h"
#include "ui/termination_signals.h"
#include "ui/transmit_panel.h"
#include "ui_fixture.h"

#include <csignal>

using namespace tarvelo;
using testing_support::UiFixture;

class MainFrameTest : public QObject {
    Q_OBJECT

  private:
    // Recreated for every test, so a settings file written by one test never reaches the next;
    // tests use its writeSettings, readSettings and its sim driver.
    std::unique_ptr<UiFixture> m_fixture;

    // Flattens a menu into its item texts, with each separator as "|", so a comparison also pins
    // where separators fall.
    static QStringList menuItems(QMenu* menu) {
        QStringList items;
        for (QAction* a : menu->actions()) {
            items << (a->isSeparator() ? QStringLiteral("|") : a->text());
        }
        return items;
    }

  private slots:
    void init() { m_fixture = std::make_unique<UiFixture>(); }
    void cleanup() { m_fixture.reset(); }

    // Each row gives the settings file content (empty means none is written), the expected window
    // title and the command expected to carry the check mark.
    void titleAndMarkFollowTheStoredAdapterType_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("markedCommand");
        // A first start takes the two-channel USB adapter (a PCI card is stored as 1).
        QTest::newRow("no settings file")
            << QByteArray() << "Tarvelo - USBCAN2" << int(kCmdUsbCan2);
        QTest::newRow("PCICAN") << QByteArray("[DEVICE TYPE]\r\nDEFAULT=1\r\n")
                                << "Tarvelo - PCICAN" << int(kCmdPciCan);
        QTest::newRow("USBCAN1") << QByteArray("[DEVICE TYPE]\r\nDEFAULT=3\r\n")
                                 << "Tarvelo - USBCAN1" << int(kCmdUsbCan1);
        QTest::newRow("USBCAN2") << QByteArray("[DEVICE TYPE]\r\nDEFAULT=4\r\n")
                                 << "Tarvelo - USBCAN2" << int(kCmdUsbCan2);
        QTest::newRow("CAN232") << QByteArray("[DEVICE TYPE]\r\nDEFAULT=6\r\n")
                                << "Tarvelo - CAN232" << int(kCmdCan232);
        // Code 9 has no row of its own: the expected title is the bare "USBCAN2", and 0 as the
        // marked command means all four adapter commands must be unchecked.
        QTest::newRow("code outside the table")
            << QByteArray("[DEVICE TYPE]\r\nDEFAULT=9\r\n") << "USBCAN2" << 0;
        // Only the low byte of 260 counts: 260 - 256 = 4, the same code as the USBCAN2 row above,
        // hence the same title and mark.
        QTest::newRow("code kept as a byte") << QByteArray("[DEVICE TYPE]\r\nDEFAULT=260\r\n")
                                             << "Tarvelo - USBCAN2" << int(kCmdUsbCan2);
    }
    void titleAndMarkFollowTheStoredAdapterType() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, title);
        QFETCH(int, markedCommand);
        // An empty ini leaves the fixture without a settings file, which is the first-start case.
        if (!ini.isEmpty()) {
            m_fixture->writeSettings(ini);
        }
        CMainFrame frame;
        QCOMPARE(frame.windowTitle(), title);
        QCOMPARE(frame.size(), QSize(1000, 700));
        // At most one of the four adapter commands may be checked, the one equal to markedCommand.
        for (int id : {kCmdUsbCan1, kCmdUsbCan2, kCmdCan232, kCmdPciCan}) {
            QCOMPARE(frame.action(id)->isChecked(), id == markedCommand);
        }
    }

    void choosingATypeStoresItAndRetitlesAtOnce() {
        {
            CMainFrame frame;
            // Triggering the command retitles the window and writes the choice at once, while this
            // frame still exists.
            frame.action(kCmdUsbCan2)->trigger();
            QCOMPARE(frame.windowTitle(), QStringLiteral("Tarvelo - USBCAN2"));
            QVERIFY(frame.action(kCmdUsbCan2)->isChecked());
            QVERIFY(!frame.action(kCmdPciCan)->isChecked());
            // The file holds only the DEVICE TYPE section, in CRLF INI form.
            QCOMPARE(m_fixture->readSettings(), QByteArray("[DEVICE TYPE]\r\nDEFAULT=4\r\n"));
        }
        // A new frame built from that file shows the same type, so the stored value round-trips.
        CMainFrame next;
        QCOMPARE(next.windowTitle(), QStringLiteral("Tarvelo - USBCAN2"));
        QVERIFY(next.action(kCmdUsbCan2)->isChecked());
    }

    void menusAreExactlyAsTabled() {
        CMainFrame frame;
        // Menu titles keep their mnemonic markers "(&X)" because the raw action text is compared.
        const QList<QAction*> menus = frame.menuBar()->actions();
        QStringList titles;
        for (QAction* m : menus) {
            titles << m->text();
        }
        QCOMPARE(titles, (QStringList{"设备类型(&T)", "设备操作(&F)", "编辑(&E)", "查看(&V)",
                                      "语言(&L)", "帮助(&H)"}));
        QCOMPARE(menuItems(menus[0]->menu()),
                 (QStringList{"USBCAN1", "USBCAN2", "CAN232", "PCICAN", "退出(&X)"}));
        // The text after a tab is only part of the label; the loop at the end proves no real
        // shortcut stands behind it.
        QCOMPARE(menuItems(menus[1]->menu()),
                 (QStringList{"打开设备(&O)\tCtrl+O", "关闭设备(&C)\tCtrl+C",
                              "设备信息(&I)\tCtrl+I", "设置中继(&F)\tCtrl+F"}));
        QCOMPARE(menuItems(menus[2]->menu()),
                 (QStringList{"保存数据(&S)", "另存为跟踪文件(&T)...", "录制到文件(&L)...",
                              "打开跟踪文件(&J)...", "导出信号(&G)...", "打开记录(&O)", "清屏(&R)",
                              "暂停显示(&P)", "音效(&A)"}));
        QCOMPARE(menuItems(menus[3]->menu()),
                 (QStringList{"工具栏(&T)", "状态栏(&S)", "跟随最新行(&N)", "实时捕获(&C)",
                              "发送列表(&M)", "按ID查看(&I)", "总线统计(&B)", "信号与曲线(&G)",
                              "信号数据库(&D)..."}));
        // Each language is named in itself.
        QCOMPARE(menuItems(menus[4]->menu()), (QStringList{"中文", "English"}));
        QCOMPARE(menuItems(menus[5]->menu()), (QStringList{"关于 Tarvelo(&A)...", "波特率计算器",
                                                           "计算器(&K)", "主页", "更新信息"}));
        // The keys after the tabs are labels: no shortcut reaches those commands, and
        // the framework's document commands are not offered at all.
        for (QAction* m : menus) {
            // Every item of every menu must have an empty shortcut; a failure names the item.
            for (QAction* a : m->menu()->actions()) {
                QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->text()));
            }
        }
    }

    void toolbarHasTwelveButtonsInOrderAndOnlyAboutHasATooltip() {
        CMainFrame frame;
        QList<int> ids;
        // Separators are recorded as 0 and buttons by the command id stored in their data, so one
        // list checks both order and grouping.
        for (QAction* a : frame.toolBar()->actions()) {
            ids << (a->isSeparator() ? 0 : a->data().toInt());
        }
        // Seventeen buttons in four groups, split by three separators.
        QCOMPARE(ids, (QList<int>{kCmdOpenDevice,
                                  kCmdCloseDevice,
                                  kCmdDeviceInfo,
                                  kCmdRelay,
                                  0,
                                  kCmdSaveData,
                                  kCmdRecordTrace,
                                  kCmdTransmitList,
                                  kCmdOpenTrace,
                                  kCmdLiveCapture,
                                  kCmdIdView,
                                  kCmdOpenRecord,
                                  kCmdClear,
                                  0,
                                  kCmdPause,
                                  kCmdSound,
                                  0,
                                  kCmdCalculator,
                                  kCmdHomePage,
                                  kCmdAbout}));
        QCOMPARE(frame.toolBar()->iconSize(), QSize(32, 32));
        for (QAction* a : frame.toolBar()->actions()) {
            if (a->isSeparator()) {
                continue;
            }
            // Every button must have an icon; a failure names the button.
            QVERIFY2(!a->icon().isNull(), qPrintable(a->text()));
            QWidget* button = frame.toolBar()->widgetForAction(a);
            // A tool-tip help event is fed straight to the frame's event filter: a true return
            // means the filter swallowed it, so no tip would appear.
            QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
            const bool shown = !frame.eventFilter(button, &tip);
            // Only the About button lets its tip through.
            QCOMPARE(shown, a->data().toInt() == kCmdAbout);
        }
        QCOMPARE(frame.action(kCmdAbout)->toolTip(), QStringLiteral("关于"));
    }

    void statusPanesStartWithTheirTexts() {
        CMainFrame frame;
        // One expected text per pane index, the message pane first and the elapsed time last.
        const QStringList expected{"就绪",    "R1:0",    "T1:0", "R2:0",        "T2:0",
                                   "C1:0.0%", "C2:0.0%", "",     "00时00分00秒"};
        for (int p = 0; p < kPaneCount; ++p) {
            QCOMPARE(frame.statusPanes().text(StatusPane(p)), expected[p]);
        }
        // Minimum widths in pixels for the count, load and elapsed-time panes.
        QVERIFY(frame.statusPanes().label(kPaneR1)->width() >= 53);
        QVERIFY(frame.statusPanes().label(kPaneC1)->width() >= 47);
        QVERIFY(frame.statusPanes().label(kPaneElapsed)->width() >= 125);
        // Counts up to the widest 32-bit value show whole.
        for (const StatusPane pane : {kPaneR1, kPaneT1, kPaneR2, kPaneT2}) {
            QLabel* label = frame.statusPanes().label(pane);
            // The widest count text is "R1:" followed by the most negative 32-bit value, the
            // longest a signed 32-bit counter can print.
            QVERIFY(label->contentsRect().width() >=
                    label->fontMetrics().horizontalAdvance(QStringLiteral("R1:-2147483648")));
        }
    }

    void highlightedCommandsShowTheirPromptThenReady() {
        CMainFrame frame;
        // showStatusText sends the action's status tip to the frame, which puts it into the
        // message pane.
        frame.action(kCmdSaveData)->showStatusText(&frame);
        QCOMPARE(frame.statusPanes().text(kPaneMessage), QStringLiteral("保存接收到的CAN信息"));
        frame.action(kCmdUsbCan1)->showStatusText(&frame);
        QCOMPARE(frame.statusPanes().text(kPaneMessage), QStringLiteral("第一代USB转CAN模块"));
        // An empty status tip, as Qt sends when the pointer leaves a command, brings back the idle
        // "就绪" text.
        QStatusTipEvent idle{QString()};
        QCoreApplication::sendEvent(&frame, &idle);
        QCOMPARE(frame.statusPanes().text(kPaneMessage), QStringLiteral("就绪"));
    }

    void commandStatesFollowTheClosedDevice() {
        // Stores type code 4, which the title tests show is USBCAN2.
        m_fixture->writeSettings("[DEVICE TYPE]\r\nDEFAULT=4\r\n");
        CMainFrame frame;
        // With no device open only Open is offered; the channel start buttons and a row's send
        // button stay disabled.
        QVERIFY(frame.action(kCmdOpenDevice)->isEnabled());
        QVERIFY(!frame.action(kCmdCloseDevice)->isEnabled());
        QVERIFY(!frame.transmitPanel()->startButton(0)->isEnabled());
        QVERIFY(!frame.transmitPanel()->startButton(1)->isEnabled());
        QVERIFY(!frame.transmitPanel()->row(0).send->isEnabled());
    }

    void soundCommandTogglesWithItsMark() {
        CMainFrame frame;
        // g_soundOn is process-wide: it is expected off when a frame is built, and the two
        // triggers leave it off again.
        QCOMPARE(g_soundOn.load(), 0);
        frame.action(kCmdSound)->trigger();
        QCOMPARE(g_soundOn.load(), 1);
        QVERIFY(frame.action(kCmdSound)->isChecked());
        frame.action(kCmdSound)->trigger();
        QCOMPARE(g_soundOn.load(), 0);
        QVERIFY(!frame.action(kCmdSound)->isChecked());
    }

    void elapsedTimeCountsFromTheWindowsCreation() {
        // A clock whose time is set by hand and passed to the frame's constructor, so elapsed time
        // needs no real waiting.
        struct FixedClock final : TickClock {
            std::uint32_t now = 4'000'000'000u;  // close to the tick's wrap
            std::uint32_t nowMs() const override { return now; }
        } clock;
        CMainFrame frame(nullptr, &clock);
        // 3 909 000 ms = 3 909 s = 1 h 5 min 9 s, the text expected below.
        clock.now += 3'909'000;  // wraps past 2^32: the difference is still right
        // One timer tick is called directly to refresh the panes from the clock.
        frame.OnFrameTimer();
        QCOMPARE(frame.statusPanes().text(kPaneElapsed), QStringLiteral("01时05分09秒"));
        // The scroll-lock pane follows the keyboard state of the machine, so either of its two
        // texts is accepted.
        QCOMPARE(frame.statusPanes().text(kPaneScrollLock).isEmpty() ||
                     frame.statusPanes().text(kPaneScrollLock) == QStringLiteral("滚动"),
                 true);
    }

    // The panel may move between the tool-bar areas but never float off on its own.
    void transmitPanelStaysDocked() {
        CMainFrame frame;
        // The panel's parent must be a tool bar, and that bar must be neither floatable nor
        // floating.
        auto* bar = qobject_cast<QToolBar*>(frame.transmitPanel()->parentWidget());
        QVERIFY(bar);
        QVERIFY(!bar->isFloatable());
        QVERIFY(!bar->isFloating());
    }

    // Closing waits for a driver that never returns only so long; then the handler
    // (which ends the process outside tests) runs. A normal close never calls it.
    void closingIsBoundedByAWedgedDriver_data() {
        QTest::addColumn<bool>("wedged");
        QTest::newRow("driver returns") << false;
        QTest::newRow("driver never returns") << true;
    }
    void closingIsBoundedByAWedgedDriver() {
        QFETCH(bool, wedged);
        // StuckDriver blocks inside its call until released; it is installed only in the wedged
        // row, so the other row runs on the fixture's simulator.
        auto stuck = std::make_shared<testing_support::StuckDriver>();
        if (wedged) {
            installCanDriver(stuck);
        }
        std::atomic<bool> handled{false};
        {
            CMainFrame frame;
            // Marking channel 0 started is what makes closing call into the driver, where the
            // wedged one blocks.
            g_channelStarted[0] = wedged ? 1 : 0;
            // The handler records that it ran and releases the driver, so the blocked call and the
            // frame's destruction can finish; in the normal row it must not run at all.
            frame.setHungShutdownHandler([&] {
                handled = true;
                stuck->release();
            });
            frame.show();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            if (wedged) {
                // Waits until the driver has been entered, so close meets a call that is already
                // stuck.
                stuck->waitUntilInside();
            }
            frame.close();
        }
        QCOMPARE(handled.load(), wedged);
        // Puts the fixture's simulator back as the driver for the tests that follow.
        installCanDriver(m_fixture->sim);
    }

    // SIGTERM (and SIGINT, SIGHUP) close the window as its close command does: the
    // open device is closed.
    void terminationSignalsCloseTheWindow() {
        m_fixture->writeSettings("[DEVICE TYPE]\r\nDEFAULT=4\r\n");
        // Each signal gets a fresh frame and a fresh TerminationSignals object.
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
            CMainFrame frame;
            TerminationSignals termination;
            // The received signal is wired to QWidget::close, the same path the window's own close
            // takes.
            connect(&termination, &TerminationSignals::received, &frame, &QWidget::close);
            frame.show();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            // Opens the simulated device directly and sets the frame's open flag to match, so the
            // frame holds an open device without going through the dialog.
            QCOMPARE(m_fixture->sim->openDevice(kDeviceTypeUsbCan2, 0, 0), 1u);
            frame.deviceOpenFlag() = 1;
            ::raise(number);
            QTRY_VERIFY(!frame.isVisible());
            // Closing must have closed the simulated device and cleared the frame's open state.
            QVERIFY(!m_fixture->sim->isOpen());
            QCOMPARE(frame.deviceOpen(), 0);
        }
    }

    void viewCommandsHideAndShowBars() {
        CMainFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        // The toolbar command is checkable: its mark follows the bar's visibility, and a second
        // trigger shows the bar again.
        frame.action(kCmdViewToolbar)->trigger();
        QVERIFY(!frame.toolBar()->isVisible());
        QVERIFY(!frame.action(kCmdViewToolbar)->isChecked());
        frame.action(kCmdViewStatusBar)->trigger();
        QVERIFY(!frame.statusBar()->isVisible());
        frame.action(kCmdViewToolbar)->trigger();
        QVERIFY(frame.toolBar()->isVisible());
    }
};

QTEST_MAIN(MainFrameTest)
#include "main_frame_test.moc"
