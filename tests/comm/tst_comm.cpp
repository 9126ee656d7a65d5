/*
 * Checks the comm library's C interface against CommPeer far ends. Recorder serves as the
 * connection procedure and user pointer for each connection, recording on the library's thread the
 * event kinds and bytes that the test thread then waits for. The tests cover the order of events,
 * disconnects and failures, the three reply slots of a transaction, connection-string parsing and
 * texts, device listing, shutdown, and the USB watcher. Every test runs between comm_init in init
 * and comm_shut in cleanup.
 */
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "comm.h"
#include "comm_peer.h"
#include "usb_watcher.h"

namespace
{

// Upper bound for every wait on something the library thread does.
constexpr int WaitMs = 3000;

// Records the events of one connection as its procedure sees them, on the library's thread.
// Replies are 8-byte test frames whose first two bytes are the code; the recorder offers each to
// the reply slots as the link core does.
class Recorder
{
public:
    std::atomic<int> failKind{0}; // answer -1 to this kind (1 or 6)
    // When set, the first data event calls comm_disconnect from the library's own thread.
    std::atomic<bool> disconnectOnData{false};
    // When set, each complete 8-byte frame received is fed to the reply slots.
    std::atomic<bool> offerReplies{false};
    std::atomic<bool> holdOnData{false}; // keep the reader busy in kind 5 until released
    // Set by the reader once it is inside the held event, so the test knows the reader is busy.
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    // Filled in by comm_connect. It stays 0 until then, which is why the destructor checks for >
    // 0.
    int id = 0;

    ~Recorder()
    {
        // a failed check must not leave the library calling into a dead recorder
        release = true;
        // release is set first so a reader held in a data event stops sleeping and can deliver the
        // close this destructor waits for.
        if (id > 0 && !has(COMM_EV_CLOSED)) {
            comm_disconnect(id);
            waitFor(COMM_EV_CLOSED);
        }
    }

    // Static trampoline for the C callback; user is the Recorder that was passed to comm_connect.
    static int proc(int connId, unsigned kind, const char *bytes, int length, void *user)
    {
        return static_cast<Recorder *>(user)->event(connId, kind, bytes, length);
    }

    bool waitFor(unsigned kind, int timeoutMs = WaitMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is checked under the mutex, and the call returns false if the kind has not
        // arrived before the time-out.
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); });
    }
    bool waitForData(int size)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // data accumulates across data events, so this waits for a total byte count however the
        // bytes were split.
        return changed.wait_for(lock, std::chrono::milliseconds(WaitMs), [&] { return data.size() >= size; });
    }
    bool has(unsigned kind)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    }
    std::vector<unsigned> events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return kinds;
    }
    QByteArray received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return data;
    }
    // Kinds with repeats of 5 and 6 folded, e.g. "1 5 6 3".
    QString shape()
    {
        QStringList parts;
        for (unsigned kind : events()) {
            const QString text = QString::number(kind);
            // A kind is kept unless it repeats the previous entry and is 5 or 6, so 1 5 5 6 6 5 3
            // gives "1 5 6 5 3".
            if (parts.isEmpty() || parts.last() != text || (kind != COMM_EV_DATA && kind != COMM_EV_IDLE)) {
                parts << text;
            }
        }
        return parts.join(' ');
    }

