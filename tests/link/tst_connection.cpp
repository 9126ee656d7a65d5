// Opening a connection through the real libcomm: probing, identification, the end of a failed
// identification, event hooks and their dispatch, and the device listing.
#include <QtTest>

#include "comm.h"
#include "link_fixture.h"
#include "mdd_comm.h"
#include "mxx_comm.h"
#include "scripted_peer.h"

namespace
{

using P = ScriptedPeer;

// A unit that answers one probe code with one frame, and 8018 with "busy" always, so the number of
// 8018 requests a command makes shows the connection's tries.
P::Script unit(uint16_t probe, const QByteArray &answer)
{
    // The lambda keeps its own copies of probe and answer, so it stays valid after unit returns.
    // Any request other than the probe or 8018 gets an empty result, and the peer sends nothing
    // back.
    return [probe, answer](const P::Request &r) -> QByteArray {
        if (r.code == probe) {
            return answer;
        }
        if (r.code == 8018) {
            return P::frame(MXX_CODE_BUSY, QByteArray());
        }
        return QByteArray();
    };
}

// Every 8018 request is answered busy by unit, so one waited command (the 500 travels in the
// request's value field) uses up all of its tries. The change in the peer's 8018 count is then the
// try count of the connection, for example 3 for a detector.
int triesOf(const LinkUnderTest &link, const ScriptedPeer &peer)
{
    // The count is read first because the peer's count covers the whole test, not just this
    // command.
    const int before = peer.count(8018);
    MXX_send_cmd(link.connId, 8018, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 500, 1);
    return peer.count(8018) - before;
}

// A no-op callback for MXX_init's second argument, since none of these tests reacts to it.
void usbChanged(void *) {}

} // namespace

class TestConnection : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusesBadConnString();
    void unknownIdChangesNothing();
    void identification_data();
    void identification();
    void silentUnitFailsAfterSevenProbes();
    void idleDropsPartialFrame();
    void duplicateHookAndCapacity();
    void catchAllReplacementAndFirstMatch();
    void fullTable();
    void listsTcpEndpoints();

private:
    // Returns false when the peer has no connection string or the open fails. Otherwise it waits
    // up to 5 s for exactly one identified event.
    bool openIdentified(ScriptedPeer &peer, LinkUnderTest &link);
};

void TestConnection::initTestCase()
{
    // MXX_init is called once for every test function, and cleanupTestCase calls MXX_shut once at
    // the end.
    QCOMPARE(MXX_init(nullptr, usbChanged, nullptr), 0);
}

void TestConnection::cleanupTestCase()
{
    QCOMPARE(MXX_shut(), 0);
}

bool TestConnection::openIdentified(ScriptedPeer &peer, LinkUnderTest &link)
{
    if (peer.connString().isEmpty() || !link.open(peer.connString())) {
        return false;
    }
    return QTest::qWaitFor([&] { return link.events.identified == 1; }, 5000);
}

void TestConnection::refusesBadConnString()
{
    int id = -1;
    LinkEvents ev;
    // Neither an empty string nor a prefix the library does not know opens a connection.
    QCOMPARE(MXX_connect("", &id, nullptr, nullptr, nullptr, MDD_probe, MDD_test_probe, &ev), -1);
    QCOMPARE(MXX_connect("nonsense:1", &id, nullptr, nullptr, nullptr, MDD_probe, MDD_test_probe, &ev), -1);
}

