// Record delivery of the device object on the user-interface thread, with records posted as the
// module event handlers post them.
#include <QCoreApplication>
#include <QSharedPointer>
#include <QSignalSpy>
#include <QTest>

#include <utility>

#include "mxx_device.h"
#include "mxx_wait.h"

namespace
{

// The payload each posted record carries; its id is what the log shows, so the order of ids in the
// log is the order of delivery.
struct Record {
    int id;
};

// Notes every record it is handed; optionally runs a nested event loop on the first one.
class RecordingProtocol : public Protocol
{
public:
    // The log is not owned. It points at the fixture's list, which all protocols in one test
    // share, so their entries interleave in the order they were handed records.
    explicit RecordingProtocol(QStringList *log, QString name) : m_log(log), m_name(std::move(name)) {}
    int type() const override { return 17; }
    bool receiveData(QVariant &data) override
    {
        // Expects the QVariant built by makeRecord(); any other content gives no Record to read.
        const int id = data.value<QSharedPointer<Record>>()->id;
        *m_log << QStringLiteral("%1 begin %2").arg(m_name).arg(id);
        // Posts record 2 while record 1 is still being handled, then spins a nested loop. Both
        // tests expect "a end 1" to come before "a begin 2", so the device must hold the nested
        // record back.
        if (nestOnFirst && id == 1) {
            // device must be set before nestOnFirst is turned on.
            QCoreApplication::postEvent(device, new MXXDeviceEvent(17, makeRecord(2)));
            QCoreApplication::processEvents();
        }
        *m_log << QStringLiteral("%1 end %2").arg(m_name).arg(id);
        return true;
    }
    // The Record travels in a shared pointer inside the QVariant, which needs the metatype
    // declared below.
    static QVariant makeRecord(int id)
    {
        return QVariant::fromValue(QSharedPointer<Record>::create(Record{id}));
    }

    bool nestOnFirst = false;
    MXXDevice *device = nullptr;

private:
    QStringList *m_log;
    QString m_name;
};

} // namespace

// Required for QVariant::fromValue and value() on QSharedPointer<Record>.
Q_DECLARE_METATYPE(QSharedPointer<Record>)

class TestDeviceDelivery : public QObject
{
    Q_OBJECT
private slots:
    void registerNeedsIdentificationAndOnce();
    void recordsInOrderToEveryProtocol();
    void nestedLoopDoesNotReenter();
    void waitHoldsBackDelivery();
    void disconnectedReleasesEverything();
    void otherEventsAreNotHandled();

private:
    void post(MXXDevice &device, int id)
    {
        QCoreApplication::postEvent(&device, new MXXDeviceEvent(17, RecordingProtocol::makeRecord(id)));
    }
    // Shared by all tests. Each test that posts records clears it first.
    QStringList log;
};

void TestDeviceDelivery::registerNeedsIdentificationAndOnce()
{
    MXXDevice device;
    auto protocol = QSharedPointer<RecordingProtocol>::create(&log, "a");
    QSignalSpy bound(protocol.data(), &Protocol::bindStateChanged);
    QSignalSpy connected(&device, &MXXDevice::connected);

    // Before onConnected() the device refuses registration and no bindStateChanged is emitted.
    QVERIFY(!device.registerProtocol(protocol));
    QCOMPARE(bound.count(), 0);

    QCOMPARE(device.onConnected(17), 0);
    QCOMPARE(device.type(), 17);
    QCOMPARE(connected.count(), 1);
    QVERIFY(device.registerProtocol(protocol));
    // A second registration of the same protocol is refused, and bound stays at one emission.
    QVERIFY(!device.registerProtocol(protocol));
    QCOMPARE(bound.count(), 1);
    QCOMPARE(bound.at(0).at(0).toBool(), true);
    QVERIFY(!device.registerProtocol(QSharedPointer<Protocol>()));
}

void TestDeviceDelivery::recordsInOrderToEveryProtocol()
{
    log.clear();
    MXXDevice device;
    device.onConnected(17);
    device.registerProtocol(QSharedPointer<RecordingProtocol>::create(&log, "a"));
    device.registerProtocol(QSharedPointer<RecordingProtocol>::create(&log, "b"));
    post(device, 1);
    post(device, 2);
    // One pass delivers both records, record by record: every protocol sees record 1 before any
    // sees record 2.
    QCoreApplication::processEvents();
    QCOMPARE(log, QStringList({"a begin 1", "a end 1", "b begin 1", "b end 1", "a begin 2", "a end 2",
                               "b begin 2", "b end 2"}));
}

