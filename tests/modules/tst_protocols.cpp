// Which records each module protocol recognises, and the signal it emits for them.
#include <QSignalSpy>
#include <QTest>

#include "m17_protocol.h"
#include "m40_protocol.h"
#include "m41_protocol.h"

class TestProtocols : public QObject
{
    Q_OBJECT
private slots:
    void types();
    void receiveData_data();
    void receiveData();
};

void TestProtocols::types()
{
    // The type each protocol reports. A device of that type is the one that takes it.
    QCOMPARE(M40Protocol().type(), 17);
    QCOMPARE(M41Protocol().type(), 18);
    QCOMPARE(M17Protocol().type(), 3);
    // registered under the names the signals use, so queued connections can carry them
    M40Protocol m40;
    M41Protocol m41;
    // Checked after an M40 and an M41 protocol exist, so a registration made when they are
    // constructed also counts.
    for (const char *name : {"QSharedPointer<M40_spect16d>", "QSharedPointer<M41_status>",
                             "QSharedPointer<M41_frame>", "QSharedPointer<M40_params>"}) {
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
    }
}

void TestProtocols::receiveData_data()
{
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<bool>("m40Accepts");
    // For M41, the name of the signal the record must raise, or empty when M41 must refuse it.
    QTest::addColumn<QString>("m41Signal"); // empty: refused

    auto spect = QSharedPointer<M40_spect16d>::create();
    spect->measId = 42;
    auto status = QSharedPointer<M41_status>::create();
    status->rssi = -60;
    auto frame = QSharedPointer<M41_frame>::create();
    frame->measId = 7;
    QTest::newRow("measurement") << QVariant::fromValue(spect) << true << QString();
    QTest::newRow("modem status") << QVariant::fromValue(status) << false << QString("statusData");
    QTest::newRow("air frame") << QVariant::fromValue(frame) << false << QString("frameData");
    QTest::newRow("params") << QVariant::fromValue(QSharedPointer<M40_params>::create()) << false
                            << QString();
    QTest::newRow("int") << QVariant(5) << false << QString();
    // An empty variant must be refused by every protocol, without any signal.
    QTest::newRow("empty") << QVariant() << false << QString();
}

void TestProtocols::receiveData()
{
    QFETCH(QVariant, data);
    QFETCH(bool, m40Accepts);
    QFETCH(QString, m41Signal);

    M40Protocol m40;
    QSignalSpy spectrum(&m40, &M40Protocol::spectrumData);
    // The same variant goes to all three protocols, so each one's answer concerns the same record.
    QVariant copy = data;
    QCOMPARE(m40.receiveData(copy), m40Accepts);
    QCOMPARE(spectrum.count(), m40Accepts ? 1 : 0);
    if (m40Accepts) {
        // the receiver shares the very record that was posted
        QCOMPARE(spectrum.at(0).at(0).value<QSharedPointer<M40_spect16d>>(),
                 data.value<QSharedPointer<M40_spect16d>>());
    }

    M41Protocol m41;
    QSignalSpy statuses(&m41, &M41Protocol::statusData);
    QSignalSpy frames(&m41, &M41Protocol::frameData);
    // M41 accepts a record exactly when the row names a signal for it, and that signal alone fires
    // once.
    QCOMPARE(m41.receiveData(copy), !m41Signal.isEmpty());
    QCOMPARE(statuses.count(), m41Signal == "statusData" ? 1 : 0);
    QCOMPARE(frames.count(), m41Signal == "frameData" ? 1 : 0);

    M17Protocol m17;
    // M17 refuses every row, records included.
    QVERIFY(!m17.receiveData(copy));
}

QTEST_GUILESS_MAIN(TestProtocols)
#include "tst_protocols.moc"
