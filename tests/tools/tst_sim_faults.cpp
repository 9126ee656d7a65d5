// The simulator's faults one at a time, without a link: which frames and replies each one touches,
// what it does to them, and that the monitor's frame parser still finds every untouched frame.
#include <QtTest>

#include <vector>

#include "mxx_frame.h"
#include "sim_fault.h"
#include "sim_faults.h"

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes frameOf(uint16_t code, const Bytes &payload, uint16_t value = 0)
{
    Bytes b(payload.size() + MXX_HEADER_SIZE + 1);
    MXX_build_frame(b.data(), code, payload.data(), payload.size(), value, 0);
    return b;
}

// A payload of n bytes that holds no part of the magic.
Bytes quietPayload(size_t n, uint8_t seed)
{
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<uint8_t>('a' + (seed + i) % 20);
    }
    return p;
}

// The frames the monitor's parser finds in a byte stream.
std::vector<Bytes> parse(const Bytes &stream)
{
    std::vector<Bytes> found;
    MXX_parser parser;
    MXX_parser_reset(&parser);
    MXX_parser_feed(
        &parser, stream.data(), stream.size(),
        [](void *user, const MXX_frame *f, int length) {
            const uint8_t *b = reinterpret_cast<const uint8_t *>(f);
            static_cast<std::vector<Bytes> *>(user)->emplace_back(b, b + length);
        },
        &found);
    return found;
}

SimFrame replyOf(uint16_t code, uint8_t fill)
{
    SimFrame f;
    f.code = static_cast<uint16_t>(code + MXX_REPLY_OFFSET);
    f.value = fill;
    f.payload = quietPayload(8, fill);
    return f;
}

} // namespace

class TestSimFaults : public QObject
{
    Q_OBJECT

private slots:
    void corrupt_data();
    void corrupt();
    void corruptCountsPerConnection();
    void drop();
    void split_data();
    void split();
    void garbage();
    void busy_data();
    void busy();
    void slow_data();
    void slow();
    void hangupAfter_data();
    void hangupAfter();
    void chainOrder();
    void chainWithoutFaults();
};

void TestSimFaults::corrupt_data()
{
    QTest::addColumn<QByteArray>("body"); // the payload of every frame
    QTest::addColumn<bool>("headerAllowed");

    QTest::newRow("plain body") << QByteArray("abcdefghijklmnop") << true;
    // a spoiled header would make the receiver skip to the magic in the body and lose the next frame
    QTest::newRow("magic in body") << QByteArray("abcZKMTdefg") << false;
    // the payload check byte after "\x11Z" is 'K': the frame ends in "ZK"
    QTest::newRow("partial magic at frame end") << QByteArray("\x11Z") << false;
}

void TestSimFaults::corrupt()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, headerAllowed);
    const Bytes payload(body.begin(), body.end());

    SimRng rng(42);
    CorruptFault fault(rng);
    int headers = 0;
    for (int i = 0; i < 40; ++i) {
        const Bytes original = frameOf(9000, payload, static_cast<uint16_t>(i));
        Bytes bytes = original;
        Bytes before;
        const char *name = fault.frame(SimFrameKind::Event, bytes, before);
        QVERIFY(before.empty());
        // the 3rd, 8th, 13th, ... frame
        if (i % 5 != 2) {
            QVERIFY(!name);
            QVERIFY(bytes == original);
            QCOMPARE(parse(bytes).size(), size_t(1));
            continue;
        }
        QVERIFY(name);
        std::vector<size_t> changed;
        for (size_t k = 0; k < bytes.size(); ++k) {
            if (bytes[k] != original[k]) {
                changed.push_back(k);
            }
        }
        QCOMPARE(changed.size(), size_t(1));
        if (QByteArray(name) == "corrupt-header") {
            QVERIFY(headerAllowed);
            QCOMPARE(changed[0], size_t(MXX_HEADER_SIZE - 1));
            ++headers;
        } else {
            QCOMPARE(QByteArray(name), QByteArray("corrupt-payload"));
            QCOMPARE(changed[0], bytes.size() - 1);
        }
        // the receiver drops it, and still finds the frame after it
        const Bytes next = frameOf(9000, quietPayload(4, 1));
        Bytes stream = bytes;
        stream.insert(stream.end(), next.begin(), next.end());
        const std::vector<Bytes> found = parse(stream);
        QCOMPARE(found.size(), size_t(1));
        QVERIFY(found[0] == next);
    }
    if (headerAllowed) {
        QVERIFY(headers > 0); // both kinds occur over eight spoiled frames
        QVERIFY(headers < 8);
    }
}

void TestSimFaults::corruptCountsPerConnection()
{
    SimRng rng(1);
    CorruptFault fault(rng);
    auto spoiled = [&] {
        Bytes bytes = frameOf(9000, quietPayload(10, 0));
        Bytes before;
        return fault.frame(SimFrameKind::Event, bytes, before) != nullptr;
    };
    QVERIFY(!spoiled());
    QVERIFY(!spoiled());
    fault.connected();
    QVERIFY(!spoiled());
    QVERIFY(!spoiled());
    QVERIFY(spoiled()); // the third of the new connection
}

