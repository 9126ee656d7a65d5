// Connecting the window to the simulated unit, directly and through the ground modem, over TCP and
// a pseudo-terminal: state texts and colours, buttons, the live data, disconnects and a dying unit.
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QtTest>

#include "../common/unit_simulator.h"
#include <cstring>

#include "app_identity.h"
#include "m40_comm.h"
#include "m40_protocol.h"
#include "main_window_probe.h"
#include "mxx_device.h"
#include "qcustomplot.h"

namespace
{

constexpr int linkTimeout = 10000;

// Journal entries carry the raw record as a hex string, so "0a1b" becomes the two bytes 0x0a and
// 0x1b.
QByteArray payloadOf(const QJsonObject &entry)
{
    return QByteArray::fromHex(entry.value(QStringLiteral("payload")).toString().toLatin1());
}

// The journal's newest event with the given code and measurement number.
QJsonObject journalEvent(const QString &journal, int code, qint64 measId)
{
    // The whole journal is read again on every call. Walking it from the back returns the newest
    // match, and an empty object means no match yet, which callers poll on.
    const QList<QJsonObject> entries = readJournal(journal);
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        const QJsonObject fields = it->value(QStringLiteral("fields")).toObject();
        if (it->value(QStringLiteral("code")).toInt() == code &&
            fields.value(QStringLiteral("measId")).toVariant().toLongLong() == measId) {
            return *it;
        }
    }
    return {};
}

} // namespace

// init clears the settings and builds a new MainWindow before each test, and cleanup destroys it,
// so no test sees another test's window or saved connection string.
class TestWindowConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void connectAndDisconnect_data();
    void connectAndDisconnect();
    void doseUnitFollowsDetector();
    void emptyConnectionString();
    void failedConnectWhileConnected();
    void unitDiesMidStream_data();
    void unitDiesMidStream();
    void startMeasure_data();
    void startMeasure();
    void windowClosedWhileRecordsFlow();

private:
    // Looks a widget up by its object name and returns nullptr if none exists; callers dereference
    // the result directly.
    template <typename T> T *child(const char *name) const
    {
        return w->findChild<T *>(QString::fromLatin1(name));
    }
    bool connectTo(const QString &connString);
    QString tableText(int row) const;

    QTemporaryDir cwd;
    // Held by pointer so cleanup and windowClosedWhileRecordsFlow can destroy the window and build
    // a new one part-way through.
    std::unique_ptr<MainWindow> w;
};

void TestWindowConnection::initTestCase()
{
    QVERIFY(QDir::setCurrent(cwd.path()));
    t640hSetIdentity();
    T640H_REQUIRE_SIMULATOR();
}

void TestWindowConnection::init()
{
    // Cleared before the window is built, so the window starts from defaults, for example without
    // the ConnectionString that windowClosedWhileRecordsFlow saves.
    QSettings().clear();
    w = std::make_unique<MainWindow>();
}

void TestWindowConnection::cleanup()
{
    w.reset();
}

bool TestWindowConnection::connectTo(const QString &connString)
{
    // The probe sets the string and the real button is clicked. The status label is then polled
    // for "Connected" for up to linkTimeout, and false is returned on time-out so callers can
    // QVERIFY it.
    MainWindowProbe(*w).connectionString() = connString;
    child<QPushButton>("btnConnect")->click();
    return QTest::qWaitFor([&] { return child<QLabel>("lblStatus")->text() == QLatin1String("Connected"); },
                           linkTimeout);
}

QString TestWindowConnection::tableText(int row) const
{
    // The cell is null until the first record fills that row, and an empty string is returned
    // then, which the tests poll on.
    QTableWidgetItem *item = child<QTableWidget>("tableStatus")->item(row, 0);
    return item ? item->text() : QString();
}

void TestWindowConnection::connectAndDisconnect_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("rate");
    // The rate column is passed to the simulator as its --rate argument.
    QTest::newRow("detector over TCP") << "detector"
                                       << "tcp"
                                       << "20";
    QTest::newRow("modem over TCP") << "modem"
                                    << "tcp"
                                    << "20";
    // the link core probes again only when the line goes quiet, so a fast unit whose first probe
    // was lost on the serial line is never identified
    QTest::newRow("detector over a pseudo-terminal") << "detector"
                                                     << "pty"
                                                     << "2";
}