void TestDeviceDelivery::nestedLoopDoesNotReenter()
{
    log.clear();
    MXXDevice device;
    device.onConnected(17);
    auto a = QSharedPointer<RecordingProtocol>::create(&log, "a");
    a->nestOnFirst = true;
    a->device = &device;
    device.registerProtocol(a);
    device.registerProtocol(QSharedPointer<RecordingProtocol>::create(&log, "b"));
    post(device, 1);
    QCoreApplication::processEvents();
    // Same log as the plain case: record 2, posted from inside a's handler, waits until b has also
    // finished record 1.
    QCOMPARE(log, QStringList({"a begin 1", "a end 1", "b begin 1", "b end 1", "a begin 2", "a end 2",
                               "b begin 2", "b end 2"}));
}

void TestDeviceDelivery::waitHoldsBackDelivery()
{
    log.clear();
    MXXDevice device;
    device.onConnected(17);
    device.registerProtocol(QSharedPointer<RecordingProtocol>::create(&log, "a"));
    post(device, 1);
    QVERIFY(!MXXWait::idleLoopActive());
    // wait(0, 0, 0) returns 0 and leaves no idle loop running. Record 1 is picked up inside it but
    // not delivered.
    QCOMPARE(MXXWait::wait(0, 0, 0), 0);
    QVERIFY(!MXXWait::idleLoopActive());
    QVERIFY(log.isEmpty()); // arrived inside the nested loop: held back
    post(device, 2);
    // Once outside the wait, the held record 1 is delivered first, then record 2.
    QCoreApplication::processEvents();
    QCOMPARE(log, QStringList({"a begin 1", "a end 1", "a begin 2", "a end 2"}));
}

void TestDeviceDelivery::disconnectedReleasesEverything()
{
    log.clear();
    MXXDevice device;
    // Connected as type 18 while the protocol reports 17. Registration still succeeds, since bound
    // reaches two emissions.
    device.onConnected(18);
    auto protocol = QSharedPointer<RecordingProtocol>::create(&log, "a");
    QSignalSpy bound(protocol.data(), &Protocol::bindStateChanged);
    QSignalSpy disconnected(&device, &MXXDevice::disconnected);
    device.registerProtocol(protocol);
    post(device, 1);

    // the protocols are unbound and released before disconnected() is emitted
    int typeSeen = -1;
    int boundSeen = -1;
    // Captures the state at the moment of emission, to check the order of teardown.
    QObject::connect(&device, &MXXDevice::disconnected, [&] {
        typeSeen = device.type();
        boundSeen = bound.count();
    });
    device.onDisconnected();
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(typeSeen, 0);
    // Two bindStateChanged emissions: true on registration, false on disconnect.
    QCOMPARE(boundSeen, 2);
    QCOMPARE(bound.at(1).at(0).toBool(), false);
    QCOMPARE(device.type(), 0);
    QCOMPARE(device.connId(), -1);
    QVERIFY(device.connString().isEmpty());
    QVERIFY(!protocol->isBound());

    QCoreApplication::processEvents(); // the record queued before reaches no protocol
    QVERIFY(log.isEmpty());
    // After disconnect, registration is refused just as it is before the first connection.
    QVERIFY(!device.registerProtocol(protocol));
}

void TestDeviceDelivery::otherEventsAreNotHandled()
{
    MXXDevice device;
    QEvent other(QEvent::Type(QEvent::User + 7));
    // Only device record events are handled. Another user type makes event() return false.
    QVERIFY(!device.event(&other));
    MXXDeviceEvent record(17, RecordingProtocol::makeRecord(1));
    // A record event is handled even with no connection and no protocols.
    QVERIFY(device.event(&record));
    QCOMPARE(record.protocolType(), 17);
    QCOMPARE(int(record.type()), 1001);
}

QTEST_GUILESS_MAIN(TestDeviceDelivery)
#include "tst_device_delivery.moc"
