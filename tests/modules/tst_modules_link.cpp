// The module protocols through the real link core and transport, against a unit scripted by the
// test: records built from unsolicited frames, and reads whose reply does not fill the record.
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cstring>
#include <memory>

#include "m17_protocol.h"
#include "m40_protocol.h"
#include "m41_protocol.h"
#include "mxx_device.h"
#include "mxx_seeker.h"
#include "scripted_unit.h"

namespace
{

// Repeatable test bytes that differ for each seed. For example, seed 3 gives 3, 10, 17, and so on.
// Values stay below 251 and repeat every 251 bytes.
QByteArray pattern(int length, int seed)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i) {
        bytes[i] = char((i * 7 + seed) % 251);
    }
    return bytes;
}

QByteArray bytesOf(const void *data, size_t size)
{
    // Raw bytes of a struct, for comparing records byte for byte.
    return QByteArray(static_cast<const char *>(data), int(size));
}

} // namespace

class TestModulesLink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void measurementRecord_data();
    void measurementRecord();
    void modemRecords();
    void incompleteReplyFails_data();
    void incompleteReplyFails();
    void systemTexts();

private:
    // Starts a unit identifying itself with serial and connects the device to it.
    bool connectTo(MXXDevice &device, ScriptedUnit &unit);

    std::unique_ptr<MXXSeeker> seeker;
    // the reply the scripted unit gives to the command under test (unit thread reads it)
    std::mutex replyMutex;
    int replyCode = 0;
    QByteArray reply;
};

void TestModulesLink::initTestCase()
{
    seeker = std::make_unique<MXXSeeker>();
}

void TestModulesLink::cleanupTestCase()
{
    seeker.reset();
}

bool TestModulesLink::connectTo(MXXDevice &device, ScriptedUnit &unit)
{
    // The spy is set up before connect(), so an early signal is not missed.
    QSignalSpy connected(&device, &MXXDevice::connected);
    if (!device.connect(QStringLiteral("tcp:127.0.0.1:%1").arg(unit.port()))) {
        return false;
    }
    // wait() only reports a signal emitted while it waits. The count check covers a connected
    // signal already emitted during connect().
    return connected.wait(5000) || connected.count() == 1;
}

void TestModulesLink::measurementRecord_data()
{
    QTest::addColumn<int>("payloadLength");
    // The payload is the same size as the record, longer than it, or much shorter.
    QTest::newRow("whole record") << 7728;
    QTest::newRow("longer payload") << 7800;
    QTest::newRow("shorter payload") << 100;
}

void TestModulesLink::measurementRecord()
{
    QFETCH(int, payloadLength);
    // The responder answers only code 8007, with the serial. This serial must identify the unit as
    // type 17, as the comparison below checks.
    ScriptedUnit unit([](ScriptedUnit &u, uint16_t code, const std::vector<uint8_t> &) {
        if (code == 8007) {
            u.answerSerial("E1234567");
        }
    });
    MXXDevice device;
    QVERIFY(connectTo(device, unit));
    QCOMPARE(device.type(), 17);
    auto m40 = QSharedPointer<M40Protocol>::create();
    QVERIFY(device.registerProtocol(m40));
    QVERIFY(m40->isBound());
    QSignalSpy spectra(m40.data(), &M40Protocol::spectrumData);

    const QByteArray payload = pattern(payloadLength, 3);
    // One unsolicited frame with code 9000 and no request before it.
    unit.send(9000, payload.constData(), size_t(payload.size()));
    QTRY_COMPARE_WITH_TIMEOUT(spectra.count(), 1, 5000);
    // Waiting another 50 ms shows that one frame made exactly one record.
    QTest::qWait(50);
    QCOMPARE(spectra.count(), 1);

    const auto record = spectra.at(0).at(0).value<QSharedPointer<M40_spect16d>>();
    QVERIFY(record);
    // The record holds the payload cut to the record's size, or padded with zeros when the payload
    // is shorter. For example, the 100-byte payload gives 100 pattern bytes followed by zeros.
    QByteArray expected = payload.left(int(sizeof(M40_spect16d)));
    expected.append(QByteArray(int(sizeof(M40_spect16d)) - expected.size(), '\0'));
    QCOMPARE(bytesOf(record.data(), sizeof(M40_spect16d)), expected);
}

