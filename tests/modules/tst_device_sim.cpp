// The device object and the module protocols against the unit simulator, through the real link
// core and transport: identification, records, the exact bytes of commands as the simulator's
// journal saw them, many connection cycles with records flowing, and the seeker's listing.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

#include "m17_protocol.h"
#include "m40_protocol.h"
#include "m41_protocol.h"
#include "mxx_device.h"
#include "mxx_seeker.h"

namespace
{

// One simulator process with its journal.
class Sim
{
public:
    // Terminates the simulator and waits up to three seconds. If it is still running after that,
    // it is killed and waited for again, so the process does not outlive the test that started it.
    ~Sim()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }

    // Returns false without starting anything when T640H_SIM is unset, names no existing file, or
    // the temporary folder could not be made. Otherwise it asks the simulator for any free TCP
    // port and takes the port from its first output line. For example, "PORT 40123" gives port
    // 40123. Any other first line, or none, leaves port 0 and returns false.
    bool start(const QStringList &options, bool journal = true)
    {
        const QString program = qEnvironmentVariable("T640H_SIM");
        if (program.isEmpty() || !QFile::exists(program) || !dir.isValid()) {
            return false;
        }
        // The journal lives in this object's temporary folder, so it goes away with the Sim.
        journalPath = dir.filePath("journal.jsonl");
        process.setProgram(program);
        // Tests that stream for a long time pass journal = false so the simulator keeps no
        // journal.
        const QStringList journalOption = journal ? QStringList{"--journal", journalPath} : QStringList();
        process.setArguments(QStringList{"--tcp", "0"} + journalOption + options);
        process.start();
        QByteArray first;
        // Standard output can arrive in pieces, so reading goes on until a line feed is seen or
        // five seconds pass with nothing new.
        while (!first.contains('\n') && process.waitForReadyRead(5000)) {
            first += process.readAllStandardOutput();
        }
        // Only the first line counts; it must be exactly two space-separated words.
        const QList<QByteArray> words = first.left(first.indexOf('\n')).trimmed().split(' ');
        port = words.size() == 2 && words[0] == "PORT" ? words[1].toInt() : 0;
        return port > 0;
    }

    QString connString() const { return QStringLiteral("tcp:127.0.0.1:%1").arg(port); }

    // Frames of the journal in order, optionally only those of one direction and code.
    QList<QJsonObject> frames(const QString &dir, int code) const
    {
        // An unreadable journal gives an empty list, which makes the callers' size and content
        // checks fail.
        QList<QJsonObject> result;
        QFile file(journalPath);
        if (!file.open(QIODevice::ReadOnly)) {
            return result;
        }
        // Each journal line is one JSON object. A blank or unparsable line gives an empty object,
        // whose "dir" never matches, so it is skipped.
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("dir").toString() == dir && o.value("code").toInt() == code) {
                result << o;
            }
        }
        return result;
    }

    QProcess process;
    QTemporaryDir dir;
    QString journalPath;
    int port = 0;
};

// Lowercase hex of the raw bytes of a struct. This is the form in which the tests compare records
// with the journal's "payload" strings.
QByteArray hexOf(const void *data, size_t size)
{
    return QByteArray(static_cast<const char *>(data), int(size)).toHex();
}

// The journal's payload of the event whose decoded measId is id.
QByteArray payloadOfMeasurement(const QList<QJsonObject> &events, quint32 id)
{
    for (const QJsonObject &e : events) {
        // JSON numbers come back as doubles, so measId is read as a double and cast. If no event
        // matches, the empty result makes the caller's size comparison fail.
        if (quint32(e.value("fields").toObject().value("measId").toDouble()) == id) {
            return e.value("payload").toString().toLatin1();
        }
    }
    return QByteArray();
}

