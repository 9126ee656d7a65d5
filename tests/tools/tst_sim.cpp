// The unit simulator against the monitor's own link: real libcomm and link core over TCP loopback
// and a pseudo-terminal, the journal read back as the record of what the unit saw and sent.
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "m17_comm.h"
#include "m40_comm.h"
#include "m41_comm.h"
#include "mxx_comm.h"
#include "sim_fixture.h"

namespace
{

// Runs the simulated unit as a separate process through the fixture's SimProcess and connects the
// real link core to it through SimLink. Each test then checks what the unit sent, through the
// frames the link kept, against the simulator's journal, which records every request received and
// every reply or event sent. The tests cover identification, single commands, state carried from
// commands into records, the log and its download, injected faults, hang-ups, seeded randomness,
// survey replay and malformed clients. MXX_init must run once before any link opens, and MXX_shut
// must run after the last one closes.
const QStringList kQuiet{"--clock", "2021-01-01T00:00:00", "--rate", "0.01"}; // no record for 100 s

// Spaces are only for readability in the tables: they are removed before the hex is parsed, so
// "0102 03" gives the three bytes 01 02 03.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The record is zero-filled first and only the overlapping bytes are copied. A payload shorter
// than T leaves the remaining fields zero, and a longer one is cut at sizeof(T), so reading a
// larger struct from a short frame never reads past the payload.
template <typename T> T recordOf(const QByteArray &frame)
{
    T r;
    std::memset(&r, 0, sizeof r);
    const QByteArray p = simPayload(frame);
    std::memcpy(&r, p.constData(), std::min<size_t>(sizeof r, static_cast<size_t>(p.size())));
    return r;
}

// Journal lines of one direction and kind, optionally of one code.
QVector<QJsonObject> linesOf(const QVector<QJsonObject> &journal, const char *dir, const char *kind,
                             int code = -1)
{
    // Entries keep their journal order, so first() and last() are the earliest and latest matching
    // lines. A negative code, the default, matches every code.
    QVector<QJsonObject> out;
    for (const QJsonObject &o : journal) {
        if (o["dir"].toString() == dir && o["kind"].toString() == kind &&
            (code < 0 || o["code"].toInt() == code)) {
            out.append(o);
        }
    }
    return out;
}

// A command through the link core that answers in the end even when faults lose some replies.
int persist(const std::function<int()> &command)
{
    // Only MXX_NO_REPLY triggers another attempt. Any other result, success or refusal, is
    // returned at once. After 12 unanswered attempts MXX_NO_REPLY itself is returned.
    int result = MXX_NO_REPLY;
    for (int i = 0; i < 12 && result == MXX_NO_REPLY; ++i) {
        result = command();
    }
    return result;
}

// A raw TCP connection to the simulator, for clients the link core would never be.
int rawConnect(int port)
{
    // No framing or identification is attempted on this socket, so whatever is written reaches the
    // simulator unchanged.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // A 300 ms receive time-out makes a recv with nothing to read fail with EAGAIN or EWOULDBLOCK
    // instead of blocking. badClientsLeaveItServing relies on this to prove that no byte arrives.
    timeval tv{0, 300000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// No-op callback, passed to MXX_init only because that call takes one.
void usbChanged(void *) {}

// Used by replay to write the CSV fixture into a temporary directory before the simulator is
// started with it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

} // namespace

class TestSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void identification_data();
    void identification();
    void commands_data();
    void commands();
    void stateFollowsCommands();
    void loggingGroupServesDownload();
    void logKeepsTheLastTwentyGroups();
    void modemLoggingFollowsTransmitAirframe();
    void faults_data();
    void faults();
    void hangupAfterRecords_data();
    void hangupAfterRecords();
    void sameSeedSameRecords();
    void replay_data();
    void replay();
    void badClientsLeaveItServing();
};

// The link library is initialised once for the whole test case. Every SimLink below depends on
// this.
void TestSim::initTestCase()
{
    QCOMPARE(MXX_init(nullptr, usbChanged, nullptr), 0);
}

// Runs after every test function, so each link must be closed before this point.
void TestSim::cleanupTestCase()
{
    MXX_shut();
}

void TestSim::identification_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("pty");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("record");

    // Each mode is expected to identify with the same type and serial over both transports. The
    // record column is the event code that mode streams.
    QTest::newRow("detector over tcp") << "detector" << false << 17 << "E6401701" << int(M40_EVENT_SPECT);
    QTest::newRow("modem over tcp") << "modem" << false << 18 << "F6401801" << int(M41_EVENT_FRAME);
    QTest::newRow("detector over pty") << "detector" << true << 17 << "E6401701" << int(M40_EVENT_SPECT);
    QTest::newRow("modem over pty") << "modem" << true << 18 << "F6401801" << int(M41_EVENT_FRAME);
}

