/*
 * Tests the analysis views fed by a FrameFanout. First the per-identifier view and the statistics
 * panel run on their own, driven by publishing trace frames and calling tick with a chosen time.
 * Then both run inside the main window with the simulated adapter. Last come the signal database
 * features: loading, decoding in the identifier view, the signal plot, CSV export and setting
 * transmit rows by signal values. Frames carry nanosecond stamps built from the fixed origin kT0
 * plus milliseconds, so expected cycle times, ages and rates follow directly from the offsets
 * given. main runs all four test classes in one QApplication.
 */
#include <qcustomplot.h>
#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

#include "core/text/status_texts.h"
#include "core/transmit/transmit_list_control.h"
#include "ui/command_ids.h"
#include "ui/desktop_launcher.h"
#include "ui/frame_info_dlg.h"
#include "ui/frame_list_model.h"
#include "ui/id_view.h"
#include "ui/main_frame.h"
#include "ui/message_box_sink.h"
#include "ui/signal_database_dlg.h"
#include "ui/signal_edit_dlg.h"
#include "ui/signal_window.h"
#include "ui/statistics_view.h"
#include "ui/status_panes.h"
#include "ui/tarvelo_view.h"
#include "ui/transmit_list_model.h"
#include "ui/transmit_list_window.h"
#include "ui_fixture.h"

using namespace tarvelo;
using testing_support::UiFixture;

namespace {

// Fixed time origin in nanoseconds; every test frame is stamped relative to it.
constexpr std::int64_t kT0 = 1'765'533'600'000'000'000;
// Nanoseconds per millisecond, turning the millisecond offsets into timeNs.
constexpr std::int64_t kMs = 1'000'000;

// Builds a two-byte data frame stamped kT0 plus ms. The first byte is b0 and the second is always
// 0x55, so any data change is seen only in the first byte.
trace::TraceFrame frame(std::int64_t ms, std::uint32_t id, std::uint8_t channel, std::uint8_t b0) {
    trace::TraceFrame f;
    f.timeNs = kT0 + ms * kMs;
    f.id = id;
    f.channel = channel;
    f.length = f.dlc = 2;
    f.data[0] = b0;
    f.data[1] = 0x55;
    return f;
}

}  // namespace

class IdViewTest : public QObject {
    Q_OBJECT

  private:
    // Declared before the view, which is built on this fanout; cleanup destroys the view first.
    std::unique_ptr<FrameFanout> m_fanout;
    std::unique_ptr<IdView> m_view;

    void publish(const std::vector<trace::TraceFrame>& frames) {
        m_fanout->publish(frames.data(), frames.size());
    }
    // Reads a cell's text straight from the model, in the model's current row order.
    QString cell(int row, int column) { return m_view->model()->text(row, column); }

  private slots:
    void init() {
        m_fanout = std::make_unique<FrameFanout>();
        m_view = std::make_unique<IdView>(*m_fanout);
        // The tester is parented to the test object, and it checks every change the model signals
        // for consistency.
        new QAbstractItemModelTester(m_view->model(),
                                     QAbstractItemModelTester::FailureReportingMode::QtTest, this);
    }
    void cleanup() {
        m_view.reset();
        m_fanout.reset();
    }

    void rowsPerIdentifierWithCyclesAndChanges() {
        std::vector<trace::TraceFrame> frames;
        // 0x123 on CAN1 every 20 ms with fixed data, and 0x456 on CAN2 every 50 ms with its first
        // byte counting k; the frames are then sorted by time so they arrive as on a bus.
        for (int k = 0; k < 10; ++k) {
            frames.push_back(frame(k * 20, 0x123, 0, 7));                             // same data
            frames.push_back(frame(k * 50, 0x456, 1, static_cast<std::uint8_t>(k)));  // changing
        }
        std::stable_sort(frames.begin(), frames.end(),
                         [](const auto& a, const auto& b) { return a.timeNs < b.timeNs; });
        publish(frames);
        // At 500 ms, 0x123 has 10 frames 20 ms apart, a mean cycle of 20.0. 0x456 last came at 450
        // ms, 50 ms earlier, carrying 09 55.
        m_view->tick(kT0 + 500 * kMs);
        QCOMPARE(m_view->model()->rowCount(), 2);
        QCOMPARE(cell(0, IdViewModel::kColId), QStringLiteral("123"));
        QCOMPARE(cell(0, IdViewModel::kColCount), QStringLiteral("10"));
        QCOMPARE(cell(0, IdViewModel::kColCycleMean), QStringLiteral("20.0"));
        QCOMPARE(cell(1, IdViewModel::kColChannel), QStringLiteral("CAN2"));
        QCOMPARE(cell(1, IdViewModel::kColData), QStringLiteral("09 55"));
        QCOMPARE(cell(1, IdViewModel::kColSinceLast), QStringLiteral("50"));
        // The first byte last changed at 450 ms, to 9. The second byte stayed 0x55 throughout, so
        // its change time stays 0.
        const analysis::IdRow& changing = m_view->model()->rowAt(1);
        QCOMPARE(changing.byteChangedNs[0], kT0 + 450 * kMs);  // highlighted, fading
        QCOMPARE(changing.byteChangedNs[1], std::int64_t{0});  // never changed
        // Quiet for two seconds: dimmed.
        m_view->tick(kT0 + 3000 * kMs);
        QVERIFY(m_view->model()->index(0, 0).data(Qt::ForegroundRole).isValid());
    }