// Connects and waits for identification. The simulator serves one client at a time and may not
// yet have seen the previous client go; such an attempt ends at once and is repeated.
bool connectDevice(MXXDevice &device, const QString &connString)
{
    // Up to 20 attempts, each waiting up to five seconds for either signal, with a 20 ms pause
    // between refused attempts.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The spies are made anew for each attempt, so their counts only cover this attempt.
        QSignalSpy connected(&device, &MXXDevice::connected);
        QSignalSpy disconnected(&device, &MXXDevice::disconnected);
        // A connection string the device rejects ends the loop at once; it is not retried.
        if (!device.connect(connString)) {
            return false;
        }
        if (!QTest::qWaitFor([&] { return connected.count() + disconnected.count() > 0; }, 5000)) {
            return false;
        }
        // The connected signal means identification finished. Otherwise disconnected came first,
        // which is the case where the simulator was still busy with the previous client.
        if (connected.count() > 0) {
            return true;
        }
        QTest::qWait(20);
    }
    return false;
}

} // namespace

class TestDeviceSim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void identification_data();
    void identification();
    void measurementsMatchJournal();
    void modemRecordsMatchJournal();
    void commandBytes_data();
    void commandBytes();
    void connectionCycles();
    void deviceDestroyedWhileStreaming();
    void busyWindowHoldsBoundedQueue();
    void seekerListsNetworkUnits();

private:
    // One seeker lives for the whole test case: it is created in initTestCase and destroyed in
    // cleanupTestCase.
    std::unique_ptr<MXXSeeker> seeker;
};

void TestDeviceSim::initTestCase()
{
    // Without the simulator, every test in this case fails here with that message rather than
    // later on a failed start.
    QVERIFY2(QFile::exists(qEnvironmentVariable("T640H_SIM")), "the unit simulator t640h-sim is not built");
    seeker = std::make_unique<MXXSeeker>();
}

void TestDeviceSim::cleanupTestCase()
{
    seeker.reset();
}

void TestDeviceSim::identification_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("serial");
    // The mode picks which unit the simulator plays. The type and the serial are what
    // identification must then report for it.
    QTest::newRow("detector") << "detector" << 17 << "E6401701";
    QTest::newRow("modem") << "modem" << 18 << "F6401801";
}

void TestDeviceSim::identification()
{
    QFETCH(QString, mode);
    QFETCH(int, type);
    QFETCH(QString, serial);
    Sim sim;
    QVERIFY(sim.start({"--mode", mode}));
    MXXDevice device;
    // An unconnected device reports type 0.
    QCOMPARE(device.type(), 0);
    auto m17 = QSharedPointer<M17Protocol>::create();
    // Registration is refused while no unit is identified. The same protocol is accepted once
    // connected, further down.
    QVERIFY(!device.registerProtocol(m17)); // not identified yet
    // An empty connection string is refused, and the connection id stays -1.
    QVERIFY(!device.connect(QString()));
    QCOMPARE(device.connId(), -1);

    QVERIFY(connectDevice(device, sim.connString()));
    QCOMPARE(device.type(), type);
    QVERIFY(device.connId() != -1);
    QCOMPARE(device.connString(), sim.connString());
    QVERIFY(device.registerProtocol(m17));
    // Registering the same protocol object twice is refused.
    QVERIFY(!device.registerProtocol(m17));
    QCOMPARE(m17->getSerial(), serial); // all eight characters
}

