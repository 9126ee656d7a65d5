// Command transactions through the real libcomm, over TCP loopback and a pseudo-terminal, against a
// scripted unit that first answers the identification probe as a detector.
#include <QtTest>

#include <memory>

#include "comm.h"
#include "link_fixture.h"
#include "mxx_comm.h"
#include "scripted_peer.h"

// Registering the enum as a metatype lets it be a QTest data column.
Q_DECLARE_METATYPE(ScriptedPeer::Transport)

namespace
{

const uint16_t kCode = 8018;
// The unit's answer to kCode uses this code.
const uint16_t kReply = kCode + MXX_REPLY_OFFSET;

// A detector: answers the serial-number probe, then the command with replies[n] for its n-th request.
ScriptedPeer::Script detector(const QList<QByteArray> &replies)
{
    // The lambda is not mutable, so the count of answered commands sits behind a shared pointer.
    // That lets it grow across calls and copies of the Script.
    auto sent = std::make_shared<int>(0);
    return [replies, sent](const ScriptedPeer::Request &r) -> QByteArray {
        if (r.code == 8007) {
            return ScriptedPeer::frame(9007, "E0001234");
        }
        // Once the replies are used up, or for any other code, nothing is sent. An empty entry in
        // replies also sends nothing but still uses up its turn.
        if (r.code != kCode || *sent >= replies.size()) {
            return QByteArray();
        }
        return replies[(*sent)++];
    };
}

void usbChanged(void *) {}

} // namespace

class TestTransaction : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void transaction_data();
    void transaction();
    void withoutWaitWritesOnce_data();
    void withoutWaitWritesOnce();
    void refusesOversizeRequest();
    void largestReplyArrivesWhole_data();
    void largestReplyArrivesWhole();
    void writeErrorOnClosedPeer_data();
    void writeErrorOnClosedPeer();

private:
    void addTransports();
};

void TestTransaction::initTestCase()
{
    QCOMPARE(MXX_init(nullptr, usbChanged, nullptr), 0);
}

void TestTransaction::cleanupTestCase()
{
    QCOMPARE(MXX_shut(), 0);
}

void TestTransaction::addTransports()
{
    QTest::addColumn<ScriptedPeer::Transport>("transport");
    QTest::newRow("tcp") << ScriptedPeer::Tcp;
    QTest::newRow("pty") << ScriptedPeer::Pty;
}

// This is a macro because QVERIFY and QTRY_COMPARE return from the calling test function on
// failure. Type 17 is what the "E" serial of detector() identifies as.
#define OPEN_DETECTOR(peer, link)                                                                            \
    QVERIFY(!(peer).connString().isEmpty());                                                                 \
    QVERIFY((link).open((peer).connString()));                                                               \
    QTRY_COMPARE_WITH_TIMEOUT((link).events.identified.load(), 1, 5000);                                     \
    QCOMPARE((link).events.deviceType.load(), 17)