void TestModulesLink::modemRecords()
{
    ScriptedUnit unit([](ScriptedUnit &u, uint16_t code, const std::vector<uint8_t> &) {
        if (code == 8007) {
            u.answerSerial("F1234567");
        }
    });
    MXXDevice device;
    QVERIFY(connectTo(device, unit));
    QCOMPARE(device.type(), 18);
    auto m41 = QSharedPointer<M41Protocol>::create();
    QVERIFY(device.registerProtocol(m41));
    QSignalSpy statuses(m41.data(), &M41Protocol::statusData);
    QSignalSpy frames(m41.data(), &M41Protocol::frameData);

    const uint8_t status[] = {0x01, 0xC4, 0x20, 0x05, 0x0B, 0x05};
    const QByteArray air = pattern(int(sizeof(M41_frame)), 9);
    // The status frame goes first on the same connection. By the time the air frame's record has
    // arrived, the status record is expected to have arrived too.
    unit.send(9001, status, sizeof(status));
    unit.send(9002, air.constData(), size_t(air.size()));
    QTRY_COMPARE_WITH_TIMEOUT(frames.count(), 1, 5000);
    QCOMPARE(statuses.count(), 1);

    const auto s = statuses.at(0).at(0).value<QSharedPointer<M41_status>>();
    // Each field of the status record is compared with the value it must hold after parsing the
    // six bytes above.
    QCOMPARE(int(s->online), 1);
    QCOMPARE(int(s->rssi), -60);
    QCOMPARE(int(s->lqi), 32);
    QCOMPARE(int(s->chMain), 5);
    QCOMPARE(int(s->chBackup), 11);
    QCOMPARE(int(s->chLast), 5);
    const auto f = frames.at(0).at(0).value<QSharedPointer<M41_frame>>();
    // The air frame's record must equal the payload byte for byte.
    QCOMPARE(bytesOf(f.data(), sizeof(M41_frame)), air);
}

enum Read { Params, GroupInfo, LogEntry, StabEntry, LogInfo, Status, Clock };

void TestModulesLink::incompleteReplyFails_data()
{
    QTest::addColumn<int>("read");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("recordSize");
    QTest::addColumn<int>("replyLength");

    struct Row {
        const char *name;
        Read read;
        int code;
        int size;
    };
    // Each read's request code and the size of its record. The record's full size is the length of
    // the whole reply.
    const Row rows[] = {{"params", Params, 8201, 120},       {"group info", GroupInfo, 8027, 384},
                        {"log entry", LogEntry, 8023, 7736}, {"stab entry", StabEntry, 8024, 7584},
                        {"log info", LogInfo, 8022, 20},     {"status", Status, 8203, 248},
                        {"clock", Clock, 8002, 24}};
    for (const Row &r : rows) {
        // Every read is tried with a whole reply and with one of half the size. Params is also
        // tried with an empty reply and with one byte too many.
        QTest::addRow("%s whole", r.name) << int(r.read) << r.code << r.size << r.size;
        QTest::addRow("%s short", r.name) << int(r.read) << r.code << r.size << r.size / 2;
    }
    QTest::newRow("params empty") << int(Params) << 8201 << 120 << 0;
    QTest::newRow("params longer") << int(Params) << 8201 << 120 << 121;
}