void TestDeviceSim::measurementsMatchJournal()
{
    Sim sim;
    // The detector streams measurement records at rate 50.
    QVERIFY(sim.start({"--mode", "detector", "--rate", "50"}));
    MXXDevice device;
    QVERIFY(connectDevice(device, sim.connString()));
    // two protocols of the same module: both see every record, in the same order
    auto first = QSharedPointer<M40Protocol>::create();
    auto second = QSharedPointer<M40Protocol>::create();
    QVERIFY(device.registerProtocol(first));
    QVERIFY(device.registerProtocol(second));
    QSignalSpy a(first.data(), &M40Protocol::spectrumData);
    QSignalSpy b(second.data(), &M40Protocol::spectrumData);
    // Once five records have arrived the device is disconnected. After its type is back to 0, the
    // spies' counts no longer change, so the comparisons below see a settled set.
    QTRY_VERIFY_WITH_TIMEOUT(a.count() >= 5, 5000);
    device.disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(device.type(), 0, 5000);

    QCOMPARE(b.count(), a.count());
    // Records the simulator sent ("tx") with code 9000, the code the measurement records are
    // compared against.
    const QList<QJsonObject> events = sim.frames("tx", 9000);
    for (int i = 0; i < a.count(); ++i) {
        const auto record = a.at(i).at(0).value<QSharedPointer<M40_spect16d>>();
        // Both protocols receive the same QSharedPointer, so the comparison is of pointers: one
        // record object is shared, not copied per receiver.
        QCOMPARE(b.at(i).at(0).value<QSharedPointer<M40_spect16d>>(), record); // one shared record
        if (i > 0) {
            // Each record's measId is one more than the previous one, so no record was dropped or
            // reordered between the link and the protocol.
            QCOMPARE(record->measId, a.at(i - 1).at(0).value<QSharedPointer<M40_spect16d>>()->measId + 1);
        }
        const QByteArray sent = payloadOfMeasurement(events, record->measId);
        // Hex takes two characters per byte, so the payload must be exactly the size of the
        // struct.
        QCOMPARE(sent.size(), int(2 * sizeof(M40_spect16d)));
        QCOMPARE(hexOf(record.data(), sizeof(M40_spect16d)), sent);
    }
}

void TestDeviceSim::modemRecordsMatchJournal()
{
    Sim sim;
    QVERIFY(sim.start({"--mode", "modem", "--rate", "20"}));
    MXXDevice device;
    QVERIFY(connectDevice(device, sim.connString()));
    auto m41 = QSharedPointer<M41Protocol>::create();
    QVERIFY(device.registerProtocol(m41));
    QSignalSpy statuses(m41.data(), &M41Protocol::statusData);
    QSignalSpy frames(m41.data(), &M41Protocol::frameData);
    // the modem reports its link status about every two seconds
    QTRY_VERIFY_WITH_TIMEOUT(statuses.count() >= 1 && frames.count() >= 2, 6000);
    device.disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(device.type(), 0, 5000);

    QStringList sentStatuses;
    // Status payloads the simulator sent with code 9001.
    for (const QJsonObject &e : sim.frames("tx", 9001)) {
        sentStatuses << e.value("payload").toString();
    }
    for (const QList<QVariant> &args : statuses) {
        const auto s = args.at(0).value<QSharedPointer<M41_status>>();
        // Each received status must equal one of the sent payloads. The check is by membership
        // rather than position.
        QVERIFY(sentStatuses.contains(QString::fromLatin1(hexOf(s.data(), sizeof(M41_status)))));
    }
    const QList<QJsonObject> airFrames = sim.frames("tx", 9002);
    for (const QList<QVariant> &args : frames) {
        const auto f = args.at(0).value<QSharedPointer<M41_frame>>();
        // Air frames are matched to the journal by their measId.
        QCOMPARE(hexOf(f.data(), sizeof(M41_frame)), payloadOfMeasurement(airFrames, f->measId));
    }
}

void TestDeviceSim::commandBytes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("resetLog(2, 1)") << "detector"
                                    << "resetLog" << 8025 << QByteArray("020000000000803f");
    QTest::newRow("spectEntry(5)") << "detector"
                                   << "spectEntry" << 8023 << QByteArray("0000000005000000");
    QTest::newRow("setLogging(1)") << "detector"
                                   << "setLogging" << 8018 << QByteArray("01000000");
    // setLogging on a detector and transmitAirframe on a modem are expected to send the same code
    // and bytes.
    QTest::newRow("transmitAirframe(1)") << "modem"
                                         << "transmitAirframe" << 8018 << QByteArray("01000000");
    // The setTime payload is six four-byte groups, one for each part of the date and time in the
    // row name.
    QTest::newRow("setTime(2021-03-04 05:06:07)") << "detector"
                                                  << "setTime" << 8003
                                                  << QByteArray("e5070000"
                                                                "03000000"
                                                                "04000000"
                                                                "05000000"
                                                                "06000000"
                                                                "07000000");
}