void TestSimFaults::drop()
{
    DropFault fault;
    for (int connection = 0; connection < 2; ++connection) {
        fault.connected();
        QVector<int> dropped;
        for (int i = 0; i < 10; ++i) {
            SimFrame reply = replyOf(8009, static_cast<uint8_t>(i));
            const SimFrame original = reply;
            const SimReplyFate fate = fault.reply(8009, 1000, reply);
            if (fate.kind == SimReplyFate::Drop) {
                QCOMPARE(QByteArray(fate.fault), QByteArray("drop"));
                dropped.append(i + 1);
            } else {
                QCOMPARE(fate.kind, SimReplyFate::Pass);
            }
            QVERIFY(reply.payload == original.payload);
            QCOMPARE(reply.code, original.code);
        }
        // the 2nd, 6th, 10th; never the first, the probe's
        QCOMPARE(dropped, QVector<int>({2, 6, 10}));
    }
}

void TestSimFaults::split_data()
{
    QTest::addColumn<int>("payload");
    QTest::newRow("header and check only") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("short") << 40;
    QTest::newRow("measurement sized") << 4200;
}

void TestSimFaults::split()
{
    QFETCH(int, payload);
    SimRng rng(7);
    SplitFault fault(rng);
    QVERIFY(fault.pauseMs() > 0.0);

    // several frames written one after the other, each in the pieces the fault allows
    Bytes stream;
    std::vector<Bytes> frames;
    for (uint8_t i = 0; i < 5; ++i) {
        frames.push_back(frameOf(9000, quietPayload(static_cast<size_t>(payload), i)));
        stream.insert(stream.end(), frames.back().begin(), frames.back().end());
    }
    Bytes written;
    size_t pieces = 0;
    for (const Bytes &f : frames) {
        size_t offset = 0;
        while (offset < f.size()) {
            const size_t want = f.size() - offset;
            const size_t n = fault.piece(want);
            QVERIFY(n >= 1);
            QVERIFY(n <= std::min<size_t>(want, 48));
            written.insert(written.end(), f.begin() + static_cast<long>(offset),
                           f.begin() + static_cast<long>(offset + n));
            offset += n;
            ++pieces;
        }
    }
    QVERIFY(written == stream);
    QVERIFY(pieces > frames.size()); // some frame went in more than one piece
    QCOMPARE(parse(written).size(), frames.size());
}

void TestSimFaults::garbage()
{
    SimRng rng(3);
    GarbageFault fault(rng);
    Bytes stream;
    std::vector<Bytes> frames;
    for (int i = 0; i < 200; ++i) {
        const Bytes original = frameOf(static_cast<uint16_t>(9000 + i % 3), quietPayload(size_t(i % 17), 0));
        Bytes bytes = original;
        Bytes before;
        QVERIFY(!fault.frame(SimFrameKind::Event, bytes, before));
        QVERIFY(bytes == original);
        QVERIFY(!before.empty());
        // none of it is a frame, and it leaves the next frame's start to be seen
        QVERIFY(parse(before).empty());
        stream.insert(stream.end(), before.begin(), before.end());
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        frames.push_back(original);
    }
    QVERIFY(parse(stream) == frames);
}

void TestSimFaults::busy_data()
{
    QTest::addColumn<QVector<int>>("requests");
    QTest::addColumn<QString>("answers"); // b: busy, r: the real reply

    QTest::newRow("each repeated") << QVector<int>{8001, 8001, 8009, 8009} << "brbr";
    QTest::newRow("repeated twice") << QVector<int>{8009, 8009, 8009, 8009} << "brbr";
    QTest::newRow("interleaved") << QVector<int>{8001, 8009, 8001, 8009} << "bbbb";
    QTest::newRow("given up") << QVector<int>{8001, 8009, 8009, 8001, 8001} << "bbrbr";
}

void TestSimFaults::busy()
{
    QFETCH(QVector<int>, requests);
    QFETCH(QString, answers);

    BusyFault fault;
    QString got;
    for (int i = 0; i < requests.size(); ++i) {
        const uint16_t code = static_cast<uint16_t>(requests[i]);
        SimFrame reply = replyOf(code, static_cast<uint8_t>(i));
        const SimReplyFate fate = fault.reply(code, 1000, reply);
        Bytes bytes = frameOf(reply.code, reply.payload, reply.value);
        Bytes before;
        const char *name = fault.frame(SimFrameKind::Reply, bytes, before);
        if (fate.kind == SimReplyFate::Send) {
            // the busy reply goes at once, instead of the real one
            QCOMPARE(reply.code, uint16_t(MXX_CODE_BUSY));
            QVERIFY(reply.payload.empty());
            QCOMPARE(QByteArray(name), QByteArray("busy"));
            got += 'b';
        } else {
            QCOMPARE(fate.kind, SimReplyFate::Pass);
            QCOMPARE(reply.code, uint16_t(code + MXX_REPLY_OFFSET));
            QVERIFY(reply.payload == quietPayload(8, static_cast<uint8_t>(i)));
            QVERIFY(!name);
            got += 'r';
        }
    }
    QCOMPARE(got, answers);
    // a new connection starts with a busy answer whatever came last
    fault.connected();
    SimFrame reply = replyOf(8001, 0);
    QCOMPARE(fault.reply(8001, 1000, reply).kind, SimReplyFate::Send);
}