private:
    int event(int connId, unsigned kind, const char *bytes, int length)
    {
        if (connId != id) {
            QWARN("event for a foreign connection id");
        }
        // A -1 answer makes the library end the connection, which the failure tests expect to see
        // as kind 2 and then kind 3.
        const int result = failKind == static_cast<int>(kind) ? -1 : 0;
        if (kind == COMM_EV_DATA && holdOnData) {
            holding = true;
            // Holds for at most 300 × 10 ms = 3 s, or less if released. The hold comes before the
            // lock, so has() and waitFor() on the test thread stay usable meanwhile.
            for (int i = 0; i < 300 && !release; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (kind == COMM_EV_DATA) {
            data.append(bytes, length);
            if (offerReplies) {
                offer();
            }
            if (disconnectOnData) {
                comm_disconnect(connId);
            }
        }
        // the waiter may free the recorder as soon as it sees kind 3, so recording it is the last act
        kinds.push_back(kind);
        changed.notify_all();
        return result;
    }

    void offer()
    {
        // offered counts the bytes already framed, and a remainder under 8 waits for more data.
        // For example, 20 bytes give frames at offsets 0 and 8, leave offered at 16, and keep 4
        // bytes for later.
        while (data.size() - offered >= 8) {
            const QByteArray frame = data.mid(offered, 8);
            offered += 8;
            // The code is little-endian: 9007 is 0x232F, so it arrives as the bytes 0x2F and 0x23.
            const int code = static_cast<unsigned char>(frame[0]) | static_cast<unsigned char>(frame[1]) << 8;
            comm_fill_rsp_buff(id, code, frame.constData(), frame.size());
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<unsigned> kinds;
    QByteArray data;
    int offered = 0;
};

// Builds the frame layout that offer() decodes, with the code in the first two bytes and fill in
// the other six.
QByteArray testFrame(int code, char fill)
{
    QByteArray frame(8, fill);
    frame[0] = static_cast<char>(code & 0xFF);
    frame[1] = static_cast<char>(code >> 8);
    return frame;
}

// Opens a connection to the peer (idle period idleMs) and lets the peer take it.
bool open(CommPeer &peer, Recorder &recorder, int idleMs)
{
    const QByteArray conn = peer.connString().toLatin1();
    // The peer accepts only after comm_connect has succeeded; for a pty, accept just reports
    // whether the master is open.
    if (comm_connect(&recorder.id, conn.constData(), Recorder::proc, 4096, idleMs, &recorder) != COMM_OK) {
        return false;
    }
    return peer.accept();
}

bool listed(int id, void **user)
{
    // Walks the library's list of open connections with a cursor. Each step sets found to a
    // connection id and user to that connection's pointer.
    int cursor = 0;
    int found = 0;
    comm_data_cntr_init(&cursor);
    while (comm_get_data(&cursor, &found, user)) {
        if (found == id) {
            return true;
        }
    }
    return false;
}

} // namespace

class TestComm : public QObject
{
    Q_OBJECT

private slots:
    void init() { QCOMPARE(comm_init(), COMM_OK); }
    void cleanup() { QCOMPARE(comm_shut(), COMM_OK); }

    void eventOrder_data();
    void eventOrder();
    void failureEndsWithErrorThenClose_data();
    void failureEndsWithErrorThenClose();
    void disconnect_data();
    void disconnect();
    void writeToDeadPeer_data();
    void writeToDeadPeer();
    void replySlots_data();
    void replySlots();
    void waitEndsWhenConnectionCloses();
    void connectFailures_data();
    void connectFailures();
    void listsNetworkUnits();
    void devidTexts_data();
    void devidTexts();
    void ftdiTextGivesSerialString_data();
    void ftdiTextGivesSerialString();
    void ftdiRuleReachesThePort();
    void shutClosesConnections();
    void watcherStopsCallingBack();
    void usbRegistration();
};

void TestComm::eventOrder_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("tcp") << int(CommPeer::Tcp);
    QTest::newRow("pty") << int(CommPeer::Pty);
}

// 1 first, bytes as 5 in order, 6 once the line is quiet, 3 last; state and enumeration follow.
void TestComm::eventOrder()
{
    QFETCH(int, kind);
    CommPeer peer(static_cast<CommPeer::Kind>(kind));
    QVERIFY(peer.isReady());
    Recorder recorder;
    // A 50 ms idle period, so an idle event follows once the data stops.
    QVERIFY(open(peer, recorder, 50));
    QVERIFY(recorder.id > 0);
    QCOMPARE(comm_get_state(recorder.id), int(COMM_STATE_CONNECTED));
    void *user = nullptr;
    QVERIFY(listed(recorder.id, &user));
    QCOMPARE(user, static_cast<void *>(&recorder));

    // 3000 bytes followed by a short string checks that the bytes arrive complete and in order,
    // however the reads split them.
    const QByteArray first(3000, 'a');
    const QByteArray second = "ZKMT-second";
    QVERIFY(peer.send(first));
    QVERIFY(peer.send(second));
    QVERIFY(recorder.waitForData(first.size() + second.size()));
    QVERIFY(recorder.waitFor(COMM_EV_IDLE));
    QCOMPARE(recorder.received(), first + second);
    QVERIFY(!recorder.has(COMM_EV_CLOSED));

    QCOMPARE(comm_disconnect(recorder.id), COMM_OK);
    QVERIFY(recorder.waitFor(COMM_EV_CLOSED));
    QCOMPARE(recorder.shape(), QStringLiteral("1 5 6 3"));
    QCOMPARE(comm_get_state(recorder.id), int(COMM_STATE_NONE));
    QVERIFY(!listed(recorder.id, nullptr));
    // nothing follows the close
    QTest::qWait(120);
    QCOMPARE(recorder.events().back(), unsigned(COMM_EV_CLOSED));
}

void TestComm::failureEndsWithErrorThenClose_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("failKind");
    QTest::addColumn<bool>("peerCloses");
    QTest::addColumn<QString>("shape");
    for (int kind : {int(CommPeer::Tcp), int(CommPeer::Pty)}) {
        const char *name = kind == CommPeer::Tcp ? "tcp" : "pty";
        // Failing in kind 1 ends the connection with no data; failing in kind 6 gives 1 6 2 3; the
        // peer closing gives 1 2 3.
        QTest::addRow("%s, -1 from opened", name) << kind << int(COMM_EV_OPENED) << false << "1 2 3";
        QTest::addRow("%s, -1 from idle", name) << kind << int(COMM_EV_IDLE) << false << "1 6 2 3";
        QTest::addRow("%s, peer closes", name) << kind << 0 << true << "1 2 3";
    }
}

