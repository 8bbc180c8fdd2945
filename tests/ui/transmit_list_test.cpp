/*
 * Exercises the transmit list window docked in the main frame against the simulated two-channel
 * adapter. Each test gets a fresh UiFixture and a settings file naming the default device type.
 * Message-box texts are caught into m_messages, and a main frame is shown. The helpers drive the
 * list only through its toolbar actions, which are found by text prefix, and read results back as
 * column strings or as counts of received frame-list rows. The tests cover dock persistence, row
 * editing and validation, scheduled and key-triggered sends on the bus, and saving and loading
 * list files.
 */
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QtTest>

#include "core/bus/shared_state.h"
#include "ui/command_ids.h"
#include "ui/desktop_launcher.h"
#include "ui/device_settings_dlg.h"
#include "ui/frame_list_model.h"
#include "ui/main_frame.h"
#include "ui/message_box_sink.h"
#include "ui/tarvelo_view.h"
#include "ui/transmit_list_model.h"
#include "ui/transmit_list_window.h"
#include "ui/transmit_panel.h"
#include "ui_fixture.h"

using namespace tarvelo;
using testing_support::UiFixture;

namespace {

// Chooser with no dialog: report requests get no file, and every transmit-list request gets the
// fixed path whatever its bool argument, so both Save and Open below work on that one file.
class ListFileChooser final : public SaveFileChooser {
  public:
    explicit ListFileChooser(QString path) : m_path(std::move(path)) {}
    std::optional<QString> chooseReportFile(QWidget*) override { return std::nullopt; }
    std::optional<QString> chooseTransmitListFile(QWidget*, bool) override { return m_path; }

  private:
    QString m_path;
};

}  // namespace

// The transmit list window on a USBCAN2 whose two channels the simulated adapter
// wires to each other (traffic generator off).
class TransmitListTest : public QObject {
    Q_OBJECT

  private:
    // Owns the temporary working folder and the simulated adapter, so it is created before the
    // frame and destroyed after it.
    std::unique_ptr<UiFixture> m_fixture;
    // Replaced by makeFrame, which lets tests rebuild the frame in the same folder and check what
    // it restores from the settings.
    std::unique_ptr<CMainFrame> m_frame;
    QStringList m_messages;

    TransmitListWindow* list() { return m_frame->transmitList(); }
    TransmitListModel* model() { return list()->model(); }

    // Waits for the window to be exposed so that visibility checks and synthetic input reach it; a
    // QVERIFY failure here ends only this helper, not the calling test.
    void makeFrame() {
        m_frame = std::make_unique<CMainFrame>();
        m_frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    }

    void openAndStartBoth() {
        UiFixture::openAndStartThroughDialog(*m_frame, 0);  // 1000Kbps
    }

    // Triggers the first action on the list's "transmitListBar" toolbar whose text begins with the
    // given UTF-8 prefix; if none matches, the test fails with the prefix as its message.
    void click(const char* button) {
        for (QAction* a : list()->findChild<QToolBar*>("transmitListBar")->actions()) {
            if (a->text().startsWith(QString::fromUtf8(button))) {
                a->trigger();
                return;
            }
        }
        QFAIL(button);
    }

    // Display text of column col for every row, top to bottom, so whole-list orders can be
    // compared in one QCOMPARE.
    QStringList column(int col) {
        QStringList texts;
        for (int r = 0; r < model()->rowCount(); ++r) {
            texts << model()->index(r, col).data().toString();
        }
        return texts;
    }

    // Rows of the frame list received on `channel` with identifier text `id`.
    int received(int channel, const QString& id) {
        FrameListModel* frames = m_frame->view()->model();
        int n = 0;
        for (int r = 0; r < frames->rowCount(); ++r) {
            // Direction and channel are padded cells and are trimmed; the identifier is compared
            // whole, so id is the tail of an 8-digit ID, e.g. "101" matches "00000101".
            if (frames->cellText(r, kColumnDirection).trimmed() == QStringLiteral("接收") &&
                frames->cellText(r, kColumnChannel).trimmed() == QString::number(channel) &&
                frames->cellText(r, kColumnIdentifier) == QStringLiteral("00000") + id) {
                ++n;
            }
        }
        return n;
    }

  private slots:
    // The fixture comes first because it switches the working folder; the settings and the
    // interceptor must be in place before the frame is built so that it reads them and its
    // messages are caught.
    void init() {
        m_fixture = std::make_unique<UiFixture>();
        m_fixture->writeSettings("[DEVICE TYPE]\r\nDEFAULT=4\r\n");
        m_messages.clear();
        MessageBoxSink::setInterceptor(
            [this](QWidget*, const QString& text) { m_messages << text; });
        makeFrame();
    }
    // The frame goes first, while the interceptor's lambda (which captures this) and the fixture's
    // driver still exist.
    void cleanup() {
        m_frame.reset();
        MessageBoxSink::setInterceptor({});
        m_fixture.reset();
    }