void TestWindowConnection::connectAndDisconnect()
{
    QFETCH(QString, mode);
    QFETCH(QString, transport);
    QFETCH(QString, rate);
    const bool modem = mode == QLatin1String("modem");
    SimulatedUnit sim;
    QVERIFY(sim.start(mode, transport, {QStringLiteral("--rate"), rate}));
    MainWindowProbe p(*w);
    auto *status = child<QLabel>("lblStatus");

    // the click shows "Connecting..." before the device reports anything
    p.connectionString() = sim.connString;
    child<QPushButton>("btnConnect")->click();
    // Checked right after the click with no event processing in between, so the label must change
    // inside the click handler itself.
    QCOMPARE(status->text(), QStringLiteral("Connecting..."));
    QCOMPARE(status->styleSheet(), QStringLiteral("color:yellow"));
    QVERIFY(!child<QPushButton>("btnConnect")->isEnabled());
    QVERIFY(!child<QPushButton>("btnDisconnect")->isEnabled());

    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Connected"), linkTimeout);
    QCOMPARE(status->styleSheet(), QStringLiteral("color:rgb(96,192,247)"));
    QVERIFY(!child<QPushButton>("btnConnect")->isEnabled());
    QVERIFY(child<QPushButton>("btnDisconnect")->isEnabled());
    QVERIFY(child<QPushButton>("btnLogging")->isEnabled());
    // Download and parameter buttons are offered only on a direct detector link, never through the
    // modem.
    QCOMPARE(child<QPushButton>("btnDownload")->isEnabled(), !modem);
    QCOMPARE(child<QPushButton>("btnParams")->isEnabled(), !modem);
    QCOMPARE(p.viaModem(), modem);
    if (!modem) {
        // With default parameters the dose axis reads in Gy; doseUnitFollowsDetector covers the Sv
        // case.
        QCOMPARE(child<QCustomPlot>("graphDR")->yAxis->label(), QStringLiteral("dose rate[nGy/hr]"));
    }

    // the live data: the table shows a record of the unit's journal, the plot its spectrum
    QTRY_VERIFY_WITH_TIMEOUT(!tableText(6).isEmpty(), linkTimeout);
    QStringList shown;
    // All 27 rows are copied at once, so the checks below compare against one fixed snapshot
    // rather than a table that keeps changing.
    for (int row = 0; row < 27; ++row) {
        shown << tableText(row);
    }
    double plotted = 0;
    for (const auto &point : *child<QCustomPlot>("graphSpect")->graph(0)->data()) {
        plotted += point.value;
    }
    const std::vector<M40_spect16d> stored = p.storage().data();
    // Modem and detector records appear in the journal under different codes, so the code to look
    // for depends on the mode.
    const int code = modem ? 9002 : 9000;
    QJsonObject event;
    // the unit writes its journal line as it sends the record
    QVERIFY(QTest::qWaitFor(
        [&] { return !(event = journalEvent(sim.journal, code, shown[6].toLongLong())).isEmpty(); },
        linkTimeout));
    const QJsonObject fields = event.value(QStringLiteral("fields")).toObject();
    // Pads a journal field to two digits, so hour 7, minute 5 and second 9 give "07:05:09", the
    // form row 0 shows.
    const auto two = [&](const char *key) {
        return QStringLiteral("%1").arg(fields.value(QLatin1String(key)).toInt(), 2, 10, QLatin1Char('0'));
    };
    QCOMPARE(shown[0], two("hour") + QLatin1Char(':') + two("minute") + QLatin1Char(':') + two("second"));
    QCOMPARE(shown[7], QString::number(fields.value("groupId").toInt()));
    // Row 2 holds the dose rate, then a space and the unit. Only its first word is compared, with
    // the journal value at one decimal, so 12.34 becomes "12.3".
    QCOMPARE(shown[2].section(QLatin1Char(' '), 0, 0),
             QString::number(fields.value("doseRate").toDouble(), 'f', 1));
    // The plotted spectrum must add up to the record's counts: one total for a modem record, or
    // the sum of the two counters for a detector record.
    const double counts = modem ? fields.value("counts").toDouble()
                                : fields.value("counts1").toDouble() + fields.value("counts2").toDouble();
    QCOMPARE(plotted, counts);
    if (!modem) {
        // the store holds the record byte for byte as the unit sent it
        QVERIFY(!stored.empty());
        QCOMPARE(qint64(stored.back().measId), shown[6].toLongLong());
        const QByteArray payload = payloadOf(event);
        QCOMPARE(payload.size(), int(sizeof(M40_spect16d)));
        // fromRawData wraps the stored struct's memory without copying, and the size check above
        // guarantees both sides are sizeof(M40_spect16d) bytes long.
        QCOMPARE(QByteArray::fromRawData(reinterpret_cast<const char *>(&stored.back()),
                                         int(sizeof(M40_spect16d))),
                 payload);
    }

    child<QPushButton>("btnDisconnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Disconnected"), linkTimeout);
    QCOMPARE(status->styleSheet(), QStringLiteral("color:red"));
    // After a disconnect the modem label falls back to "Offline", even for a direct link.
    QCOMPARE(child<QLabel>("lblModem")->text(), QStringLiteral("Offline"));
    QVERIFY(child<QPushButton>("btnConnect")->isEnabled());
    QVERIFY(!child<QPushButton>("btnDisconnect")->isEnabled());
    QVERIFY(!child<QPushButton>("btnLogging")->isEnabled());
    // download and parameters keep their state; their handlers refuse without a connection
    QCOMPARE(child<QPushButton>("btnDownload")->isEnabled(), !modem);
    QVERIFY(!p.viaModem());
    // All six air status bytes must be back at zero, so nothing from the closed link remains.
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(p.airStatus()[i], uint8_t(0));
    }
}

