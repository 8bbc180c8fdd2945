// The window's language: how it is chosen, switching it while windows are open, an
// English walk through the main window, its panels and its dialogs that finds no
// Chinese text left, Qt's own texts, and the report in the window's language.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

#include "core/record/log_report.h"
#include "core/settings/settings_file.h"
#include "ui/frame_list_model.h"
#include "ui/language.h"
#include "ui/main_frame.h"
#include "ui/status_line.h"

#include <QStatusBar>
#include "ui/message_box_sink.h"
#include "ui/status_panes.h"
#include "ui/tarvelo_view.h"
#include "ui/trace_window.h"
#include "ui_fixture.h"

using namespace tarvelo;
using namespace tarvelo::testing_support;

namespace {

bool hasChinese(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3000 && u <= 0x303F) ||
            (u >= 0xFF00 && u <= 0xFFEF)) {
            return true;
        }
    }
    return false;
}

// Every text a user can see in `root` and what it owns: labels, buttons, titles,
// placeholders, tips, combo items, menus and actions, column headers and the first
// rows of every list.
QStringList textsOf(QWidget* root) {
    QStringList texts{root->windowTitle()};
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        texts << w->toolTip() << w->statusTip() << w->windowTitle();
        if (auto* l = qobject_cast<QLabel*>(w)) {
            texts << l->text();
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            texts << b->text();
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            texts << g->title();
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            texts << e->placeholderText();
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < c->count(); ++i) {
                texts << c->itemText(i);
            }
        } else if (auto* m = qobject_cast<QMenu*>(w)) {
            texts << m->title();
        } else if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
            if (QAbstractItemModel* model = v->model()) {
                for (int c = 0; c < model->columnCount(); ++c) {
                    texts << model->headerData(c, Qt::Horizontal).toString();
                    for (int r = 0; r < std::min(model->rowCount(), 5); ++r) {
                        texts << model->index(r, c).data().toString();
                    }
                }
            }
        }
    }
    for (QAction* a : root->findChildren<QAction*>()) {
        texts << a->text() << a->statusTip() << a->toolTip();
    }
    texts.removeAll(QString());
    return texts;
}

// The texts of the modal dialog that `open` shows, closed again at once; none when no
// dialog showed.
QStringList textsOfDialog(const std::function<void()>& open) {
    QStringList texts;
    bool seen = false;
    QTimer::singleShot(0, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            seen = true;
            texts = textsOf(dialog);
            dialog->close();
        }
    });
    open();
    return seen ? texts : QStringList();
}

QStringList menuTitles(CMainFrame& frame) {
    QStringList titles;
    for (QAction* m : frame.menuBar()->actions()) {
        titles << m->text();
    }
    return titles;
}

}  // namespace

class LanguageTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { m_fixture = std::make_unique<UiFixture>(); }
    void cleanup() {
        MessageBoxSink::setInterceptor({});
        applyLanguage(Language::Chinese);
        m_fixture.reset();
    }

    void choice_data() {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("expected");
        const int zh = int(Language::Chinese);
        const int en = int(Language::English);
        QTest::newRow("Chinese locale") << "" << QByteArray() << "zh_CN" << zh;
        QTest::newRow("Taiwanese locale") << "" << QByteArray() << "zh_TW" << zh;
        QTest::newRow("German locale") << "" << QByteArray() << "de_DE" << en;
        QTest::newRow("C locale") << "" << QByteArray() << "C" << en;
        QTest::newRow("stored beats locale")
            << "" << QByteArray("[LANGUAGE]\r\nLANG=en\r\n") << "zh_CN" << en;
        QTest::newRow("bad stored value falls to locale")
            << "" << QByteArray("[LANGUAGE]\r\nLANG=klingon\r\n") << "zh_CN" << zh;
        QTest::newRow("command line beats stored")
            << "zh" << QByteArray("[LANGUAGE]\r\nLANG=en\r\n") << "de_DE" << zh;
        QTest::newRow("command line English") << "en" << QByteArray() << "zh_CN" << en;
    }
    void choice() {
        QFETCH(QString, commandLine);
        QFETCH(QByteArray, ini);
        QFETCH(QString, locale);
        QFETCH(int, expected);
        m_fixture->writeSettings(ini);
        SettingsFile settings;
        QCOMPARE(int(chooseLanguage(parseLanguage(commandLine.toStdString()), settings,
                                    QLocale(locale))),
                 expected);
    }

    void qtsOwnTextsSpeakTheWindowsLanguage() {
        applyLanguage(Language::Chinese);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        applyLanguage(Language::English);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("OK"));
    }

    // The Language menu switches every open window at once, and is remembered.
    void menuSwitchesAtOnceAndIsRemembered() {
        CMainFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        m_fixture->openAndStartBoth();
        const QStringList chinese = menuTitles(frame);
        QAction* english = frame.findChild<QAction*>(QStringLiteral("language_en"));
        QVERIFY(english);
        // A status line shown before the switch follows it for the rest of its time.
        showStatus(
            frame.statusBar(),
            [] {
                return QCoreApplication::translate("tarvelo::CaptureController",
                                                   "实时捕获无法开始：%1")
                    .arg(QStringLiteral("disk full"));
            },
            60000);
        // In the message pane: the bar's own message would hide the counters.
        QCOMPARE(frame.statusPanes().text(kPaneMessage),
                 QStringLiteral("实时捕获无法开始：disk full"));
        QCOMPARE(frame.statusBar()->currentMessage(), QString());
        QVERIFY(frame.statusPanes().label(kPaneR1)->isVisible());
        english->trigger();
        QCOMPARE(currentLanguage(), Language::English);
        QTRY_COMPARE(frame.statusPanes().text(kPaneMessage),
                     QStringLiteral("The live capture cannot start: disk full"));
        // Its time up, the pane is ready again.
        showStatus(
            frame.statusBar(), [] { return QStringLiteral("brief"); }, 10);
        QTRY_COMPARE(frame.statusPanes().text(kPaneMessage), QStringLiteral("Ready"));
        // The windows hear of it on the next turn of the event loop.
        QTRY_COMPARE(menuTitles(frame), (QStringList{"Device &Type", "&Device", "&Edit", "&View",
                                                     "&Language", "&Help"}));
        QCOMPARE(frame.action(kCmdOpenDevice)->text(), QStringLiteral("&Open Device\tCtrl+O"));
        QCOMPARE(frame.statusPanes().text(kPaneMessage), QStringLiteral("Ready"));
        QCOMPARE(frame.view()->model()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Direction"));
        QVERIFY(m_fixture->readSettings().contains("[LANGUAGE]\r\nLANG=en"));
        // The panel's combos take the width of their translated items, none cut.
        QComboBox* type = frame.transmitPanel()->row(0).frameType;
        QTRY_COMPARE(type->itemText(0), QStringLiteral("Standard"));
        QComboBox fresh;
        fresh.addItems({type->itemText(0), type->itemText(1)});
        QCOMPARE(type->sizeHint().width(), fresh.sizeHint().width());

        frame.findChild<QAction*>(QStringLiteral("language_zh"))->trigger();
        QTRY_COMPARE(menuTitles(frame), chinese);
        QCOMPARE(frame.statusPanes().text(kPaneMessage), QStringLiteral("就绪"));
        QCOMPARE(frame.view()->model()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("传输方向"));
        QVERIFY(m_fixture->readSettings().contains("[LANGUAGE]\r\nLANG=zh"));
    }

    // In English, nothing the main window, its panels, its dialogs, its messages and a
    // trace window show is left in Chinese.
    void englishWalkLeavesNoChineseText() {
        applyLanguage(Language::English);
        QStringList messages;
        MessageBoxSink::setInterceptor(
            [&messages](QWidget*, const QString& text) { messages << text; });
        CMainFrame frame;
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        for (int id : {kCmdTransmitList, kCmdIdView, kCmdStatistics, kCmdSignals}) {
            frame.action(id)->trigger();  // the panels show
        }
        QStringList texts = textsOf(&frame);
        using Open = std::pair<const char*, std::function<void()>>;
        const auto addDialogs = [&texts](const std::vector<Open>& dialogs) {
            for (const auto& [name, open] : dialogs) {
                const QStringList dialog = textsOfDialog(open);
                QVERIFY2(!dialog.isEmpty(), name);
                texts << dialog;
            }
        };
        addDialogs({{"about", [&] { frame.OnAppAbout(); }},
                    {"signal databases", [&] { frame.OnSignalDatabases(); }},
                    {"open device", [&] { frame.OnOpenDevice(); }}});
        frame.OnDeviceInfo();     // "open the device first"
        frame.OnExportSignals();  // no database
        UiFixture::openAndStartThroughDialog(frame, 2);
        frame.transmitPanel()->row(0).send->click();  // a sent row
        // and received ones (the list shows a row once the next has arrived)
        m_fixture->inject(0, {UiFixture::frame(0x123), UiFixture::frame(0x124)});
        QTRY_VERIFY(frame.view()->model()->rowCount() >= 2);
        texts << textsOf(&frame);
        addDialogs({{"device information", [&] { frame.OnDeviceInfo(); }},
                    {"relay", [&] { frame.OnRelaySetting(); }}});

        QFile log(QStringLiteral("walk.log"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("(1700000000.000000) can0 123#1122\n(1700000000.100000) can1 1ABCDEF0#R\n");
        log.close();
        TraceWindow* trace = frame.openTraceFile(QStringLiteral("walk.log"));
        QVERIFY(trace);
        QTRY_VERIFY(!trace->busy());
        texts << textsOf(trace);

        QCOMPARE(messages.size(), 2);
        texts << messages;
        QVERIFY(texts.size() > 300);
        QStringList chinese;
        for (const QString& t : texts) {
            if (hasChinese(t)) {
                chinese << t;
            }
        }
        chinese.removeDuplicates();
        // The language menu names Chinese in Chinese, on purpose.
        chinese.removeAll(QStringLiteral("中文"));
        QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join(QStringLiteral(" | "))));
    }

    // The report is written in the window's language; the Chinese one as it always was.
    void reportInTheWindowsLanguage() {
        ReportInput input;
        input.baudText1 = "500Kbps";
        input.baudText2 = "250Kbps";
        const std::string chinese = reportHeader(input);
        QVERIFY(chinese.find("CAN通信数据记录\r\nCAN1波特率：500Kbps\r\n") != std::string::npos);
        applyLanguage(Language::English);
        const QString english = QString::fromStdString(reportHeader(input));
        QVERIFY2(english.contains("CAN communication data record\r\nCAN1 bit rate: 500Kbps\r\n"),
                 qPrintable(english));
        QVERIFY2(english.contains("Seq.") && english.contains("Data (Hex)"), qPrintable(english));
        QVERIFY2(!hasChinese(english), qPrintable(english));
        applyLanguage(Language::Chinese);
        QCOMPARE(reportHeader(input), chinese);
    }

  private:
    std::unique_ptr<UiFixture> m_fixture;
};

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