void TestTransaction::transaction_data()
{
    QTest::addColumn<ScriptedPeer::Transport>("transport");
    QTest::addColumn<int>("tries");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("writes");
    // Both start at -1 in transaction(), so -1 means the library did not write them.
    QTest::addColumn<int>("value");  // -1 = left unchanged
    QTest::addColumn<int>("status"); // -1 = left unchanged
    QTest::addColumn<QByteArray>("payload");

    using P = ScriptedPeer;
    const QByteArray data("\x01\x02\x03ZKMT", 7);
    const QByteArray busy = P::frame(MXX_CODE_BUSY, QByteArray(), 0, 0);
    for (auto transport : {P::Tcp, P::Pty}) {
        const QByteArray t = transport == P::Tcp ? "tcp: " : "pty: ";
        auto row = [&](const char *name) -> QTestData & { return QTest::newRow((t + name).constData()); };
        row("reply with payload") << transport << 3 << QList<QByteArray>{P::frame(kReply, data, 77)} << 64
                                  << 0 << 1 << 77 << 0 << data;
        row("reply after an event") << transport << 1
                                    << QList<QByteArray>{P::frame(9000, "event") + P::frame(kReply, data, 5)}
                                    << 64 << 0 << 1 << 5 << 0 << data;
        row("reply without payload") << transport << 1 << QList<QByteArray>{P::frame(kReply, QByteArray(), 9)}
                                     << 64 << 0 << 1 << 9 << 0 << QByteArray();
        // Seven payload bytes do not fit a capacity of 6. The call still returns 0 and reports the
        // value, but copies no payload.
        row("payload beyond capacity") << transport << 1 << QList<QByteArray>{P::frame(kReply, data)} << 6
                                       << 0 << 1 << 0 << 0 << QByteArray();
        // The refusal is written once even with 3 tries allowed, and its value is reported without
        // its payload.
        row("refusal 12290") << transport << 3 << QList<QByteArray>{P::frame(MXX_CODE_REFUSED, "no", 4)} << 64
                             << 1 << 1 << 4 << 0 << QByteArray();
        // A reply with status 3 gives result 1, and its payload is not copied.
        row("status 3") << transport << 3 << QList<QByteArray>{P::frame(kReply, data, 2, 3)} << 64 << 1 << 1
                        << 2 << 3 << QByteArray();
        // a unit busy for every attempt never carried the command out
        row("busy every time") << transport << 3 << QList<QByteArray>{busy, busy, busy} << 64 << 255 << 3 << 0
                               << 0 << QByteArray();
        row("busy, then reply") << transport << 3 << QList<QByteArray>{busy, P::frame(kReply, data, 1)} << 64
                                << 0 << 2 << 1 << 0 << data;
        // A busy frame with a nonzero status ends the command after one write, with result 1.
        row("busy with status") << transport << 3 << QList<QByteArray>{P::frame(MXX_CODE_BUSY, "", 6, 2)}
                                << 64 << 1 << 1 << 6 << 2 << QByteArray();
        // With 3 tries allowed, an unanswered command is still written only once.
        row("no reply") << transport << 3 << QList<QByteArray>{} << 64 << 255 << 1 << -1 << -1
                        << QByteArray();
        // With no tries, nothing is written and the call returns 0.
        row("tries 0") << transport << 0 << QList<QByteArray>{} << 64 << 0 << 0 << -1 << -1 << QByteArray();
    }
}

void TestTransaction::transaction()
{
    QFETCH(ScriptedPeer::Transport, transport);
    QFETCH(int, tries);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, capacity);

    ScriptedPeer peer(transport, detector(replies));
    LinkUnderTest link;
    OPEN_DETECTOR(peer, link);
    // This is set after identification, which had already chosen the tries for the detector.
    MXX_set_cmd_num_try(link.connId, tries);

    const QByteArray request("\x10\x20", 2);
    QByteArray reply(capacity, '\0');
    int replyLength = -1, replyValue = -1, replyStatus = -1;
    // 300 is carried as the request's value, as the check below confirms.
    const int result = MXX_send_cmd(link.connId, kCode, request.constData(), 2, reply.data(), capacity,
                                    &replyLength, &replyValue, &replyStatus, 300, 1);

    QTEST(result, "result");
    QTEST(peer.count(kCode), "writes");
    QTEST(replyValue, "value");
    QTEST(replyStatus, "status");
    QFETCH(QByteArray, payload);
    // replyLength stays -1 unless payload bytes were delivered.
    QCOMPARE(replyLength, payload.isEmpty() ? -1 : payload.size());
    QCOMPARE(reply.left(payload.size()), payload);
    // The last request is checked only when at least one was written.
    if (peer.count(kCode) > 0) {
        const ScriptedPeer::Request sent = peer.requests().last();
        QCOMPARE(sent.payload, request);
        QCOMPARE(int(sent.value), 300);
    }
}

void TestTransaction::withoutWaitWritesOnce_data()
{
    addTransports();
}

void TestTransaction::withoutWaitWritesOnce()
{
    QFETCH(ScriptedPeer::Transport, transport);
    const QByteArray busy = ScriptedPeer::frame(MXX_CODE_BUSY, QByteArray());
    // the first request goes unanswered, so no stray reply can reach the next transaction
    ScriptedPeer peer(transport, detector({QByteArray(), busy, busy, ScriptedPeer::frame(kReply, "ok")}));
    LinkUnderTest link;
    OPEN_DETECTOR(peer, link);

    // Without waiting, the call returns 0 once the request is handed over, before any reply.
    QCOMPARE(MXX_send_cmd(link.connId, kCode, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 100, 0), 0);
    QTRY_COMPARE_WITH_TIMEOUT(peer.count(kCode), 1, 5000);
    QCOMPARE(peer.requests().last().payload, QByteArray());
    // a later command still gets its own exchange, busy replies and all
    char reply[8];
    int replyLength = 0;
    QCOMPARE(MXX_send_cmd(link.connId, kCode, nullptr, 0, reply, 8, &replyLength, nullptr, nullptr, 5000, 1),
             0);
    QCOMPARE(QByteArray(reply, replyLength), QByteArray("ok"));
    QCOMPARE(peer.count(kCode), 4);
}