    // Frames stamped by a clock an hour behind the PC's: fresh when they arrive, quiet
    // two seconds after.
    void rowsAgeOnTheFramesClock() {
        // Two frames 500 ms apart, with the view then ticked at a wall time an hour later.
        publish({frame(0, 0x1, 0, 0), frame(500, 0x1, 0, 0)});
        const std::int64_t wall = kT0 + 3'600'000 * kMs;
        m_view->tick(wall);
        // Age counts from the last frame's arrival, not from the frames' stamps against the wall
        // clock, so it reads 0 and the row is not dimmed. 2.5 s later it reads 2500 and the row is
        // dimmed.
        QCOMPARE(cell(0, IdViewModel::kColSinceLast), QStringLiteral("0"));
        QVERIFY(!m_view->model()->index(0, 0).data(Qt::ForegroundRole).isValid());
        m_view->tick(wall + 2500 * kMs);
        QCOMPARE(cell(0, IdViewModel::kColSinceLast), QStringLiteral("2500"));
        QVERIFY(m_view->model()->index(0, 0).data(Qt::ForegroundRole).isValid());
    }

    // Sorted by count, the order stays while the counts change, until sorted again.
    void sortingHoldsStillWhileValuesChange() {
        // 0x2 has two frames and 0x1 one, so the descending count sort puts 002 first.
        publish({frame(0, 0x1, 0, 0), frame(1, 0x2, 0, 0), frame(2, 0x2, 0, 0)});
        m_view->tick(kT0);
        m_view->table()->sortByColumn(IdViewModel::kColCount, Qt::DescendingOrder);
        QCOMPARE(cell(0, IdViewModel::kColId), QStringLiteral("002"));
        // Three more frames bring 0x1 to 4, but the rows keep their places until sortByColumn is
        // called again.
        publish({frame(3, 0x1, 0, 0), frame(4, 0x1, 0, 0), frame(5, 0x1, 0, 0)});
        m_view->tick(kT0);
        QCOMPARE(cell(0, IdViewModel::kColId), QStringLiteral("002"));
        QCOMPARE(cell(1, IdViewModel::kColCount), QStringLiteral("4"));
        m_view->table()->sortByColumn(IdViewModel::kColCount, Qt::DescendingOrder);
        QCOMPARE(cell(0, IdViewModel::kColId), QStringLiteral("001"));
    }

    // A filter hides rows: the hidden rows go on counting, and clearing the filter
    // brings them back with every frame counted; rows that pass it later are appended.
    void filterHidesRowsAndKeepsTheirCounts() {
        publish({frame(0, 0x1, 0, 0), frame(1, 0x1, 0, 0), frame(2, 0x2, 1, 0)});
        m_view->tick(kT0);
        // The filter text "can2" keeps only CAN2's rows, here 0x2 with its one frame.
        m_view->filterEdit()->setText("can2");
        m_view->applyFilter();
        m_view->tick(kT0);
        QCOMPARE(m_view->model()->rowCount(), 1);
        QCOMPARE(cell(0, IdViewModel::kColCount), QStringLiteral("1"));
        // The 0x1 frame on CAN1 is counted while hidden. 0x3 on CAN2 is new and appended after
        // 0x2, whose count becomes 2.
        publish({frame(3, 0x1, 0, 0), frame(4, 0x3, 1, 0), frame(5, 0x2, 1, 0)});
        m_view->tick(kT0);
        QCOMPARE(m_view->model()->rowCount(), 2);
        QCOMPARE(cell(0, IdViewModel::kColCount), QStringLiteral("2"));
        QCOMPARE(cell(1, IdViewModel::kColId), QStringLiteral("003"));
        m_view->filterEdit()->clear();
        m_view->applyFilter();
        m_view->tick(kT0);
        // Cleared, all three rows show. 0x1 has frames at 0, 1 and 3 ms, so its count is 3 and its
        // gaps of 1 and 2 ms give a mean of 1.50.
        QCOMPARE(m_view->model()->rowCount(), 3);
        QCOMPARE(cell(0, IdViewModel::kColId), QStringLiteral("001"));
        QCOMPARE(cell(0, IdViewModel::kColCount), QStringLiteral("3"));  // counted while hidden
        QCOMPARE(cell(0, IdViewModel::kColCycleMean), QStringLiteral("1.50"));
    }

    void filterClearAndCopy() {
        // A valid filter leaves the error label empty and applies to the frames published after
        // it.
        m_view->filterEdit()->setText("can2");
        m_view->applyFilter();
        QVERIFY(m_view->filterError()->text().isEmpty());
        publish({frame(0, 0x1, 0, 0), frame(1, 0x2, 1, 0)});
        m_view->tick(kT0);
        QCOMPARE(m_view->model()->rowCount(), 1);
        QCOMPARE(cell(0, IdViewModel::kColId), QStringLiteral("002"));
        // "can0" is rejected with a message naming the channel, and the copy below still finds the
        // CAN2 row at row 0.
        m_view->filterEdit()->setText("can0");
        m_view->applyFilter();
        QVERIFY(m_view->filterError()->text().startsWith(QStringLiteral("channel 'can0'")));
        m_view->table()->setCurrentIndex(m_view->model()->index(0, 0));
        m_view->copySelection();
        // Copied cells are tab-separated, starting with channel, identifier and frame format.
        QVERIFY(QApplication::clipboard()->text().startsWith(QStringLiteral("CAN2\t002\t标准帧")));
        m_view->clear();
        QCOMPARE(m_view->model()->rowCount(), 0);
    }
};

// The statistics panel: rates, load by frame bits at the channel's bit rate, the
// controller's state, counters and error frames by class (the adapter's, plus error
// frames in the stream), and each stage's losses.
class StatisticsViewTest : public QObject {
    Q_OBJECT

