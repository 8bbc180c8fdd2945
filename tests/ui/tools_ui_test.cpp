/*
 * Drives the main window's tool commands and dialogs against the simulated adapter: saving the
 * listed rows as a report or a trace, recording to a file with and without a filter, serving the
 * bus over socketcand, the device-information and relay dialogs, the help launches, the about box
 * and the bit-timing calculator. init builds a fresh fixture and frame for each test, replaces
 * message boxes with an interceptor that collects their text and owner, and replaces the shell
 * launcher with RecordingLauncher; tests that save install a FixedChooser, so no real program or
 * file dialog opens. Tests that need traffic call openDevice, click channel 0's start button,
 * inject frames through the fixture and wait with QTRY_COMPARE for the rows. cleanup destroys the
 * frame before removing the interceptor and the fixture.
 */
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <chrono>

#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include "trace/trace_file.h"

#include "core/device/device_settings.h"
#include "core/record/recorder.h"
#include "core/serve/socketcand_client.h"
#include "core/serve/socketcand_server.h"
#include "ui/about_dlg.h"
#include "ui/bit_timing_window.h"
#include "ui/command_ids.h"
#include "ui/desktop_launcher.h"
#include "ui/device_info_dlg.h"
#include "ui/frame_list_model.h"
#include "ui/id_view.h"
#include "ui/main_frame.h"
#include "ui/message_box_sink.h"
#include "ui/tarvelo_view.h"
#include "ui/transmit_panel.h"
#include "ui_fixture.h"

using namespace tarvelo;
using testing_support::UiFixture;

namespace {

// Stands in for the shell: each launch request is appended to the caller's vector instead of being
// carried out, so tests compare exactly what would have been opened.
class RecordingLauncher final : public ShellLauncher {
  public:
    explicit RecordingLauncher(std::vector<LaunchRequest>* out) : m_out(out) {}
    void launch(const LaunchRequest& r) override { m_out->push_back(r); }

  private:
    std::vector<LaunchRequest>* m_out;
};

// Answers every file dialog with the path it was given; std::nullopt plays a user who cancels.
class FixedChooser final : public SaveFileChooser {
  public:
    explicit FixedChooser(std::optional<QString> path) : m_path(std::move(path)) {}
    std::optional<QString> chooseReportFile(QWidget*) override { return m_path; }
    std::optional<QString> chooseTraceFile(QWidget*, const QString&) override { return m_path; }

  private:
    std::optional<QString> m_path;
};

}  // namespace

class ToolsUiTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<UiFixture> m_fixture;
    std::unique_ptr<CMainFrame> m_frame;
    // Launch requests in the order the frame made them.
    std::vector<LaunchRequest> m_launches;
    QStringList m_messages;
    // The parent widget of each intercepted message, kept in step with m_messages.
    QList<QWidget*> m_owners;

    // Opens device 0 as the open dialog would, from filled-in entries: every channel gets baud
    // index 2 (reported as 500Kbps in the saved report), an acceptance range covering every
    // identifier, and mode index 0.
    void openDevice() {
        DeviceEntries e;
        e.deviceIndex = 0;
        for (ChannelEntries& c : e.channels) {
            c.baudIndex = 2;
            c.startId = "00000000";
            c.endId = "FFFFFFFF";
            c.modeIndex = 0;
        }
        // Failures during the open go to a sink on the frame, where the interceptor catches them.
        MessageBoxSink sink(m_frame.get());
        QVERIFY(openDeviceFromEntries(
            e, {m_frame->settings(), m_frame->deviceType(), m_frame->view()->m_deviceIndex,
                m_frame->deviceOpenFlag(), sink}));
        // The open happens outside the frame's own command, so its command states are refreshed by
        // hand.
        m_frame->updateCommandStates();
    }

    template <class Dialog, class Check>
    void whenModal(Check check) {
        // Schedules check for the next event-loop turn; triggering the command then blocks in the
        // dialog's own loop, which runs this timer while the dialog is the active modal widget. A
        // failing QVERIFY only returns from the lambda, and check must close the dialog itself or
        // the trigger never returns.
        QTimer::singleShot(0, this, [check] {
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            check(*dialog);
        });
    }

  private slots:
    // Without a desktop to open it, a document or program that is not there is said in
    // the window with where it was looked for; one that is found is said with its path.
    void launcherSaysWhatItTriedAndWhereTheFileIs() {
        QStringList done;
        QStringList failed;
        // The first callback collects success texts and the second failure texts; neither target
        // exists, so both launches land in failed.
        DesktopLauncher launcher([&](const QString& t) { done << t; },
                                 [&](const QString& t) { failed << t; });
        launcher.launch({LaunchRequest::Kind::Document, "no-such-notes.txt", false});
        launcher.launch({LaunchRequest::Kind::Program, "no-such-tarvelo-tool", false});
        // cannotLaunch passes its text through unchanged, as the third failure shows.
        launcher.cannotLaunch("没有找到计算器程序（找过 xcalc）");
        QCOMPARE(failed.size(), 3);
        QVERIFY2(failed[0].startsWith(QStringLiteral("找不到 no-such-notes.txt（找过 ")),
                 qPrintable(failed[0]));
        // The not-found message for a document lists the current folder among the places searched.
        QVERIFY(failed[0].contains(QDir::currentPath()));
        QVERIFY2(failed[1].startsWith(QStringLiteral("找不到程序 no-such-tarvelo-tool")),
                 qPrintable(failed[1]));
        QCOMPARE(failed[2], QStringLiteral("没有找到计算器程序（找过 xcalc）"));
        QVERIFY(done.isEmpty());
    }

    // A column the user widens keeps its width in the next window of its kind.
    void widenedColumnsAreRemembered() {
        // Both views share one fanout; the width travels through the settings file, not through
        // the view.
        FrameFanout fanout;
        {
            IdView view(fanout);
            QHeaderView* header = view.table()->header();
            header->resizeSection(IdViewModel::kColMessage, 321);
            // Resizing is followed by a mouse-button release on the header's viewport, as a
            // finished drag would give, before the view is destroyed.
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(header->viewport(), &release);
        }
        QVERIFY(m_fixture->readSettings().contains("[COLUMNS]"));
        IdView again(fanout);
        // A second view of the same kind starts with the stored width.
        QCOMPARE(again.table()->header()->sectionSize(IdViewModel::kColMessage), 321);
    }

    void init() {
        m_fixture = std::make_unique<UiFixture>();
        // Type code 4 (USBCAN2) is stored before the frame is built, so every test starts with it.
        m_fixture->writeSettings("[DEVICE TYPE]\r\nDEFAULT=4\r\n");
        m_launches.clear();
        m_messages.clear();
        m_owners.clear();
        // No message box appears: each one's owner and text are collected instead.
        MessageBoxSink::setInterceptor([this](QWidget* owner, const QString& text) {
            m_owners << owner;
            m_messages << text;
        });
        m_frame = std::make_unique<CMainFrame>();
        m_frame->setShellLauncher(std::make_unique<RecordingLauncher>(&m_launches));
        m_frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    }
    void cleanup() {
        m_frame.reset();
        MessageBoxSink::setInterceptor({});
        m_fixture.reset();
    }

    // An installed tree (bin/ beside share/tarvelo/) finds the Help menu's documents
    // in its data folder when neither the current folder nor the program's has them.
    void documentsAreFoundInTheInstalledDataFolder() {
        // The data folder is applicationDirPath/../share/tarvelo, cleaned.
        const QString data = installedDataFolder();
        QCOMPARE(data, QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                       QStringLiteral("/../share/tarvelo")));
        // The process id in the name keeps concurrent runs apart; nothing by that name exists yet,
        // so resolve starts empty.
        const QString name =
            QStringLiteral("doc/data-folder-test-%1.md").arg(QCoreApplication::applicationPid());
        QVERIFY(DesktopLauncher::resolve(name).isEmpty());
        // Once the file exists in the data folder resolve returns its absolute path; the file is
        // removed afterwards.
        QVERIFY(QDir().mkpath(data + QStringLiteral("/doc")));
        QFile doc(data + QLatin1Char('/') + name);
        QVERIFY(doc.open(QIODevice::WriteOnly));
        doc.close();
        QCOMPARE(DesktopLauncher::resolve(name), QFileInfo(doc).absoluteFilePath());
        QVERIFY(doc.remove());
    }

    void saveWritesTheListedRowsAndKeepsTheCurrentFolder() {
        openDevice();
        // Starts channel 0 so injected frames are received and listed.
        QTest::mouseClick(m_frame->transmitPanel()->startButton(0), Qt::LeftButton);
        m_fixture->inject(0, {UiFixture::frame(0x10), UiFixture::frame(0x20)});
        QTRY_COMPARE(m_frame->view()->model()->rowCount(), 2);

        QTemporaryDir elsewhere;
        const QString path = elsewhere.filePath("CANMessage.txt");
        const QString before = QDir::currentPath();
        // The chooser points into a temporary folder, away from the current one.
        m_frame->setSaveFileChooser(std::make_unique<FixedChooser>(path));
        m_frame->action(kCmdSaveData)->trigger();
        QVERIFY(m_messages.isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Nine header lines, two rows, and one empty piece after the final newline.
        QCOMPARE(lines.size(), 9 + 2 + 1);
        // Lines end in CRLF, so splitting on '\n' leaves a '\r' at the end of each.
        QCOMPARE(lines[2], QByteArray("CAN1波特率：500Kbps\r"));
        // The first row begins with its number, 0, padded to six digits.
        QVERIFY(lines[9].startsWith("000000     "));
        QVERIFY(lines[10].contains("00000020"));
        // Saving elsewhere must not change the process's current folder.
        QCOMPARE(QDir::currentPath(), before);

        // Open Record then launches the file just saved, not CANMessage.txt in the current folder.
        m_frame->action(kCmdOpenRecord)->trigger();
        QCOMPARE(m_launches.back().target,
                 QDir(elsewhere.path()).absoluteFilePath("CANMessage.txt").toStdString());
    }

    // Recording: every frame of both channels goes to the file, also while the display
    // is paused; the status bar shows it; stopping completes the file.
    void recordingWritesEveryFrameUntilStopped() {
        openDevice();
        QTest::mouseClick(m_frame->transmitPanel()->startButton(0), Qt::LeftButton);
        QTemporaryDir elsewhere;
        const QString path = elsewhere.filePath("run.log");
        m_frame->setSaveFileChooser(std::make_unique<FixedChooser>(path));
        // With a .log path recording starts without a message and the command shows checked.
        m_frame->action(kCmdRecordTrace)->trigger();
        QVERIFY(m_messages.isEmpty());
        QVERIFY(m_frame->action(kCmdRecordTrace)->isChecked());
        m_fixture->inject(0, {UiFixture::frame(0x10), UiFixture::frame(0x20)});
        QTRY_COMPARE(m_frame->view()->model()->rowCount(), 2);
        // Pause stops the list, not the recording: the third frame still reaches the file and the
        // count.
        m_frame->action(kCmdPause)->trigger();
        m_fixture->inject(0, {UiFixture::frame(0x30)});
        auto* pane = m_frame->findChild<QLabel*>(QStringLiteral("recordPane"));
        QVERIFY(pane);
        // The record pane counts all three frames, including the one sent while paused.
        QTRY_VERIFY(pane->isVisible() && pane->text().startsWith(QStringLiteral("● 录制 3 帧")));

        // A second trigger stops recording, hides the pane and completes the file.
        m_frame->action(kCmdRecordTrace)->trigger();
        QVERIFY(!m_frame->action(kCmdRecordTrace)->isChecked());
        QVERIFY(!pane->isVisible());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // One line per frame plus the empty piece after the last newline; each line carries can0,
        // identifier#data and R.
        QCOMPARE(lines.size(), 3 + 1);
        QVERIFY(lines[0].contains(" can0 010#0102 R"));
        QVERIFY(lines[2].contains(" can0 030#0102 R"));
    }

    // Serving: the status bar counts the clients; a client's frame goes out through
    // the worker and is listed as sent; a client leaving is counted down.
    void servingCountsClientsAndListsTheirSendsAsSent() {
        openDevice();
        QTest::mouseClick(m_frame->transmitPanel()->startButton(0), Qt::LeftButton);
        ServeOptions options;
        // Port 0 lets the system pick a free port, read back through server()->port().
        options.port = 0;
        // allowSend lets clients transmit, and the pane's tool tip says so.
        options.allowSend = true;
        std::string error;
        QVERIFY2(m_frame->startServing(options, error), error.c_str());
        QLabel* pane = m_frame->servePane();
        QVERIFY(pane);
        QTRY_COMPARE(pane->text(), QStringLiteral("共享：0个客户端"));
        QVERIFY(pane->toolTip().contains(QStringLiteral("127.0.0.1:")));
        QVERIFY(pane->toolTip().contains(QStringLiteral("客户端可以发送帧")));
        {
            testing_support::SocketcandTestClient client(m_frame->server()->port());
            QVERIFY(client.receiveFrom("can0"));
            QTRY_COMPARE(pane->text(), QStringLiteral("共享：1个客户端"));
            // A socketcand send of identifier 321 with bytes AB CD; it goes out through the bus
            // worker and comes back as a sent row.
            QVERIFY(client.write("< send 321 2 AB CD >"));
            QTRY_COMPARE(m_frame->view()->model()->rowCount(), 1);
            // Column 3 is the direction, 4 the identifier padded to eight hex digits, and 8 the
            // data bytes each followed by a space.
            QCOMPARE(m_frame->view()->model()->index(0, 3).data().toString(),
                     QStringLiteral("  发送"));
            QCOMPARE(m_frame->view()->model()->index(0, 4).data().toString(),
                     QStringLiteral("00000321"));
            QCOMPARE(m_frame->view()->model()->index(0, 8).data().toString(),
                     QStringLiteral("AB CD "));
        }
        // Leaving the block destroys the client and closes its connection, and the pane counts
        // back down.
        QTRY_COMPARE(pane->text(), QStringLiteral("共享：0个客户端"));
    }

    // A recording filter from Tarvelo.ini: a bad one is refused with its reason; a good
    // one keeps only what it passes.
    void recordingFilterFromTheSettings() {
        // 1x3 is not a valid identifier: starting is refused with that reason and the command
        // stays unchecked, before any device is open.
        m_fixture->writeSettings("[DEVICE TYPE]\r\nDEFAULT=4\r\n[RECORD]\r\nFILTER=1x3\r\n");
        QTemporaryDir elsewhere;
        const QString path = elsewhere.filePath("run.log");
        m_frame->setSaveFileChooser(std::make_unique<FixedChooser>(path));
        m_frame->action(kCmdRecordTrace)->trigger();
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages[0].startsWith(
            QStringLiteral("无法录制：[RECORD] FILTER=1x3: bad identifier")));
        QVERIFY(!m_frame->action(kCmdRecordTrace)->isChecked());
        m_messages.clear();
        // FILTER=20 is written through the frame's own settings object, so the next start reads
        // it.
        m_frame->settings().WriteString("RECORD", "FILTER", "20");
        openDevice();
        QTest::mouseClick(m_frame->transmitPanel()->startButton(0), Qt::LeftButton);
        m_frame->action(kCmdRecordTrace)->trigger();
        QVERIFY(m_messages.isEmpty());
        m_fixture->inject(0, {UiFixture::frame(0x10), UiFixture::frame(0x20)});
        QTRY_COMPARE(m_frame->view()->model()->rowCount(), 2);
        // Waits until both frames have reached the recorder, counted as written or filtered,
        // before stopping, so the file is final.
        QTRY_COMPARE(m_frame->recorder().status().frames + m_frame->recorder().status().filtered,
                     std::uint64_t{2});
        m_frame->action(kCmdRecordTrace)->trigger();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 1 + 1);
        // Only 0x20 passes the filter; 0x10 is dropped.
        QVERIFY(lines[0].contains(" can0 020#0102 R"));
    }

    // The rows the list shows, as a trace with their times; refused sends left out.
    void saveAsTraceWritesTheListedRows() {
        openDevice();
        QTest::mouseClick(m_frame->transmitPanel()->startButton(0), Qt::LeftButton);
        m_fixture->inject(0, {UiFixture::frame(0x10), UiFixture::frame(0x20)});
        QTRY_COMPARE(m_frame->view()->model()->rowCount(), 2);
        QTemporaryDir elsewhere;
        const QString path = elsewhere.filePath("rows.asc");
        m_frame->setSaveFileChooser(std::make_unique<FixedChooser>(path));
        m_frame->action(kCmdSaveTrace)->trigger();
        QVERIFY(m_messages.isEmpty());
        std::vector<trace::TraceFrame> frames;
        const trace::ReadSummary summary =
            trace::readTraceFile(path.toStdString(), trace::TraceFormat::Asc,
                                 [&](const trace::TraceFrame& f) { frames.push_back(f); });
        // The saved file must read back as ASC without an error.
        QVERIFY(summary.error.empty());
        QCOMPARE(frames.size(), std::size_t{2});
        QCOMPARE(frames[1].id, 0x20u);
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // Row times are written as wall-clock time: the first frame must lie within an hour of
        // now.
        QVERIFY(std::llabs(now - frames[0].timeNs) < 3600LL * 1'000'000'000);
    }

    // Closing the window completes the file: a BLF's header counts its objects.
    void closingTheWindowCompletesTheRecording() {
        openDevice();
        QTest::mouseClick(m_frame->transmitPanel()->startButton(0), Qt::LeftButton);
        QTemporaryDir elsewhere;
        const QString path = elsewhere.filePath("run.blf");
        m_frame->setSaveFileChooser(std::make_unique<FixedChooser>(path));
        m_frame->action(kCmdRecordTrace)->trigger();
        m_fixture->inject(0,
                          {UiFixture::frame(0x10), UiFixture::frame(0x20), UiFixture::frame(0x30)});
        QTRY_COMPARE(m_frame->view()->model()->rowCount(), 3);
        // Closing the window, not the record command, ends this recording.
        m_frame->close();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The file must be larger than 144 bytes and start with the LOGG signature.
        QVERIFY(bytes.size() > 144);
        QCOMPARE(bytes.left(4), QByteArray("LOGG"));
        // A single byte at offset 32 is compared with the three injected frames.
        QCOMPARE(int(static_cast<unsigned char>(bytes[32])), 3);  // object count
        std::size_t frames = 0;
        trace::readTraceFile(path.toStdString(), trace::TraceFormat::Blf,
                             [&](const trace::TraceFrame&) { ++frames; });
        QCOMPARE(frames, std::size_t{3});
    }

    void recordingToAFullDiskStopsWithItsReason() {
        if (!QFile::exists("/dev/full")) {
            QSKIP("no /dev/full");
        }
        openDevice();
        QTest::mouseClick(m_frame->transmitPanel()->startButton(0), Qt::LeftButton);
        QTemporaryDir elsewhere;
        const QString path = elsewhere.filePath("full.log");
        // A symbolic link to /dev/full opens normally, but every write to it fails with no space
        // left.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
        m_frame->setSaveFileChooser(std::make_unique<FixedChooser>(path));
        m_frame->action(kCmdRecordTrace)->trigger();
        QVERIFY(m_messages.isEmpty());
        m_fixture->inject(0, {UiFixture::frame(0x10)});
        // The failure arrives once the first frame is written, as one message that carries the
        // system's error text.
        QTRY_COMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].startsWith(QStringLiteral("录制已停止：")) &&
                     m_messages[0].contains(QStringLiteral("No space left")),
                 qPrintable(m_messages[0]));
        QVERIFY(!m_frame->action(kCmdRecordTrace)->isChecked());
        // The bus goes on.
        m_fixture->inject(0, {UiFixture::frame(0x20)});
        QTRY_COMPARE(m_frame->view()->model()->rowCount(), 2);

        const QString unknown = elsewhere.filePath("trace.txt");
        m_frame->setSaveFileChooser(std::make_unique<FixedChooser>(unknown));
        // A trace.txt path is refused when recording starts, which adds a second message.
        m_frame->action(kCmdRecordTrace)->trigger();
        QCOMPARE(m_messages.size(), 2);
        QVERIFY(m_messages[1].startsWith(QStringLiteral("无法录制：")));
    }

    void cancelledSaveWritesNothingAndFailureShowsTheCause() {
        // nullopt is a cancelled dialog: no message and no file written to the current folder.
        m_frame->setSaveFileChooser(std::make_unique<FixedChooser>(std::nullopt));
        m_frame->action(kCmdSaveData)->trigger();
        QVERIFY(m_messages.isEmpty());
        QVERIFY(!QFile::exists("CANMessage.txt"));

        // A file inside a folder that does not exist cannot be created; the message names the full
        // path and its owner is the main frame.
        const QString bad = QDir::current().filePath("missing/CANMessage.txt");
        m_frame->setSaveFileChooser(std::make_unique<FixedChooser>(bad));
        m_frame->action(kCmdSaveData)->trigger();
        QCOMPARE(m_messages, QStringList{"没有找到 " + bad + "。"});
        QCOMPARE(m_owners.value(0), m_frame.get());
    }

    void deviceCommandsRefuseWhileClosed() {
        // Recording the simulator's calls lets the check below prove that neither command reached
        // the driver.
        m_fixture->sim->setRecording(true);
        m_frame->action(kCmdDeviceInfo)->trigger();
        m_frame->action(kCmdRelay)->trigger();
        QCOMPARE(m_messages, (QStringList{"请先打开设备！", "请先打开设备！"}));
        QVERIFY(m_fixture->sim->calls().empty());
    }

    void deviceInfoShowsTheAdapterAndRestoresPolling() {
        openDevice();
        // Channel 1 is started here so the dialog's effect on it can be seen.
        QTest::mouseClick(m_frame->transmitPanel()->startButton(1), Qt::LeftButton);
        QStringList values;
        whenModal<CDeviceInfoDlg>([&](CDeviceInfoDlg& dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("设备信息"));
            // While the dialog is open channel 1's started flag is 0; after it closes the flag is
            // 1 again.
            QCOMPARE(g_channelStarted[1].load(), 0);
            for (int i = 0; i < 5; ++i) {
                // Five values in the dialog's order, compared with the simulator's adapter data
                // below.
                values << dialog.value(i);
            }
            dialog.accept();
        });
        m_frame->action(kCmdDeviceInfo)->trigger();
        QCOMPARE(values,
                 (QStringList{"Tarvelo SIM-CAN-II", "V1.00", "V2.10", "TVS0000012024", "12345"}));
        QCOMPARE(g_channelStarted[1].load(), 1);
    }

    void relayDialogTogglesAndAlwaysWarnsOnOk() {
        openDevice();
        QStringList captions;
        whenModal<CRelayDlg>([&](CRelayDlg& dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("设置CAN中继功能"));
            captions << dialog.toggleButton()->text();
            // Each click flips both the global relay mode and the adapter's relay register, and
            // the caption then names the opposite action.
            QTest::mouseClick(dialog.toggleButton(), Qt::LeftButton);
            captions << dialog.toggleButton()->text();
            QCOMPARE(g_relayMode.load(), 1);
            QCOMPARE(m_fixture->sim->readRegister(kRegisterRelayMode), 1);
            QTest::mouseClick(dialog.toggleButton(), Qt::LeftButton);
            captions << dialog.toggleButton()->text();
            // OK after two clicks leaves relay off, yet the unplug warning is still shown.
            QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        });
        m_frame->action(kCmdRelay)->trigger();
        QCOMPARE(captions, (QStringList{"启动CAN中继功能", "关闭CAN中继功能", "启动CAN中继功能"}));
        QCOMPARE(g_relayMode.load(), 0);
        QCOMPARE(m_messages, QStringList{kRelayUnplugMessage});
        // The keyboard is back in the main window.
        QTRY_VERIFY(QApplication::focusWidget() &&
                    QApplication::focusWidget()->window() == m_frame.get());
    }

    void helpCommandsLaunchTheirTargets() {
        // Each command's request is recorded in trigger order; nothing is actually launched.
        for (int id : {kCmdBaudCalculator, kCmdHomePage, kCmdUpdateInfo, kCmdOpenRecord}) {
            m_frame->action(id)->trigger();
        }
        using K = LaunchRequest::Kind;
        // The home page is the only request owned by the window; Open Record with nothing saved
        // yet targets CANMessage.txt in the current folder.
        QVERIFY(m_launches ==
                (std::vector<LaunchRequest>{
                    {K::Program, "tarvelo-bittiming", false},
                    {K::Document, kHomePageTarget, true},
                    {K::Document, "Update.txt", false},
                    {K::Document, QDir::current().absoluteFilePath("CANMessage.txt").toStdString(),
                     false}}));
    }

    void aboutBoxLinksOpenTheirPages() {
        QStringList texts;
        whenModal<CAboutDlg>([&](CAboutDlg& dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("关于 Tarvelo"));
            for (QLabel* label : dialog.findChildren<QLabel*>()) {
                texts << label->text();
            }
            QTest::mouseClick(dialog.homeLink(), Qt::LeftButton);
            QTest::mouseClick(dialog.shopLink(), Qt::LeftButton);
            dialog.accept();
        });
        m_frame->action(kCmdAbout)->trigger();
        // The heading shows the build's version cut to its first two dot-separated parts.
        QVERIFY(texts.contains(QStringLiteral("Tarvelo %1版")
                                   .arg(QString::fromLatin1(TARVELO_VERSION).section('.', 0, 1))));
        // Labelled by what they open: no web-site label for a file path.
        QVERIFY(texts.contains(QStringLiteral("使用说明 (README)")));
        QVERIFY(texts.contains(QStringLiteral("支持的适配器 (adapters.md)")));
        for (const QString& text : texts) {
            QVERIFY2(!text.contains(QStringLiteral("网站")), qPrintable(text));
        }
        // The two link clicks make exactly two launches, in click order.
        QCOMPARE(m_launches.size(), std::size_t{2});
        QCOMPARE(m_launches[0].target, std::string(kHomePageTarget));
        QCOMPARE(m_launches[1].target, std::string(kShopPageTarget));
        // The home-page launch is owned by the window.
        QVERIFY(m_launches[0].ownedByWindow);
    }

    void bitTimingWindowConvertsBothWays() {
        BitTimingWindow window;
        window.bitRate()->setCurrentIndex(0);  // 1Mbps
        window.samplePoint()->setValue(75.0);
        // Forward: bit rate and sample point in, register pair out as text.
        window.calculateForward();
        QVERIFY2(window.forwardResult()->text().startsWith("BTR0 = 0x00，BTR1 = 0x14"),
                 qPrintable(window.forwardResult()->text()));
        window.btr0()->setText("BF");
        window.btr1()->setText("FF");
        // Reverse: hexadecimal BTR0 and BTR1 in, bit rate, sample point and SJW out.
        window.calculateReverse();
        QVERIFY2(
            window.reverseResult()->text().startsWith("波特率 5000 bit/s，采样点 68.0%，SJW 3"),
            qPrintable(window.reverseResult()->text()));
    }
};

QTEST_MAIN(ToolsUiTest)
#include "tools_ui_test.moc"