void TestSimFaults::slow_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<double>("delay");

    QTest::newRow("1 s: 10 % early") << 1000 << 900.0;
    QTest::newRow("longest") << 65535 << 58981.5;
    QTest::newRow("short: 50 ms early") << 200 << 150.0;
    QTest::newRow("at once") << 50 << 0.0;
    QTest::newRow("shorter than 50 ms") << 30 << 0.0;
    QTest::newRow("none") << 0 << 0.0;
}

void TestSimFaults::slow()
{
    QFETCH(int, timeout);
    QFETCH(double, delay);
    SlowFault fault;
    SimFrame reply = replyOf(8009, 1);
    const SimReplyFate fate = fault.reply(8009, static_cast<uint16_t>(timeout), reply);
    QCOMPARE(fate.kind, SimReplyFate::Delay);
    QCOMPARE(fate.delayMs, delay);
    QVERIFY(reply.payload == quietPayload(8, 1));
}

void TestSimFaults::hangupAfter_data()
{
    QTest::addColumn<int>("records");
    QTest::newRow("1") << 1;
    QTest::newRow("5") << 5;
    QTest::newRow("40") << 40;
}

void TestSimFaults::hangupAfter()
{
    QFETCH(int, records);
    HangupFault fault(records);
    for (int connection = 0; connection < 2; ++connection) {
        fault.connected();
        for (int i = 1; i < records; ++i) {
            QVERIFY2(!fault.recordQueued(), qPrintable(QString("record %1").arg(i)));
        }
        QVERIFY(fault.recordQueued());
    }
}

void TestSimFaults::chainOrder()
{
    // busy, drop and corrupt together, as the command line gives them
    SimFaults options;
    options.busy = true;
    options.drop = true;
    options.corrupt = true;
    SimFaultChain chain(options, 5);
    chain.connected();

    QString fates;
    QStringList names;
    for (int i = 0; i < 8; ++i) {
        const uint16_t code = static_cast<uint16_t>(8001 + i);
        for (int attempt = 0; attempt < 2; ++attempt) {
            SimFrame reply = replyOf(code, 0);
            const SimReplyFate fate = chain.reply(code, 1000, reply);
            if (fate.kind == SimReplyFate::Drop) {
                fates += 'd';
                continue;
            }
            QCOMPARE(fate.kind, SimReplyFate::Send);
            fates += reply.code == MXX_CODE_BUSY ? 'b' : 'r';
            Bytes bytes = frameOf(reply.code, reply.payload, reply.value);
            Bytes before;
            const char *name = chain.frame(SimFrameKind::Reply, bytes, before);
            names << (name ? QString(name).section('-', 0, 0) : QString("-"));
        }
    }
    // busy answers do not count as replies for drop; the 2nd and 6th real reply go missing
    QCOMPARE(fates, QString("brbdbrbrbrbdbrbr"));
    // every frame sent counts for corrupt, which renames the busy frame it spoils
    QCOMPARE(names.size(), 14);
    QCOMPARE(names[2], QString("corrupt"));
    QCOMPARE(names[7], QString("corrupt"));
    QCOMPARE(names[12], QString("corrupt"));
    QCOMPARE(names.count("busy"), 8 - 3);
}

void TestSimFaults::chainWithoutFaults()
{
    SimFaultChain chain(SimFaults(), 1);
    chain.connected();
    SimFrame reply = replyOf(8001, 3);
    QCOMPARE(chain.reply(8001, 1000, reply).kind, SimReplyFate::Send);
    const Bytes original = frameOf(reply.code, reply.payload);
    Bytes bytes = original;
    Bytes before;
    for (int i = 0; i < 10; ++i) {
        QVERIFY(!chain.frame(SimFrameKind::Event, bytes, before));
    }
    QVERIFY(bytes == original && before.empty());
    QCOMPARE(chain.piece(5000), size_t(5000));
    QCOMPARE(chain.pauseMs(), 0.0);
    for (int i = 0; i < 100; ++i) {
        QVERIFY(!chain.recordQueued());
    }
}

QTEST_GUILESS_MAIN(TestSimFaults)
#include "tst_sim_faults.moc"