void TestSim::identification()
{
    QFETCH(QString, mode);
    QFETCH(bool, pty);
    QFETCH(int, type);
    QFETCH(QString, serial);
    QFETCH(int, record);

    // At --rate 10 a record is due about every 100 ms, so three records arrive well inside the 5 s
    // wait below.
    SimProcess sim;
    QVERIFY(sim.start(QStringList{"--mode", mode, "--rate", "10"} +
                      (pty ? QStringList{"--pty"} : QStringList{})));
    SimLink link;
    QVERIFY(link.open(sim.connString()));
    QCOMPARE(link.waitIdentified(), type);

    char text[M17_SERIAL_BUFFER];
    // The serial is read back through the link core. This checks the value the library stored from
    // identification, not just what the simulator sent.
    QCOMPARE(M17_get_serial(link.connId, text, 1), 0);
    QCOMPARE(QString::fromLatin1(text), serial);

    // records flow with measurement numbers one apart; the modem also reports its link
    QTRY_VERIFY_WITH_TIMEOUT(link.frames(record).size() >= 3, 5000);
    const QVector<QByteArray> records = link.frames(record);
    // The first seen measId is used as the base, so records sent before the link began keeping
    // frames do not matter. Only consecutive numbering is checked, for example 41, 42, 43.
    const uint32_t first = recordOf<M40_spect16d>(records[0]).measId; // measId sits first in both
    for (int i = 1; i < records.size(); ++i) {
        QCOMPARE(recordOf<M40_spect16d>(records[i]).measId, first + uint32_t(i));
    }
    // The two modes' records have different fixed payload sizes: 7728 bytes for the detector
    // spectrum and 2208 for the modem frame.
    QCOMPARE(simPayload(records[0]).size(), record == M40_EVENT_SPECT ? 7728 : 2208);
    if (type == 18) {
        QTRY_VERIFY_WITH_TIMEOUT(!link.frames(M41_EVENT_STATUS).isEmpty(), 5000);
        const M41_status s = recordOf<M41_status>(link.frames(M41_EVENT_STATUS).first());
        QCOMPARE(s.online, uint8_t(1));
        // The modem status must report being online with a negative RSSI.
        QVERIFY(s.rssi < 0);
    }
    link.close();
    QVERIFY(sim.stop());
}

void TestSim::commands_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("replyStart");
    QTest::addColumn<int>("replyLength");

    // An empty QByteArray serves both as "no request payload" and as a reply prefix that every
    // reply starts with.
    const QByteArray none;
    // system commands
    QTest::newRow("8007 serial") << "detector" << 8007 << none << 0 << QByteArray("E6401701") << 8;
    QTest::newRow("8001 firmware") << "detector" << 8001 << none << 0 << QByteArray("4.12.07") << 7;
    QTest::newRow("8002 clock") << "detector" << 8002 << none << 0
                                << hex("e5070000 01000000 01000000 00000000 00000000 00000000") << 24;
    QTest::newRow("8003 set clock") << "detector" << 8003
                                    << hex("e5070000 03000000 04000000 05000000 06000000 07000000") << 0
                                    << none << 0;
    QTest::newRow("8003 month 13") << "detector" << 8003
                                   << hex("e5070000 0d000000 04000000 05000000 06000000 07000000") << 1
                                   << none << 0;
    QTest::newRow("8003 short record") << "detector" << 8003 << hex("e5070000") << 1 << none << 0;
    QTest::newRow("8008 model revision") << "detector" << 8008 << none << 0 << hex("01030002") << 4;
    QTest::newRow("8101 erased block")
        << "detector" << 8101 << hex("0700") << 0 << QByteArray(64, '\xff') << 64;
    // detector commands; the log holds two preloaded groups of five entries
    QTest::newRow("8023 entry 5") << "detector" << 8023 << hex("00000000 05000000") << 0
                                  << hex("05000000 02000000 06000000 02000000") << 7736;
    QTest::newRow("8023 beyond the log") << "detector" << 8023 << hex("00000000 0a000000") << 1 << none << 0;
    QTest::newRow("8025 reset (2, 1.0)") << "detector" << 8025 << hex("02000000 0000803f") << 0 << none << 0;
    QTest::newRow("8025 unknown log") << "detector" << 8025 << hex("03000000 0000803f") << 1 << none << 0;
    QTest::newRow("8026 loopback") << "detector" << 8026 << hex("04000000") << 0 << hex("00010203") << 4;
    QTest::newRow("8027 groups") << "detector" << 8027 << none << 0
                                 << hex("02000000 01000000 02000000 00000000") << 384;
    QTest::newRow("8013 hv of channel 2") << "detector" << 8013 << hex("02000000") << 1 << none << 0;
    QTest::newRow("8018 without value") << "detector" << 8018 << hex("0100") << 1 << none << 0;
    QTest::newRow("unknown code") << "detector" << 8999 << none << 1 << none << 0;
    QTest::newRow("probe of another family") << "detector" << 1109 << none << 1 << none << 0;
    // the ground modem knows the system commands and 8018 only
    QTest::newRow("modem 8007") << "modem" << 8007 << none << 0 << QByteArray("F6401801") << 8;
    QTest::newRow("modem 8018") << "modem" << 8018 << hex("01000000") << 0 << none << 0;
    QTest::newRow("modem refuses 8027") << "modem" << 8027 << none << 1 << none << 0;
}