  private slots:
    void figuresPerChannel() {
        FrameFanout fanout;
        StatisticsView::Sources sources;
        // Only CAN1 has a bit rate, 500,000; CAN2's 0 shows as a dash in its load cells.
        sources.bitRate = [](int channel) { return channel == 0 ? 500'000u : 0u; };
        // One loss source with three lost frames, expected as the table's last row, indented.
        sources.losses = [] { return std::vector<LossCount>{{"录制", 3}}; };
        // The adapter's own figures for CAN1: passive state, TEC 130, REC 4, seven stuff errors
        // and two lost arbitrations.
        BusHealthCounter adapter;
        adapter.setState(ControllerState::Passive);
        adapter.setCounters(130, 4);
        adapter.error(BusErrorKind::Stuff, 7);
        adapter.error(BusErrorKind::ArbitrationLost, 2);
        sources.health = [&](int channel) {
            return channel == 0 ? adapter.snapshot() : BusHealth{};
        };
        StatisticsView view(fanout, sources);
        std::vector<trace::TraceFrame> frames;
        // 2001 eight-byte frames on CAN1, one per millisecond from 0 to 2000 ms.
        for (int i = 0; i <= 2000; ++i) {
            trace::TraceFrame f = frame(i, 0x123, 0, 0);
            f.length = f.dlc = 8;
            frames.push_back(f);
        }
        // An error frame in the stream (SocketCAN's layout): a stuff error, then bus-off.
        trace::TraceFrame error = frame(2000, can_error::kProtocol | can_error::kBusOff, 1, 0);
        error.flags = trace::kError;
        error.length = 8;
        error.data[2] = 0x04;
        // The error frame is on channel 1, so CAN2's column shows the bus-off state, one bus-off,
        // one error frame and one stuff error.
        frames.push_back(error);
        fanout.publish(frames.data(), frames.size());
        // Ticked one millisecond after the last frame; with one frame per millisecond, the current
        // rate reads 1000 frames per second.
        view.tick(kT0 + 2001 * kMs);
        const auto cell = [&](int row, int column) {
            return view.table()->item(row, column)->text();
        };
        const auto rowOf = [&](const QString& title) {
            for (int r = 0; r < view.table()->rowCount(); ++r) {
                if (view.table()->item(r, 0)->text() == title) {
                    return r;
                }
            }
            return -1;
        };
        QCOMPARE(cell(0, 0), QStringLiteral("帧/秒（当前）"));
        QCOMPARE(cell(0, 1), QStringLiteral("1000"));
        QCOMPARE(cell(2, 1), QStringLiteral("22.2%"));
        QCOMPARE(cell(3, 1), QStringLiteral("27.0%"));
        QCOMPARE(cell(2, 2), QStringLiteral("—"));  // CAN2's bit rate is not known
        // CAN1's error figures come from the adapter's snapshot and CAN2's from the error frame in
        // the stream. Lost arbitration is counted apart from error frames, which stay at the seven
        // stuff errors.
        const struct {
            const char* title;
            const char* can1;
            const char* can2;
        } expected[] = {
            {"控制器状态", "被动错误", "总线关闭"},
            {"发送错误计数（TEC）", "130", "—"},
            {"接收错误计数（REC）", "4", "—"},
            {"总线关闭次数", "0", "1"},
            {"错误帧", "7", "1"},
            {"  填充错误", "7", "1"},
            {"  CRC错误", "0", "0"},
            {"仲裁丢失", "2", "0"},
        };
        // Rows are looked up by title, so these checks do not depend on the table's row order.
        for (const auto& e : expected) {
            const int r = rowOf(QString::fromUtf8(e.title));
            QVERIFY2(r >= 0, e.title);
            QCOMPARE(cell(r, 1), QString::fromUtf8(e.can1));
            QCOMPARE(cell(r, 2), QString::fromUtf8(e.can2));
        }
        // Loss entries close the table, so the last row is the one loss source given.
        const int last = view.table()->rowCount() - 1;
        QCOMPARE(cell(last, 0), QStringLiteral("  录制"));
        QCOMPARE(cell(last, 1), QStringLiteral("3"));
        // clear zeroes what came from the stream, including CAN2's error frame count, but leaves
        // the figures from the adapter's snapshot.
        view.clear();
        QCOMPARE(cell(4, 1), QStringLiteral("0"));
        QCOMPARE(cell(rowOf(QStringLiteral("错误帧")), 2), QStringLiteral("0"));
        // The adapter's figures stay: they are the adapter's since the device opened.
        QCOMPARE(cell(rowOf(QStringLiteral("错误帧")), 1), QStringLiteral("7"));
    }

    // Frames stamped by a clock an hour behind the PC's (an adapter's own): the rate is
    // the frames', and the channel is quiet only 2 s after its frames stop arriving.
    void rateWhateverClockStampedTheFrames() {
        FrameFanout fanout;
        StatisticsView view(fanout, StatisticsView::Sources{});
        const std::int64_t wall = kT0 + 3'600'000 * kMs;
        std::vector<trace::TraceFrame> frames;
        for (int i = 0; i <= 2000; ++i) {
            frames.push_back(frame(i, 0x123, 0, 0));
        }
        fanout.publish(frames.data(), frames.size());
        // The wall clock is an hour ahead of the frames' stamps, yet the rate is 1000: it is
        // measured on the frames' own times.
        view.tick(wall);
        QCOMPARE(view.table()->item(0, 1)->text(), QStringLiteral("1000"));
        // Quiet counts from arrival: the rate still reads 1000 at 1.9 s and 0 at 2.1 s.
        view.tick(wall + 1900 * kMs);
        QCOMPARE(view.table()->item(0, 1)->text(), QStringLiteral("1000"));
        view.tick(wall + 2100 * kMs);
        QCOMPARE(view.table()->item(0, 1)->text(), QStringLiteral("0"));
    }
};

// In the window: from the View menu, fed by the worker while the list is paused, and
// cleared with the list.
class IdViewWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void fedByTheWorkerAlsoWhilePaused() {
        UiFixture fixture;
        // Settings are written before the window reads them, and message boxes are intercepted so
        // none can block the test.
        fixture.writeSettings("[DEVICE TYPE]\r\nDEFAULT=4\r\n");
        MessageBoxSink::setInterceptor([](QWidget*, const QString&) {});
        CMainFrame frame;
        frame.show();
        QVERIFY(frame.idViewDock()->isHidden());
        frame.action(kCmdIdView)->trigger();
        QVERIFY(!frame.idViewDock()->isHidden());
        frame.action(kCmdStatistics)->trigger();
        QVERIFY(!frame.statisticsDock()->isHidden());
        UiFixture::openAndStartThroughDialog(frame, 0);
        // Pausing the list does not stop the worker feeding the identifier view: two identifiers
        // give two rows while the list stays empty.
        frame.action(kCmdPause)->trigger();
        fixture.inject(0,
                       {UiFixture::frame(0x321), UiFixture::frame(0x321), UiFixture::frame(0x7)});
        QTRY_COMPARE(frame.idView()->model()->rowCount(), 2);
        QCOMPARE(frame.view()->rows().count(), 0);  // the list shows nothing while paused
        // Clear empties the identifier view along with the list, and with nothing lost the loss
        // pane stays hidden.
        frame.action(kCmdClear)->trigger();
        QCOMPARE(frame.idView()->model()->rowCount(), 0);
        QVERIFY(frame.lossPane()->isHidden());
        MessageBoxSink::setInterceptor({});
    }