void TestWindowConnection::doseUnitFollowsDetector()
{
    SimulatedUnit sim;
    QVERIFY(sim.start(QStringLiteral("detector"), QStringLiteral("tcp")));
    QVERIFY(connectTo(sim.connString));
    MainWindowProbe p(*w);
    // The window starts with the Gy unit (0) before the unit's parameters are changed.
    QCOMPARE(p.doseUnitSv(), 0);
    M40_params params{};
    QVERIFY(p.m40()->getParams(params));
    params.doseUnits = 1;
    // The new unit is written into the device's parameters, and the reconnect below makes the
    // window read them again as it connects.
    QVERIFY(p.m40()->setParams(params));

    child<QPushButton>("btnDisconnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("lblStatus")->text(), QStringLiteral("Disconnected"),
                              linkTimeout);
    QVERIFY(connectTo(sim.connString));
    QCOMPARE(child<QCustomPlot>("graphDR")->yAxis->label(), QStringLiteral("dose rate[nSv/hr]"));
    QCOMPARE(p.doseUnitSv(), 1);
    // The table's dose row also switches to nSv/hr, but only once a record arrives after the
    // reconnect.
    QTRY_VERIFY_WITH_TIMEOUT(tableText(2).endsWith(QLatin1String("nSv/hr")), linkTimeout);
}

void TestWindowConnection::emptyConnectionString()
{
    ModalCloser closer;
    MainWindowProbe(*w).connectionString().clear();
    child<QPushButton>("btnConnect")->click();
    // The failed click must produce exactly one message, this one.
    QCOMPARE(closer.seen, QStringList{QStringLiteral("Device connection create error!")});
    QCOMPARE(MainWindowProbe(*w).connState(), int(MainWindow::ConnectionError));
    QCOMPARE(child<QLabel>("lblStatus")->text(), QStringLiteral("Connection error!"));
    QVERIFY(child<QPushButton>("btnConnect")->isEnabled());
}