void TestSim::commands()
{
    QFETCH(QString, mode);
    QFETCH(int, code);
    QFETCH(QByteArray, request);
    QFETCH(int, result);
    QFETCH(QByteArray, replyStart);
    QFETCH(int, replyLength);

    SimProcess sim;
    // Every row starts with two preloaded log groups of five entries. With kQuiet no record
    // arrives during the test, so the reply buffer and the journal hold only command traffic.
    QVERIFY(sim.start(QStringList{"--mode", mode, "--groups", "2", "--entries", "5"} + kQuiet));
    SimLink link;
    QVERIFY(link.open(sim.connString()));
    QVERIFY(link.waitIdentified() > 0);

    // The buffer is sized to the largest length a 16-bit length field can carry, so no reply is
    // cut short by the buffer.
    QByteArray reply(65535, 0);
    int length = 0;
    QCOMPARE(MXX_send_cmd(link.connId, code, request.constData(), static_cast<unsigned short>(request.size()),
                          reply.data(), reply.size(), &length, nullptr, nullptr, 1000, 1),
             result);
    // On refusal the expected length is 0, so no reply bytes may be reported for a failed command.
    QCOMPARE(length, replyLength);
    QVERIFY(reply.startsWith(replyStart));

    // the unit saw exactly the bytes sent (the last of its code: the probe is an 8007 too)
    const QVector<QJsonObject> requests = linesOf(sim.journal(), "rx", "request", code);
    QVERIFY(!requests.isEmpty());
    // The journal stores payloads as lowercase hex. An empty request must appear as an empty
    // string.
    QCOMPARE(requests.last()["payload"].toString().toLatin1(), request.toHex());
    link.close();
    QVERIFY(sim.stop());
}

void TestSim::stateFollowsCommands()
{
    SimProcess sim;
    // At --rate 20 a record is due every 50 ms.
    QVERIFY(sim.start({"--rate", "20"}));
    SimLink link;
    QVERIFY(link.open(sim.connString()));
    QCOMPARE(link.waitIdentified(), 17);

    // The fields are in the order year, month, day, hour, minute, second, and are checked back
    // from the records below.
    const M17_time clock{2021, 3, 4, 5, 6, 7};
    QCOMPARE(M17_set_time(link.connId, &clock, 1), 0);
    M40_params params;
    QCOMPARE(M40_get_params(link.connId, &params, 1), 0);
    params.doseUnits = 1;
    params.drCalibK = 2.0f;
    // The parameters are read, modified and written back, so every field not changed here keeps
    // the unit's own value. The raw-byte comparison then proves that the whole struct round-trips.
    QCOMPARE(M40_set_params(link.connId, &params, 1), 0);
    M40_params back;
    QCOMPARE(M40_get_params(link.connId, &back, 1), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&back), sizeof back),
             QByteArray(reinterpret_cast<const char *>(&params), sizeof params));
    QCOMPARE(M40_set_hv(link.connId, 1, 800.0f, 1), 0);

    // the following records carry the new clock, dose unit and high voltage
    const int before = link.frames(M40_EVENT_SPECT).size();
    // Waiting for two more records guarantees that the newest one was made after every command
    // above had been answered.
    QTRY_VERIFY_WITH_TIMEOUT(link.frames(M40_EVENT_SPECT).size() >= before + 2, 5000);
    const M40_spect16d r = recordOf<M40_spect16d>(link.frames(M40_EVENT_SPECT).last());
    QCOMPARE(int(r.year), 2021);
    QCOMPARE(int(r.month), 3);
    QCOMPARE(int(r.day), 4);
    QCOMPARE(int(r.hour), 5);
    QCOMPARE(r.doseUnitFlag, 1u);
    QVERIFY(qAbs(r.measHv2 - 800.0f) < 2.0f);
    QVERIFY(r.doseRate > 2 * 40.0f); // doubled by K, in nSv/h

    // 8012 stops the records; the clock then stands still
    QCOMPARE(M40_stop_meas(link.connId, 1), 0);
    // If records were still flowing, the 300 ms wait at 20 records per second would add about six
    // frames.
    const int stopped = link.frames(M40_EVENT_SPECT).size();
    M17_time now{};
    QCOMPARE(M17_get_time(link.connId, &now, 1), 0);
    QTest::qWait(300);
    QCOMPARE(link.frames(M40_EVENT_SPECT).size(), stopped);
    M17_time later{};
    QCOMPARE(M17_get_time(link.connId, &later, 1), 0);
    // Only the second is compared. With the clock stopped, even the smallest field must not
    // advance across the 300 ms.
    QCOMPARE(later.second, now.second);
    link.close();
    QVERIFY(sim.stop());
}

