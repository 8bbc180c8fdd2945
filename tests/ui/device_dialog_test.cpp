/*
 * Qt Test suite that drives the device settings dialog and the main frame against a simulated CAN
 * adapter owned by UiFixture. init builds a fresh fixture for each test and routes every message
 * box's owner and text through MessageBoxSink's interceptor into two lists, so tests assert on
 * message texts instead of blocking on a modal box. Tests that open the device through the main
 * frame post a zero-delay single-shot timer before triggering the open action, because the dialog
 * then runs modally and the lambda can reach it through activeModalWidget only from inside the
 * dialog's own event loop. The tests cover defaults and enabled states, bit-rate detection, stored
 * settings, refusals that focus the offending entry, CAN FD channels, and a full open, start,
 * close sequence.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "ui/command_ids.h"
#include "ui/device_settings_dlg.h"
#include "ui/frame_list_model.h"
#include "ui/main_frame.h"
#include "ui/message_box_sink.h"
#include "ui/tarvelo_view.h"
#include "ui/transmit_panel.h"
#include "ui_fixture.h"

using namespace tarvelo;
using testing_support::UiFixture;

class DeviceDialogTest : public QObject {
    Q_OBJECT

  private:
    // Recreated in init for each test; its sim member is the simulated adapter the frame opens,
    // and it writes and reads the settings file.
    std::unique_ptr<UiFixture> m_fixture;

    // Clicks a check box on its indicator, as a user would.
    static void clickBox(QCheckBox* box) {
        // Clicks 6 pixels from the left edge at half height, where the indicator sits, so that the
        // box's click handling runs instead of a direct setChecked.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    // Texts of every message box since init, in order; m_owners holds the widget each one was
    // shown for.
    QStringList m_messages;
    QList<QWidget*> m_owners;

    // Types what the user must type before "确定" can pass: both channels' acceptance
    // texts, through their filter boxes, which are then cleared again.
    static void fillValidEntries(CDeviceSettingsDlg& dialog) {
        for (int c = 0; c < 2; ++c) {
            const auto& ch = dialog.channel(c);
            // The first click enables the range edits, which take no typing while disabled; the
            // second click turns the filter off again and leaves the texts in place.
            clickBox(ch.filter);
            ch.startId->setFocus();
            QTest::keyClicks(ch.startId, "00000000");
            QTest::keyClicks(ch.endId, "FFFFFFFF");
            QCOMPARE(ch.endId->text(), QStringLiteral("FFFFFFFF"));
            clickBox(ch.filter);
        }
        dialog.channel(0).baud->setCurrentIndex(2);  // 500Kbps
        dialog.channel(1).baud->setCurrentIndex(2);
        dialog.channel(0).mode->setCurrentIndex(0);
        dialog.channel(1).mode->setCurrentIndex(0);
    }

  private slots:
    // Qt Test runs init before each test function and cleanup after it, so each test starts with
    // empty lists and a new fixture.
    void init() {
        m_fixture = std::make_unique<UiFixture>();
        m_messages.clear();
        m_owners.clear();
        // Captures instead of showing, so no modal box stops the test.
        MessageBoxSink::setInterceptor([this](QWidget* owner, const QString& text) {
            m_owners << owner;
            m_messages << text;
        });
    }
    void cleanup() {
        // The interceptor captures this, so it is cleared at the end of each test and installed
        // afresh by the next init.
        MessageBoxSink::setInterceptor({});
        m_fixture.reset();
    }

    void opensWithTheDefaultsAndItsEnabledStates() {
        CMainFrame frame;
        CDeviceSettingsDlg dialog(&frame);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("设备属性设置"));
        QCOMPARE(dialog.deviceIndexCombo()->currentText(), QStringLiteral("0"));
        // The device index list holds five entries, with 0 chosen.
        QCOMPARE(dialog.deviceIndexCombo()->count(), 5);
        QVERIFY(dialog.okButton()->isDefault());
        QCOMPARE(dialog.okButton()->text(), QStringLiteral("确定"));
        // A first start (no settings file) offers what opens at once.
        for (int c = 0; c < 2; ++c) {
            const auto& ch = dialog.channel(c);
            QCOMPARE(ch.baud->currentText(), QStringLiteral("500Kbps"));
            QCOMPARE(ch.baud->count(), 12);
            QCOMPARE(ch.baud->itemText(6), QStringLiteral("83.333Kbps"));  // fastest first
            QCOMPARE(ch.mode->currentText(), QStringLiteral("正常收发"));
            QVERIFY(!ch.customBaud->isChecked() && !ch.filter->isChecked());
            QVERIFY(ch.baud->isEnabled() && ch.mode->isEnabled());
            // The timing and range edits stay greyed until custom timing or the filter is checked,
            // though the range edits already hold their full-range texts.
            for (QLineEdit* e : {ch.btr0, ch.btr1, ch.startId, ch.endId}) {
                QVERIFY(!e->isEnabled());
            }
            QVERIFY(ch.btr0->text().isEmpty() && ch.btr1->text().isEmpty());
            QCOMPARE(ch.startId->text(), QStringLiteral("00000000"));
            QCOMPARE(ch.endId->text(), QStringLiteral("FFFFFFFF"));
            // These limits bind typing only; the overlong-settings test shows stored texts bypass
            // them.
            QCOMPARE(ch.btr0->maxLength(), 4);
            QCOMPARE(ch.startId->maxLength(), 8);
        }
    }

    // "检测波特率" on the simulated bus at 250 kbit/s: CAN2 listens at each rate, the
    // rate is selected, the device is closed again and nothing was sent. A silent bus
    // gets its message; a one-channel type has no CAN2 to detect.
    void detectsTheBitRateOfTheBus() {
        CMainFrame frame;
        // USBCAN2 is chosen first so that the dialog has a CAN2 to detect on.
        frame.action(kCmdUsbCan2)->trigger();
        CDeviceSettingsDlg dialog(&frame);
        dialog.show();
        m_fixture->sim->setBusBitRate(250'000);
        m_fixture->sim->setTrafficRate(2000);
        // Recording lets the loop below check every adapter call the detection made.
        m_fixture->sim->setRecording(true);
        const auto& ch = dialog.channel(1);
        // Checked beforehand to show that a detected rate clears custom timing and enables the
        // rate list again.
        ch.customBaud->setChecked(true);
        QTest::mouseClick(ch.detect, Qt::LeftButton);
        // A successful detection shows no message; the result goes onto the button text instead.
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(',')));
        QCOMPARE(ch.baud->currentText(), QStringLiteral("250Kbps"));
        QVERIFY(!ch.customBaud->isChecked() && ch.baud->isEnabled());
        QCOMPARE(ch.detect->text(), QStringLiteral("检测到 250Kbps"));
        // Detection opens the device only for its scan and closes it afterwards.
        QVERIFY(!m_fixture->sim->isOpen());
        for (const SimCallRecord& call : m_fixture->sim->calls()) {
            QVERIFY(call.call != SimCall::Transmit);
        }

        // A silent bus. The per-rate listen time is cut to 20 ms so that the scan over every
        // standard rate ends quickly, and it is restored right after because it is a static that
        // later tests share.
        m_fixture->sim->setTrafficRate(0);
        const auto listen = CDeviceSettingsDlg::s_listenPerRate;
        CDeviceSettingsDlg::s_listenPerRate = std::chrono::milliseconds(20);
        QTest::mouseClick(dialog.channel(0).detect, Qt::LeftButton);
        CDeviceSettingsDlg::s_listenPerRate = listen;
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages[0].startsWith(QStringLiteral("CAN1在所有标准波特率下都没有收到帧")));
        // Nothing found: the selection stays the first start's.
        QCOMPARE(dialog.channel(0).baud->currentText(), QStringLiteral("500Kbps"));
        QVERIFY(!m_fixture->sim->isOpen());

        // The one-channel type leaves ch pointing at channel 1's widgets, and its detect button
        // now answers with a message.
        frame.action(kCmdUsbCan1)->trigger();
        QTest::mouseClick(ch.detect, Qt::LeftButton);
        QCOMPARE(m_messages.last(), QStringLiteral("此设备类型没有CAN2"));
    }

    void checkBoxesEnableTheirControls() {
        CMainFrame frame;
        CDeviceSettingsDlg dialog(&frame);
        dialog.show();
        const auto& ch = dialog.channel(1);
        // customBaud switches between the rate list and the btr edits, and a filter box enables
        // only its own channel's range edits.
        clickBox(ch.customBaud);
        QVERIFY(!ch.baud->isEnabled());
        QVERIFY(ch.btr0->isEnabled() && ch.btr1->isEnabled());
        clickBox(ch.customBaud);
        QVERIFY(ch.baud->isEnabled());
        QVERIFY(!ch.btr0->isEnabled());
        clickBox(ch.filter);
        QVERIFY(ch.startId->isEnabled() && ch.endId->isEnabled());
        QVERIFY(!dialog.channel(0).startId->isEnabled());
    }

    void storedTextsComeBackAndCan2FallsBackToCan1() {
        // DEFAULT=12 lies one past the last of the twelve rates, so channel 0 selects nothing.
        // DEFAULT2=3 picks 250Kbps for channel 1, which also shows ACCCODE and ACCMASK as its
        // range, since channel 0's keys serve channel 1. CAN0=0 sets channel 0's mode.
        m_fixture->writeSettings(
            "[BAUDRATE]\r\nDEFAULT=12\r\nDEFAULT2=3\r\n[FILTER]\r\nACCCODE=12345678\r\n"
            "[MASK]\r\nACCMASK=0000FFFF\r\n[CANMODE]\r\nCAN0=0\r\n");
        CMainFrame frame;
        CDeviceSettingsDlg dialog(&frame);
        QCOMPARE(dialog.channel(0).baud->currentIndex(), -1);
        QCOMPARE(dialog.channel(1).baud->currentText(), QStringLiteral("250Kbps"));
        QCOMPARE(dialog.channel(0).mode->currentText(), QStringLiteral("正常收发"));
        QCOMPARE(dialog.channel(1).startId->text(), QStringLiteral("12345678"));
        QCOMPARE(dialog.channel(1).endId->text(), QStringLiteral("0000FFFF"));
    }

    // A stored text longer than an edit's limit comes back whole, so that OK's check
    // refuses it instead of storing a cut copy.
    void overlongStoredTextsAreShownWholeAndRefused() {
        // ACCCODE has nine digits against the range edit's limit of eight, and C1CFG1 is read into
        // channel 0's btr0 as "001".
        m_fixture->writeSettings(
            "[FILTER]\r\nACCCODE=123456789\r\n[MASK]\r\nACCMASK=FFFFFFFF\r\n"
            "[BAUDRATE]\r\nC1CFG1=001\r\n");
        CMainFrame frame;
        CDeviceSettingsDlg dialog(&frame);
        QCOMPARE(dialog.channel(0).startId->text(), QStringLiteral("123456789"));
        QCOMPARE(dialog.channel(0).btr0->text(), QStringLiteral("001"));
        dialog.show();
        // OK refuses with one message, and the settings file keeps its old text, so nothing was
        // saved.
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        QCOMPARE(m_messages, QStringList{"AccCode位数必须为8位"});
        QVERIFY(m_fixture->readSettings().contains("ACCCODE=123456789"));
        // The refused entry, greyed with the filter off, is made editable and focused.
        QVERIFY(dialog.channel(0).startId->isEnabled());
        QCOMPARE(dialog.focusWidget(), dialog.channel(0).startId);
        // Typing is still held to the limit.
        QLineEdit* edit = dialog.channel(1).endId;
        // Enabled by hand because the filter is off. Ten digits typed stop at the eight-character
        // limit.
        edit->setEnabled(true);
        edit->clear();
        QTest::keyClicks(edit, QStringLiteral("0123456789"));
        QCOMPARE(edit->text(), QStringLiteral("01234567"));
    }

    // A first start, with no settings file: "打开设备" and OK alone open the two-channel
    // adapter at 500 kbit/s in normal mode with the filter open; both channels start,
    // frames arrive and a send goes out.
    void firstStartOpensWithOkAlone() {
        // The fixture leaves no settings file, so the dialog opens with its defaults.
        QVERIFY(!QFile::exists("Tarvelo.ini"));
        CMainFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        m_fixture->sim->setTrafficRate(2000);
        // The open action returns only after the modal dialog closes, so the click is queued first
        // and runs inside the dialog's event loop.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<CDeviceSettingsDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        });
        frame.action(kCmdOpenDevice)->trigger();
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(',')));
        QCOMPARE(frame.deviceOpen(), 1);
        for (int c = 0; c < 2; ++c) {
            // Each channel's start button raises that channel's start counter to one.
            QTest::mouseClick(frame.transmitPanel()->startButton(c), Qt::LeftButton);
            QCOMPARE(g_channelStarted[c].load(), 1);
        }
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(',')));
        // QTRY polls until the label shows the default rate with the started state.
        QTRY_COMPARE(frame.transmitPanel()->stateLabel(1)->text(), QStringLiteral("500Kbps 运行"));
        // Waits up to 10 s for more than ten received rows.
        QTRY_VERIFY_WITH_TIMEOUT(frame.view()->model()->rowCount() > 10, 10000);
        // One click on row 0's send counts one frame sent on channel 0 and no failure.
        QTest::mouseClick(frame.transmitPanel()->row(0).send, Qt::LeftButton);
        QTRY_COMPARE(g_framesSent[0].load(), 1);
        QCOMPARE(g_framesSendFailed[0].load(), 0);
    }

    // CAN FD per channel: greyed with "仅经典CAN" on a classic backend; on an FD bus
    // checked at 2 Mbit/s, a data rate that does not read refused where it was typed,
    // and the channel's label names both rates once open.
    void canFdChannelsThroughTheDialog() {
        CMainFrame frame;
        {
            // Built on the default classic backend and destroyed at the end of this block, before
            // the FD backend is installed.
            CDeviceSettingsDlg classic(&frame);
            classic.show();
            const auto& ch = classic.channel(0);
            QVERIFY(!ch.fd->isEnabled() && !ch.fd->isChecked());
            QVERIFY(ch.classicOnly->isVisible());
            QCOMPARE(ch.classicOnly->text(), QStringLiteral("仅经典CAN"));
            QVERIFY(!ch.dataBaud->isEnabled());
            QVERIFY(!ch.samplePoint->isVisible());  // the vendor library takes timing bytes
        }
        SimOptions options{0, 100'000};
        options.fd = true;
        auto fdSim = std::make_shared<SimAdapter>(options);
        // An FD-capable simulator replaces the backend for the rest of the test.
        installCanBackend(fdSim);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        bool done = false;
        // Same queued pattern as above; done shows the lambda ran to its end.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<CDeviceSettingsDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            const auto& ch = dialog->channel(0);
            // On an FD backend, FD starts checked, with 2Mbps chosen out of five data rates.
            QVERIFY(ch.fd->isEnabled() && ch.fd->isChecked());
            QVERIFY(!ch.classicOnly->isVisible());
            QCOMPARE(ch.dataBaud->currentText(), QStringLiteral("2Mbps"));
            QCOMPARE(ch.dataBaud->count(), 5);
            QVERIFY(ch.samplePoint->isVisible() && ch.samplePoint->isEnabled());
            // Unchecking FD greys the data rate and the sample point; the second click restores
            // FD.
            clickBox(ch.fd);
            QVERIFY(!ch.dataBaud->isEnabled() && !ch.samplePoint->isEnabled());
            clickBox(ch.fd);
            // "fast" is no rate, so OK shows the range message, focuses the data rate and leaves
            // the dialog open.
            ch.dataBaud->setEditText(QStringLiteral("fast"));
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
            QCOMPARE(m_messages,
                     QStringList{"数据波特率须为不低于CAN波特率、不高于16Mbps的速率，如2Mbps"});
            QCOMPARE(dialog->focusWidget(), ch.dataBaud);
            // "5M" reads as 5'000'000 bit/s, and a sample point of 80 reaches the channel setup as
            // 800.
            ch.dataBaud->setEditText(QStringLiteral("5M"));
            ch.samplePoint->setText(QStringLiteral("80"));
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
            done = true;
        });
        frame.action(kCmdOpenDevice)->trigger();
        QVERIFY(done);
        // The second OK added no message.
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(frame.deviceOpen(), 1);
        QCOMPARE(fdSim->channelSetup(0).dataBitRate, 5'000'000u);
        QCOMPARE(fdSim->channelSetup(0).samplePoint, std::uint16_t{800});
        // Channel 1 was left alone and opens as FD at the default 2Mbps, as its label shows.
        QVERIFY(fdSim->channelSetup(1).fd);
        QCOMPARE(frame.transmitPanel()->stateLabel(0)->text(),
                 QStringLiteral("500Kbps/5Mbps 未启动"));
        QCOMPARE(frame.transmitPanel()->stateLabel(1)->text(),
                 QStringLiteral("500Kbps/2Mbps 未启动"));
        frame.action(kCmdCloseDevice)->trigger();
    }

    // A timing typed by hand that is not hexadecimal is refused where it was typed; one
    // that reads opens, and the channel's label shows it.
    void customTimingMustBeHexadecimal() {
        CMainFrame frame;
        CDeviceSettingsDlg dialog(&frame);
        dialog.show();
        const auto& ch = dialog.channel(0);
        // Checking custom timing enables the btr edits for typing.
        clickBox(ch.customBaud);
        QTest::keyClicks(ch.btr0, "zz");
        QTest::keyClicks(ch.btr1, "1C");
        // OK names BTR0, focuses it and leaves the device closed.
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        QCOMPARE(m_messages, QStringList{"BTR0必须是十六进制数"});
        QCOMPARE(dialog.focusWidget(), ch.btr0);
        QCOMPARE(frame.deviceOpen(), 0);
        // With "00" and "1C" the timing passes and the device opens; bitRateOf turns the opened
        // fields into 500'000.
        ch.btr0->setText("00");
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(frame.deviceOpen(), 1);
        QCOMPARE(openedChannelFields(dialog.entries().channels[0]).btr0, std::string("00"));
        QCOMPARE(bitRateOf(openedChannelFields(dialog.entries().channels[0])), 500'000u);
    }

    // The whole road: choose USBCAN2, open through the dialog's widgets, start CAN1,
    // see the simulated traffic in the list, close the device, close the window.
    void openStartSeeTrafficAndClose() {
        CMainFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        frame.action(kCmdUsbCan2)->trigger();
        m_fixture->sim->setTrafficRate(2000);
        m_fixture->sim->setRecording(true);

        bool filled = false;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<CDeviceSettingsDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            // Fills the entries and clicks OK inside the modal dialog; filled shows that the
            // lambda finished.
            fillValidEntries(*dialog);
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
            filled = true;
        });
        frame.action(kCmdOpenDevice)->trigger();
        QVERIFY(filled);
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(',')));
        QCOMPARE(frame.deviceOpen(), 1);
        QVERIFY(m_fixture->sim->isOpen());
        // While the device is open, open is disabled and close and start are enabled.
        QVERIFY(!frame.action(kCmdOpenDevice)->isEnabled());
        QVERIFY(frame.action(kCmdCloseDevice)->isEnabled());
        QVERIFY(frame.transmitPanel()->startButton(1)->isEnabled());

        QTest::mouseClick(frame.transmitPanel()->startButton(0), Qt::LeftButton);
        QCOMPARE(g_channelStarted[0].load(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(frame.view()->model()->rowCount() > 10, 10000);
        // Row 0, column 3, holds the direction text of a received frame.
        QCOMPARE(frame.view()->model()->index(0, 3).data().toString(), QStringLiteral("  接收"));
        // The R1 pane leaves its zero count as frames arrive.
        QTRY_VERIFY(frame.statusPanes().text(kPaneR1) != QStringLiteral("R1:0"));
        // Only the started channel 0 has its send button enabled.
        QVERIFY(frame.transmitPanel()->row(0).send->isEnabled());
        QVERIFY(!frame.transmitPanel()->row(1).send->isEnabled());

        frame.action(kCmdCloseDevice)->trigger();
        QCOMPARE(frame.deviceOpen(), 0);
        QVERIFY(!m_fixture->sim->isOpen());
        QVERIFY(frame.action(kCmdOpenDevice)->isEnabled());
        // Closing the device disables sending again.
        QVERIFY(!frame.transmitPanel()->row(0).send->isEnabled());

        // Opened again, then the window closes: the device is closed, no resets.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<CDeviceSettingsDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            fillValidEntries(*dialog);
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        });
        frame.action(kCmdOpenDevice)->trigger();
        QCOMPARE(frame.deviceOpen(), 1);
        // Cleared so that the recording holds only what closing the window does, which must be a
        // single CloseDevice call.
        m_fixture->sim->clearCalls();
        frame.close();
        QVERIFY(!m_fixture->sim->isOpen());
        const auto calls = m_fixture->sim->calls();
        QCOMPARE(calls.size(), std::size_t{1});
        QVERIFY(calls[0].call == SimCall::CloseDevice);
    }
};

QTEST_MAIN(DeviceDialogTest)
#include "device_dialog_test.moc"
