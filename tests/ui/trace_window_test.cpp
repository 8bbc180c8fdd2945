/*
 * Drives a trace viewer window end to end through Qt Test. init writes a 2,000-frame trace to
 * drive.log, opens it with the main frame's open-trace command through a chooser that answers that
 * path, and waits until the window's background work ends. Each test then acts through the
 * window's widgets and slots, waits on busy() or a similar flag with QTRY for background jobs, and
 * checks the list model, labels, exported files or the simulated bus. Message boxes are caught
 * into m_messages rather than shown, and a model tester checks every change the list model makes.
 */
#include <qcustomplot.h>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTableView>
#include <QtTest>
#include <fstream>

#include "trace/trace_file.h"
#include "ui/command_ids.h"
#include "ui/desktop_launcher.h"
#include "ui/main_frame.h"
#include "ui/message_box_sink.h"
#include "ui/signal_window.h"
#include "ui/tarvelo_view.h"
#include "ui/trace_list_model.h"
#include "ui/trace_window.h"
#include "ui_fixture.h"

using namespace tarvelo;
using testing_support::UiFixture;

namespace {

// Answers every trace save or open dialog with one fixed path and cancels the report dialog, so
// commands that would ask the user run without a dialog.
class PathChooser final : public SaveFileChooser {
  public:
    explicit PathChooser(QString path) : m_path(std::move(path)) {}
    std::optional<QString> chooseReportFile(QWidget*) override { return std::nullopt; }
    std::optional<QString> chooseTraceFile(QWidget*, const QString&) override { return m_path; }
    std::optional<QString> chooseTraceToOpen(QWidget*) override { return m_path; }

  private:
    QString m_path;
};

// 2,000 frames 1 ms apart from 2026-12-12 10:00:00 UTC: ids 0x100 + i % 0x200 on two
// channels, every tenth extended, data i, i+1, 0xAB, i%7; one line that is no frame.
void writeTrace(const char* path) {
    std::ofstream out(path);
    for (int i = 0; i < 2000; ++i) {
        char line[128];
        // Every tenth frame (i = 9, 19, ...) gets a 29-bit identifier that also carries i, so each
        // extended frame can be found by its index alone.
        const bool ext = i % 10 == 9;
        // Seconds step every 1000 frames and microseconds by 1000 per frame, so frame i lies i ms
        // after frame 0; frame 1500 is 1.5 s in, which goToTimesFirstAndLast relies on.
        std::snprintf(
            line, sizeof line,
            ext ? "(%d.%06d) can%d %08X#%02X%02XAB%02X\n" : "(%d.%06d) can%d %03X#%02X%02XAB%02X\n",
            1'765'533'600 + i / 1000, (i % 1000) * 1000, i % 2,
            ext ? 0x18DA0000 + i : 0x100 + i % 0x200, i & 0xFF, (i + 1) & 0xFF, i % 7);
        out << line;
        if (i == 999) {
            out << "this is not a frame\n";
        }
    }
}

}  // namespace

class TraceWindowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<UiFixture> m_fixture;
    std::unique_ptr<CMainFrame> m_frame;
    QStringList m_messages;
    TraceWindow* m_window = nullptr;

    // Reads a cell's display text from the window's model, which counts filtered rows and signal
    // rows that are shown.
    QString cell(int row, int column) {
        return m_window->model()->index(row, column).data().toString();
    }
    int currentRow() { return m_window->table()->currentIndex().row(); }

  private slots:
    // Runs before every test, so each test starts from a newly written trace in a freshly opened
    // window.
    void init() {
        m_fixture = std::make_unique<UiFixture>();
        m_fixture->writeSettings("[DEVICE TYPE]\r\nDEFAULT=4\r\n");  // USBCAN2
        m_messages.clear();
        // The lambda captures this, so it must be cleared in cleanup before the next test sets it
        // again.
        MessageBoxSink::setInterceptor(
            [this](QWidget*, const QString& text) { m_messages << text; });
        m_frame = std::make_unique<CMainFrame>();
        m_frame->show();
        writeTrace("drive.log");
        m_frame->setSaveFileChooser(std::make_unique<PathChooser>("drive.log"));
        m_frame->action(kCmdOpenTrace)->trigger();
        m_window = m_frame->findChild<TraceWindow*>();
        QVERIFY(m_window);
        // Indexing runs in the background; the tests below assume all 2,000 rows are loaded.
        QTRY_VERIFY(!m_window->busy());
        // Parented to the test object, it stays alive for the whole run and turns any inconsistent
        // model signal into a test failure.
        new QAbstractItemModelTester(m_window->model(),
                                     QAbstractItemModelTester::FailureReportingMode::QtTest, this);
    }
    void cleanup() {
        // The frame is destroyed while the interceptor still collects, so messages raised during
        // teardown are not shown as boxes.
        m_frame.reset();
        MessageBoxSink::setInterceptor({});
        m_fixture.reset();
    }

    void rowsReadAsTheLiveListWithWhatWasSkipped() {
        QCOMPARE(m_window->model()->rowCount(), 2000);
        QCOMPARE(m_window->countLabel()->text(), QStringLiteral("2,000 帧"));
        // The window reports the unparsed line by its line number in the file rather than dropping
        // it silently.
        QCOMPARE(m_window->notesLabel()->text(), QStringLiteral("1 line skipped: 1001"));
        // Row 1 came from can1 in the file and shows channel 1, so file channel names and the
        // column share the same index.
        QCOMPARE(cell(1, kColumnChannel), QStringLiteral("   1"));
        // Row 1 is 1 ms after row 0, and the time column shows that offset rather than the
        // absolute time.
        QCOMPARE(cell(1, kColumnTime), QStringLiteral("000000001.0"));
        QCOMPARE(cell(1, kColumnDirection), QStringLiteral("  接收"));
        QCOMPARE(cell(1, kColumnIdentifier), QStringLiteral("00000101"));
        // Frame 1 has data 1, 2, 0xAB and 1 % 7 = 1.
        QCOMPARE(cell(1, kColumnData), QStringLiteral("01 02 AB 01 "));
        QCOMPARE(cell(1999, kColumnSequence), QStringLiteral("001999"));
        QVERIFY(cell(9, kColumnFrameType).contains(QStringLiteral("扩展帧")));
        // Column 9 holds the absolute wall time; frame 0 lies exactly on a whole hour, so its
        // minutes, seconds and fraction are all zero.
        QVERIFY(cell(0, 9).endsWith(QStringLiteral(":00:00.000000")));
        QVERIFY(m_window->details()->toPlainText().contains(QStringLiteral("帧ID：0x100")));
    }

    void filterShowsItsMatchesAndItsErrors() {
        m_window->filterEdit()->setText("1F0-1FF can2");
        m_window->applyFilter();
        QTRY_VERIFY(!m_window->busy());
        // ids 0x1F0-0x1FF come from i % 512 in 0xF0..0xFF (odd i on can1... can2 = odd i).
        int expected = 0;
        for (int i = 0; i < 2000; ++i) {
            const int id = 0x100 + i % 0x200;
            expected += (i % 10 != 9 && id >= 0x1F0 && id <= 0x1FF && i % 2 == 1) ? 1 : 0;
        }
        QCOMPARE(m_window->model()->rowCount(), expected);
        QCOMPARE(m_window->countLabel()->text(), QStringLiteral("%1 / 2,000 帧").arg(expected));
        for (int r = 0; r < m_window->model()->rowCount(); ++r) {
            // The filter's can2 matched rows whose channel column reads 1, so filter names count
            // channels from 1.
            QCOMPARE(cell(r, kColumnChannel), QStringLiteral("   1"));
        }
        m_window->filterEdit()->setText("1x3");
        m_window->applyFilter();
        QVERIFY(m_window->filterError()->text().startsWith(QStringLiteral("bad identifier '1x3'")));
        // The error is reported synchronously and the previous filter's rows stay in place.
        QCOMPARE(m_window->model()->rowCount(), expected);  // a bad expression changes nothing
        m_window->filterEdit()->clear();
        m_window->applyFilter();
        QCOMPARE(m_window->model()->rowCount(), 2000);
    }

    void searchByIdAndDataPatternBothWays() {
        m_window->findIdEdit()->setText("105");
        m_window->findNext();
        QTRY_VERIFY(!m_window->busy());
        // Frame 5 is the first with identifier 0x105; frame 517 repeats it because 517 % 512 = 5
        // and 517 is not a tenth frame.
        QCOMPARE(currentRow(), 5);
        m_window->findNext();
        QTRY_VERIFY(!m_window->busy());
        QCOMPARE(currentRow(), 517);  // 0x105 again after 512 frames
        m_window->findPrevious();
        QTRY_VERIFY(!m_window->busy());
        QCOMPARE(currentRow(), 5);
        m_window->findIdEdit()->clear();
        m_window->findDataEdit()->setText("C8 ?? AB 04");  // i = 200: C8 C9 AB 04
        m_window->findNext();
        QTRY_VERIFY(!m_window->busy());
        QCOMPARE(currentRow(), 200);
        // The found row is highlighted through the background role.
        QVERIFY(m_window->model()->index(200, 0).data(Qt::BackgroundRole).isValid());
        // Byte 1 is i & 0xFF and byte 2 is (i + 1) & 0xFF, so FF is always followed by 00 and this
        // pattern never matches; the current row stays where it was.
        m_window->findDataEdit()->setText("FF FF FF");
        m_window->findNext();
        QTRY_VERIFY(!m_window->busy());
        QCOMPARE(currentRow(), 200);
        QCOMPARE(m_window->notesLabel()->text(), QStringLiteral("向后没有找到"));
    }

    void goToTimesFirstAndLast() {
        m_window->goToEdit()->setText("+1.5 s");
        m_window->goTo();
        // +1.5 s is an offset from the first frame, and frames are 1 ms apart, so it lands on row
        // 1500.
        QCOMPARE(currentRow(), 1500);
        m_window->goToLast();
        QCOMPARE(currentRow(), 1999);
        m_window->goToFirst();
        QCOMPARE(currentRow(), 0);
        // Unparseable text leaves the current row unchanged and puts the error in the notes label.
        m_window->goToEdit()->setText("soon");
        m_window->goTo();
        QCOMPARE(currentRow(), 0);
        QVERIFY(m_window->notesLabel()->text().startsWith(QStringLiteral("转到")));
    }

    void exportsTheSelectedOrFilteredRows() {
        // The first row is current (its details show) but not selected: an export with
        // nothing selected by the user takes every row shown, not that one.
        QTRY_VERIFY(m_window->table()->currentIndex().isValid());
        QVERIFY(m_window->table()->selectionModel()->selectedRows().isEmpty());
        m_window->filterEdit()->setText("ext");
        m_window->applyFilter();
        QTRY_VERIFY(!m_window->busy());
        // Only the tenth frames are extended: 2000 / 10 = 200.
        QCOMPARE(m_window->model()->rowCount(), 200);
        m_window->exportRowsTo("ext.asc");
        QTRY_VERIFY(!m_window->busy());
        std::vector<trace::TraceFrame> back;
        trace::readTraceFile("ext.asc", trace::TraceFormat::Asc,
                             [&](const trace::TraceFrame& f) { back.push_back(f); });
        QCOMPARE(back.size(), std::size_t{200});
        // Filtered row 0 is frame 9, the first extended frame.
        QCOMPARE(back[0].id, 0x18DA0000u + 9);
        // A selection of rows 10-19 only.
        m_window->table()->selectRow(10);
        m_window->table()->selectionModel()->select(
            QItemSelection(m_window->model()->index(10, 0), m_window->model()->index(19, 0)),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        m_window->exportRowsTo("some.log");
        QTRY_VERIFY(!m_window->busy());
        back.clear();
        trace::readTraceFile("some.log", trace::TraceFormat::Candump,
                             [&](const trace::TraceFrame& f) { back.push_back(f); });
        QCOMPARE(back.size(), std::size_t{10});
        // In the filtered view, row k is frame 10k + 9, so rows 10 to 19 are frames 109 to 199:
        // ten frames, the first with identifier 0x18DA0000 + 109.
        QCOMPARE(back[0].id, 0x18DA0000u + 109);
    }

    // The decoded signals of the rows shown, as CSV, with the channel's database.
    void exportsDecodedSignals() {
        // Without a database the export stops at once with a message and writes no file.
        m_window->exportSignalsTo("none.csv");
        QCOMPARE(m_messages.value(0), QStringLiteral("没有加载信号数据库（查看 > 信号数据库）"));
        // Message 261 is 0x105, four bytes long. First is byte 0 (i & 0xFF), and Third is byte 2,
        // always 0xAB = 171.
        std::ofstream("car.dbc") << "BO_ 261 M105: 4 X\n"
                                    " SG_ First : 0|8@1+ (1,0) [0|0] \"\" X\n"
                                    " SG_ Third : 16|8@1+ (1,0) [0|0] \"\" X\n";
        m_frame->signalDatabases().add(1, "car.dbc");  // CAN2: the odd frames
        m_window->table()->clearSelection();           // every row, then
        m_window->exportSignalsTo("signals.csv");
        QTRY_VERIFY(!m_window->busy());
        QFile csv(QStringLiteral("signals.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // Standard 0x105 frames on CAN2 are i = 5, 517 and 1541, and each has byte 0 equal to 5;
        // times are absolute seconds with microseconds.
        QCOMPARE(QString::fromUtf8(csv.readAll()),
                 QStringLiteral("time,message,First,Third\n"
                                "1765533600.005000,M105,5,171\n"
                                "1765533600.517000,M105,5,171\n"
                                "1765533601.541000,M105,5,171\n"));  // 1029 is extended
        QCOMPARE(m_window->notesLabel()->text(), QStringLiteral("已导出3帧的信号到 signals.csv"));
    }

    // A double click expands a frame's signals in rows under it; the rows below move
    // down and every row still knows its frame; a second one folds them.
    void signalsExpandUnderTheirFrame() {
        std::ofstream("car.dbc") << "BO_ 261 M105: 4 X\n"
                                    " SG_ First : 0|8@1+ (1,0) [0|0] \"\" X\n"
                                    " SG_ Third : 16|8@1+ (1,0) [0|0] \"km/h\" X\n";
        m_frame->signalDatabases().add(1, "car.dbc");  // frame 5 is M105 on CAN2
        TraceListModel& model = *m_window->model();
        // Row 4 is frame 4 on CAN1, which has no database, so toggling returns false and adds no
        // rows.
        QVERIFY(!model.toggleSignals(4));  // CAN1: no database, nothing to expand
        emit m_window->table()->doubleClicked(model.index(5, 0));
        // Frame 5 gains one row for each of its two signals, inserted at rows 6 and 7.
        QCOMPARE(model.rowCount(), 2002);
        QCOMPARE(cell(6, TraceListModel::kColumnSignals), QStringLiteral("    First = 5"));
        QCOMPARE(cell(7, TraceListModel::kColumnSignals), QStringLiteral("    Third = 171 km/h"));
        QCOMPARE(cell(6, kColumnIdentifier), QString());
        QVERIFY(model.isSignalRow(7) && !model.isSignalRow(8));
        QCOMPARE(cell(8, kColumnIdentifier), QStringLiteral("00000106"));
        QCOMPARE(model.frameOfRow(7), std::uint64_t{5});
        QCOMPARE(model.frameOfRow(8), std::uint64_t{6});
        // The two inserted rows push frame 6 from row 6 to row 8, and the model maps both ways.
        QCOMPARE(model.rowOfFrame(6), 8);
        // Frame 517 now sits two rows lower, at 519; expanding it adds two more rows, so frame
        // 1999 ends at row 2003.
        QVERIFY(model.toggleSignals(519));  // frame 517, below
        QCOMPARE(model.rowCount(), 2004);
        QCOMPARE(model.frameOfRow(1999 + 4), std::uint64_t{1999});
        m_window->goToLast();
        QCOMPARE(currentRow(), 2003);
        // Toggling a signal row folds its own frame, which removes that frame's two rows; frame
        // 517, still expanded, moves back up to row 517.
        QVERIFY(model.toggleSignals(6));  // a signal's row folds its frame
        QCOMPARE(model.rowCount(), 2002);
        QCOMPARE(model.rowOfFrame(517), 517);
        // A new filter folds everything.
        m_window->filterEdit()->setText(QStringLiteral("can1"));
        m_window->applyFilter();
        QTRY_VERIFY(!m_window->busy());
        // Only the 1000 even frames remain, with no signal rows under them.
        QCOMPARE(model.rowCount(), 1000);
    }

    // A signal of the trace plotted: every row shown read in the background, all of
    // it in view, times from the trace's start.
    void plotsASignalOfTheWholeTrace() {
        std::ofstream("car.dbc") << "BO_ 261 M105: 4 X\n"
                                    " SG_ First : 0|8@1+ (1,0) [0|0] \"\" X\n";
        m_frame->signalDatabases().add(1, "car.dbc");
        // The plot window shares the trace's model and database, and tick() brings its signal
        // picker up to date before a name is typed.
        SignalWindow* plot = m_window->openPlot();
        QVERIFY(plot && plot->isVisible());
        plot->tick();
        plot->picker()->setEditText(QStringLiteral("CAN2 M105.First"));
        plot->addChosen();
        QTRY_VERIFY(!m_window->plotLoading());
        const SignalWatch::Item& item = plot->watch().items().at(0);
        // Point times are offsets from the first frame: frame 5 gives 0.005 s and frame 1541 gives
        // 1.541 s; the x range spans exactly those.
        QCOMPARE(item.points.size(), std::size_t{3});  // 5, 517 and 1541 (1029 is extended)
        QCOMPARE(item.points[0].t, 0.005);
        QCOMPARE(item.points[2].t, 1.541);
        QCOMPARE(plot->plot()->xAxis->range().lower, 0.005);
        QCOMPARE(plot->plot()->xAxis->range().upper, 1.541);
        QCOMPARE(plot->plot()->graph(0)->dataCount(), 3);
        QCOMPARE(plot->table()->item(0, 2)->text(), QStringLiteral("5"));
        // The rows name their message and its signals.
        QCOMPARE(cell(5, TraceListModel::kColumnSignals), QStringLiteral("M105: First=5"));
        // Frame 4 is on CAN1, which has no database, so its cell stays empty.
        QCOMPARE(cell(4, TraceListModel::kColumnSignals), QString());
        QCOMPARE(m_window->model()->headerData(TraceListModel::kColumnSignals, Qt::Horizontal,
                                               Qt::DisplayRole),
                 QVariant(QStringLiteral("报文/信号")));
    }

    void filesComeFromTheCommandDropsAndFailOpeningWithAMessage() {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QDir::current().absoluteFilePath("drive.log"))});
        m_frame->openDroppedFiles(data);
        // Dropping a file that is already open opens a second window for it.
        QCOMPARE(m_frame->findChildren<TraceWindow*>().size(), 2);
        // The failure is reported by a null return and exactly one message.
        QVERIFY(!m_frame->openTraceFile("missing.log"));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages[0].startsWith(QStringLiteral("cannot open missing.log")));
    }

    // Selected rows replayed at 10x onto the simulated bus: sent as the live list's sends,
    // arriving on the other channel in order; a channel not started refuses.
    void replaysRowsOntoTheBus() {
        m_window->table()->selectionModel()->select(
            QItemSelection(m_window->model()->index(0, 0), m_window->model()->index(49, 0)),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        m_window->replayWhat()->setCurrentIndex(2);
        m_window->replaySpeed()->setCurrentIndex(6);  // 10x
        m_window->startReplay();
        QVERIFY(m_window->replayStatus()->text().contains(QStringLiteral("未启动")));
        QVERIFY(!m_window->replaying());

        // Only now is a device open and started on channel 0, so the same replay that was refused
        // before can begin.
        UiFixture::openAndStartThroughDialog(*m_frame, 0);
        m_window->startReplay();
        QVERIFY(m_window->replaying());
        // Both per-channel counters are summed because the replayed frames go out on both
        // channels.
        QTRY_COMPARE(g_framesSent[0].load() + g_framesSent[1].load(), 50);
        QTRY_VERIFY(!m_window->replaying());
        QTRY_VERIFY(
            m_window->replayStatus()->text().startsWith(QStringLiteral("回放结束：已发送50帧")));
        // Trace channel 1 went out on CAN1 and arrived on CAN2, in the trace's order.
        QTRY_COMPARE(g_framesReceived[0].load() + g_framesReceived[1].load(), 50);
        const FrameLog& log = m_frame->view()->rows();
        std::vector<std::uint32_t> can2;
        // Collects received frames on channel index 1 in log order, so the comparison also checks
        // their order.
        for (std::int32_t r = 0; r < log.count(); ++r) {
            const LogEntry e = log.read(r);
            if (e.direction == Direction::Received && e.channel == 1) {
                can2.push_back(e.frame.id);
            }
        }
        std::vector<std::uint32_t> expected;
        // Even frames are file channel can0; frames 0 to 48 give 25 standard identifiers 0x100 +
        // i.
        for (int i = 0; i < 50; i += 2) {
            expected.push_back(i % 10 == 9 ? 0x18DA0000u + i : 0x100u + i);
        }
        QCOMPARE(can2, expected);

        // Stopped before its end, at the trace's own pace: the status says so.
        m_window->replaySpeed()->setCurrentIndex(0);
        m_window->replayWhat()->setCurrentIndex(0);
        // At the trace's pace the 2,000 frames span about 2 s, so stopping at once comes before
        // the end and the status reports the stop.
        m_window->startReplay();
        QVERIFY(m_window->replaying());
        m_window->stopReplay();
        QVERIFY(!m_window->replaying());
        QVERIFY2(m_window->replayStatus()->text().startsWith(QStringLiteral("已停止：")),
                 qPrintable(m_window->replayStatus()->text()));
    }

    // Closing a window while a big file is being indexed cancels it and returns at once.
    void closingCancelsTheIndexing() {
        {
            // 300,000 identical lines make the indexing last long enough for the close to arrive
            // while it is still running.
            std::ofstream out("big.log");
            for (int i = 0; i < 300'000; ++i) {
                out << "(1765533600.000000) can0 123#1122334455667788\n";
            }
        }
        TraceWindow* big = m_frame->openTraceFile("big.log");
        QVERIFY(big);
        QPointer<TraceWindow> alive(big);
        big->close();
        // The guard turns null only once the window is deleted, which shows the indexing let go
        // and the window did not wait for the whole file.
        QTRY_VERIFY(alive.isNull());
    }
};

// Creates the application object and runs every private slot as a test; the moc include supplies
// the Q_OBJECT code for a class that is declared in a source file.
QTEST_MAIN(TraceWindowTest)
#include "trace_window_test.moc"