void TestModulesLink::incompleteReplyFails()
{
    QFETCH(int, read);
    QFETCH(int, code);
    QFETCH(int, recordSize);
    QFETCH(int, replyLength);

    // a clock record the reply may cut short: 2021-03-04 05:06:07
    const M17_time clock = {2021, 3, 4, 5, 6, 7};
    // The clock read gets a real date in its whole reply, so a successful read can be checked as a
    // date and time. The other reads get patterned bytes.
    QByteArray full = read == Clock ? bytesOf(&clock, sizeof(clock)) : pattern(recordSize, 5);
    {
        std::lock_guard<std::mutex> lock(replyMutex);
        replyCode = code;
        // leftJustified truncates or pads with 'x' to exactly replyLength. For example, the
        // "params longer" row gives 120 pattern bytes and one 'x', and "params short" gives the
        // first 60 bytes.
        reply = full.leftJustified(replyLength, 'x', true);
    }
    // The reply goes out with the request's code plus 1000; for example, request 8201 is answered
    // with 9201. Requests of any other code get no reply.
    ScriptedUnit unit([this](ScriptedUnit &u, uint16_t c, const std::vector<uint8_t> &) {
        if (c == 8007) {
            u.answerSerial("E1234567");
            return;
        }
        // The same lock that the test took while setting up the reply.
        std::lock_guard<std::mutex> lock(replyMutex);
        if (c == replyCode) {
            u.send(uint16_t(c + 1000), reply.constData(), size_t(reply.size()));
        }
    });
    MXXDevice device;
    QVERIFY(connectTo(device, unit));
    auto m40 = QSharedPointer<M40Protocol>::create();
    auto m17 = QSharedPointer<M17Protocol>::create();
    QVERIFY(device.registerProtocol(m40));
    QVERIFY(device.registerProtocol(m17));

    // Only a reply of exactly the record's size counts as whole. Shorter, empty and longer replies
    // must all fail.
    const bool whole = replyLength == recordSize;
    // The 0xAA filling stands for what the caller held before. A failed read must leave every byte
    // of it as it was.
    std::vector<uint8_t> record(size_t(recordSize), 0xAA); // what the caller had before
    const QByteArray before = bytesOf(record.data(), record.size());
    bool ok = false;
    switch (Read(read)) {
    case Params:
        ok = m40->getParams(*reinterpret_cast<M40_params *>(record.data()));
        break;
    case GroupInfo:
        ok = m40->getGroupInfo(*reinterpret_cast<M40_log_group_info *>(record.data()));
        break;
    case LogEntry:
        ok = m40->spectEntry(1, *reinterpret_cast<M40_log_spect_entry *>(record.data()));
        break;
    case StabEntry:
        ok = m40->stabEntry(1, 2, *reinterpret_cast<M40_log_stab_entry *>(record.data()));
        break;
    case LogInfo:
        ok = m40->getLogInfo(*reinterpret_cast<M40_log_info *>(record.data()));
        break;
    case Status:
        ok = m40->getStatus(*reinterpret_cast<M40_status *>(record.data()));
        break;
    case Clock: {
        const QDateTime unset(QDate(1999, 1, 1), QTime(0, 0));
        QDateTime time = unset;
        ok = m17->getTime(time);
        // A failed clock read leaves the caller's time unchanged.
        QCOMPARE(time, whole ? QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)) : unset);
        break;
    }
    }
    // The read succeeds only for a reply of exactly the record's size.
    QCOMPARE(ok, whole);
    if (read != Clock) {
        QCOMPARE(bytesOf(record.data(), record.size()), whole ? full : before);
    }
}

void TestModulesLink::systemTexts()
{
    ScriptedUnit unit([](ScriptedUnit &u, uint16_t code, const std::vector<uint8_t> &) {
        if (code == 8007) {
            u.answerSerial("E6401701");
        } else if (code == 8001) {
            // Request 8001 is answered with the eight characters of a version text, sent under
            // code 9001.
            u.send(9001, "1.23-abc", 8);
        }
    });
    MXXDevice device;
    QVERIFY(connectTo(device, unit));
    auto m17 = QSharedPointer<M17Protocol>::create();
    QVERIFY(device.registerProtocol(m17));
    QCOMPARE(m17->getSerial(), QStringLiteral("E6401701"));
    QCOMPARE(m17->getFWVersion(), QStringLiteral("1.23-abc"));
    // restart() succeeds without any answer from the unit, which never sends one.
    QVERIFY(m17->restart()); // the unit never answers it
    M17Protocol::Revision revision = {{1, 2, 3, 4}};
    // getModelRev times out because the unit never answers its request, and the caller's revision
    // bytes stay as they were.
    QVERIFY(!m17->getModelRev(revision)); // no answer within the time-out
    QCOMPARE(revision.bytes[0], uint8_t(1));
}

QTEST_GUILESS_MAIN(TestModulesLink)
#include "tst_modules_link.moc"