void TestTransaction::refusesOversizeRequest()
{
    ScriptedPeer peer(ScriptedPeer::Tcp, detector({}));
    LinkUnderTest link;
    OPEN_DETECTOR(peer, link);

    static const char big[65535] = {};
    const int result =
        MXX_send_cmd(link.connId, kCode, big, 65535, nullptr, 0, nullptr, nullptr, nullptr, 100, 1);
    // The call must fail with a result other than the three named outcomes.
    QVERIFY(result != MXX_OK && result != MXX_REFUSED && result != MXX_NO_REPLY);
    // the largest request still goes out whole (13 bytes of probe before it)
    QCOMPARE(peer.bytesReceived(), 13);
    QCOMPARE(MXX_send_cmd(link.connId, kCode, big, 65534, nullptr, 0, nullptr, nullptr, nullptr, 100, 0), 0);
    // The expected bytes are the probe, then 65534 payload bytes framed by the 12-byte header and
    // 1 check byte.
    QTRY_COMPARE_WITH_TIMEOUT(peer.bytesReceived(), 13 + 65534 + 13, 5000);
}

void TestTransaction::largestReplyArrivesWhole_data()
{
    addTransports();
}

void TestTransaction::largestReplyArrivesWhole()
{
    QFETCH(ScriptedPeer::Transport, transport);
    // the longest frame the parser takes: 12 header bytes, then the largest length field
    const int largest = MXX_MAX_LENGTH - 1;
    QByteArray payload(largest, '\0');
    for (int i = 0; i < largest; ++i) {
        payload[i] = char((i * 13 + 5) & 0xFF);
    }
    // A distinct last byte is checked on its own, so a reply one byte short fails clearly.
    payload[largest - 1] = char(0xA5);
    ScriptedPeer peer(transport, detector({ScriptedPeer::frame(kReply, payload, 42)}));
    LinkUnderTest link;
    OPEN_DETECTOR(peer, link);

    // A capacity exactly equal to the payload size is enough.
    QByteArray reply(largest, '\0');
    int replyLength = -1, replyValue = -1, replyStatus = -1;
    const int result = MXX_send_cmd(link.connId, kCode, nullptr, 0, reply.data(), reply.size(), &replyLength,
                                    &replyValue, &replyStatus, 5000, 1);
    QCOMPARE(result, int(MXX_OK));
    QCOMPARE(replyLength, largest);
    QCOMPARE(replyValue, 42);
    QCOMPARE(replyStatus, 0);
    QCOMPARE(uint8_t(reply[largest - 1]), uint8_t(0xA5));
    QCOMPARE(reply, payload);
}

void TestTransaction::writeErrorOnClosedPeer_data()
{
    addTransports();
}

void TestTransaction::writeErrorOnClosedPeer()
{
    QFETCH(ScriptedPeer::Transport, transport);
    ScriptedPeer peer(transport, detector({}));
    LinkUnderTest link;
    OPEN_DETECTOR(peer, link);

    // Closing the far end gives exactly one error and then the closed event. No error comes after
    // the close.
    peer.closeLink();
    QTRY_COMPARE_WITH_TIMEOUT(link.events.closed.load(), 1, 5000);
    QCOMPARE(link.events.errors.load(), 1);
    QCOMPARE(link.events.errorAfterClose.load(), 0);

    const int result =
        MXX_send_cmd(link.connId, kCode, "ab", 2, nullptr, 0, nullptr, nullptr, nullptr, 5000, 1);
    // The message shows the result when it is not negative.
    QVERIFY2(result < 0, qPrintable(QString::number(result)));
}

QTEST_GUILESS_MAIN(TestTransaction)
#include "tst_transaction.moc"