void TestSim::loggingGroupServesDownload()
{
    SimProcess sim;
    // Two groups of three entries are preloaded, so entries 0 to 5 exist and the group created by
    // enabling logging starts at entry 6.
    QVERIFY(sim.start({"--rate", "25", "--groups", "2", "--entries", "3", "--clock", "2024-06-01T08:00:00"}));
    SimLink link;
    QVERIFY(link.open(sim.connString()));
    QCOMPARE(link.waitIdentified(), 17);

    QCOMPARE(M40_logging_enable(link.connId, 1, 1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(link.countLogging(M40_EVENT_SPECT, true) >= 5, 5000);
    QCOMPARE(M40_logging_enable(link.connId, 0, 1), 0);
    // The logged count is read after logging is disabled, so it cannot grow later. The next wait
    // for more than logged + 1 frames ensures that records made after the disable have also
    // arrived.
    const int logged = link.countLogging(M40_EVENT_SPECT, true);
    QTRY_VERIFY_WITH_TIMEOUT(link.frames(M40_EVENT_SPECT).size() > logged + 1, 5000);

    // the records that said "logging" are the new, third group, and the download returns them
    QVector<M40_spect16d> live;
    for (const QByteArray &f : link.frames(M40_EVENT_SPECT)) {
        const M40_spect16d r = recordOf<M40_spect16d>(f);
        if (r.logging) {
            QCOMPARE(r.groupId, 3u);
            // loggingTime counts up from 1 within the group, in the same order the records
            // arrived.
            QCOMPARE(r.loggingTime, uint32_t(live.size() + 1));
            live.append(r);
        }
    }
    QCOMPARE(live.size(), logged);
    M40_log_group_info info;
    QCOMPARE(M40_get_log_group_info(link.connId, &info, 1), 0);
    QCOMPARE(info.groupCount, 3u);
    QCOMPARE(info.groupRef[2], 3u);
    QCOMPARE(info.firstEntry[2], 6u);
    // With five logged records the new group spans entries 6 to 10.
    QCOMPARE(info.lastEntry[2], uint32_t(6 + logged - 1));
    QCOMPARE(int(info.year[2]), int(live[0].year));
    QCOMPARE(int(info.second[2]), int(live[0].second));
    for (int i = 0; i < live.size(); ++i) {
        M40_log_spect_entry entry;
        // Each downloaded entry's spectrum part must equal, byte for byte, the live record that
        // announced it.
        QCOMPARE(M40_get_spect_log_entry(link.connId, int(info.firstEntry[2]) + i, &entry, 1), 0);
        QCOMPARE(
            QByteArray::fromRawData(reinterpret_cast<const char *>(&entry.spect), int(sizeof entry.spect)),
            QByteArray::fromRawData(reinterpret_cast<const char *>(&live[i]), int(sizeof live[i])));
    }

    // the logging command reached the unit as the value 1, then 0
    const QVector<QJsonObject> requests = linesOf(sim.journal(), "rx", "request", 8018);
    // Exactly two logging requests reached the unit: the enable and the disable.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0]["payload"].toString(), QString("01000000"));
    QCOMPARE(requests[1]["payload"].toString(), QString("00000000"));

    // 8025 (1, 1.0) erases the log
    QCOMPARE(M40_reset_log(link.connId, 1, 1, 1), 0);
    QCOMPARE(M40_get_log_group_info(link.connId, &info, 1), 0);
    QCOMPARE(info.groupCount, 0u);
    link.close();
    QVERIFY(sim.stop());
}

void TestSim::logKeepsTheLastTwentyGroups()
{
    SimProcess sim;
    // 25 groups of two entries make entries 0 to 49. Only the last 20 groups are kept, so groups 1
    // to 5 (entries 0 to 9) are gone while the kept entries keep their original indexes.
    QVERIFY(sim.start(QStringList{"--groups", "25", "--entries", "2"} + kQuiet));
    SimLink link;
    QVERIFY(link.open(sim.connString()));
    QCOMPARE(link.waitIdentified(), 17);

    // the five oldest groups went with their entries; the indexes of the others stand
    M40_log_group_info info;
    QCOMPARE(M40_get_log_group_info(link.connId, &info, 1), 0);
    QCOMPARE(info.groupCount, 20u);
    QCOMPARE(info.groupRef[0], 6u);
    QCOMPARE(info.firstEntry[0], 10u);
    QCOMPARE(info.groupRef[19], 25u);
    QCOMPARE(info.lastEntry[19], 49u);
    M40_log_spect_entry entry;
    // Entry 9 belonged to a dropped group, so the request is refused rather than answered from a
    // renumbered log.
    QCOMPARE(M40_get_spect_log_entry(link.connId, 9, &entry, 1), int(MXX_REFUSED));
    QCOMPARE(M40_get_spect_log_entry(link.connId, 10, &entry, 1), 0);
    // A preloaded entry at index n carries measId n + 1.
    QCOMPARE(entry.spect.measId, 11u);
    QCOMPARE(entry.spect.groupId, 6u);
    link.close();
    QVERIFY(sim.stop());
}

void TestSim::modemLoggingFollowsTransmitAirframe()
{
    SimProcess sim;
    QVERIFY(sim.start({"--mode", "modem", "--rate", "25"}));
    SimLink link;
    QVERIFY(link.open(sim.connString()));
    QCOMPARE(link.waitIdentified(), 18);

    const int32_t on = 1;
    // The argument is a four-byte integer, so its size is passed as 4.
    QCOMPARE(M41_transmit_airframe(link.connId, &on, 4, 1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(link.countLogging(M41_EVENT_FRAME, true) >= 3, 5000);
    const int32_t off = 0;
    QCOMPARE(M41_transmit_airframe(link.connId, &off, 4, 1), 0);
    const int total = link.frames(M41_EVENT_FRAME).size();
    // Waiting for more than total + 1 frames makes the last frame one produced after transmission
    // was turned off.
    QTRY_VERIFY_WITH_TIMEOUT(link.frames(M41_EVENT_FRAME).size() > total + 1, 5000);
    const M41_frame last = recordOf<M41_frame>(link.frames(M41_EVENT_FRAME).last());
    QCOMPARE(int(last.logging), 0);
    QCOMPARE(last.groupId, 1u);

    // an air frame's spectrum is the sum of the airborne detectors; the journal agrees
    const QVector<QJsonObject> frames = linesOf(sim.journal(), "tx", "event", M41_EVENT_FRAME);
    QVERIFY(!frames.isEmpty());
    const QJsonObject fields = frames.last()["fields"].toObject();
    const QByteArray payload = QByteArray::fromHex(frames.last()["payload"].toString().toLatin1());
    M41_frame f;
    // The journal's hex payload is decoded into the frame struct so that its spectrum can be
    // summed independently of the journal's own counts field.
    std::memcpy(&f, payload.constData(), sizeof f);
    qint64 counts = 0;
    for (uint16_t c : f.spectrum) {
        counts += c;
    }
    QCOMPARE(fields["counts"].toVariant().toLongLong(), counts);
    QCOMPARE(fields["measId"].toVariant().toLongLong(), qint64(f.measId));
    QVERIFY(counts > 500);
    // The transmit command appears in the journal as request 8018 with argument 1.
    QCOMPARE(linesOf(sim.journal(), "rx", "request", 8018)[0]["fields"].toObject()["arg"].toInt(), 1);
    link.close();
    QVERIFY(sim.stop());
}

void TestSim::faults_data()
{
    QTest::addColumn<QString>("fault");
    // An empty evidence string means the fault leaves no journal mark to look for, as for split
    // and slow. Their effect is checked only through the records.
    QTest::addColumn<QString>("evidence"); // the journal's trace of the fault

    QTest::newRow("split") << "split"
                           << "";
    QTest::newRow("garbage") << "garbage"
                             << "garbage";
    QTest::newRow("corrupt") << "corrupt"
                             << "corrupt";
    QTest::newRow("busy") << "busy"
                          << "busy";
    QTest::newRow("drop") << "drop"
                          << "drop";
    QTest::newRow("slow") << "slow"
                          << "";
}

void TestSim::faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, evidence);

    SimProcess sim;
    // gaps between records longer than the link's idle time, so a lost probe reply is probed again
    QVERIFY(sim.start({"--fault", fault, "--rate", "4", "--seed", "5"}));
    SimLink link;
    QVERIFY(link.open(sim.connString()));
    // The longer identification wait leaves room for probes whose replies the fault lost.
    QCOMPARE(link.waitIdentified(8000), 17);
    QTRY_VERIFY_WITH_TIMEOUT(link.frames(M40_EVENT_SPECT).size() >= 4, 5000);

    // commands interleave with the records
    for (int i = 0; i < 4; ++i) {
        uint32_t id = 0;
        const int r = M40_get_spect_id(link.connId, &id, 1);
        // Any reply other than success or no reply fails the row, and its code is printed.
        QVERIFY2(r == 0 || r == MXX_NO_REPLY, qPrintable(QString::number(r)));
    }
    // once the stop is answered every record sent before it has arrived
    QCOMPARE(persist([&] { return M40_stop_meas(link.connId, 1); }), 0);

    const QVector<QByteArray> got = link.frames(M40_EVENT_SPECT);
    QVERIFY(got.size() >= 4);
    // Records the unit sent before the link began keeping frames are excluded from the expected
    // list by measId.
    const uint32_t firstHooked = recordOf<M40_spect16d>(got[0]).measId;
    const QVector<QJsonObject> journal = sim.journal();
    QVector<QByteArray> valid;
    for (const QJsonObject &o : linesOf(journal, "tx", "event", M40_EVENT_SPECT)) {
        // Corrupted records must be dropped by the link, so they are excluded. Every other record
        // must arrive intact and in journal order, whatever splitting, garbage, busy or drop
        // faults did to the stream.
        if (!o["fault"].toString().startsWith("corrupt") &&
            o["fields"].toObject()["measId"].toVariant().toLongLong() >= qint64(firstHooked)) {
            valid.append(QByteArray::fromHex(o["payload"].toString().toLatin1()));
        }
    }
    QCOMPARE(got.size(), valid.size());
    for (int i = 0; i < got.size(); ++i) {
        QVERIFY2(simPayload(got[i]) == valid[i], qPrintable(QString("record %1").arg(i)));
    }
    if (!evidence.isEmpty()) {
        const bool seen = std::any_of(journal.begin(), journal.end(), [&](const QJsonObject &o) {
            return o["kind"].toString() == evidence || o["fault"].toString().startsWith(evidence);
        });
        QVERIFY2(seen, "the fault left no trace in the journal");
    }
    if (fault == "slow") {
        // replies come shortly before the time-out the request carried (1000 ms)
        const QVector<QJsonObject> rx = linesOf(journal, "rx", "request", 8009);
        const QVector<QJsonObject> tx = linesOf(journal, "tx", "reply", 9009);
        QVERIFY(!rx.isEmpty() && !tx.isEmpty());
        // Journal timestamps are in seconds, so the reply to 8009, carried as 9009, must come more
        // than 800 ms after the request.
        QVERIFY(tx[0]["t"].toDouble() - rx[0]["t"].toDouble() > 0.8);
    }
    link.close();
    QVERIFY(sim.stop());
}

void TestSim::hangupAfterRecords_data()
{
    QTest::addColumn<bool>("pty");
    QTest::newRow("tcp") << false;
    QTest::newRow("pty") << true;
}

void TestSim::hangupAfterRecords()
{
    QFETCH(bool, pty);
    SimProcess sim;
    // hangup-after=5 closes each connection after five records. At --rate 50 that takes about 100
    // ms.
    QVERIFY(sim.start(QStringList{"--fault", "hangup-after=5", "--rate", "50"} +
                      (pty ? QStringList{"--pty"} : QStringList{})));
    SimLink first;
    QVERIFY(first.open(sim.connString()));
    QCOMPARE(first.waitIdentified(), 17);
    // closed counts hang-ups seen by the link. Exactly one means the first connection ended once
    // and was not reopened.
    QTRY_VERIFY_WITH_TIMEOUT(first.closed.load() == 1, 5000);
    QCOMPARE(first.frames(M40_EVENT_SPECT).size(), 5);

    // the next client gets the following measurements, and is hung up on again; a terminal
    // is replaced by a new one
    if (pty) {
        // Over a pseudo-terminal the hang-up replaces the terminal, so its new endpoint must be
        // read before the next open.
        QVERIFY(sim.readEndpoint());
    }
    SimLink second;
    QVERIFY(second.open(sim.connString()));
    QCOMPARE(second.waitIdentified(), 17);
    QTRY_VERIFY_WITH_TIMEOUT(second.closed.load() == 1, 5000);
    const QVector<QByteArray> records = second.frames(M40_EVENT_SPECT);
    QCOMPARE(records.size(), 5);
    // Numbering continues across clients: the first client saw 1 to 5, so the second starts at 6.
    QCOMPARE(recordOf<M40_spect16d>(records[0]).measId, 6u);
    QVERIFY(sim.stop());
}

void TestSim::sameSeedSameRecords()
{
    // Each run uses a fixed clock, so timestamps cannot differ between runs and any difference
    // comes from the seed alone.
    const auto firstRecords = [](const QString &seed, QVector<QByteArray> &out) {
        SimProcess sim;
        QVERIFY(sim.start({"--seed", seed, "--rate", "40", "--clock", "2025-02-03T04:05:06"}));
        SimLink link;
        QVERIFY(link.open(sim.connString()));
        QTRY_VERIFY_WITH_TIMEOUT(link.frames(M40_EVENT_SPECT).size() >= 4, 5000);
        for (const QByteArray &f : link.frames(M40_EVENT_SPECT).mid(0, 4)) {
            out.append(simPayload(f));
        }
        link.close();
        QVERIFY(sim.stop());
    };
    QVector<QByteArray> a, b, c;
    firstRecords("11", a);
    firstRecords("11", b);
    firstRecords("12", c);
    QCOMPARE(a.size(), 4);
    // The payload starts with a little-endian measId, so the first record after start is numbered
    // 1.
    QCOMPARE(qFromLittleEndian<quint32>(a[0].constData()), 1u);
    QCOMPARE(a, b);
    for (int i = 0; i < 4; ++i) {
        // Every one of the first four records must differ under the other seed, not just some of
        // them.
        QVERIFY(a[i] != c[i]);
    }
}

void TestSim::replay_data()
{
    QTest::addColumn<QString>("file"); // empty: the small fixture
    QTest::addColumn<QString>("mode");

    // The large shared survey export. Its rows are skipped when the file is absent.
    const QString demo = QStringLiteral(
        T640H_SHARED_DATA_DIR "/airborne-demo/Australia_Uluru_DEMO_01_PEI_data_with_spectra_rev2.csv");
    QTest::newRow("fixture, detector") << QString() << "detector";
    QTest::newRow("fixture, modem") << QString() << "modem";
    QTest::newRow("demo survey, detector") << demo << "detector";
    QTest::newRow("demo survey, modem") << demo << "modem";
}

void TestSim::replay()
{
    QFETCH(QString, file);
    QFETCH(QString, mode);

    QTemporaryDir dir;
    if (file.isEmpty()) {
        // the survey export's quirks: byte-order mark, non-ASCII header, decimal commas, CRLF,
        // a line cut short (skipped), a record without GPS fix
        file = dir.filePath("survey.csv");
        // The third line has only three fields and must be skipped. The fourth has GPSFix 0.
        // Channel sums are 7+0+3 = 10 for the first usable row and 65+1+0 = 66 for the second.
        writeFile(file, "\xEF\xBB\xBFLine;Lat_deg;Lon_deg;Galt_m;GPSFix;DosG_nGyph;BARsp_kPa;TMPsp_deg;"
                        "Epoch_sec;TA1_\xC2\xB5s;spc_ch001;spc_ch002;spc_ch003\r\n"
                        "10;49,6;6,1;412,5;2;58,25;96,1;12,5;1491045071;999988;7;0;3\r\n"
                        "10;49,7;6,2\r\n"
                        "10;49,61;6,11;413;0;60,5;96,1;12,5;1491045072;999988;65;1;0\r\n");
    } else if (!QFile::exists(file)) {
        QSKIP("the shared airborne data set is absent");
    }
    // the expected values of the first two usable records, read here independently
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // Lines are trimmed, which removes the CRLF. The byte-order mark stays in the first header
    // name, which is never looked up.
    const QList<QByteArray> header = csv.readLine().trimmed().split(';');
    QVector<QList<QByteArray>> rows;
    while (rows.size() < 2 && !csv.atEnd()) {
        const QList<QByteArray> row = csv.readLine().trimmed().split(';');
        // Only rows with as many fields as the header count as usable, which matches the short
        // line the simulator must skip.
        if (row.size() == header.size()) {
            rows.append(row);
        }
    }
    const auto value = [&](int row, const char *name) {
        // Decimal commas become points before conversion, so "49,6" reads as 49.6.
        return QByteArray(rows[row][header.indexOf(name)]).replace(',', '.').toDouble();
    };

    SimProcess sim;
    QVERIFY(sim.start({"--replay", file, "--mode", mode, "--rate", "20"}));
    SimLink link;
    QVERIFY(link.open(sim.connString()));
    QVERIFY(link.waitIdentified() > 0);
    const int code = mode == "detector" ? int(M40_EVENT_SPECT) : int(M41_EVENT_FRAME);
    QTRY_VERIFY_WITH_TIMEOUT(link.frames(code).size() >= 2, 5000);
    link.close();
    // The frames stay readable after the link is closed and the simulator stopped, so the
    // comparison runs afterwards.
    QVERIFY(sim.stop());

    for (int i = 0; i < 2; ++i) {
        qint64 counts = 0;
        // The spectrum columns are taken to be the contiguous run of spc_ch names starting at
        // spc_ch001.
        for (int k = header.indexOf("spc_ch001"); k < header.size() && header[k].startsWith("spc_ch"); ++k) {
            counts += rows[i][k].toLongLong();
        }
        const QByteArray frame = link.frames(code)[i];
        qint64 got = 0;
        if (code == M40_EVENT_SPECT) {
            const M40_spect16d r = recordOf<M40_spect16d>(frame);
            for (int ch = 0; ch < 1024; ++ch) {
                // Both detector spectra of the record together must hold the row's total counts.
                got += r.spect1.spectrum[ch] + r.spect2.spectrum[ch];
            }
            QCOMPARE(r.latitude, value(i, "Lat_deg"));
            QCOMPARE(r.longitude, value(i, "Lon_deg"));
            QCOMPARE(r.doseRate, float(value(i, "DosG_nGyph")));
            // Any GPSFix above 0 must map to gpsStatus 3, and 0 to anything else.
            QCOMPARE(r.gpsStatus == 3, value(i, "GPSFix") > 0);
            QCOMPARE(int(r.year), 2017);
            QCOMPARE(int(r.month), 4);
            QCOMPARE(int(r.day), 1);
            QCOMPARE(int(r.hour) * 3600 + r.minute * 60 + r.second,
                     int(qint64(value(i, "Epoch_sec")) % 86400));
            QCOMPARE(r.measId, uint32_t(i + 1));
        } else {
            const M41_frame f = recordOf<M41_frame>(frame);
            for (uint16_t c : f.spectrum) {
                got += c;
            }
            QCOMPARE(f.latitude, float(value(i, "Lat_deg")));
            QCOMPARE(f.gpsAltitude, float(value(i, "Galt_m")));
            QCOMPARE(f.doseRate, float(value(i, "DosG_nGyph")));
        }
        QCOMPARE(got, counts);
    }
}

void TestSim::badClientsLeaveItServing()
{
    SimProcess sim;
    QVERIFY(sim.start({"--rate", "20"}));

    // noise, a header claiming the largest length, and a frame cut short, then a hang-up
    int fd = rawConnect(sim.port());
    QVERIFY(fd >= 0);
    QByteArray junk(4096, '\0');
    for (int i = 0; i < junk.size(); ++i) {
        // Deterministic filler: bytes 0, 1 and 2 are 7, 138 and 18, and every value stays below
        // 251.
        junk[i] = char((i * 131 + 7) % 251);
    }
    junk += hex("5a4b4d54 401f ffff 0000 00");
    junk[junk.size() - 1] = char(0x5a ^ 0x4b ^ 0x4d ^ 0x54 ^ 0x40 ^ 0x1f ^ 0xff ^ 0xff);
    junk += QByteArray(1000, 'x') + hex("5a4b4d54 471f");
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test process.
    QCOMPARE(::send(fd, junk.constData(), size_t(junk.size()), MSG_NOSIGNAL), ssize_t(junk.size()));
    ::close(fd);

    // a proper client is served; a second one meanwhile waits and gets nothing
    SimLink link;
    QVERIFY(link.open(sim.connString()));
    QCOMPARE(link.waitIdentified(), 17);
    fd = rawConnect(sim.port());
    QVERIFY(fd >= 0);
    char b;
    // While the proper link is connected, the extra client receives nothing within the 300 ms
    // time-out, so recv fails with EAGAIN.
    QCOMPARE(::recv(fd, &b, 1, 0), ssize_t(-1));
    QVERIFY(errno == EAGAIN || errno == EWOULDBLOCK);
    ::close(fd);
    // Records still reach the proper link after both bad clients.
    QTRY_VERIFY_WITH_TIMEOUT(!link.frames(M40_EVENT_SPECT).isEmpty(), 5000);
    link.close();
    QVERIFY(sim.stop());
}

QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