    // The dock starts hidden, and its command must also sit on the main toolbar; showing it writes
    // SHOW=1, and a rebuilt frame reopens it with the action checked.
    void theCommandShowsTheDockAndItIsRemembered() {
        QDockWidget* dock = m_frame->transmitListDock();
        QVERIFY(dock->isHidden());
        QVERIFY(m_frame->toolBar()->actions().contains(m_frame->action(kCmdTransmitList)));
        m_frame->action(kCmdTransmitList)->trigger();
        QVERIFY(dock->isVisible());
        QVERIFY(m_fixture->readSettings().contains("SHOW=1"));
        m_frame.reset();
        makeFrame();
        QVERIFY(m_frame->transmitListDock()->isVisible());
        QVERIFY(m_frame->action(kCmdTransmitList)->isChecked());
    }

    void rowsAreAddedCopiedMovedAndRemoved() {
        // Parented to this, the tester checks every model signal emitted during the test and
        // reports inconsistencies as QtTest failures.
        new QAbstractItemModelTester(model(),
                                     QAbstractItemModelTester::FailureReportingMode::QtTest, this);
        // Trace: Add gives row 0 (ID 1), Copy gives row 1 (set to 2), Add gives row 2 (ID 3); Move
        // Up on current row 2 gives 1,3,2.
        click("添加");
        QVERIFY(model()->setData(model()->index(0, TransmitListModel::kColId), "00000001"));
        click("复制");
        QVERIFY(model()->setData(model()->index(1, TransmitListModel::kColId), "00000002"));
        click("添加");
        QVERIFY(model()->setData(model()->index(2, TransmitListModel::kColId), "00000003"));
        QCOMPARE(column(TransmitListModel::kColId),
                 (QStringList{"00000001", "00000002", "00000003"}));
        click("上移");  // the new row is current
        QCOMPARE(column(TransmitListModel::kColId),
                 (QStringList{"00000001", "00000003", "00000002"}));
        // The moved row stays current at index 1, so the first Move Down restores 1,2,3 and the
        // second finds it last.
        click("下移");
        click("下移");  // already last: nothing moves
        QCOMPARE(column(TransmitListModel::kColId),
                 (QStringList{"00000001", "00000002", "00000003"}));
        list()->table()->setCurrentIndex(model()->index(0, 0));
        click("删除");
        QCOMPARE(column(TransmitListModel::kColId), (QStringList{"00000002", "00000003"}));
        // Both remaining rows, one copied and one added, carry the default length of 8.
        QCOMPARE(column(TransmitListModel::kColDlc), (QStringList{"8", "8"}));
        QVERIFY(m_messages.isEmpty());
    }