void TestDeviceSim::commandBytes()
{
    QFETCH(QString, mode);
    QFETCH(QString, command);
    QFETCH(int, code);
    QFETCH(QByteArray, payload);
    Sim sim;
    // One log group of ten entries gives spectEntry(5) an entry to read.
    QVERIFY(sim.start({"--mode", mode, "--groups", "1", "--entries", "10"}));
    MXXDevice device;
    QVERIFY(connectDevice(device, sim.connString()));
    auto m17 = QSharedPointer<M17Protocol>::create();
    auto m40 = QSharedPointer<M40Protocol>::create();
    auto m41 = QSharedPointer<M41Protocol>::create();
    QVERIFY(device.registerProtocol(m17));
    // M17 is always registered. Only the module matching the mode is registered besides it, and
    // each row calls its command on that one.
    QVERIFY(device.registerProtocol(mode == "modem" ? qSharedPointerCast<Protocol>(m41)
                                                    : qSharedPointerCast<Protocol>(m40)));

    bool ok = false;
    if (command == "resetLog") {
        ok = m40->resetLog(2, 1);
    } else if (command == "spectEntry") {
        M40_log_spect_entry entry = {};
        ok = m40->spectEntry(5, entry);
        // A measId other than zero shows the entry was actually filled from the unit's reply.
        QVERIFY(entry.spect.measId != 0); // the unit's sixth logged measurement
    } else if (command == "setLogging") {
        ok = m40->setLogging(1);
    } else if (command == "transmitAirframe") {
        ok = m41->transmitAirframe(1);
    } else if (command == "setTime") {
        ok = m17->setTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)));
        QDateTime unitTime;
        // Only the date is compared, because the unit's clock has moved on by the time it is read
        // back.
        QVERIFY(m17->getTime(unitTime));
        QCOMPARE(unitTime.date(), QDate(2021, 3, 4));
    }
    QVERIFY(ok);
    // Requests the simulator received ("rx") with the command's code. Exactly one means the
    // command went out once.
    const QList<QJsonObject> requests = sim.frames("rx", code);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().value("payload").toString().toLatin1(), payload);
}

void TestDeviceSim::connectionCycles()
{
    Sim sim;
    // No journal here: 200 cycles at rate 200 would only fill it.
    QVERIFY(sim.start({"--mode", "detector", "--rate", "200"}, false));
    MXXDevice device;
    // The same protocol objects and spies are used in every cycle. This shows that a protocol
    // released on disconnection can be registered again on the next connection.
    auto m17 = QSharedPointer<M17Protocol>::create();
    auto m40 = QSharedPointer<M40Protocol>::create();
    QSignalSpy spectra(m40.data(), &M40Protocol::spectrumData);
    QSignalSpy disconnected(&device, &MXXDevice::disconnected);
    for (int cycle = 0; cycle < 200; ++cycle) {
        QVERIFY2(connectDevice(device, sim.connString()), qPrintable(QString::number(cycle)));
        QCOMPARE(device.type(), 17);
        QVERIFY(device.registerProtocol(m17));
        QVERIFY(device.registerProtocol(m40));
        const int before = spectra.count();
        // Each cycle must bring at least one new record before disconnecting.
        QVERIFY(QTest::qWaitFor([&] { return spectra.count() > before; }, 5000));
        // Cleared before disconnecting, so a count of exactly 1 is this cycle's disconnection.
        disconnected.clear();
        device.disconnect();
        QVERIFY(QTest::qWaitFor([&] { return disconnected.count() == 1; }, 5000));
        QCOMPARE(device.type(), 0);
        QCOMPARE(device.connId(), -1);
        // Disconnection unbinds every registered protocol and resets type and connection id.
        QVERIFY(!m40->isBound());
        QVERIFY(!m17->isBound());
    }
    // after the last disconnection nothing reaches the released protocols
    const int after = spectra.count();
    // After 100 ms with the simulator still streaming, no further record may reach the unbound
    // protocol.
    QTest::qWait(100);
    QCOMPARE(spectra.count(), after);
}

