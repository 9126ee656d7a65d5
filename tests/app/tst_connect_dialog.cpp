// Choosing the unit: the list follows the attached units, and only "Select" changes the choice.
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include "app_identity.h"
#include "connect_dialog.h"
#include "main_window_probe.h"
#include "mxx_seeker.h"

// Each test gets a new main window and reaches its connect dialog through the probe; attached
// units are faked through the transport library's environment variable.
class TestConnectDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void emptyList();
    void unitAppearsWhileOpen();
    void arrowKeysMoveTheSelection();
    void closingKeepsTheChoice_data();
    void closingKeepsTheChoice();
    void ftdiUnitIsReachedAsSerialPort();

private:
    // Changes the attached units and lets the seeker report it as the transport library would.
    void attach(const QByteArray &tcpUnits);
    QListWidget *list() const { return dialog()->findChild<QListWidget *>(QStringLiteral("listUSB")); }
    QPushButton *button(const char *name) const
    {
        return dialog()->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    ConnectDialog *dialog() const { return MainWindowProbe(*w).connectDialog(); }

    QTemporaryDir cwd;
    std::unique_ptr<MainWindow> w;
};

void TestConnectDialog::initTestCase()
{
    // Uses a temporary working folder and cleared settings so that files and values from other
    // runs cannot change how the window starts.
    QVERIFY(QDir::setCurrent(cwd.path()));
    t640hSetIdentity();
    QSettings().clear();
}

void TestConnectDialog::init()
{
    // Cleared before the window is built so that each test starts with no attached units.
    qunsetenv("LIBCOMM_TCP_DEVICES");
    w = std::make_unique<MainWindow>();
}

void TestConnectDialog::cleanup()
{
    w.reset();
}

void TestConnectDialog::attach(const QByteArray &tcpUnits)
{
    qputenv("LIBCOMM_TCP_DEVICES", tcpUnits);
    // Emitting the seeker's change signal makes the dialog rebuild its list from the variable just
    // set.
    MainWindowProbe(*w).seeker()->emitDeviceUSBListChanged();
}

void TestConnectDialog::emptyList()
{
    QCOMPARE(list()->count(), 0);
    QVERIFY(!button("connectButton")->isEnabled());
    QCOMPARE(dialog()->windowTitle(), QStringLiteral("Connect to device"));
    QVERIFY(dialog()->windowFlags() & Qt::FramelessWindowHint);
}

void TestConnectDialog::unitAppearsWhileOpen()
{
    dialog()->show();
    attach("127.0.0.1:5555");
    // the change arrives queued, as it would from the transport thread
    QTRY_COMPARE(list()->count(), 1);
    QVERIFY(list()->item(0)->text().contains(QLatin1String("127.0.0.1:5555")));
    QVERIFY(!button("connectButton")->isEnabled());
    list()->setCurrentRow(0);
    QVERIFY(button("connectButton")->isEnabled());

    // a refresh rebuilds the list and loses the selection
    attach("127.0.0.1:5555,127.0.0.1:5556");
    QTRY_COMPARE(list()->count(), 2);
    QVERIFY(!button("connectButton")->isEnabled());
    dialog()->hide();
}

void TestConnectDialog::arrowKeysMoveTheSelection()
{
    attach("127.0.0.1:5555,127.0.0.1:5556");
    QTRY_COMPARE(list()->count(), 2);
    QTest::keyClick(dialog(), Qt::Key_Down);
    // Down does nothing while no row is selected.
    QCOMPARE(list()->currentRow(), -1);
    list()->setCurrentRow(0);
    QTest::keyClick(dialog(), Qt::Key_Down);
    QCOMPARE(list()->currentRow(), 1);
    QTest::keyClick(dialog(), Qt::Key_Down);
    // Down on the last row leaves it selected.
    QCOMPARE(list()->currentRow(), 1);
    QTest::keyClick(dialog(), Qt::Key_Up);
    QCOMPARE(list()->currentRow(), 0);
}

void TestConnectDialog::closingKeepsTheChoice_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Escape") << "escape"
                            << "before";
    QTest::newRow("Close") << "close"
                           << "before";
    QTest::newRow("Select") << "select"
                            << "tcp:127.0.0.1:5556";
}

void TestConnectDialog::closingKeepsTheChoice()
{
    QFETCH(QString, how);
    QFETCH(QString, expected);
    attach("127.0.0.1:5555,127.0.0.1:5556");
    QTRY_COMPARE(list()->count(), 2);
    MainWindowProbe(*w).connectionString() = QStringLiteral("before");

    bool acted = false;
    // Queued so that it runs inside the modal dialog's event loop started by OnBtnDeviceClicked
    // below; row 1 is the 5556 unit, so only Select should change the connection string.
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(QApplication::activeModalWidget() == dialog());
        list()->setCurrentRow(1);
        if (how == QLatin1String("escape")) {
            QTest::keyClick(dialog(), Qt::Key_Escape);
        } else {
            button(how == QLatin1String("close") ? "closeButton" : "connectButton")->click();
        }
        acted = true;
    });
    // If the lambda gives up before closing the dialog, the guard rejects it after 5 s, so the
    // test fails instead of hanging.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, dialog(), &QDialog::reject);
    guard.start(5000);
    w->OnBtnDeviceClicked();
    QVERIFY(acted);
    QCOMPARE(MainWindowProbe(*w).connectionString(), expected);
    QVERIFY(!dialog()->isVisible());
}

void TestConnectDialog::ftdiUnitIsReachedAsSerialPort()
{
    QString ftdi = QStringLiteral("ftdi:/dev/ttyUSB7");
    // listEntry takes the string by reference and rewrites an ftdi address into the serial form
    // the window connects with.
    const QString text = ConnectDialog::listEntry(ftdi);
    QVERIFY2(text.startsWith(QLatin1String("4 /dev/ttyUSB7")), qPrintable(text));
    QCOMPARE(ftdi, QStringLiteral("serial:/dev/ttyUSB7:38400:8:1:0:0"));

    QString tcp = QStringLiteral("tcp:127.0.0.1:5555");
    // A tcp address is left unchanged.
    QVERIFY(!ConnectDialog::listEntry(tcp).startsWith(QLatin1Char('4')));
    QCOMPARE(tcp, QStringLiteral("tcp:127.0.0.1:5555"));
}

QTEST_MAIN(TestConnectDialog)
#include "tst_connect_dialog.moc"