void TestComm::failureEndsWithErrorThenClose()
{
    QFETCH(int, kind);
    QFETCH(int, failKind);
    QFETCH(bool, peerCloses);
    QFETCH(QString, shape);
    CommPeer peer(static_cast<CommPeer::Kind>(kind));
    Recorder recorder;
    recorder.failKind = failKind;
    // no idle events unless they are the failure under test
    QVERIFY(open(peer, recorder, failKind == COMM_EV_IDLE ? 30 : 0));
    if (peerCloses) {
        peer.close();
    }
    QVERIFY(recorder.waitFor(COMM_EV_CLOSED));
    QCOMPARE(recorder.shape(), shape);
    QCOMPARE(comm_get_state(recorder.id), int(COMM_STATE_NONE));
}

void TestComm::disconnect_data()
{
    QTest::addColumn<bool>("fromProcedure");
    QTest::newRow("from another thread while the reader waits") << false;
    QTest::newRow("from inside the procedure") << true;
}

// Without idle events the reader waits without limit; a disconnect must still end it at once,
// with a close and no error. Disconnecting again or an unknown id is an error, never a crash.
void TestComm::disconnect()
{
    QFETCH(bool, fromProcedure);
    CommPeer peer(CommPeer::Tcp);
    Recorder recorder;
    recorder.disconnectOnData = fromProcedure;
    QVERIFY(open(peer, recorder, 0));
    QVERIFY(recorder.waitFor(COMM_EV_OPENED));
    if (fromProcedure) {
        QVERIFY(peer.send("x"));
    } else {
        // The thread is joined at once, so the disconnect comes from a thread that is neither the
        // reader nor the test thread.
        std::thread([id = recorder.id] { comm_disconnect(id); }).join();
    }
    QVERIFY(recorder.waitFor(COMM_EV_CLOSED));
    QVERIFY(!recorder.has(COMM_EV_ERROR));
    QVERIFY(peer.receive(1, 1000).isEmpty()); // the peer sees the end of the stream
    QCOMPARE(comm_disconnect(recorder.id), int(COMM_ERR_NOT_FOUND));
    QCOMPARE(comm_disconnect(987654), int(COMM_ERR_NOT_FOUND));
    // Once the connection is closed, writing to its id must fail.
    QVERIFY(comm_write(recorder.id, "x", 1, 0, 100) != COMM_OK);
}

