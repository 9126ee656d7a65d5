// Frame building, check bytes and the receive parser, on byte streams.
#include <QtTest>

#include "mxx_frame.h"

namespace
{

// The buffer holds header, payload and the payload check byte. It is cut to the size
// MXX_build_frame returns, so a refused build yields an empty array.
QByteArray frame(uint16_t code, const QByteArray &payload, uint16_t value = 0, uint8_t status = 0)
{
    QByteArray out(payload.size() + MXX_HEADER_SIZE + 1, '\0');
    const size_t n = MXX_build_frame(reinterpret_cast<uint8_t *>(out.data()), code, payload.constData(),
                                     static_cast<size_t>(payload.size()), value, status);
    out.resize(static_cast<int>(n));
    return out;
}

// A header of the given length field with a correct header check; the payload is up to the caller.
QByteArray header(uint16_t code, uint16_t length)
{
    // Layout: the 4-byte magic, the code little-endian at bytes 4–5, the length little-endian at
    // 6–7, and zeros at 8–10. Byte 11 is then overwritten with the XOR of the first 11 bytes.
    QByteArray h("ZKMT");
    h.append(char(code & 0xFF)).append(char(code >> 8));
    h.append(char(length & 0xFF)).append(char(length >> 8));
    h.append(4, '\0');
    h[11] = char(MXX_xor(h.constData(), 11));
    return h;
}

QByteArray payloadOf(int n)
{
    // Byte i is (7i + 3) mod 256, so the bytes run 0x03, 0x0A, 0x11 and so on. No two neighbours
    // are equal.
    QByteArray p(n, '\0');
    for (int i = 0; i < n; ++i) {
        p[i] = char((i * 7 + 3) & 0xFF);
    }
    return p;
}

struct Collector {
    QList<QByteArray> frames;
    static void sink(void *user, const MXX_frame *f, int frameLength)
    {
        static_cast<Collector *>(user)->frames.append(
            QByteArray(reinterpret_cast<const char *>(f), frameLength));
    }
};

QList<QByteArray> parse(const QByteArray &stream, const QVector<int> &cuts)
{
    // The parser is static, so it is kept off the stack. The reset makes each call start with no
    // leftover state.
    static MXX_parser parser;
    MXX_parser_reset(&parser);
    Collector c;
    int from = 0;
    // The cuts plus the stream end give the chunk bounds. For example, 30 bytes with cuts {12} are
    // fed as [0,12) and then [12,30).
    QVector<int> bounds = cuts;
    bounds.append(stream.size());
    for (int to : bounds) {
        MXX_parser_feed(&parser, reinterpret_cast<const uint8_t *>(stream.constData()) + from,
                        static_cast<size_t>(to - from), Collector::sink, &c);
        from = to;
    }
    return c.frames;
}

} // namespace

class TestFrame : public QObject
{
    Q_OBJECT
private slots:
    void xorMatchesBytewise();
    void buildRequest();
    void buildRefusesOversizePayload();
    void parser_data();
    void parser();
    void frameComplete_data();
    void frameComplete();
};

void TestFrame::xorMatchesBytewise()
{
    const QByteArray data = payloadOf(300);
    // Every start offset from 0 to 7 is checked at every length against a plain byte loop.
    for (int offset = 0; offset < 8; ++offset) {
        for (int n = 0; n + offset <= data.size(); ++n) {
            uint8_t expected = 0;
            for (int i = 0; i < n; ++i) {
                expected ^= uint8_t(data[offset + i]);
            }
            QCOMPARE(MXX_xor(data.constData() + offset, size_t(n)), expected);
        }
    }
}

void TestFrame::buildRequest()
{
    // read serial number, no payload, 100 ms: 13 bytes, length 1, payload check 0
    QCOMPARE(frame(8007, QByteArray(), 100).toHex(), QByteArray("5a4b4d54471f010064000035"
                                                                "00"));
    // The length field counts the payload plus its check byte, so 3 bytes give length 4 and a
    // 16-byte frame. The check byte is 1 ^ 2 ^ 4 = 7.
    const QByteArray f = frame(8018, QByteArray("\x01\x02\x04", 3), 1000, 0);
    QCOMPARE(f.size(), 16);
    QCOMPARE(f.mid(6, 2), QByteArray("\x04\x00", 2));
    QCOMPARE(uint8_t(f[15]), uint8_t(0x07));
}

void TestFrame::buildRefusesOversizePayload()
{
    // The buffer has room for one byte past the limit, so the refusal comes from the size check
    // and not from lack of space.
    static uint8_t out[MXX_MAX_REQUEST_PAYLOAD + 2 + MXX_HEADER_SIZE];
    static const uint8_t payload[MXX_MAX_REQUEST_PAYLOAD + 1] = {};
    QCOMPARE(MXX_build_frame(out, 1, payload, MXX_MAX_REQUEST_PAYLOAD + 1, 0, 0), size_t(0));
    QCOMPARE(MXX_build_frame(out, 1, payload, MXX_MAX_REQUEST_PAYLOAD, 0, 0),
             size_t(MXX_MAX_REQUEST_PAYLOAD + MXX_HEADER_SIZE + 1));
}

