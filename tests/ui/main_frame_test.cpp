#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "ui/main_frame.h"

using tarvelo::CMainFrame;

class MainFrameTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir::setCurrent(m_dir->path()));
    }
    void cleanup() { m_dir.reset(); }

    void titleFollowsTheStoredAdapterType_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("code");
        QTest::newRow("no settings file") << QByteArray() << "Tarvelo - PCICAN" << 1;
        QTest::newRow("USBCAN1") << QByteArray("[DEVICE TYPE]\r\nDEFAULT=3\r\n")
                                 << "Tarvelo - USBCAN1" << 3;
        QTest::newRow("USBCAN2") << QByteArray("[DEVICE TYPE]\r\nDEFAULT=4\r\n")
                                 << "Tarvelo - USBCAN2" << 4;
        QTest::newRow("CAN232") << QByteArray("[DEVICE TYPE]\r\nDEFAULT=6\r\n")
                                << "Tarvelo - CAN232" << 6;
        QTest::newRow("code outside the table")
            << QByteArray("[DEVICE TYPE]\r\nDEFAULT=9\r\n") << "USBCAN2" << 9;
        QTest::newRow("code kept as a byte")
            << QByteArray("[DEVICE TYPE]\r\nDEFAULT=260\r\n") << "Tarvelo - USBCAN2" << 4;
    }
    void titleFollowsTheStoredAdapterType() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, title);
        QFETCH(int, code);
        if (!ini.isEmpty()) {
            QFile file("Tarvelo.ini");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(ini);
        }
        CMainFrame frame;
        QCOMPARE(frame.windowTitle(), title);
        QCOMPARE(int(frame.deviceType()), code);
        QCOMPARE(frame.size(), QSize(1000, 700));
    }

  private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_MAIN(MainFrameTest)
#include "main_frame_test.moc"