    // Each case gives the edited column, the value, the expected message (empty means accepted)
    // and the cell text afterwards; refused ID edits leave the default 00000000.
    void editsTakeThePanelsRulesAndMessages_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("id too long for standard")
            << int(TransmitListModel::kColId) << QVariant("00000800")
            << QStringLiteral("标准帧ID不能大于0x07ff") << QStringLiteral("00000000");
        QTest::newRow("id of 7") << int(TransmitListModel::kColId) << QVariant("0000001")
                                 << QStringLiteral("ID位数必须为8位") << QStringLiteral("00000000");
        QTest::newRow("space in id")
            << int(TransmitListModel::kColId) << QVariant("0000 001")
            << QStringLiteral("ID中存在空格") << QStringLiteral("00000000");
        QTest::newRow("extended makes 0x800 fine")
            << int(TransmitListModel::kColFrameType) << QVariant(1) << QString()
            << QStringLiteral("扩展帧");
        QTest::newRow("data as the panel reads it")
            << int(TransmitListModel::kColData) << QVariant("1 2 3") << QString()
            << QStringLiteral("1 2 3");
        QTest::newRow("key") << int(TransmitListModel::kColKey) << QVariant("Ctrl+K") << QString()
                             << QStringLiteral("Ctrl+K");
    }
    void editsTakeThePanelsRulesAndMessages() {
        QFETCH(int, column);
        QFETCH(QVariant, value);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        click("添加");
        const QModelIndex cell = model()->index(0, column);
        // setData must report success exactly when no message is expected, and at most that one
        // message may appear.
        QCOMPARE(model()->setData(cell, value), message.isEmpty());
        QCOMPARE(m_messages, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(cell.data().toString(), shown);
        if (column == TransmitListModel::kColData) {
            QCOMPARE(model()->index(0, TransmitListModel::kColDlc).data().toInt(), 2);  // 12 03
        }
    }

    // Enabled periodic rows send together on both channels and arrive on the other;
    // one-shots go on their key; all of it is logged and counted like the panel's.
    void rowsSendOnTheirSchedulesAndKeysOnTheSimulatedBus() {
        m_messages.clear();
        // Fields per line, as the cases show: channel, ID, format, type, data, period, count,
        // on/off, key, comment. The third row has period 0 and count 2, so F5 sends two frames;
        // the fourth row is off.
        const QByteArray text =
            "CAN1;00000101;standard;data;11;20;0;on;;periodic on CAN1\n"
            "CAN2;00000202;standard;data;22;30;0;on;Ctrl+J;periodic on CAN2, Ctrl+J\n"
            "CAN1;00000303;standard;data;33;0;2;on;F5;two on F5\n"
            "CAN1;00000404;standard;data;44;10;0;off;;off\n";
        QFile file("list.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        QVERIFY(list()->loadFile("list.txt"));
        QVERIFY(m_messages.isEmpty());
        QTest::qWait(100);
        // Loading alone sends nothing while the device is closed; the status label says sending
        // waits for the channels.
        QCOMPARE(g_framesSent[0].load() + g_framesSent[1].load(), 0);  // the device is closed
        QVERIFY(list()->statusLabel()->text().contains(QStringLiteral("启动通道后才发送")));

        openAndStartBoth();
        // The channels are wired together, so CAN1's row 101 shows up as received on channel 1 and
        // CAN2's row 202 on channel 0; the long timeout covers slow machines.
        QTRY_VERIFY_WITH_TIMEOUT(received(1, "101") >= 3 && received(0, "202") >= 3, 20000);
        QCOMPARE(received(1, "404"), 0);
        QCOMPARE(received(0, "303"), 0);

        // Shortcuts reach the list only while the main window is active.
        m_frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_frame.get()));
        QTest::keyClick(m_frame.get(), Qt::Key_F5);
        QTRY_COMPARE_WITH_TIMEOUT(received(1, "303"), 2, 20000);
        // Its button in the table does the same.
        QTableView* table = list()->table();
        // Clicks the centre of the row's Send cell in the viewport, which sends the same two
        // frames as F5: 2 becomes 4.
        const QRect button = table->visualRect(model()->index(2, TransmitListModel::kColSend));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, button.center());
        QTRY_COMPARE_WITH_TIMEOUT(received(1, "303"), 4, 20000);
        // Ctrl+J switches the CAN2 row off; CAN1's goes on.
        QTest::keyClick(m_frame.get(), Qt::Key_J, Qt::ControlModifier);
        // Row index 1 is the CAN2 line bound to Ctrl+J.
        QVERIFY(!list()->control().row(1).enabled);
        const int can2Before = g_framesSent[1].load();
        const int can1Before = g_framesSent[0].load();
        // CAN1's periodic row must keep going (at least three more), while CAN2 may add at most
        // one frame already queued.
        QTRY_VERIFY_WITH_TIMEOUT(g_framesSent[0].load() >= can1Before + 3, 20000);
        QVERIFY(g_framesSent[1].load() <= can2Before + 1);  // one may have been on its way

        // Counted as the panel's sends are, and all of them in the list.
        m_frame->view()->OnViewTimer(1);
        // Channel 0's counter includes row 101 and the four 303 one-shots, so it must exceed the
        // 101 receptions.
        QVERIFY(g_framesSent[0].load() >= received(1, "101") + 2);
        QVERIFY(g_framesSent[1].load() >= received(0, "202"));

        // Resetting CAN1 stops its rows.
        QTest::mouseClick(m_frame->transmitPanel()->resetButton(0), Qt::LeftButton);
        // Within 100 ms of the reset, at most one in-flight frame may still be counted.
        const int after = g_framesSent[0].load();
        QTest::qWait(100);
        QVERIFY(g_framesSent[0].load() <= after + 1);
        // Resetting a channel stops its sends but leaves all four rows in the list.
        QVERIFY(list()->statusLabel()->text().contains(QStringLiteral("共4行")));
    }

    // Saves a default row whose comment contains a semicolon, then opens a file whose second line
    // is invalid.
    void listFilesSaveLoadAndReportBadLines() {
        click("添加");
        model()->setData(model()->index(0, TransmitListModel::kColComment), "a; b");
        const QString path = QDir::current().absoluteFilePath("saved.txt");
        m_frame->setSaveFileChooser(std::make_unique<ListFileChooser>(path));
        click("保存");
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        // Default row: CAN1, ID 0, standard data frame, bytes 00 to 07, value 100, count 0, off,
        // no key; the comment is the last field and is written as is, semicolon included.
        QVERIFY(bytes.contains(
            "CAN1;00000000;standard;data;00 01 02 03 04 05 06 07;100;0;off;;a; b\n"));

        QFile bad(path);
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(
            "CAN1;00000001;standard;data;;100;0;off;;one\n"
            "CAN3;00000002;standard;data;;100;0;off;;bad channel\n"
            "CAN2;00000003;standard;data;;100;0;off;;three\n");
        bad.close();
        click("打开");
        QCOMPARE(column(TransmitListModel::kColId), (QStringList{"00000001", "00000003"}));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages[0].contains("line 2: channel must be CAN1 or CAN2"));

        // The list comes back in the next run as it was left.
        m_frame.reset();
        makeFrame();
        QCOMPARE(column(TransmitListModel::kColId), (QStringList{"00000001", "00000003"}));
        QCOMPARE(column(TransmitListModel::kColComment), (QStringList{"one", "three"}));
    }
};

// Creates the application and runs each private slot as a test, calling init before it and cleanup
// after it; the moc include supplies the Q_OBJECT code for this source file.
QTEST_MAIN(TransmitListTest)
#include "transmit_list_test.moc"