void TestConnection::unknownIdChangesNothing()
{
    // The unit identifies itself as a detector through an "E" serial. The identification rows map
    // that serial to type 17 with 3 tries.
    ScriptedPeer peer(P::Tcp, unit(8007, P::frame(9007, "E1")));
    LinkUnderTest link;
    QVERIFY(openIdentified(peer, link));
    // This is the baseline after identification, so the check below counts only the bytes sent
    // afterwards.
    const qint64 received = peer.bytesReceived();

    // an id without a connection changes no tries, registers no hook and sends nothing
    const int unknown = link.connId + 4242;
    QCOMPARE(MXX_set_cmd_num_try(unknown, 1), 0);
    QCOMPARE(MXX_hook_async_event(unknown, 9000, LinkUnderTest::handler1), 0);
    QCOMPARE(MXX_hook_async_event(unknown, MXX_HOOK_CATCH_ALL, LinkUnderTest::handler1), 0);
    // The call fails with COMM_ERR_NOT_FOUND both with and without waiting for a reply.
    for (int waitReply : {1, 0}) {
        QCOMPARE(MXX_send_cmd(unknown, 8018, "ab", 2, nullptr, 0, nullptr, nullptr, nullptr, 100, waitReply),
                 int(COMM_ERR_NOT_FOUND));
    }

    // the open connection keeps the detector's three tries; its requests are all the peer ever got
    QCOMPARE(triesOf(link, peer), 3);
    // An 8018 request without payload is a header plus one payload check byte. So 3 tries add 3 ×
    // (MXX_HEADER_SIZE + 1) bytes, which is 39 with the 12-byte header.
    QCOMPARE(peer.bytesReceived(), received + qint64(3) * (MXX_HEADER_SIZE + 1));

    // of two frames only the one hooked on the open connection reaches a handler; frames are handled
    // in order, so the first has passed by once the second is recorded
    QCOMPARE(MXX_hook_async_event(link.connId, 9001, LinkUnderTest::handler2), 0);
    // Both frames arrive in one write. Code 9000 was hooked only on the unknown id, so it reaches
    // no handler.
    peer.send(P::frame(9000, "stray") + P::frame(9001, "mine"));
    QTRY_COMPARE_WITH_TIMEOUT(link.events.hookedCount(), 1, 5000);
    // handler2 records its own number, 2, together with the whole frame.
    QCOMPARE(link.events.takeHooked(), (QVector<QPair<int, QByteArray>>{{2, P::frame(9001, "mine")}}));
}

void TestConnection::identification_data()
{
    // The columns are: the probe code the unit answers, its answer frame, the expected device type
    // and the expected tries. Every answer code is its probe plus 1000.
    QTest::addColumn<int>("probe");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("tries");

    QTest::newRow("detector") << 8007 << P::frame(9007, "E0001234") << 17 << 3;
    QTest::newRow("air modem") << 8007 << P::frame(9007, "F0000042") << 18 << 3;
    QTest::newRow("M38") << 8007 << P::frame(9007, "G77") << 16 << 3;
    QTest::newRow("M48 keeps one try") << 8007 << P::frame(9007, MDD_M48_MODEL "0001") << 72 << 1;
    QTest::newRow("model string too short") << 8007 << P::frame(9007, "M48-SPE") << 3 << 3;
    QTest::newRow("M26 six tries") << 8007 << P::frame(9007, "8123") << 9 << 6;
    QTest::newRow("M24") << 8007 << P::frame(9007, "7123") << 8 << 3;
    QTest::newRow("M21") << 8007 << P::frame(9007, "A123") << 10 << 3;
    QTest::newRow("M18") << 8007 << P::frame(9007, "2123") << 4 << 3;
    QTest::newRow("M17 empty serial") << 8007 << P::frame(9007, QByteArray()) << 3 << 3;
    // The unit stays silent to 8007 here, so the connection moves on to 1109 and then 1001, in the
    // order that silentUnitFailsAfterSevenProbes records.
    QTest::newRow("M15 answers 1109") << 1109 << P::frame(2109, "x") << 1 << 3;
    QTest::newRow("M16 answers 1001") << 1001 << P::frame(2001, QByteArray()) << 2 << 3;
}

void TestConnection::identification()
{
    QFETCH(int, probe);
    QFETCH(QByteArray, answer);
    ScriptedPeer peer(P::Tcp, unit(uint16_t(probe), answer));
    LinkUnderTest link;
    QVERIFY(openIdentified(peer, link));
    QTEST(link.events.deviceType.load(), "type");
    QTEST(triesOf(link, peer), "tries");
    QCOMPARE(MXX_get_conn_state_id(link.connId), int(COMM_STATE_CONNECTED));
    // A good identification and a normal close leave exactly one identified event and no error.
    QVERIFY(link.close());
    QCOMPARE(link.events.identified.load(), 1);
    QCOMPARE(link.events.errors.load(), 0);
}