    // How the bus thread is scheduled: in the statistics panel, and once in the
    // message pane when the device opens. [TIMING] REALTIME=0 turns the request off;
    // --realtime=on (setRealtime) overrides the file.
    void timingIsShownInThePanelAndAtOpen() {
        // Runs once without and once with the command-line override: REALTIME=0 in the file gives
        // Off unless setRealtime(true) is called.
        for (const bool override : {false, true}) {
            UiFixture fixture;
            fixture.writeSettings("[DEVICE TYPE]\r\nDEFAULT=4\r\n[TIMING]\r\nREALTIME=0\r\n");
            MessageBoxSink::setInterceptor([](QWidget*, const QString&) {});
            CMainFrame frame;
            if (override) {
                frame.setRealtime(true);
            }
            frame.show();
            frame.action(kCmdStatistics)->trigger();
            // The worker's grant is set asynchronously, so the test waits until it is no longer
            // Unknown.
            QTRY_VERIFY(frame.view()->worker().realtimeGrant().kind !=
                        RealtimeGrant::Kind::Unknown);
            const RealtimeGrant grant = frame.view()->worker().realtimeGrant();
            QCOMPARE(grant.kind == RealtimeGrant::Kind::Off, !override);
            // The text timingText gives for the grant must appear both in the statistics panel's
            // label and in the message pane after the device opens.
            const QString said = QString::fromStdString(timingText(grant));
            frame.statisticsView()->tick();
            QCOMPARE(frame.statisticsView()->timingLabel()->text(), said);
            UiFixture::openAndStartThroughDialog(frame, 0);
            QTRY_COMPARE(frame.statusPanes().text(kPaneMessage), said);
            MessageBoxSink::setInterceptor({});
        }
    }

    // Errors injected on the simulated bus reach the statistics; a channel that goes
    // bus-off is marked red in the status bar at once, until a reset and restart
    // recover it.
    void busOffShowsUntilTheChannelRecovers() {
        UiFixture fixture;
        fixture.writeSettings("[DEVICE TYPE]\r\nDEFAULT=4\r\n");
        MessageBoxSink::setInterceptor([](QWidget*, const QString&) {});
        CMainFrame frame;
        frame.show();
        frame.action(kCmdStatistics)->trigger();
        UiFixture::openAndStartThroughDialog(frame, 0);
        // Three CRC errors on channel 1, CAN2, appear in row 9 (error frames) and raise REC in row
        // 7 to 3, while the bus-off pane stays hidden.
        fixture.sim->injectBusErrors(1, BusErrorKind::Crc, 3);
        frame.statisticsView()->tick();
        QTableWidget* t = frame.statisticsView()->table();
        QCOMPARE(t->item(9, 0)->text(), QStringLiteral("错误帧"));
        QCOMPARE(t->item(9, 2)->text(), QStringLiteral("3"));
        QCOMPARE(t->item(7, 2)->text(), QStringLiteral("3"));  // REC
        QVERIFY(frame.busOffPane()->isHidden());

        fixture.sim->setControllerState(1, ControllerState::BusOff);
        // The bus-off pane appears on its own, waited for without any statistics tick.
        QTRY_VERIFY(!frame.busOffPane()->isHidden());
        QCOMPARE(frame.busOffPane()->text(), QStringLiteral("CAN2 总线关闭"));
        frame.statisticsView()->tick();
        QCOMPARE(t->item(5, 2)->text(), QStringLiteral("总线关闭"));

        // Reset and then start on CAN2 clears the bus-off state, and the controller state row
        // returns to error active.
        frame.view()->OnResetCan2();
        frame.view()->OnStartCan2();
        QTRY_VERIFY(frame.busOffPane()->isHidden());
        frame.statisticsView()->tick();
        QCOMPARE(t->item(5, 2)->text(), QStringLiteral("主动错误（正常）"));
        MessageBoxSink::setInterceptor({});
    }