void TestComm::writeToDeadPeer_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("tcp") << int(CommPeer::Tcp);
    QTest::newRow("pty") << int(CommPeer::Pty);
}

// The peer vanishes while the reader is busy in the procedure, so only the write can notice:
// it must fail with a write error (no SIGPIPE killing the process) within its time-out.
void TestComm::writeToDeadPeer()
{
    QFETCH(int, kind);
    CommPeer peer(static_cast<CommPeer::Kind>(kind));
    Recorder recorder;
    recorder.holdOnData = true;
    QVERIFY(open(peer, recorder, 0));
    const QByteArray request(13, 'r');
    QCOMPARE(comm_write(recorder.id, request.constData(), request.size(), 0, 500), int(COMM_OK));
    QCOMPARE(peer.receive(request.size()), request);
    // One byte is sent so the reader enters the held data event.
    QVERIFY(peer.send("x"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.holding, WaitMs);

    peer.close();
    int result = COMM_OK;
    // the first write after the close may still land in the socket's buffer
    for (int i = 0; i < 50 && result == COMM_OK; ++i) {
        // Up to 50 attempts, 10 ms apart, each with a 500 ms write time-out.
        result = comm_write(recorder.id, request.constData(), request.size(), 0, 500);
        QTest::qWait(10);
    }
    // Releasing the reader lets it finish its event and deliver the error and close checked below.
    recorder.release = true;
    QCOMPARE(result, int(COMM_ERR_WRITE));
    QVERIFY(recorder.waitFor(COMM_EV_CLOSED));
    QCOMPARE(recorder.shape(), QStringLiteral("1 5 2 3"));
}

void TestComm::replySlots_data()
{
    QTest::addColumn<int>("replyCode");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QVector<int>>("lengths");
    // Codes 9007, 12290 and 12289 are hooked to slots 1, 2 and 3. A capacity of 5 cuts the 8-byte
    // frame to 5 bytes in slot 2, and 9000 is hooked nowhere.
    QTest::newRow("first slot") << 9007 << 64 << QVector<int>{8, 0, 0};
    QTest::newRow("third slot") << 12289 << 64 << QVector<int>{0, 0, 8};
    QTest::newRow("cut at the capacity") << 12290 << 5 << QVector<int>{0, 5, 0};
    QTest::newRow("unarmed code") << 9000 << 64 << QVector<int>{0, 0, 0};
}

// Frames reach the slots from the reader thread through comm_fill_rsp_buff, as in a transaction.
void TestComm::replySlots()
{
    QFETCH(int, replyCode);
    QFETCH(int, capacity);
    QFETCH(QVector<int>, lengths);
    CommPeer peer(CommPeer::Tcp);
    Recorder recorder;
    recorder.offerReplies = true;
    QVERIFY(open(peer, recorder, 0));
    char slot1[64] = {}, slot2[64] = {}, slot3[64] = {};
    // Keeps the given slot 2 capacity no larger than slot2's real 64 bytes.
    const int cap2 = qMin(capacity, 64);
    QCOMPARE(comm_hook_response(recorder.id, 9007, slot1, 64, 12290, slot2, cap2, 12289, slot3, 64),
             int(COMM_OK));
    const QByteArray frame = testFrame(replyCode, 'p');
    QVERIFY(peer.send(frame));
    int len1 = -1, len2 = -1, len3 = -1;
    // When no slot should fill, the wait is cut to 300 ms and must end in a time-out.
    const bool none = lengths == QVector<int>{0, 0, 0};
    QCOMPARE(comm_wait_response(recorder.id, &len1, &len2, &len3, none ? 300 : WaitMs),
             none ? int(COMM_ERR_TIMEOUT) : int(COMM_OK));
    QCOMPARE((QVector<int>{len1, len2, len3}), lengths);
    char *const buffers[] = {slot1, slot2, slot3};
    for (int i = 0; i < 3; ++i) {
        if (lengths[i] > 0) {
            QCOMPARE(QByteArray(buffers[i], lengths[i]), frame.left(lengths[i]));
        }
    }

    // a filled slot keeps its first reply; after unhooking nothing is stored
    QCOMPARE(comm_unhook_response(recorder.id), int(COMM_OK));
    // After unhooking, filling a slot is refused with a state error.
    QCOMPARE(comm_fill_rsp_buff(recorder.id, replyCode, frame.constData(), frame.size()),
             int(COMM_ERR_STATE));
    // A zero time-out wait reports a time-out and sets all three lengths to 0.
    QCOMPARE(comm_wait_response(recorder.id, &len1, &len2, &len3, 0), int(COMM_ERR_TIMEOUT));
    QCOMPARE((QVector<int>{len1, len2, len3}), (QVector<int>{0, 0, 0}));
}

// A transaction waiting on a connection that breaks is released at once, not after its time-out.
void TestComm::waitEndsWhenConnectionCloses()
{
    CommPeer peer(CommPeer::Tcp);
    Recorder recorder;
    QVERIFY(open(peer, recorder, 0));
    char slot[64];
    // All three codes share one buffer, since no reply ever arrives; the peer closes after 50 ms.
    QCOMPARE(comm_hook_response(recorder.id, 1, slot, 64, 2, slot, 64, 3, slot, 64), int(COMM_OK));
    std::thread closer([&peer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.close();
    });
    QElapsedTimer timer;
    timer.start();
    int len1 = -1, len2 = -1, len3 = -1;
    const int result = comm_wait_response(recorder.id, &len1, &len2, &len3, 20000);
    closer.join();
    QVERIFY(result != COMM_OK);
    // 10 s is half the 20 s time-out, so passing this check means the close, not the time-out,
    // ended the wait.
    QVERIFY2(timer.elapsed() < 10000, "the wait ran into its time-out");
    QCOMPARE((QVector<int>{len1, len2, len3}), (QVector<int>{0, 0, 0}));
    QVERIFY(recorder.waitFor(COMM_EV_CLOSED));
}

void TestComm::connectFailures_data()
{
    QTest::addColumn<QByteArray>("conn");
    QTest::addColumn<int>("result");
    // Malformed strings give COMM_ERR_ARG. Well-formed strings with nothing behind them give
    // COMM_ERR_OPEN, or COMM_ERR_NOT_FOUND for USB. Serial strings carry path, speed, data bits,
    // stop bits, parity and flow control.
    QTest::newRow("empty") << QByteArray("") << int(COMM_ERR_ARG);
    QTest::newRow("unknown scheme") << QByteArray("bluetooth:1") << int(COMM_ERR_ARG);
    QTest::newRow("tcp without port") << QByteArray("tcp:127.0.0.1") << int(COMM_ERR_ARG);
    QTest::newRow("tcp port 0") << QByteArray("tcp:127.0.0.1:0") << int(COMM_ERR_ARG);
    QTest::newRow("tcp port too big") << QByteArray("tcp:127.0.0.1:65536") << int(COMM_ERR_ARG);
    QTest::newRow("tcp signed port") << QByteArray("tcp:127.0.0.1:-80") << int(COMM_ERR_ARG);
    QTest::newRow("serial missing field") << QByteArray("serial:/dev/null:38400:8:1:0") << int(COMM_ERR_ARG);
    QTest::newRow("serial bad parity") << QByteArray("serial:/dev/null:38400:8:1:3:0") << int(COMM_ERR_ARG);
    QTest::newRow("serial 9 data bits") << QByteArray("serial:/dev/null:38400:9:1:0:0") << int(COMM_ERR_ARG);
    QTest::newRow("serial odd speed") << QByteArray("serial:/dev/ptmx:12345:8:1:0:0") << int(COMM_ERR_ARG);
    QTest::newRow("usb bus too big") << QByteArray("usb:300:1") << int(COMM_ERR_ARG);
    QTest::newRow("too long") << QByteArray("tcp:" + QByteArray(200, 'h') + ":80") << int(COMM_ERR_ARG);
    QTest::newRow("nothing listens") << QByteArray("tcp:127.0.0.1:1") << int(COMM_ERR_OPEN);
    QTest::newRow("no such port") << QByteArray("serial:/dev/no-such-port:38400:8:1:0:0")
                                  << int(COMM_ERR_OPEN);
    QTest::newRow("not a terminal") << QByteArray("serial:/dev/null:38400:8:1:0:0") << int(COMM_ERR_OPEN);
    QTest::newRow("no such usb device") << QByteArray("usb:255:255") << int(COMM_ERR_NOT_FOUND);
}

// Refused connections leave the id untouched and no thread or event behind.
void TestComm::connectFailures()
{
    QFETCH(QByteArray, conn);
    QFETCH(int, result);
    Recorder recorder;
    // Preset to -1 so any write to id by the failed connect would show.
    int id = -1;
    QCOMPARE(comm_connect(&id, conn.constData(), Recorder::proc, 4096, 200, &recorder), result);
    QCOMPARE(id, -1);
    // A short wait, so a stray event from a library thread would already be recorded.
    QTest::qWait(20);
    QVERIFY(recorder.events().empty());
}

void TestComm::listsNetworkUnits()
{
    // Empty entries, spaces, entries without a host or port, and port 0 are dropped. The three
    // valid entries come back trimmed, in order, with "tcp:" in front.
    qputenv("LIBCOMM_TCP_DEVICES", "127.0.0.1:5000, localhost:6001 ,,bad,:7,host:0,[::1]:5002");
    // Each name takes a fixed COMM_CONN_STRING_SIZE bytes, with room for 8 names.
    std::vector<char> names(size_t(8) * COMM_CONN_STRING_SIZE, 'x');
    int count = -1;
    // no unit of these ids exists, so only the network units are listed, in their order
    QCOMPARE(comm_list_devices_usb(0, names.data(), 8, &count, "", "", 0xFFFF, 0xFFFF, 0xFFFE, 0xFFFE),
             int(COMM_OK));
    QStringList strings;
    for (int i = 0; i < count; ++i) {
        strings << QString::fromLatin1(names.data() + size_t(i) * COMM_CONN_STRING_SIZE);
    }
    QCOMPARE(strings, (QStringList{"tcp:127.0.0.1:5000", "tcp:localhost:6001", "tcp:[::1]:5002"}));
    // A capacity of 1 caps the count at 1 even though three units exist.
    QCOMPARE(comm_list_devices_usb(0, names.data(), 1, &count, "", "", 0xFFFF, 0xFFFF, 0xFFFE, 0xFFFE),
             int(COMM_OK));
    QCOMPARE(count, 1);
    qunsetenv("LIBCOMM_TCP_DEVICES");
    QCOMPARE(comm_list_devices_usb(0, names.data(), 8, &count, "", "", 0xFFFF, 0xFFFF, 0xFFFE, 0xFFFE),
             int(COMM_OK));
    QCOMPARE(count, 0);
    // The FTDI listing also finds nothing, and it does not list the network units.
    QCOMPARE(comm_list_devices_ftdi(0, names.data(), 8, &count, "", "", 0xFFFF, 0xFFFE), int(COMM_OK));
    QCOMPARE(count, 0);
}

void TestComm::devidTexts_data()
{
    QTest::addColumn<QByteArray>("conn");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");
    QTest::newRow("tcp") << QByteArray("tcp:127.0.0.1:5000") << int(COMM_OK)
                         << "TCP 127.0.0.1:5000 (network unit)";
    // 115200:7:2:2:1 reads as 7 data bits, even parity (2), 2 stop bits and RTS/CTS flow control
    // (1).
    QTest::newRow("serial") << QByteArray("serial:/dev/ttyS0:115200:7:2:2:1") << int(COMM_OK)
                            << "Serial /dev/ttyS0 115200 7E2 RTS/CTS";
    QTest::newRow("ftdi") << QByteArray("ftdi:/dev/no-such-adapter") << int(COMM_OK)
                          << "4 /dev/no-such-adapter FTDI";
    QTest::newRow("malformed") << QByteArray("tcp:") << int(COMM_ERR_ARG) << "";
    QTest::newRow("no terminating NUL within 128 bytes") << QByteArray(300, 't') << int(COMM_ERR_ARG) << "";
}

// The connect dialog shows these texts and takes a leading "4" for an FTDI adapter.
void TestComm::devidTexts()
{
    QFETCH(QByteArray, conn);
    QFETCH(int, result);
    QFETCH(QString, text);
    // Eight guard bytes filled with '#' show whether the call writes past COMM_CONN_STRING_SIZE.
    // The output must end within that size and leave the first guard byte alone.
    char out[COMM_CONN_STRING_SIZE + 8];
    std::memset(out, '#', sizeof out);
    QCOMPARE(comm_get_devid_string(conn.constData(), out), result);
    QVERIFY(std::memchr(out, '\0', COMM_CONN_STRING_SIZE));
    QCOMPARE(out[COMM_CONN_STRING_SIZE], '#');
    QCOMPARE(QString::fromLatin1(out), text);
}

void TestComm::ftdiTextGivesSerialString_data()
{
    QTest::addColumn<QByteArray>("devid");
    QTest::addColumn<QVector<int>>("settings");
    QTest::addColumn<QString>("conn");
    // 38400 baud, 8 data bits, 1 stop bit, no parity, no flow control.
    const QVector<int> unit{38400, 8, 1, 0, 0};
    QTest::newRow("8N1") << QByteArray("4 /dev/ttyUSB0 FTDI 1781:0c44 S/N A1") << unit
                         << "serial:/dev/ttyUSB0:38400:8:1:0:0";
    QTest::newRow("path alone") << QByteArray("4 COM7") << QVector<int>{9600, 7, 2, 2, 1}
                                << "serial:COM7:9600:7:2:2:1";
    QTest::newRow("no 4") << QByteArray("TCP 127.0.0.1:5000 (network unit)") << unit << "";
    // Rows rejected in order: an empty path, parity 5 out of range, and a path too long for the
    // result.
    QTest::newRow("no path") << QByteArray("4 ") << unit << "";
    QTest::newRow("bad parity") << QByteArray("4 /dev/ttyUSB0") << QVector<int>{38400, 8, 1, 5, 0} << "";
    QTest::newRow("path too long") << QByteArray("4 /dev/" + QByteArray(115, 'p')) << unit << "";
}

void TestComm::ftdiTextGivesSerialString()
{
    QFETCH(QByteArray, devid);
    QFETCH(QVector<int>, settings);
    QFETCH(QString, conn);
    char out[COMM_CONN_STRING_SIZE];
    // On refusal out must still hold an empty string, since it is compared with "".
    const int result = comm_make_conn_string_ftdi_serial(out, devid.constData(), settings[0], settings[1],
                                                         settings[2], settings[3], settings[4]);
    QCOMPARE(result, conn.isEmpty() ? int(COMM_ERR_ARG) : int(COMM_OK));
    QCOMPARE(QString::fromLatin1(out), conn);
}

// The whole rule of the connect dialog: listed adapter, its "4" text, the serial string, a working port.
void TestComm::ftdiRuleReachesThePort()
{
    CommPeer peer(CommPeer::Pty);
    QVERIFY(peer.isReady());
    // "ftdi:" plus the pty path has the form an adapter listing would produce.
    const QByteArray listedString = "ftdi:" + peer.path().toLatin1();
    char devid[COMM_CONN_STRING_SIZE];
    QCOMPARE(comm_get_devid_string(listedString.constData(), devid), int(COMM_OK));
    QCOMPARE(devid[0], '4');
    char conn[COMM_CONN_STRING_SIZE];
    QCOMPARE(comm_make_conn_string_ftdi_serial(conn, devid, 38400, 8, 1, 0, 0), int(COMM_OK));
    QCOMPARE(QString::fromLatin1(conn), QStringLiteral("serial:%1:38400:8:1:0:0").arg(peer.path()));

    Recorder recorder;
    QCOMPARE(comm_connect(&recorder.id, conn, Recorder::proc, 4096, 0, &recorder), int(COMM_OK));
    QVERIFY(peer.send("ZKMT"));
    QVERIFY(recorder.waitForData(4));
    QCOMPARE(comm_write(recorder.id, "pong", 4, 0, 500), int(COMM_OK));
    QCOMPARE(peer.receive(4), QByteArray("pong"));
}

// Shutting the library down closes what is open, and a fresh start gives new, higher ids.
void TestComm::shutClosesConnections()
{
    CommPeer peer(CommPeer::Tcp);
    Recorder recorder;
    QVERIFY(open(peer, recorder, 0));
    const int firstId = recorder.id;
    QCOMPARE(comm_shut(), COMM_OK);
    // A zero time-out is enough, because kind 3 must already be recorded by the time comm_shut
    // returns.
    QVERIFY(recorder.waitFor(COMM_EV_CLOSED, 0)); // shut waits for the close
    QCOMPARE(recorder.shape(), QStringLiteral("1 3"));
    int id = -1;
    const QByteArray conn = peer.connString().toLatin1();
    // Between comm_shut and the next comm_init, both connect and shut report COMM_ERR_INIT.
    QCOMPARE(comm_connect(&id, conn.constData(), Recorder::proc, 4096, 0, &recorder), int(COMM_ERR_INIT));
    QCOMPARE(comm_shut(), int(COMM_ERR_INIT));

    QCOMPARE(comm_init(), COMM_OK);
    Recorder second;
    // The same listener accepts a second connection, since its backlog is 4.
    QVERIFY(open(peer, second, 0));
    // Ids keep rising across a restart rather than starting over.
    QVERIFY(second.id > firstId);
}

// The polling watcher calls back on each change of its snapshot, and never once stop() returned.
void TestComm::watcherStopsCallingBack()
{
    std::atomic<int> generation{0};
    std::atomic<int> calls{0};
    auto callback = [](void *user) {
        ++*static_cast<std::atomic<int> *>(user);
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // a slow receiver
    };
    comm::UsbWatcher watcher(callback, &calls);
    // The snapshot is the generation as text, so every increment counts as a change.
    watcher.startPolling([&generation] { return std::to_string(generation.load()); }, 5);
    QTest::qWait(30);
    // The first snapshot is not a change, so no callback comes while the generation stays put.
    QCOMPARE(calls.load(), 0);
    ++generation;
    QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, WaitMs);
    std::atomic<bool> changing{true};
    // Changes every millisecond, against a 5 ms callback, so a callback is likely still running
    // when stop() is called.
    std::thread changer([&] {
        while (changing) {
            ++generation;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(calls.load() > 2, WaitMs);
    watcher.stop();
    const int after = calls.load();
    QTest::qWait(50);
    changing = false;
    changer.join();
    // The count must not move after stop() returned, even though the generation kept changing for
    // 50 ms.
    QCOMPARE(calls.load(), after);
}

void TestComm::usbRegistration()
{
    auto callback = [](void *) {};
    // Deregistering with nothing registered is a state error, and a null callback is an argument
    // error.
    QCOMPARE(comm_usb_deregister(), int(COMM_ERR_STATE));
    QCOMPARE(comm_usb_register(nullptr, nullptr), int(COMM_ERR_ARG));
    QCOMPARE(comm_usb_register(callback, nullptr), int(COMM_OK));
    QCOMPARE(comm_usb_register(callback, nullptr), int(COMM_OK)); // replaces the first
    QCOMPARE(comm_usb_deregister(), int(COMM_OK));
    QCOMPARE(comm_usb_deregister(), int(COMM_ERR_STATE));
    QCOMPARE(comm_usb_register(callback, nullptr), int(COMM_OK)); // comm_shut in cleanup() ends it
}

QTEST_GUILESS_MAIN(TestComm)
#include "tst_comm.moc"