void TestConnection::silentUnitFailsAfterSevenProbes()
{
    // This peer is given no script, so every probe goes unanswered.
    ScriptedPeer peer(P::Pty, nullptr);
    LinkUnderTest link;
    QVERIFY(link.open(peer.connString()));
    // The probes' values add up to 3 × 100 + 4 × 1000 = 4300. The 8000 ms wait leaves room beyond
    // that.
    QTRY_COMPARE_WITH_TIMEOUT(link.events.closed.load(), 1, 8000);
    // Exactly one error is reported, and it comes before the close event, not after it.
    QCOMPARE(link.events.errors.load(), 1);
    QCOMPARE(link.events.errorAfterClose.load(), 0);
    QCOMPARE(link.events.identified.load(), 0);

    QVector<QPair<int, int>> sent;
    for (const P::Request &r : peer.requests()) {
        QVERIFY(r.payload.isEmpty());
        sent.append({r.code, r.value});
    }
    // The expected probes are three 8007 requests with value 100, then two each of 1109 and 1001
    // with value 1000.
    const QVector<QPair<int, int>> expected{{8007, 100},  {8007, 100},  {8007, 100}, {1109, 1000},
                                            {1109, 1000}, {1001, 1000}, {1001, 1000}};
    QCOMPARE(sent, expected);
}

void TestConnection::idleDropsPartialFrame()
{
    ScriptedPeer peer(P::Tcp, unit(8007, P::frame(9007, "E1")));
    LinkUnderTest link;
    QVERIFY(openIdentified(peer, link));
    QCOMPARE(MXX_hook_async_event(link.connId, 9000, LinkUnderTest::handler1), 0);

    // The two frames have different payload bytes, so the one that gets through can be told apart.
    const QByteArray first = P::frame(9000, QByteArray(100, 'a'));
    const QByteArray second = P::frame(9000, QByteArray(100, 'b'));
    // Only the header and part of the first frame's payload are sent.
    peer.send(first.left(40));
    // longer than the 200 ms idle period: the link core gives the partial frame up
    QTest::qWait(500);
    // The first frame's tail begins in the middle of its payload, so it does not start a frame.
    // Only the second frame reaches handler1.
    peer.send(first.mid(40) + second);
    QTRY_COMPARE_WITH_TIMEOUT(link.events.hookedCount(), 1, 5000);
    QCOMPARE(link.events.takeHooked().first().second, second);
}

void TestConnection::duplicateHookAndCapacity()
{
    ScriptedPeer peer(P::Tcp, unit(8007, P::frame(9007, "E1")));
    LinkUnderTest link;
    QVERIFY(openIdentified(peer, link));
    const int id = link.connId;

    QCOMPARE(MXX_hook_async_event(id, 1, LinkUnderTest::handler1), 0);
    QCOMPARE(MXX_hook_async_event(id, 1, LinkUnderTest::handler1), 0);
    // the duplicate took no entry: 253 more codes and the catch-all still fit
    for (int code = 2; code <= 254; ++code) {
        QCOMPARE(MXX_hook_async_event(id, uint16_t(code), LinkUnderTest::handler1), 0);
    }
    QCOMPARE(MXX_hook_async_event(id, MXX_HOOK_CATCH_ALL, LinkUnderTest::handler2), 0);
    QCOMPARE(MXX_hook_async_event(id, 300, LinkUnderTest::handler1), -1);
    // re-registering an existing pair is still accepted on a full table
    QCOMPARE(MXX_hook_async_event(id, 7, LinkUnderTest::handler1), 0);

    // Codes 1 and 254 go to their own hooks. Code 300 has no hook, so it falls to the catch-all.
    // Frames are recorded in arrival order.
    peer.send(P::frame(1, "one") + P::frame(254, "last") + P::frame(300, "other"));
    QTRY_COMPARE_WITH_TIMEOUT(link.events.hookedCount(), 3, 5000);
    const auto hooked = link.events.takeHooked();
    QCOMPARE(hooked[0], qMakePair(1, P::frame(1, "one")));
    QCOMPARE(hooked[1], qMakePair(1, P::frame(254, "last")));
    QCOMPARE(hooked[2], qMakePair(2, P::frame(300, "other")));
}

