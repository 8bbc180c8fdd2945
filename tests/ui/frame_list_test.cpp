/*
 * Drives the main window's frame list end to end: UiFixture injects frames into the simulated
 * adapter for a channel, the bus worker receives them, and the view's own timer moves them into
 * FrameListModel, whose row count each test waits on through injectAndWaitForRows. init builds a
 * new fixture and window for every test and opens and starts both channels only after the window
 * exists. cleanup destroys both again, so each test starts from a fresh window. The tests cover
 * cell texts and colours, row insertion and clearing, the row limit, pausing, the context menu,
 * copying, the details dialog and the status panes.
 */
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolTip>
#include <QtTest>

#include "ui/command_ids.h"
#include "ui/frame_info_dlg.h"
#include "ui/frame_list_model.h"
#include "ui/frame_list_view.h"
#include "ui/main_frame.h"
#include "ui/tarvelo_view.h"
#include "ui/transmit_panel.h"
#include "ui_fixture.h"

using namespace tarvelo;
using testing_support::UiFixture;

// The list against the bus worker and the simulated adapter, through the view's own
// ticks.
class FrameListTest : public QObject {
    Q_OBJECT

  private:
    // Created before the window in init and destroyed after it in cleanup; inject and sim reach
    // the simulated adapter through it.
    std::unique_ptr<UiFixture> m_fixture;
    std::unique_ptr<CMainFrame> m_frame;

    CTarveloView* view() { return m_frame->view(); }
    FrameListModel* model() { return view()->model(); }
    FrameListView* list() { return view()->list(); }

    // Injects on the given channel, then waits up to 10 s for the list's row count to equal rows
    // exactly. So rows is the total the list should hold afterwards, not the number just injected;
    // 0 is valid and waits for the list to empty.
    void injectAndWaitForRows(std::uint32_t channel, std::vector<CanFrameRecord> frames, int rows) {
        m_fixture->inject(channel, std::move(frames));
        QTRY_COMPARE_WITH_TIMEOUT(model()->rowCount(), rows, 10000);
    }

  private slots:
    void init() {
        m_fixture = std::make_unique<UiFixture>();
        m_frame = std::make_unique<CMainFrame>();
        // After the window: creating it stops CAN1's polling, as at program start.
        m_fixture->openAndStartBoth();
        m_frame->show();
        // Waiting for exposure lets later grabs, popups and key clicks act on a window that is
        // really shown.
        QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    }
    // The window goes before the fixture, the reverse of the order init builds them in.
    void cleanup() {
        m_frame.reset();
        m_fixture.reset();
    }