// A new connection that cannot be created replaces the one the window had: the window must not go
// on showing a connection that no longer exists.
void TestWindowConnection::failedConnectWhileConnected()
{
    SimulatedUnit sim;
    QVERIFY(sim.start(QStringLiteral("detector"), QStringLiteral("tcp"),
                      {QStringLiteral("--rate"), QStringLiteral("20")}));
    QVERIFY(connectTo(sim.connString));
    ModalCloser closer;
    // "tcp:" has no host or port, a string the link library refuses as an argument error.
    MainWindowProbe(*w).connectionString() = QStringLiteral("tcp:");
    // The slot is called directly because the connect button is disabled while a connection is up.
    w->OnBtnConnectClicked();
    QCOMPARE(closer.seen, QStringList{QStringLiteral("Device connection create error!")});
    // the old connection's end was handled (logging no longer offered), then the failed attempt shown
    QTRY_VERIFY_WITH_TIMEOUT(!child<QPushButton>("btnLogging")->isEnabled(), linkTimeout);
    QCOMPARE(child<QLabel>("lblStatus")->text(), QStringLiteral("Connection error!"));
    // -1 is the id left behind by a connection that was never created.
    QCOMPARE(MainWindowProbe(*w).device()->connId(), -1);
    QVERIFY(child<QPushButton>("btnConnect")->isEnabled());
}

void TestWindowConnection::unitDiesMidStream_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("detector") << "detector";
    QTest::newRow("modem") << "modem";
}

void TestWindowConnection::unitDiesMidStream()
{
    QFETCH(QString, mode);
    SimulatedUnit sim;
    // At 50 records per step of the rate setting, data is still flowing when the unit is killed.
    QVERIFY(sim.start(mode, QStringLiteral("tcp"), {QStringLiteral("--rate"), QStringLiteral("50")}));
    QVERIFY(connectTo(sim.connString));
    QTRY_VERIFY_WITH_TIMEOUT(!tableText(6).isEmpty(), linkTimeout);
    sim.kill();
    // Either label is accepted, since the killed unit may be noticed as a closed stream or as an
    // error.
    const QStringList ends{QStringLiteral("Disconnected"), QStringLiteral("Connection error!")};
    QTRY_VERIFY_WITH_TIMEOUT(ends.contains(child<QLabel>("lblStatus")->text()), linkTimeout);
    QVERIFY(child<QPushButton>("btnConnect")->isEnabled());
    // a modem that dropped by itself leaves no trace of the air link behind
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowProbe(*w).viaModem(), linkTimeout);
}

void TestWindowConnection::startMeasure_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("sent");
    QTest::newRow("directly") << "detector" << true;
    QTest::newRow("through the modem") << "modem" << false;
}

void TestWindowConnection::startMeasure()
{
    QFETCH(QString, mode);
    QFETCH(bool, sent);
    SimulatedUnit sim;
    QVERIFY(sim.start(mode, QStringLiteral("tcp")));
    QVERIFY(connectTo(sim.connString));
    // The argument 5 is what the journal lookup below matches as "arg".
    w->startMeasure(5);
    // a command that was sent is in the journal once its reply has come back
    const auto requests = [&] {
        int n = 0;
        for (const QJsonObject &e : readJournal(sim.journal)) {
            n += e.value(QStringLiteral("dir")).toString() == QLatin1String("rx") &&
                 e.value(QStringLiteral("code")).toInt() == 8011 &&
                 e.value(QStringLiteral("fields")).toObject().value(QStringLiteral("arg")).toInt() == 5;
        }
        return n;
    };
    // Read once with no waiting; per the comment above, a sent command is already journalled by
    // the time startMeasure returns. Through the modem the count must stay 0.
    QCOMPARE(requests(), sent ? 1 : 0);
}

void TestWindowConnection::windowClosedWhileRecordsFlow()
{
    SimulatedUnit sim;
    // "max" keeps records streaming as fast as possible while the window is closed and destroyed.
    QVERIFY(sim.start(QStringLiteral("modem"), QStringLiteral("tcp"),
                      {QStringLiteral("--rate"), QStringLiteral("max")}));
    QVERIFY(connectTo(sim.connString));
    QTRY_VERIFY_WITH_TIMEOUT(!tableText(6).isEmpty(), linkTimeout);
    // closing saves the settings; destroying the window closes the link before the transport stops
    QVERIFY(w->close());
    w.reset();
    // Closing must have saved the string of the live connection.
    QCOMPARE(QSettings().value(QStringLiteral("ConnectionString")).toString(), sim.connString);
    // a new window starts the transport library again and reaches the same unit
    w = std::make_unique<MainWindow>();
    QVERIFY(connectTo(sim.connString));
}

QTEST_MAIN(TestWindowConnection)
#include "tst_window_connection.moc"
