#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QtTest>
#include <filesystem>

#include "core/record/live_capture.h"
#include "core/record/trace_rows.h"
#include "core/text/log_row.h"
#include "ui/capture_controller.h"
#include "ui/command_ids.h"
#include "ui/main_frame.h"
#include "ui/message_box_sink.h"
#include "ui/tarvelo_view.h"
#include "ui/trace_list_model.h"
#include "ui/trace_window.h"
#include "ui_fixture.h"

using namespace tarvelo;
using testing_support::UiFixture;
using trace::TraceFrame;

namespace {

constexpr std::int64_t kStart = 1'765'533'600'000'000'000;  // 2025-12-12 10:00 UTC

// Frame i: 1 ms after frame i-1, identifiers 0x100 + i % 0x200 on both channels.
TraceFrame numbered(int i) {
    TraceFrame f;
    f.timeNs = kStart + std::int64_t{i} * 1'000'000;
    f.channel = static_cast<std::uint8_t>(i % 2);
    f.id = 0x100 + static_cast<std::uint32_t>(i % 0x200);
    f.length = f.dlc = 2;
    f.data[0] = static_cast<std::uint8_t>(i);
    return f;
}

}  // namespace

class LiveCaptureTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<UiFixture> m_fixture;
    std::unique_ptr<CMainFrame> m_frame;
    QStringList m_messages;
    int m_published = 0;

    void publish(int count) {
        std::vector<TraceFrame> batch;
        for (int i = 0; i < count; ++i) {
            batch.push_back(numbered(m_published++));
        }
        m_frame->view()->fanout().publish(batch.data(), batch.size());
    }
    static QString cell(TraceWindow* w, int row, int column) {
        return w->model()->index(row, column).data().toString();
    }

  private slots:
    void init() {
        // The sessions of earlier runs of this test go (ctest gives it a folder of its own).
        if (const QString cache = qEnvironmentVariable("XDG_CACHE_HOME"); !cache.isEmpty()) {
            std::filesystem::remove_all(std::filesystem::path(cache.toStdString()) / "tarvelo");
        }
        m_fixture = std::make_unique<UiFixture>();
        m_messages.clear();
        m_published = 0;
        MessageBoxSink::setInterceptor(
            [this](QWidget*, const QString& text) { m_messages << text; });
        m_frame = std::make_unique<CMainFrame>();
        m_frame->show();
    }
    void cleanup() {
        m_frame.reset();
        MessageBoxSink::setInterceptor({});
        m_fixture.reset();
    }

    // The session starts with the window, in the cache folder, and takes what the bus
    // worker hands on; its window shows new rows at the bottom as they come, filtered
    // while they come, with the interval, refused sends and error frames in words.
    void theSessionIsFollowedFilteredAndShownAsItGrows() {
        LiveCapture& capture = m_frame->liveCapture().capture();
        QVERIFY(capture.running());
        const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
        QVERIFY(
            QString::fromStdString(capture.sessionPath()).startsWith(cache + "/tarvelo/session-"));

        publish(300);
        TraceFrame refused = numbered(m_published++);
        refused.flags = trace::kTx | trace::kSendFailed;
        m_frame->view()->fanout().publish(&refused, 1, 0, kRefusedSends);
        TraceFrame stuff = numbered(m_published++);
        stuff.flags = trace::kError;
        stuff.id = 0x08;
        stuff.length = stuff.dlc = 8;
        stuff.data = {0, 0, 0x04};
        m_frame->view()->fanout().publish(&stuff, 1, 0, kAdapterErrors);

        m_frame->action(kCmdLiveCapture)->trigger();
        auto* window = m_frame->findChild<TraceWindow*>();
        QVERIFY(window);
        new QAbstractItemModelTester(window->model(),
                                     QAbstractItemModelTester::FailureReportingMode::QtTest, this);
        QVERIFY(window->followCheck() && window->followCheck()->isChecked());
        QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), 302, 30000);
        QVERIFY(window->countLabel()->text().startsWith(QStringLiteral("实时 ")));
        QCOMPARE(cell(window, 300, kColumnDirection), QStringLiteral("发送失败"));
        QCOMPARE(cell(window, 301, kColumnData), QStringLiteral("填充错误"));
        QCOMPARE(cell(window, 0, TraceListModel::kColumnDelta), QString());
        QCOMPARE(cell(window, 5, TraceListModel::kColumnDelta), QStringLiteral("1.000"));
        // Per identifier: frame 5 (0x105) has no earlier frame of its own; frame 0x205
        // comes 512 frames after it.
        window->deltaPerIdCheck()->setChecked(true);
        QCOMPARE(cell(window, 5, TraceListModel::kColumnDelta), QString());

        // A filter while frames keep coming: it covers what came and keeps up.
        window->filterEdit()->setText(QStringLiteral("200-2FF"));
        window->applyFilter();
        // Frames 256..300: 0x200..0x22C (the refused send's too; not the error frame).
        QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), 45, 30000);
        publish(600);  // frames 302..901: 0x22E..0x2FF, then 0x100.., 0x200..0x285 again
        QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), 45 + 210 + 134, 30000);
        QCOMPARE(cell(window, 388, kColumnIdentifier), QStringLiteral("00000285"));
        // Frame 768 (0x200 again): 512 ms after frame 256 of the same identifier, and
        // 257 ms after frame 511, the row before it.
        QCOMPARE(cell(window, 255, TraceListModel::kColumnDelta), QStringLiteral("512.000"));
        window->deltaPerIdCheck()->setChecked(false);
        QCOMPARE(cell(window, 255, TraceListModel::kColumnDelta), QStringLiteral("257.000"));
        QScrollBar* bar = window->table()->verticalScrollBar();
        QVERIFY(window->followCheck()->isChecked());
        QTRY_COMPARE(bar->value(), bar->maximum());

        // A second command brings the same window to the front.
        m_frame->action(kCmdLiveCapture)->trigger();
        QCOMPARE(m_frame->findChildren<TraceWindow*>().size(), 1);
    }

    // Stopping and starting the channels, closing the device, switching the language
    // and loading a database leave the session as it was: it goes on taking frames.
    void theSessionOutlivesChannelsDeviceLanguageAndDatabases() {
        LiveCapture& capture = m_frame->liveCapture().capture();
        UiFixture::openAndStartThroughDialog(*m_frame, 0);
        publish(10);
        QTRY_COMPARE_WITH_TIMEOUT(capture.status().frames, 10u, 30000);
        m_frame->view()->OnResetCan1();
        m_frame->view()->OnStartCan1();
        m_frame->OnCloseDevice();
        m_frame->OnLanguage(Language::English);
        m_frame->OnLanguage(Language::Chinese);
        const QString dbc = QDir::current().filePath(QStringLiteral("car.dbc"));
        {
            QFile file(dbc);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(
                "BO_ 256 Engine: 8 ECU\n SG_ Speed : 0|16@1+ (0.1,0) [0|6553.5] \"km/h\" X\n");
        }
        bool added = false;
        m_frame->signalDatabases().add(0, dbc.toStdString(), &added);
        QVERIFY(added);
        publish(10);
        QTRY_COMPARE_WITH_TIMEOUT(capture.status().frames, 20u, 30000);
        QVERIFY(capture.running());
        QCOMPARE(capture.status().error, std::string());
    }

    // Closing the window completes the session (a trace any window opens later);
    // a session that took no frame leaves no file behind.
    void theSessionEndsWithTheWindow() {
        const std::string path = m_frame->liveCapture().capture().sessionPath();
        publish(10);
        QTRY_COMPARE_WITH_TIMEOUT(m_frame->liveCapture().capture().status().frames, 10u, 30000);
        m_frame->close();
        QVERIFY(!m_frame->liveCapture().capture().running());
        std::uint64_t frames = 0;
        trace::readTraceFile(path, trace::TraceFormat::Capture,
                             [&](const TraceFrame&) { ++frames; });
        QCOMPARE(frames, 10u);

        m_frame.reset();
        m_frame = std::make_unique<CMainFrame>();
        const std::string empty = m_frame->liveCapture().capture().sessionPath();
        QVERIFY(std::filesystem::exists(empty));
        m_frame->close();
        QVERIFY(!std::filesystem::exists(empty));
        QVERIFY(std::filesystem::exists(path));
    }
};

QTEST_MAIN(LiveCaptureTest)
#include "live_capture_test.moc"