    // Each stage counts its own losses: a full adapter queue, then a stalled view; the
    // warning mark says which.
    void lostFramesAreCountedWhereTheyAreLost() {
        UiFixture fixture;
        // The live capture (a stage of its own) is off: the flood below would fill its
        // ring too.
        fixture.writeSettings("[DEVICE TYPE]\r\nDEFAULT=4\r\n[CAPTURE]\r\nON=0\r\n");
        // A simulated adapter built with these options is installed as the driver before the
        // window exists, so the window opens this one.
        auto small = std::make_shared<SimAdapter>(SimOptions{0, 10});
        installCanDriver(small);
        CMainFrame frame;
        frame.show();
        // The per-identifier view stalls: 70,000 frames into its ring of 65,536 (the
        // device is closed, so the worker publishes nothing meanwhile).
        std::vector<trace::TraceFrame> flood(70'000);
        // 70,000 frames into a ring of 65,536 lose 70,000 − 65,536 = 4,464, the number the tooltip
        // names.
        frame.view()->fanout().publish(flood.data(), flood.size());
        frame.updateLossStatus();
        QCOMPARE(frame.lossPane()->text(), QStringLiteral("⚠ 丢帧"));
        QCOMPARE(frame.lossPane()->toolTip(), QStringLiteral("按ID查看（分析跟不上）：丢失4464帧"));
        frame.idView()->tick();  // it catches up: nothing more is lost there
        // A full adapter queue on CAN1.
        UiFixture::openAndStartThroughDialog(frame, 0);
        // 25 frames into CAN1's queue, of which the test expects 15 lost, listed above the
        // identifier view's earlier loss, which stays unchanged.
        small->inject(0, std::vector<CanFrameRecord>(25, UiFixture::frame(0x5)));
        QTRY_COMPARE(frame.lossPane()->toolTip(),
                     QStringLiteral("CAN1 适配器与驱动的接收队列：丢失15帧\n"
                                    "按ID查看（分析跟不上）：丢失4464帧"));
    }
};

// Writes text to a file in the current directory; if the file cannot be opened, QVERIFY returns
// from this void function without writing.
void writeFile(const char* name, const char* text) {
    QFile file(QString::fromUtf8(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Signal databases in the window: loaded for a channel through the dialog (and
// remembered), the per-identifier view shows the message name and its signals, marks
// a cycle time that strays from the database's, and the details list the signals.
class SignalDatabaseWindowTest : public QObject {
    Q_OBJECT

    class DbcChooser final : public SaveFileChooser {
      public:
        // Answers the window's file choices without dialogs: no report file, the given path for a
        // DBC, and list.csv for signal export.
        explicit DbcChooser(QString path) : m_path(std::move(path)) {}
        std::optional<QString> chooseReportFile(QWidget*) override { return std::nullopt; }
        std::optional<QString> chooseDbcFile(QWidget*) override { return m_path; }
        std::optional<QString> chooseSignalCsvFile(QWidget*) override {
            return QStringLiteral("list.csv");
        }

      private:
        QString m_path;
    };

  private slots:
    void loadedShownAndRemembered() {
        UiFixture fixture;
        fixture.writeSettings("[DEVICE TYPE]\r\nDEFAULT=4\r\n");
        // Message 291 (0x123), Engine, with a 16-bit Speed signal scaled by 0.01 and a database
        // cycle time of 100 ms.
        writeFile("car.dbc",
                  "BO_ 291 Engine: 8 E\n"
                  " SG_ Speed : 0|16@1+ (0.01,0) [0|0] \"km/h\" X\n"
                  "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 10000;\n"
                  "BA_ \"GenMsgCycleTime\" BO_ 291 100;\n");
        MessageBoxSink::setInterceptor([](QWidget*, const QString&) {});
        CMainFrame frame;
        frame.show();
        frame.setSaveFileChooser(std::make_unique<DbcChooser>(QDir::current().filePath("car.dbc")));
        QString summary;
        // The database dialog is modal. The timer clicks CAN1's add button, which takes the
        // chooser's path, and reads the summary from inside the dialog's loop.
        QTimer::singleShot(0, &frame, [&] {
            auto* dialog = qobject_cast<SignalDatabaseDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QTest::mouseClick(dialog->addButton(0), Qt::LeftButton);
            summary = dialog->summary()->text();
            QCOMPARE(dialog->list(0)->count(), 1);
            QCOMPARE(dialog->list(1)->count(), 0);
            dialog->accept();
        });
        frame.action(kCmdSignalDatabases)->trigger();
        QCOMPARE(summary, QStringLiteral("car.dbc：读入1条报文"));
        // The chosen path is kept in Tarvelo.ini under section DBC, key CAN1.
        SettingsFile stored;
        stored.SetFileName("Tarvelo.ini");
        QCOMPARE(QString::fromStdString(stored.ReadString("DBC", "CAN1", "")),
                 QDir::current().filePath("car.dbc"));

        // The view: name and signals on CAN1 only; a mean cycle of 150 ms against 100.
        IdView& view = *frame.idView();
        std::vector<trace::TraceFrame> frames;
        for (int i = 0; i < 3; ++i) {
            // Three CAN1 frames 150 ms apart, plus one on CAN2. Bytes 2E 55 make Speed 0x552E =
            // 21806 × 0.01 = 218.06 km/h.
            frames.push_back(frame_(i * 150, 0x123, 0, 0x2E));
        }
        frames.push_back(frame_(10, 0x123, 1, 0x2E));
        frame.view()->fanout().publish(frames.data(), frames.size());
        view.tick(kT0 + 400 * kMs);
        IdViewModel& model = *view.model();
        // Parents, children and every change from here on checked for consistency.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.text(0, IdViewModel::kColMessage), QStringLiteral("Engine"));
        QCOMPARE(model.text(0, IdViewModel::kColSignals), QStringLiteral("Speed=218.06 km/h"));
        QCOMPARE(model.text(1, IdViewModel::kColMessage), QString());
        // The message column is placed visually right after the identifier column.
        QCOMPARE(view.table()->header()->visualIndex(IdViewModel::kColMessage),
                 IdViewModel::kColId + 1);
        // Expanded under its message, a row per signal: name, then value and unit.
        const QModelIndex engine = model.index(0, 0);
        QCOMPARE(model.rowCount(engine), 1);
        QCOMPARE(model.rowCount(model.index(1, 0)), 0);  // CAN2 has no database
        const QModelIndex speed = model.index(0, IdViewModel::kColSignals, engine);
        QCOMPARE(model.index(0, IdViewModel::kColMessage, engine).data().toString(),
                 QStringLiteral("Speed"));
        QCOMPARE(speed.data().toString(), QStringLiteral("218.06 km/h"));
        QCOMPARE(model.parent(speed), engine);
        view.table()->expand(engine);
        QVERIFY(view.table()->isExpanded(engine));
        // Sorting moves the message's row; its signal stays under it, still expanded.
        view.table()->sortByColumn(IdViewModel::kColChannel, Qt::DescendingOrder);
        QCOMPARE(model.text(1, IdViewModel::kColMessage), QStringLiteral("Engine"));
        QCOMPARE(model.parent(model.index(0, 0, model.index(1, 0))).row(), 1);
        QVERIFY(view.table()->isExpanded(model.index(1, 0)));
        // Copying a signal's row gives its cells in the list's columns.
        view.table()->setCurrentIndex(model.index(0, 0, model.index(1, 0)));
        view.copySelection();
        QVERIFY2(QApplication::clipboard()->text().contains(QStringLiteral("Speed\t")),
                 qPrintable(QApplication::clipboard()->text()));
        // Sorted back in ascending order, the CAN1 row is row 0 again for the cycle checks.
        view.table()->sortByColumn(IdViewModel::kColChannel, Qt::AscendingOrder);

        const QModelIndex mean = model.index(0, IdViewModel::kColCycleMean);
        // A measured mean of 150 ms against the database's 100 ms colours the cell orange and
        // explains the difference in its tooltip.
        QCOMPARE(model.data(mean, Qt::ForegroundRole).value<QColor>(), QColor(200, 80, 0));
        QCOMPARE(model.data(mean, Qt::ToolTipRole).toString(),
                 QStringLiteral("数据库周期 100 ms，实测平均 150.0 ms"));

        QString details;
        QTimer::singleShot(0, &frame, [&] {
            auto* dialog = qobject_cast<CFrameInfoDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            details = dialog->signalText();
            dialog->reject();
        });
        // Details for row 0 list each decoded signal on its own line as name = value unit.
        view.showDetails(0);
        QCOMPARE(details, QStringLiteral("Speed = 218.06 km/h\n"));
        MessageBoxSink::setInterceptor({});
    }

    // The message column fits the longest name once a database is loaded, unless the
    // user has set the widths (then they stay, the signal column's too).
    void messageColumnFitsItsNamesUnlessWidthsAreSet() {
        const QString name = QStringLiteral("VehicleSpeedAndWheelSpeedsFrontAxle");
        // Runs once with no stored widths and once with widths in COLUMNS, ID VIEW; the stored 77
        // and 99 are expected to survive loading for the message and signal columns.
        for (const bool stored : {false, true}) {
            UiFixture fixture;
            fixture.writeSettings(stored
                                      ? "[DEVICE TYPE]\r\nDEFAULT=4\r\n[COLUMNS]\r\n"
                                        "ID VIEW=70,60,50,60,40,150,50,50,50,50,50,50,50,77,99\r\n"
                                      : "[DEVICE TYPE]\r\nDEFAULT=4\r\n");
            const std::string text = "BO_ 291 " + name.toStdString() +
                                     ": 8 E\n SG_ Speed : 0|16@1+ (0.01,0) [0|0] \"km/h\" X\n";
            writeFile("car.dbc", text.c_str());
            CMainFrame frame;
            frame.show();
            IdView& view = *frame.idView();
            // Adding the database directly, then one tick, is enough for the column to be fitted.
            frame.signalDatabases().add(0, "car.dbc");
            view.tick();
            const QHeaderView* header = view.table()->header();
            if (stored) {
                QCOMPARE(header->sectionSize(IdViewModel::kColMessage), 77);
                QCOMPARE(header->sectionSize(IdViewModel::kColSignals), 99);
            } else {
                QVERIFY(header->sectionSize(IdViewModel::kColMessage) >
                        view.table()->fontMetrics().horizontalAdvance(name));
            }
        }
    }

    // Signals chosen by name: their values, lowest and highest in the table, their
    // history on the plot, live then paused, and the cursor's reading.
    void watchedAndPlotted() {
        UiFixture fixture;
        fixture.writeSettings("[DEVICE TYPE]\r\nDEFAULT=4\r\n");
        writeFile("car.dbc",
                  "BO_ 291 Engine: 8 E\n"
                  " SG_ Speed : 0|16@1+ (0.01,0) [0|0] \"km/h\" X\n"
                  " SG_ Gear : 16|8@1+ (1,0) [0|0] \"\" X\n");
        CMainFrame frame;
        frame.show();
        QVERIFY(frame.signalDock()->isHidden());
        frame.action(kCmdSignals)->trigger();
        QVERIFY(!frame.signalDock()->isHidden());
        SignalWindow& w = *frame.signalWindow();
        w.tick();
        // Before a database is loaded the picker is empty; with car.dbc on CAN1 it lists both
        // signals.
        QCOMPARE(w.picker()->count(), 0);
        frame.signalDatabases().add(0, "car.dbc");
        w.tick();
        QCOMPARE(w.picker()->count(), 2);
        w.picker()->setEditText(QStringLiteral("CAN1 Engine.Speed"));
        QTest::mouseClick(w.addButton(), Qt::LeftButton);
        // An unknown signal name is not added, so only Engine.Speed is watched.
        w.picker()->setEditText(QStringLiteral("CAN1 Engine.Nope"));
        QTest::mouseClick(w.addButton(), Qt::LeftButton);
        QCOMPARE(w.watch().items().size(), std::size_t{1});

        std::vector<trace::TraceFrame> frames;
        for (int i = 0; i < 100; ++i) {
            trace::TraceFrame f = frame_(i * 100, 0x123, 0, 0);
            const int speed = 1000 + (i % 10) * 100;  // 10.00 to 19.00 km/h
            f.data[0] = static_cast<std::uint8_t>(speed);
            f.data[1] = static_cast<std::uint8_t>(speed >> 8);
            frames.push_back(f);
        }
        frame.view()->fanout().publish(frames.data(), frames.size());
        // The current value is the last frame's (i = 99, so 19.00); the lowest and highest values
        // are 10.00 and 19.00.
        w.tick();
        QTableWidget* t = w.table();
        QCOMPARE(t->item(0, 1)->text(), QStringLiteral("Engine.Speed (CAN1)"));
        QCOMPARE(t->item(0, 2)->text(), QStringLiteral("19.00"));
        QCOMPARE(t->item(0, 3)->text(), QStringLiteral("km/h"));
        QCOMPARE(t->item(0, 4)->text(), QStringLiteral("10.00"));
        QCOMPARE(t->item(0, 5)->text(), QStringLiteral("19.00"));
        // Live: the last 10 s of the 9.9 s seen, every point on the plot.
        QCOMPARE(w.plot()->graph(0)->dataCount(), 100);
        // Live, the x axis ends at kLiveSeconds and holds all 100 points, from 0 to 9.9 s.
        QCOMPARE(w.plot()->xAxis->range().upper, SignalWindow::kLiveSeconds);
        // At 0.25 s, between frames at 0.2 and 0.3 s, the reading is 12.00, the value sent at 0.2
        // s (i = 2).
        QCOMPARE(w.valuesAt(0.25), QStringLiteral("t = 0.250 s   Speed = 12.00"));

        // Paused, the user's range of 2 to 3 s holds while new frames arrive. A first byte of 85
        // and a second of 0 give 0.85, the new lowest value.
        QTest::mouseClick(w.pauseButton(), Qt::LeftButton);
        w.plot()->xAxis->setRange(2, 3);
        frames.clear();
        for (int i = 100; i < 150; ++i) {
            trace::TraceFrame f = frame_(i * 100, 0x123, 0, 85);
            f.data[1] = 0;  // 0.85 km/h
            frames.push_back(f);
        }
        frame.view()->fanout().publish(frames.data(), frames.size());
        w.tick();
        QCOMPARE(w.plot()->xAxis->range().lower, 2.0);            // paused: the user's range holds
        QCOMPARE(t->item(0, 4)->text(), QStringLiteral("0.85"));  // values still follow
        // Resuming follows live data again: the axis reaches past 14.8 s because the last frame
        // came at 14.9 s.
        QTest::mouseClick(w.pauseButton(), Qt::LeftButton);
        QVERIFY(w.plot()->xAxis->range().upper > 14.8);

        // Two signals, each on a value axis of its own, fitted to it.
        w.picker()->setEditText(QStringLiteral("CAN1 Engine.Gear"));
        w.addChosen();
        frames.clear();
        for (int k = 0; k < 10; ++k) {
            trace::TraceFrame f = frame_(15'000 + k * 100, 0x123, 0, 0);
            // Bytes 00 07 give Speed 0x0700 = 1792 × 0.01 = 17.92, and the third byte sets Gear to
            // 2.
            f.data[1] = 0x07;  // 17.92 km/h
            f.data[2] = 2;     // gear 2
            f.length = f.dlc = 3;
            frames.push_back(f);
        }
        frame.view()->fanout().publish(frames.data(), frames.size());
        w.tick();
        // Until separate axes is checked, both graphs share one value axis. Once it is checked,
        // each graph gets its own axis, fitted to its values, and the shared y axis is hidden.
        QCOMPARE(w.plot()->graph(0)->valueAxis(), w.plot()->graph(1)->valueAxis());
        w.separateAxes()->setChecked(true);
        QVERIFY(w.plot()->graph(0)->valueAxis() != w.plot()->graph(1)->valueAxis());
        QVERIFY(w.plot()->graph(0)->valueAxis()->range().contains(17.92));
        QVERIFY(w.plot()->graph(1)->valueAxis()->range().contains(2));
        QVERIFY(w.plot()->graph(1)->valueAxis()->range().upper < 17);
        QVERIFY(!w.plot()->yAxis->visible());

        // Clear also empties the signal table's current value and the plot data.
        frame.action(kCmdClear)->trigger();
        QCOMPARE(t->item(0, 2)->text(), QString());
        QCOMPARE(w.plot()->graph(0)->dataCount(), 0);
    }

    // "导出信号": the rows the list shows, decoded with each channel's databases.
    void listRowsExportedAsSignals() {
        UiFixture fixture;
        fixture.writeSettings("[DEVICE TYPE]\r\nDEFAULT=4\r\n");
        writeFile("car.dbc",
                  "BO_ 291 Engine: 8 E\n SG_ Speed : 0|16@1+ (0.01,0) [0|0] \"km/h\" X\n");
        QStringList said;
        MessageBoxSink::setInterceptor([&](QWidget*, const QString& text) { said << text; });
        CMainFrame frame;
        frame.show();
        // The chooser answers list.csv for the export.
        frame.setSaveFileChooser(std::make_unique<DbcChooser>(QString()));
        frame.action(kCmdExportSignals)->trigger();
        // Exporting with no database loaded only shows this message.
        QCOMPARE(said.value(0), QStringLiteral("没有加载信号数据库（查看 > 信号数据库）"));
        frame.signalDatabases().add(0, "car.dbc");
        UiFixture::openAndStartThroughDialog(frame, 0);
        // Default fixture frames carry 01 02, so Speed is 0x0201 = 513 × 0.01 = 5.13; only the two
        // CAN1 frames of 0x123 decode.
        fixture.inject(0,
                       {UiFixture::frame(0x123), UiFixture::frame(0x7), UiFixture::frame(0x123)});
        fixture.inject(1, {UiFixture::frame(0x123)});  // CAN2 has no database
        QTRY_COMPARE(frame.view()->model()->rowCount(), 4);
        frame.action(kCmdExportSignals)->trigger();
        QFile csv(QStringLiteral("list.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'));
        // Splitting on newlines leaves an empty part after the final line break, hence four parts.
        QCOMPARE(lines.size(), 4);  // the header, two rows, the end
        QCOMPARE(lines[0], QStringLiteral("time,message,Speed"));
        QVERIFY(lines[1].endsWith(QStringLiteral(",Engine,5.13")));
        QVERIFY(lines[2].endsWith(QStringLiteral(",Engine,5.13")));
        MessageBoxSink::setInterceptor({});
    }

    // A transmit list row set by signal values: the message's identifier, format and
    // bytes, its name as the comment; a value that is not one holds OK back.
    void transmitRowSetBySignals() {
        UiFixture fixture;
        fixture.writeSettings("[DEVICE TYPE]\r\nDEFAULT=4\r\n");
        // Three messages. Gear is a 2-bit signal whose value 3 is named D, and Inverter is 24
        // bytes long with Torque starting at bit 160.
        writeFile("car.dbc",
                  "BO_ 291 Engine: 8 E\n"
                  " SG_ Speed : 0|16@1+ (0.01,0) [0|655.35] \"km/h\" X\n"
                  " SG_ Gear : 16|2@1+ (1,0) [0|3] \"\" X\n"
                  "BO_ 2566844672 Body: 2 E\n"
                  " SG_ Door : 0|1@1+ (1,0) [0|1] \"\" X\n"
                  "BO_ 1024 Inverter: 24 E\n"
                  " SG_ Torque : 160|16@1+ (1,0) [0|65535] \"Nm\" X\n"
                  "VAL_ 291 Gear 3 \"D\" ;\n");
        MessageBoxSink::setInterceptor([](QWidget*, const QString&) {});
        CMainFrame frame;
        frame.show();
        frame.signalDatabases().add(0, "car.dbc");
        TransmitListWindow& list = *frame.transmitList();
        // A new row is made current so that editBySignals acts on it.
        list.addRow();
        list.table()->setCurrentIndex(list.model()->index(0, 0));
        bool refused = false;
        QTimer::singleShot(0, &frame, [&] {
            auto* dialog = qobject_cast<SignalEditDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->messageCombo()->count(), 3);
            dialog->messageCombo()->setCurrentIndex(0);
            QCOMPARE(dialog->table()->rowCount(), 2);
            // "fast" is neither a number nor a named value, so OK is disabled; valid values enable
            // it again.
            dialog->table()->item(1, 1)->setText(QStringLiteral("fast"));
            refused = !dialog->okButton()->isEnabled();
            dialog->table()->item(0, 1)->setText(QStringLiteral("87.5"));
            dialog->table()->item(1, 1)->setText(QStringLiteral("D"));
            // Speed 87.5 gives 8750 = 0x222E, bytes 2E 22, and Gear D puts 3 in the third byte.
            QCOMPARE(dialog->bytesLabel()->text(),
                     QStringLiteral("帧ID 123  数据 2E 22 03 00 00 00 00 00"));
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        });
        list.editBySignals();
        QVERIFY(refused);
        // The row takes the message's identifier, the first frame type and the encoded bytes, with
        // the message name as its comment.
        const TransmitListRow row = list.control().row(0);
        QCOMPARE(row.texts.id, std::string("00000123"));
        QCOMPARE(row.texts.frameTypeIndex, 0);
        QCOMPARE(row.texts.data, std::string("2E 22 03 00 00 00 00 00"));
        QCOMPARE(row.comment, std::string("Engine"));

        // Opened again on that row: the message and its values come back.
        QString speed;
        QTimer::singleShot(0, &frame, [&] {
            auto* dialog = qobject_cast<SignalEditDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            speed = dialog->table()->item(0, 1)->text();
            dialog->reject();
        });
        list.editBySignals();
        // Reopened on that row, the dialog decodes the row's bytes back and shows Speed with two
        // decimals.
        QCOMPARE(speed, QStringLiteral("87.50"));

        // A message longer than a classic frame goes as a CAN FD frame with its bytes.
        QTimer::singleShot(0, &frame, [&] {
            auto* dialog = qobject_cast<SignalEditDlg*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            // Inverter, at index 2, needs 24 bytes. Torque 4660 = 0x1234 goes low byte first into
            // bytes 20 and 21 (bit 160), and the row's format becomes kFormatFdBrs.
            dialog->messageCombo()->setCurrentIndex(2);
            dialog->table()->item(0, 1)->setText(QStringLiteral("4660"));
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        });
        list.editBySignals();
        const TransmitListRow fd = list.control().row(0);
        QCOMPARE(fd.texts.id, std::string("00000400"));
        QCOMPARE(fd.texts.frameFormatIndex, kFormatFdBrs);
        QCOMPARE(fd.texts.data, std::string("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                            "00 00 00 34 12 00 00"));
        QCOMPARE(fd.comment, std::string("Engine"));  // a comment given is kept
        MessageBoxSink::setInterceptor({});
    }

  private:
    // Calls the namespace helper under another name, because inside these tests a local CMainFrame
    // named frame hides the free function.
    static trace::TraceFrame frame_(std::int64_t ms, std::uint32_t id, std::uint8_t channel,
                                    std::uint8_t b0) {
        return frame(ms, id, channel, b0);
    }
};

// Runs the four classes in one QApplication; OR-ing their results gives a non-zero exit code if
// any class had a failure.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    IdViewTest a;
    IdViewWindowTest b;
    StatisticsViewTest c;
    SignalDatabaseWindowTest d;
    return QTest::qExec(&a, argc, argv) | QTest::qExec(&b, argc, argv) |
           QTest::qExec(&c, argc, argv) | QTest::qExec(&d, argc, argv);
}
#include "id_view_test.moc"
