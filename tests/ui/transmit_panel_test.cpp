/*
 * Drives the main frame's transmit panel against the simulated two-channel adapter. It checks what
 * reaches the frame list, the status panes and the shared counters. init opens the device through
 * the dialog at index 9 and starts both channels with the panel's buttons, so every test starts
 * with a running bus. Tests that need another mode or adapter close the device and reopen it.
 * cleanup destroys the frame before clearing the interceptor and the fixture, because the
 * interceptor's lambda captures this.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include "core/transmit/frame_entry.h"
#include "ui/command_ids.h"
#include "ui/device_settings_dlg.h"
#include "ui/frame_list_model.h"
#include "ui/frame_list_view.h"
#include "ui/main_frame.h"
#include "ui/message_box_sink.h"
#include "ui/tarvelo_view.h"
#include "ui/transmit_panel.h"
#include "ui_fixture.h"

using namespace tarvelo;
using testing_support::UiFixture;

// The transmit panel on a USBCAN2 whose two channels run at 5 kbit/s, wired to each
// other by the simulated adapter (traffic generator off).
class TransmitPanelTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<UiFixture> m_fixture;
    std::unique_ptr<CMainFrame> m_frame;
    QStringList m_messages;

    CTransmitPanel* panel() { return m_frame->transmitPanel(); }
    FrameListModel* model() { return m_frame->view()->model(); }

    // can1Mode picks the dialog's mode index for CAN1 only; CAN2 always gets index 0.
    void openAndStartBoth(int can1Mode = 0) {
        UiFixture::openAndStartThroughDialog(*m_frame, 9, can1Mode);  // 5Kbps
    }

  private slots:
    // The order matters: the fixture switches the working folder, then the settings are written,
    // then the interceptor is set, all before the frame reads them or shows anything.
    void init() {
        m_fixture = std::make_unique<UiFixture>();
        m_fixture->writeSettings("[DEVICE TYPE]\r\nDEFAULT=4\r\n");
        m_messages.clear();
        MessageBoxSink::setInterceptor(
            [this](QWidget*, const QString& text) { m_messages << text; });
        m_frame = std::make_unique<CMainFrame>();
        m_frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
        openAndStartBoth();
    }
    void cleanup() {
        m_frame.reset();
        MessageBoxSink::setInterceptor({});
        m_fixture.reset();
    }

    // Each channel's state beside its buttons; reset shows at once.
    void channelStatesShowBesideTheButtons() {
        // Each label shows the bit rate and whether the channel runs; resetting CAN2 changes only
        // its label, at once, and closing the device replaces the text.
        QCOMPARE(panel()->stateLabel(0)->text(), QStringLiteral("5Kbps 运行"));
        QCOMPARE(panel()->stateLabel(1)->text(), QStringLiteral("5Kbps 运行"));
        QTest::mouseClick(panel()->resetButton(1), Qt::LeftButton);
        QCOMPARE(panel()->stateLabel(1)->text(), QStringLiteral("5Kbps 未启动"));
        m_frame->action(kCmdCloseDevice)->trigger();
        QCOMPARE(panel()->stateLabel(0)->text(), QStringLiteral("设备未打开"));
    }

    // With "跟随最新行" off the list stays where it is while rows keep arriving.
    void followingTheNewestRowsCanBeSwitchedOff() {
        // Injects 200 identical frames on channel 1 per round, giving 200, then 400, then 600
        // rows.
        auto* list = m_frame->view()->list();
        std::vector<CanFrameRecord> frames(200, UiFixture::frame(0x11));
        m_fixture->inject(1, frames);
        QTRY_COMPARE(model()->rowCount(), 200);
        QTRY_VERIFY(list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum());
        m_frame->action(kCmdFollowNewest)->trigger();
        QVERIFY(!m_frame->action(kCmdFollowNewest)->isChecked());
        // With following off, the scrollbar must keep this position while the next 200 rows
        // arrive.
        list->verticalScrollBar()->setValue(10);
        m_fixture->inject(1, frames);
        QTRY_COMPARE(model()->rowCount(), 400);
        QCOMPARE(list->verticalScrollBar()->value(), 10);
        // Switching following back on makes the next batch scroll the list to the bottom again.
        m_frame->action(kCmdFollowNewest)->trigger();
        m_fixture->inject(1, frames);
        QTRY_COMPARE(model()->rowCount(), 600);
        QTRY_COMPARE(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    }

    void threeFramesFromCan1ArriveOnCan2AndMoveTheCounters() {
        // Row 0 sends on CAN1; count 3 and period 0 send three frames back to back.
        auto& row = panel()->row(0);
        QVERIFY(row.send->isEnabled());
        row.id->setText("00000123");
        row.data->setText("11 22 33");
        row.count->setText("3");
        row.period->setText("0");
        QTest::mouseClick(row.send, Qt::LeftButton);
        QVERIFY(m_messages.isEmpty());

        // Three sends on channel 0 plus their three receptions on channel 1 make six rows.
        QTRY_COMPARE_WITH_TIMEOUT(model()->rowCount(), 6, 10000);
        int sent = 0;
        int received = 0;
        for (int r = 0; r < 6; ++r) {
            // Columns as checked here: 1 channel, 2 shows 无 on sent rows, 3 direction, 4 ID, 8
            // data; the cells are padded, so the texts are compared with their spaces.
            const QString direction = model()->index(r, 3).data().toString();
            const QString channel = model()->index(r, 1).data().toString();
            if (direction == QStringLiteral("  发送")) {
                ++sent;
                QCOMPARE(channel, QStringLiteral("   0"));
                QCOMPARE(model()->index(r, 2).data().toString(), QStringLiteral("    无"));
            } else {
                ++received;
                QCOMPARE(channel, QStringLiteral("   1"));
            }
            QCOMPARE(model()->index(r, 4).data().toString(), QStringLiteral("00000123"));
            QCOMPARE(model()->index(r, 8).data().toString(), QStringLiteral("11 22 33 "));
        }
        QCOMPARE(sent, 3);
        QCOMPARE(received, 3);
        // The counters follow the wiring: CAN1 counts 3 sent and CAN2 counts 3 received.
        QTRY_COMPARE(m_frame->statusPanes().text(kPaneT1), QStringLiteral("T1:3"));
        QTRY_COMPARE(m_frame->statusPanes().text(kPaneR2), QStringLiteral("R2:3"));
        // 3 frames at 5 kbit/s: 20,000 us each over one second is 6.0 %.
        QTRY_COMPARE_WITH_TIMEOUT(m_frame->statusPanes().text(kPaneC2), QStringLiteral("C2:6.0%"),
                                  3000);
    }

    // CAN FD from the panel: refused with its reason on a classic channel; on an FD bus
    // a 10-byte row goes as 12 bytes (said beside the row), with BRS, and arrives whole.
    void fdFramesFromThePanel() {
        // Row 0 offers two frame formats, and BRS is enabled only while FD is checked.
        auto& row = panel()->row(0);
        QCOMPARE(row.frameFormat->count(), 2);
        QVERIFY(!row.brs->isEnabled());
        row.fd->setChecked(true);
        row.brs->setChecked(true);
        QVERIFY(!row.frameFormat->isEnabled());  // an FD frame is a data frame
        row.data->setText("01 02 03 04 05 06 07 08 09 0A");
        // Ten bytes are not a CAN FD length, so the note shows that 12 will be sent, padded with
        // 00.
        QCOMPARE(row.dataNote->text(), QStringLiteral("→ 12字节"));
        QCOMPARE(row.dataNote->toolTip(), QStringLiteral("10字节：按12字节发送，补00"));
        QTest::mouseClick(row.send, Qt::LeftButton);
        QCOMPARE(m_messages, QStringList{"CAN1不是CAN FD通道：在“打开设备”中为它选择CAN FD"});
        // The refused send queues nothing on channel 0.
        QCOMPARE(g_transmitJob[0].remaining(), 0);
        m_messages.clear();
        row.fd->setChecked(false);
        QCOMPARE(row.dataNote->text(), QString());
        QVERIFY(row.frameFormat->isEnabled() && !row.brs->isEnabled());

        m_frame->action(kCmdCloseDevice)->trigger();
        // A fresh simulated adapter with FD enabled replaces the classic one, and the device is
        // reopened at dialog index 2.
        SimOptions options{0, 100'000};
        options.fd = true;
        installCanBackend(std::make_shared<SimAdapter>(options));
        UiFixture::openAndStartThroughDialog(*m_frame, 2);  // 500Kbps, FD at 2 Mbit/s
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(',')));
        QCOMPARE(panel()->stateLabel(0)->text(), QStringLiteral("500Kbps/2Mbps 运行"));
        const int before = model()->rowCount();
        row.fd->setChecked(true);
        // One frame gives two new rows, the send on CAN1 and its reception on CAN2, and both must
        // show FD with BRS, length 12 and the padding.
        row.count->setText("1");
        QTest::mouseClick(row.send, Qt::LeftButton);
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(',')));
        QTRY_COMPARE_WITH_TIMEOUT(model()->rowCount(), before + 2, 10000);
        for (int r = before; r < before + 2; ++r) {
            QCOMPARE(model()->index(r, 6).data().toString(), QStringLiteral(" FD数据帧(BRS)"));
            QCOMPARE(model()->index(r, 7).data().toString().trimmed(), QStringLiteral("12"));
            QVERIFY(model()->index(r, 8).data().toString().startsWith(
                QStringLiteral("01 02 03 04 05 06 07 08 09 0A 00 00")));
        }
    }

    void rejectedIdShowsItsMessageAndSendsNothing() {
        auto& row = panel()->row(1);
        // 0x800 exceeds the standard-frame limit, so the panel shows its message and queues
        // nothing on channel 1.
        row.id->setText("00000800");
        QTest::mouseClick(row.send, Qt::LeftButton);
        QCOMPARE(m_messages, QStringList{"标准帧ID不能大于0x07ff"});
        QCOMPARE(g_transmitJob[1].remaining(), 0);
    }

    void stopEndsALongJob() {
        auto& row = panel()->row(1);
        // 1000 frames 50 ms apart last long enough for Stop to cut the job short.
        row.count->setText("1000");
        row.period->setText("50");
        QTest::mouseClick(row.send, Qt::LeftButton);
        QTRY_VERIFY(g_framesSent[1].load() >= 1);
        QTest::mouseClick(row.stop, Qt::LeftButton);
        // After Stop nothing remains queued, CAN2's sent counter holds still, and channel 0
        // eventually receives exactly that many.
        QCOMPARE(g_transmitJob[1].remaining(), 0);
        const int sent = g_framesSent[1].load();
        QTRY_COMPARE(g_framesReceived[0].load(), sent);
        QCOMPARE(g_framesSent[1].load(), sent);
    }

    // Sends refused by the driver (here: CAN1 in listen-only mode) show as failed
    // rows and in the T pane's tooltip, never in its count.
    void refusedSendsShowAsFailedAndAreNotCounted() {
        m_frame->OnCloseDevice();
        // Mode 2 for CAN1 makes the driver refuse its sends.
        openAndStartBoth(2);
        auto& row = panel()->row(0);
        row.count->setText("2");
        QTest::mouseClick(row.send, Qt::LeftButton);
        QTRY_COMPARE(model()->rowCount(), 2);
        for (int r = 0; r < 2; ++r) {
            QCOMPARE(model()->index(r, 3).data().toString(), QStringLiteral("发送失败"));
        }
        // Refusals are reported in the tooltip, while T1 stays 0 and nothing arrives on CAN2.
        QTRY_COMPARE(m_frame->statusPanes().label(kPaneT1)->toolTip(),
                     QStringLiteral("发送失败：2"));
        QCOMPARE(m_frame->statusPanes().text(kPaneT1), QStringLiteral("T1:0"));
        QCOMPARE(g_framesReceived[1].load(), 0);
    }

    // Both the main Return key and the keypad Enter (with its keypad modifier) must send.
    void enterInTheListSendsOnCan1_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    void enterInTheListSendsOnCan1() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        // With count 1, exactly one frame goes out on CAN1 when the key is pressed in the focused
        // frame list.
        panel()->row(0).count->setText("1");
        m_frame->view()->list()->setFocus();
        QTest::keyClick(m_frame->view()->list(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE(g_framesSent[0].load(), 1);
    }

    void resetDisablesTheChannelsSendButton() {
        // Resetting CAN1 disables both its Send and Stop buttons, while CAN2's Send stays enabled.
        QTest::mouseClick(panel()->resetButton(0), Qt::LeftButton);
        QVERIFY(!panel()->row(0).send->isEnabled());
        QVERIFY(!panel()->row(0).stop->isEnabled());
        QVERIFY(panel()->row(1).send->isEnabled());
    }
};

// Runs each private slot as a test, wrapped by init and cleanup.
QTEST_MAIN(TransmitPanelTest)
#include "transmit_panel_test.moc"