    void listFollowsReceivedFramesWithTheirTexts() {
        // The frames go to channel 1, which shows as "   1" in the second column. The second frame
        // is built with a length of 0, so its data cell is empty while the first frame's reads "01
        // 02 ".
        injectAndWaitForRows(1, {UiFixture::frame(0x123), UiFixture::frame(0x7FF, 0)}, 2);
        const QStringList first{"000000",  "   1",    "000123456.7", "  接收", "00000123",
                                " 标准帧", " 数据帧", "   02",       "01 02 "};
        for (int c = 0; c < kLogColumnCount; ++c) {
            QCOMPARE(model()->data(model()->index(0, c), Qt::DisplayRole).toString(), first[c]);
        }
        QCOMPARE(model()->index(1, 8).data().toString(), QString());
        QCOMPARE(model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral(" 序列"));
        QCOMPARE(model()->headerData(8, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("数据(Hex)"));
        QCOMPARE(list()->columnWidth(2), 90);
        QCOMPARE(list()->columnWidth(8), 250);
        // The list's base and text colours are checked through its palette, not by drawing.
        QCOMPARE(list()->palette().color(QPalette::Base), QColor(80, 100, 180));
        QCOMPARE(list()->palette().color(QPalette::Text), QColor(Qt::white));
    }

    void modelStaysConsistentWhileRowsArriveClearAndWrap() {
        QAbstractItemModelTester tester(model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(model(), &QAbstractItemModel::rowsInserted);
        // Three bursts of 50 identical frames: the list must reach 50, 100 and then 150 rows,
        // grown only by row insertions (at least one per burst) and never by a model reset.
        for (int burst = 1; burst <= 3; ++burst) {
            injectAndWaitForRows(0, std::vector<CanFrameRecord>(50, UiFixture::frame(burst)),
                                 50 * burst);
        }
        QCOMPARE(resets.count(), 0);
        QVERIFY(inserts.count() >= 3);

        // Clearing is the one reset; it also zeroes CAN1's receive counter, and the next frame
        // starts the sequence column again at 000000.
        m_frame->action(kCmdClear)->trigger();
        QTRY_COMPARE(model()->rowCount(), 0);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(g_framesReceived[0].load(), 0);
        injectAndWaitForRows(0, {UiFixture::frame(0x42)}, 1);
        QCOMPARE(model()->index(0, 0).data().toString(), QStringLiteral("000000"));
        QCOMPARE(model()->index(0, 4).data().toString(), QStringLiteral("00000042"));
    }

    void listEmptiesAfterTheHundredThousandAndFirstRow() {
        injectAndWaitForRows(0, {UiFixture::frame(1)}, 1);
        // As if 99,999 more frames had been logged since.
        g_logRowCount = 100'000;
        // The view catches up to the raised count on its own ticks and keeps the scroll bar at the
        // bottom.
        QTRY_COMPARE(model()->rowCount(), 100'000);
        QVERIFY(list()->verticalScrollBar()->value() == list()->verticalScrollBar()->maximum());
        // The 100,001st row does not appear: the list empties instead (a wait for 0 rows), and the
        // frame after it becomes row 0 with sequence 000000.
        injectAndWaitForRows(0, {UiFixture::frame(2)}, 0);
        injectAndWaitForRows(0, {UiFixture::frame(3)}, 1);
        QCOMPARE(model()->index(0, 0).data().toString(), QStringLiteral("000000"));
        QCOMPARE(model()->index(0, 4).data().toString(), QStringLiteral("00000003"));
    }

    void pausedFramesNeverReachTheList() {
        injectAndWaitForRows(0, {UiFixture::frame(1)}, 1);
        m_frame->action(kCmdPause)->trigger();
        QVERIFY(m_frame->action(kCmdPause)->isChecked());
        // While paused the adapter's queue still drains, so pending reaches 0, yet the frames are
        // neither counted nor listed. OnViewTimer(1) forces a tick so the check does not depend on
        // the timer having fired.
        m_fixture->inject(0, {UiFixture::frame(2), UiFixture::frame(3)});
        QTRY_COMPARE(m_fixture->sim->pendingFrames(0), std::size_t{0});
        view()->OnViewTimer(1);
        QCOMPARE(model()->rowCount(), 1);
        QCOMPARE(g_framesReceived[0].load(), 1);

        // Unpausing lets new frames through; frame 4 lands as row 1, after the row from before the
        // pause.
        m_frame->action(kCmdPause)->trigger();
        QVERIFY(!m_frame->action(kCmdPause)->isChecked());
        injectAndWaitForRows(0, {UiFixture::frame(4)}, 2);
        QCOMPARE(model()->index(1, 4).data().toString(), QStringLiteral("00000004"));
    }

    void popupAndMenuPauseAlwaysAgree() {
        // Two rounds toggle pause on and then off again, so both directions are checked and the
        // window ends as it started.
        for (int round = 0; round < 2; ++round) {
            bool popupChecked = false;
            QStringList popupItems;
            // showPopupMenu blocks in the menu's own event loop, so the popup is read, and its
            // second item (pause) triggered, from a zero-delay timer that fires inside that loop.
            QTimer::singleShot(0, this, [&] {
                auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(popup);
                for (QAction* a : popup->actions()) {
                    popupItems << a->text();
                }
                QAction* pause = popup->actions().at(1);
                popupChecked = pause->isChecked();
                pause->trigger();
                popup->close();
            });
            const bool menuBefore = m_frame->action(kCmdPause)->isChecked();
            view()->showPopupMenu(list()->mapToGlobal(QPoint(20, 20)));
            QCOMPARE(popupItems, (QStringList{"刷新(&F)", "暂停显示(&P)"}));
            // The popup's check mark must match the menu action before the click, and the click
            // must flip both the action and g_displayPaused.
            QCOMPARE(popupChecked, menuBefore);
            QCOMPARE(m_frame->action(kCmdPause)->isChecked(), !menuBefore);
            QCOMPARE(g_displayPaused.load(), menuBefore ? 0 : 1);
        }
    }

    // Every column's text sits on the row's middle, whichever way its cell is drawn.
    void cellTextsShareTheRowsMiddle() {
        injectAndWaitForRows(0, {UiFixture::frame(0x123)}, 1);
        list()->viewport()->repaint();
        const QImage image = list()->viewport()->grab().toImage();
        const QColor background = list()->palette().color(QPalette::Base);
        // For one cell, scans each pixel row of its rectangle for any non-background pixel and
        // keeps the first and last such rows; the middle is their average. A cell with no ink
        // gives -1.
        const auto middle = [&](int column) {
            const QRect r = list()->visualRect(model()->index(0, column));
            int top = -1, bottom = -1;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x < r.right(); ++x) {
                    if (image.pixelColor(x, y) != background) {
                        top = top < 0 ? y : top;
                        bottom = y;
                        break;
                    }
                }
            }
            return (top + bottom) / 2.0;
        };
        const double seq = middle(0);
        // A positive middle for the sequence column shows its text was found, since an empty cell
        // yields -1.
        QVERIFY(seq > 0);
        for (int column = 1; column < kLogColumnCount; ++column) {
            // Each other column's middle may differ from the sequence column's by at most 1.5
            // pixels; a failure reports the column number.
            QVERIFY2(std::abs(middle(column) - seq) <= 1.5, qPrintable(QString::number(column)));
        }
    }

    void popupClearEmptiesTheList() {
        injectAndWaitForRows(0, {UiFixture::frame(1), UiFixture::frame(2)}, 2);
        QString prompt;
        QTimer::singleShot(0, this, [&] {
            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(popup);
            // Highlighting the item puts its prompt in the message pane.
            popup->setActiveAction(popup->actions().at(0));
            prompt = m_frame->statusPanes().text(kPaneMessage);
            // The first item is clear; it is triggered only after the prompt has been read, so the
            // prompt is captured while the item is highlighted.
            popup->actions().at(0)->trigger();
            popup->close();
        });
        view()->showPopupMenu(list()->mapToGlobal(QPoint(20, 20)));
        QCOMPARE(prompt, QStringLiteral("清除窗口内容"));
        QTRY_COMPARE(model()->rowCount(), 0);
    }

    // A message longer than its pane ends in "…" and shows whole when hovered; a
    // tooltip given for a message goes with it.
    void longMessagesAreElidedAndShownWholeOnHover() {
        StatusPanes& panes = m_frame->statusPanes();
        QLabel* pane = panes.label(kPaneMessage);
        // Forty copies of the text are far wider than the message pane, which forces elision.
        const QString longText = QString(QStringLiteral("录制到文件：")).repeated(40);
        panes.setText(kPaneMessage, longText);
        QVERIFY(panes.messageElided());
        // text() returns the whole message even though the label shows it cut short.
        QCOMPARE(panes.text(kPaneMessage), longText);
        QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), pane->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(pane, &hover);
        QTRY_COMPARE(QToolTip::text(), longText);
        QToolTip::hideText();
        // A tooltip set for the current message does not outlive it: after the short ready text,
        // which fits, the label has no tooltip.
        panes.setToolTip(kPaneMessage, QStringLiteral("why"));
        panes.setText(kPaneMessage, QStringLiteral("就绪"));
        QVERIFY(!panes.messageElided());
        QCOMPARE(pane->toolTip(), QString());
    }