void TestDeviceSim::deviceDestroyedWhileStreaming()
{
    Sim sim;
    QVERIFY(sim.start({"--mode", "detector", "--rate", "200"}, false));
    for (int round = 0; round < 3; ++round) {
        // A new device in each of three rounds, each destroyed while the simulator is still
        // sending to it.
        auto device = std::make_unique<MXXDevice>();
        QVERIFY(connectDevice(*device, sim.connString()));
        auto m40 = QSharedPointer<M40Protocol>::create();
        QVERIFY(device->registerProtocol(m40));
        QSignalSpy spectra(m40.data(), &M40Protocol::spectrumData);
        QTRY_VERIFY_WITH_TIMEOUT(spectra.count() > 0, 5000);
        // The device is destroyed while connected. Its protocol must come out unbound, and the
        // records still in flight must not reach it.
        device.reset(); // still connected, records still arriving
        QVERIFY(!m40->isBound());
        // Gives the simulator time to notice the client has gone. connectDevice would retry in any
        // case.
        QTest::qWait(50);
    }
}

// A user-interface thread that takes no records for a while, the unit sending as fast as the link
// takes them: the records waiting for it stay bounded (the link carries the rest), and once it takes
// them again every record arrives, in order, none dropped.
void TestDeviceSim::busyWindowHoldsBoundedQueue()
{
    // Resident memory of this process in KiB, read from /proc/self/status. For example, "VmRSS:
    // 12345 kB" becomes 12345. It gives -1 when no such line is found.
    const auto residentKiB = [] {
        QFile status("/proc/self/status");
        status.open(QIODevice::ReadOnly);
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                return line.mid(6).trimmed().split(' ').first().toLong();
            }
        }
        return -1L;
    };
    Sim sim;
    // "max" makes the simulator send as fast as the link allows.
    QVERIFY(sim.start({"--mode", "detector", "--rate", "max"}, false));
    MXXDevice device;
    QVERIFY(connectDevice(device, sim.connString()));
    auto protocol = QSharedPointer<M40Protocol>::create();
    QVERIFY(device.registerProtocol(protocol));
    QList<quint32> ids;
    connect(protocol.data(), &M40Protocol::spectrumData,
            [&](const QSharedPointer<M40_spect16d> &r) { ids << r->measId; });
    QTRY_VERIFY_WITH_TIMEOUT(ids.size() >= 100, 5000);
    const long before = residentKiB();
    // busy: at full speed the link brings thousands of 7.7 kB records a second meanwhile
    QThread::msleep(3000);
    const long grown = residentKiB() - before;
    const int taken = ids.size();
    // Once the loop runs again, at least 2000 more records must arrive within 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(ids.size() >= taken + 2000, 20000);
    device.disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(device.type(), 0, 5000);
    // a few megabytes of records (more under a sanitizer's shadow memory); without the bound, hundreds
    QVERIFY2(grown < 128L * 1024, qPrintable(QString("%1 KiB more while busy").arg(grown)));
    // Consecutive ids over the whole run show that none was dropped, including during the busy
    // window.
    for (int i = 1; i < ids.size(); ++i) {
        QCOMPARE(ids[i], ids[i - 1] + 1);
    }
}

void TestDeviceSim::seekerListsNetworkUnits()
{
    // Two network units named by the environment variable. It is unset right after listing so that
    // it does not reach the later call or other tests.
    qputenv("LIBCOMM_TCP_DEVICES", "127.0.0.1:4001,127.0.0.1:4002");
    QVector<QString> list;
    seeker->listUSBDevices(list);
    qunsetenv("LIBCOMM_TCP_DEVICES");
    QVERIFY(list.size() >= 2);
    // The two network units come last in the list, in the order given, as "tcp:" connection
    // strings.
    QCOMPARE(list.mid(list.size() - 2), (QVector<QString>{"tcp:127.0.0.1:4001", "tcp:127.0.0.1:4002"}));
    seeker->listUSBDevices(list);
    // With the variable unset, a second listing into the same vector must not keep the earlier
    // entries.
    QVERIFY(!list.contains("tcp:127.0.0.1:4001"));
}

QTEST_GUILESS_MAIN(TestDeviceSim)
#include "tst_device_sim.moc"