void TestConnection::catchAllReplacementAndFirstMatch()
{
    // An "F" serial identifies the unit as an air modem, type 18.
    ScriptedPeer peer(P::Pty, unit(8007, P::frame(9007, "F1")));
    LinkUnderTest link;
    QVERIFY(openIdentified(peer, link));
    const int id = link.connId;

    QCOMPARE(MXX_hook_async_event(id, MXX_HOOK_CATCH_ALL, LinkUnderTest::handler1), 0);
    // The second catch-all replaces the first, so unhooked 9002 reaches handler2.
    QCOMPARE(MXX_hook_async_event(id, MXX_HOOK_CATCH_ALL, LinkUnderTest::handler2), 0);
    // the same code with a second handler: only the first entry is ever called
    QCOMPARE(MXX_hook_async_event(id, 9001, LinkUnderTest::handler1), 0);
    QCOMPARE(MXX_hook_async_event(id, 9001, LinkUnderTest::handler2), 0);

    peer.send(P::frame(9002, "air") + P::frame(9001, "status"));
    QTRY_COMPARE_WITH_TIMEOUT(link.events.hookedCount(), 2, 5000);
    const auto hooked = link.events.takeHooked();
    QCOMPARE(hooked[0], qMakePair(2, P::frame(9002, "air")));
    QCOMPARE(hooked[1], qMakePair(1, P::frame(9001, "status")));
}

void TestConnection::fullTable()
{
    ScriptedPeer peer(P::Tcp, unit(8007, P::frame(9007, "E1")));
    LinkUnderTest link;
    QVERIFY(openIdentified(peer, link));
    const int id = link.connId;

    // without a catch-all, the last entry takes a 255th code
    for (int code = 1; code <= 255; ++code) {
        QCOMPARE(MXX_hook_async_event(id, uint16_t(code), LinkUnderTest::handler2), 0);
    }
    QCOMPARE(MXX_hook_async_event(id, 256, LinkUnderTest::handler2), -1);
    QCOMPARE(MXX_hook_async_event(id, MXX_HOOK_CATCH_ALL, LinkUnderTest::handler1), -1);

    // a frame nobody hooked is still offered to the waiting command
    peer.send(P::frame(255, "last") + P::frame(256, "nobody"));
    // Only code 255 calls a handler. Code 256 has no hook and there is no catch-all.
    QTRY_COMPARE_WITH_TIMEOUT(link.events.hookedCount(), 1, 5000);
    QCOMPARE(link.events.takeHooked().first(), qMakePair(2, P::frame(255, "last")));
}

void TestConnection::listsTcpEndpoints()
{
    // Two loopback endpoints are listed through the environment, and each should come back as
    // "tcp:" plus its address.
    qputenv("LIBCOMM_TCP_DEVICES", "127.0.0.1:40001,127.0.0.1:40002");
    // Four zero-filled slots of COMM_CONN_STRING_SIZE bytes each, so reading a slot as a C string
    // stops inside it.
    QByteArray names(4 * COMM_CONN_STRING_SIZE, '\0');
    int count = -1;
    QCOMPARE(MXX_list_usb_devices(names.data(), 4, &count), 0);
    // The count is at least two because other devices may also be listed. The test expects the TCP
    // entries last, in the variable's order.
    QVERIFY(count >= 2);
    QCOMPARE(QByteArray(names.constData() + size_t(count - 1) * COMM_CONN_STRING_SIZE),
             QByteArray("tcp:127.0.0.1:40002"));
    // A capacity of 1 limits the reported count to 1.
    QCOMPARE(MXX_list_usb_devices(names.data(), 1, &count), 0);
    QCOMPARE(count, 1);
    // The variable is removed so later tests do not see these endpoints.
    qunsetenv("LIBCOMM_TCP_DEVICES");
}

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