    void detailsDialogShowsTheFirstSelectedRow() {
        // An extended 8-byte frame on channel 1, injected second, so selecting row 1 picks it.
        CanFrameRecord ext = UiFixture::frame(0x18FEF100, 8);
        ext.externFlag = 1;
        injectAndWaitForRows(1, {UiFixture::frame(0x100), ext}, 2);
        list()->selectRow(1);

        QStringList fields;
        auto readDialog = [&] {
            auto* dialog = qobject_cast<CFrameInfoDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("CAN帧信息"));
            for (int f = 0; f < CFrameInfoDlg::kFieldCount; ++f) {
                fields << dialog->field(f);
            }
            dialog->accept();
        };
        // The details dialog is modal; the zero-delay timer reads its fields and accepts it from
        // inside the dialog's event loop.
        QTimer::singleShot(0, this, readDialog);
        view()->showFrameDetails();
        // The selected second row's sequence 000001 leads, followed by the frame's texts in the
        // dialog's field order.
        QCOMPARE(fields, (QStringList{"000001", "  接收", " 扩展帧", " 数据帧", "18FEF100", "   08",
                                      "000123456.7", "01 02 03 04 05 06 07 08 "}));

        // With no selection the dialog still opens, and every field is empty.
        list()->clearSelection();
        fields.clear();
        QTimer::singleShot(0, this, readDialog);
        view()->showFrameDetails();
        QCOMPARE(fields, QStringList(CFrameInfoDlg::kFieldCount, QString()));
    }

    void ctrlCCopiesTheSelectedRowsAsTabSeparatedLines() {
        injectAndWaitForRows(
            0, {UiFixture::frame(0xA), UiFixture::frame(0xB), UiFixture::frame(0xC)}, 3);
        list()->setFocus();
        // Row 2 is selected before row 0, yet the clipboard holds them in row order, one
        // tab-separated line each, every line ending in a newline.
        list()->selectionModel()->select(model()->index(2, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list()->selectionModel()->select(model()->index(0, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTest::keyClick(list(), Qt::Key_C, Qt::ControlModifier);
        const QString row0 =
            "000000\t   0\t000123456.7\t  接收\t0000000A\t 标准帧\t 数据帧\t   02\t01 02 ";
        const QString row2 =
            "000002\t   0\t000123456.7\t  接收\t0000000C\t 标准帧\t 数据帧\t   02\t01 02 ";
        QCOMPARE(QApplication::clipboard()->text(), row0 + "\n" + row2 + "\n");
        QVERIFY2(m_frame->deviceOpen() == 0, "Ctrl+C is not the close-device command");
    }

    void enterDoesNothingWhileCan1SendIsDisabled() {
        // CAN1's send button is disabled here; Return and keypad Enter in the list must not click
        // it.
        QPushButton* send = m_frame->transmitPanel()->row(0).send;
        QVERIFY(!send->isEnabled());
        QSignalSpy clicks(send, &QPushButton::clicked);
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_Return);
        QTest::keyClick(list(), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(clicks.count(), 0);
    }

    void initialisationRunsOnce() {
        // The frame-type combo holds two entries. Hiding and showing the window and calling
        // OnInitialUpdate again must neither add them a second time nor reset the data text.
        QCOMPARE(m_frame->transmitPanel()->row(0).frameType->count(), 2);
        m_frame->hide();
        m_frame->show();
        view()->OnInitialUpdate();
        QCOMPARE(m_frame->transmitPanel()->row(0).frameType->count(), 2);
        QCOMPARE(m_frame->transmitPanel()->row(1).frameFormat->count(), 2);
        QCOMPARE(m_frame->transmitPanel()->row(0).data->text(),
                 QStringLiteral("00 01 02 03 04 05 06 07"));
        QCOMPARE(model()->columnCount(), 9);
    }

    void countPanesFollowTheCounters() {
        // Two frames on CAN1, then one on CAN2: the receive panes read R1:2 and R2:1, and with
        // nothing sent T1 stays at 0.
        injectAndWaitForRows(0, {UiFixture::frame(1), UiFixture::frame(2)}, 2);
        injectAndWaitForRows(1, {UiFixture::frame(3)}, 3);
        QTRY_COMPARE(m_frame->statusPanes().text(kPaneR1), QStringLiteral("R1:2"));
        QTRY_COMPARE(m_frame->statusPanes().text(kPaneR2), QStringLiteral("R2:1"));
        QCOMPARE(m_frame->statusPanes().text(kPaneT1), QStringLiteral("T1:0"));
    }
};

QTEST_MAIN(FrameListTest)
#include "frame_list_test.moc"