void TestFrame::parser_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("expected");

    const QByteArray a = frame(9000, payloadOf(40), 7, 0);
    const QByteArray b = frame(9007, "E1234567");
    const QByteArray empty = frame(8007, QByteArray());
    const QByteArray bare = header(12289, 0); // length 0: no payload, no payload check
    // The length field MXX_MAX_LENGTH counts MXX_MAX_LENGTH - 1 payload bytes plus their XOR check
    // byte.
    const QByteArray largest = header(9002, MXX_MAX_LENGTH) + payloadOf(MXX_MAX_LENGTH - 1) +
                               char(MXX_xor(payloadOf(MXX_MAX_LENGTH - 1).constData(), MXX_MAX_LENGTH - 1));

    QByteArray badHeader = a;
    // Flipping one bit of the header check drops frame a, but b is still found.
    badHeader[11] = char(badHeader[11] ^ 0x01);
    QByteArray badPayload = a;
    // Byte 20 lies in a's payload, since the header is bytes 0–11, so only the payload check
    // fails.
    badPayload[20] = char(badPayload[20] ^ 0x40);

    QTest::newRow("one frame") << a << QList<QByteArray>{a};
    QTest::newRow("empty payload") << empty << QList<QByteArray>{empty};
    QTest::newRow("length 0") << bare + b << QList<QByteArray>{bare, b};
    QTest::newRow("noise between frames")
        << QByteArray("ZZK\0ZKMx", 8) + a + "xZKq\xffZ\x01" + b << QList<QByteArray>{a, b};
    QTest::newRow("broken header check") << badHeader + b << QList<QByteArray>{b};
    QTest::newRow("broken payload check") << badPayload + b << QList<QByteArray>{b};
    // the wrong byte is dropped, so a frame starting at it is lost; one starting after it is found
    QTest::newRow("magic prefix then frame") << QByteArray("ZK") + a << QList<QByteArray>{};
    QTest::newRow("magic prefix, wrong byte, frame") << QByteArray("ZKMx") + a << QList<QByteArray>{a};
    QTest::newRow("largest length") << largest + b << QList<QByteArray>{largest, b};
    // cannot fit the receive buffer: dropped, and hunting goes on right after its header
    QTest::newRow("oversize length") << header(9002, MXX_MAX_LENGTH + 1) + b << QList<QByteArray>{b};
    // After the header with length 65535 is dropped, its 100 following bytes are hunted through
    // like noise, and a is still found.
    QTest::newRow("oversize length 65535")
        << header(9002, 65535) + payloadOf(100) + a << QList<QByteArray>{a};
}

void TestFrame::parser()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, expected);

    QCOMPARE(parse(stream, {}), expected);
    // Streams under 1000 bytes are also split at every single position and fed one byte at a time.
    if (stream.size() > 1000) {
        // a few cuts around the header and the end are enough for the large streams
        for (int cut : {1, 4, 11, 12, 13, stream.size() - 20, stream.size() - 1}) {
            QCOMPARE(parse(stream, {cut}), expected);
        }
        return;
    }
    for (int cut = 1; cut < stream.size(); ++cut) {
        QCOMPARE(parse(stream, {cut}), expected);
    }
    QVector<int> everyByte;
    for (int i = 1; i < stream.size(); ++i) {
        everyByte.append(i);
    }
    QCOMPARE(parse(stream, everyByte), expected);
}

void TestFrame::frameComplete_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("complete");

    const QByteArray a = frame(9000, payloadOf(40));
    // Completeness is judged by length alone. This payload's last byte is no valid check, yet the
    // frame counts as complete.
    const QByteArray largest = header(9002, MXX_MAX_LENGTH) + payloadOf(MXX_MAX_LENGTH);
    QTest::newRow("whole frame") << a << true;
    QTest::newRow("last byte cut") << a.left(a.size() - 1) << false;
    QTest::newRow("header only of a payload frame") << a.left(MXX_HEADER_SIZE) << false;
    // With length 0, the 12 header bytes alone make a complete frame.
    QTest::newRow("length 0") << header(12289, 0) << true;
    QTest::newRow("part of a header") << header(12289, 0).left(MXX_HEADER_SIZE - 1) << false;
    QTest::newRow("nothing") << QByteArray() << false;
    QTest::newRow("largest frame") << largest << true;
    QTest::newRow("largest frame less one byte") << largest.left(largest.size() - 1) << false;
}

void TestFrame::frameComplete()
{
    QFETCH(QByteArray, stored);
    QTEST(MXX_frame_complete(stored.constData(), stored.size()), "complete");
}

QTEST_APPLESS_MAIN(TestFrame)
#include "tst_frame.moc"
