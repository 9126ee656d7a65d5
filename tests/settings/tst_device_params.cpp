// The device parameter dialog against the unit simulator, through the real transport and link
// core: what is shown, what the unit receives (the simulator's journal), and the error boxes.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

#include "device_params.h"
#include "m17_protocol.h"
#include "m40_protocol.h"
#include "modal_script.h"
#include "mxx_device.h"
#include "mxx_seeker.h"
#include "params_dialog.h"

namespace
{

// One simulated detector with its journal, connected and with the system and detector protocols bound.
class Unit
{
public:
    // Drops the device first and only then stops the simulator, so the link is closed while its
    // other end still runs; stop() also spares the QProcess destructor a running process.
    ~Unit()
    {
        device.reset();
        stop();
    }

    // Launches the simulator named by T640H_SIM on port 0, reads the port it reports, connects a
    // new device there and registers both protocols. Any failing step returns false, which the
    // caller's QVERIFY turns into a failed test. The journal path is passed along so payloads()
    // can read the frames later.
    bool start(const QString &serial)
    {
        const QString program = qEnvironmentVariable("T640H_SIM");
        // With no simulator path or no usable temporary directory there is nowhere to run or
        // journal, so nothing is started.
        if (program.isEmpty() || !dir.isValid()) {
            return false;
        }
        journal = dir.filePath("journal.jsonl");
        process.start(program,
                      {"--tcp", "0", "--mode", "detector", "--serial", serial, "--journal", journal});
        QByteArray first;
        // Output can arrive in pieces, so reading repeats until a newline is seen; each wait gives
        // up after 5 s, and a silent or exited process ends the loop with whatever arrived.
        while (!first.contains('\n') && process.waitForReadyRead(5000)) {
            first += process.readAllStandardOutput();
        }
        const QList<QByteArray> words = first.left(first.indexOf('\n')).trimmed().split(' ');
        if (words.size() != 2 || words[0] != "PORT") {
            return false;
        }
        device = std::make_unique<MXXDevice>();
        // The spy is attached before connect() so a connected signal emitted during the call is
        // not missed; qWaitFor then spins the event loop for up to 5 s.
        QSignalSpy connected(device.get(), &MXXDevice::connected);
        if (!device->connect(QString("tcp:127.0.0.1:%1").arg(QString(words[1]))) ||
            !QTest::qWaitFor([&] { return connected.count() > 0; }, 5000)) {
            return false;
        }
        // && stops at the first refusal, so m40 is never registered when m17 is refused.
        return device->registerProtocol(m17) && device->registerProtocol(m40);
    }

    // Asks the simulator to end and waits 3 s, then kills it; on a process that has already ended
    // it does nothing, so a test may stop the unit early and the destructor call it again.
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }

    // payloads (hex) of the frames of one direction and code, in order
    QStringList payloads(const QString &direction, int code) const
    {
        // Rereads the whole journal on every call, one JSON object per line; a line that does not
        // parse yields an empty object and never matches, and a missing journal gives an empty
        // list.
        QStringList result;
        QFile file(journal);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                if (o.value("dir").toString() == direction && o.value("code").toInt() == code) {
                    result << o.value("payload").toString();
                }
            }
        }
        return result;
    }

    // The tests hand these to DeviceParams; start() registers them on the device, so their
    // commands reach the simulator.
    QSharedPointer<M17Protocol> m17 = QSharedPointer<M17Protocol>::create();
    QSharedPointer<M40Protocol> m40 = QSharedPointer<M40Protocol>::create();
    // Stays null until start() gets to the connect step.
    std::unique_ptr<MXXDevice> device;

private:
    QProcess process;
    // Holds the journal; it lives only as long as the Unit.
    QTemporaryDir dir;
    QString journal;
};

// Zeroes the struct, then copies at most sizeof(M40_params) bytes, so a short payload leaves the
// tail zero and a longer one is cut off.
M40_params fromHex(const QString &hex)
{
    M40_params p;
    std::memset(&p, 0, sizeof p);
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    std::memcpy(&p, bytes.constData(), std::min<size_t>(sizeof p, size_t(bytes.size())));
    return p;
}

// Finds a child by object name and returns null if none exists; the tests dereference the result
// at once, so they rely on the dialog having that editor.
template <typename T> T *editor(QDialog *d, const char *name)
{
    return d->findChild<T *>(name);
}

} // namespace

class TestDeviceParams : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void shownValuesTitleFileNameAndCancel();
    void acceptWithoutChangesStoresAsRead_data();
    void acceptWithoutChangesStoresAsRead();
    void changedValuesAndClock();
    void failedStoreShowsError();
    void unreadableParametersShowError();

private:
    // Created once for all tests, after the settings are written, and destroyed in
    // cleanupTestCase().
    std::unique_ptr<MXXSeeker> seeker;
    QTemporaryDir saveDir;
};

void TestDeviceParams::initTestCase()
{
    // Every test needs the simulator, so a missing binary fails the whole run here instead of in
    // each test.
    QVERIFY2(QFile::exists(qEnvironmentVariable("T640H_SIM")), "the unit simulator t640h-sim is not built");
    QCoreApplication::setOrganizationName("Velmora");
    QCoreApplication::setApplicationName("T640H Monitor");
    // The save directory is stored as the remembered one; the first test expects the proposed file
    // name inside saveDir.
    QSettings().setValue("LastSaveLoadDir", saveDir.path());
    seeker = std::make_unique<MXXSeeker>();
}

void TestDeviceParams::cleanupTestCase()
{
    seeker.reset();
}

void TestDeviceParams::shownValuesTitleFileNameAndCancel()
{
    Unit unit;
    QVERIFY(unit.start("E1234567"));

    QString groupTitle, proposedFile;
    int units = -1;
    double k = -1, b = -1;
    QPointer<QDialog> params;
    // The handlers run in the order the dialogs open. The first reads the shown values and queues
    // a click on Save, which runs after poll() returns, inside the dialog's own loop. The second
    // gets the file dialog, notes the proposed name, rejects it, then queues a reject of the
    // parameter dialog, so show() returns false.
    ModalScript script({[&](QDialog *d) {
                            params = d;
                            groupTitle = d->findChild<QGroupBox *>()->title();
                            units = editor<QComboBox>(d, ".Params.DRDoseUnits")->currentIndex();
                            k = editor<QDoubleSpinBox>(d, ".Params.DRCalibK")->value();
                            b = editor<QDoubleSpinBox>(d, ".Params.DRCalibB")->value();
                            editor<QCheckBox>(d, ".")->setChecked(true); // the clock box: not sent on Cancel
                            QTimer::singleShot(0, d, [d] {
                                for (QAbstractButton *button :
                                     d->findChild<QDialogButtonBox *>()->buttons()) {
                                    if (button->text() == "Save") {
                                        button->click();
                                    }
                                }
                            });
                        },
                        [&](QDialog *d) {
                            proposedFile = qobject_cast<QFileDialog *>(d)->selectedFiles().value(0);
                            d->reject();
                            QTimer::singleShot(0, params, [&] { params->reject(); });
                        }});
    DeviceParams dp(unit.m17, unit.m40);
    QVERIFY(!dp.show("T640H"));

    QCOMPARE(script.seen.value(0), QString("ParamsDialog: Params"));
    QCOMPARE(groupTitle, QString("T640H params"));
    QCOMPARE(proposedFile, saveDir.filePath("t640h_34567_params.txt"));
    QCOMPARE(units, 0);
    QCOMPARE(k, 1.0);
    QCOMPARE(b, 1.0);
    // Exactly two dialogs means no error box followed the cancelled save.
    QCOMPARE(script.seen.size(), 2);
    // One read request reached the unit, but nothing was stored and no clock was sent, though the
    // clock box was ticked.
    QCOMPARE(unit.payloads("rx", 8201).size(), 1);
    QVERIFY(unit.payloads("rx", 8202).isEmpty());
    QVERIFY(unit.payloads("rx", 8003).isEmpty());
}

void TestDeviceParams::acceptWithoutChangesStoresAsRead_data()
{
    QTest::addColumn<bool>("unusual");
    QTest::newRow("as the unit starts") << false;
    // values the editors cannot show exactly: a unit code other than 0 and 1, a coefficient below
    // the six decimals, one beyond the range
    QTest::newRow("unusual values") << true;
}

void TestDeviceParams::acceptWithoutChangesStoresAsRead()
{
    QFETCH(bool, unusual);
    Unit unit;
    QVERIFY(unit.start("E6401701"));
    // Writes the unusual values through the same protocol before the dialog reads them; that write
    // is itself one stored frame, hence two expected below.
    if (unusual) {
        M40_params p;
        QVERIFY(unit.m40->getParams(p));
        p.doseUnits = 5;
        p.drCalibA = 1.2345678e-7f;
        p.drCalibC = -12345678.0f;
        QVERIFY(unit.m40->setParams(p));
    }

    // Accepts the dialog without touching any editor.
    ModalScript script({ModalScript::accept()});
    DeviceParams dp(unit.m17, unit.m40);
    QVERIFY(dp.show("T640H"));

    const QStringList read = unit.payloads("tx", 9201);
    const QStringList stored = unit.payloads("rx", 8202);
    // Only the last stored frame comes from the dialog, and it must match the last read frame byte
    // for byte.
    QCOMPARE(stored.size(), unusual ? 2 : 1);
    QVERIFY(!read.isEmpty());
    QCOMPARE(stored.last(), read.last()); // all 120 bytes, reserved bytes 0 to 99 included
    QVERIFY(unit.payloads("rx", 8003).isEmpty());
    QCOMPARE(script.seen.size(), 1);
}

void TestDeviceParams::changedValuesAndClock()
{
    Unit unit;
    QVERIFY(unit.start("E6401701"));
    ModalScript script({[](QDialog *d) {
        editor<QCheckBox>(d, ".")->setChecked(true);
        editor<QComboBox>(d, ".Params.DRDoseUnits")->setCurrentIndex(1);
        editor<QDoubleSpinBox>(d, ".Params.DRCalibK")->setValue(2.5);
        editor<QDoubleSpinBox>(d, ".Params.DRCalibA")->setValue(99999999); // limited by the editor
        QMetaObject::invokeMethod(d, "accept");
    }});
    DeviceParams dp(unit.m17, unit.m40);
    const QDateTime before = QDateTime::currentDateTime();
    QVERIFY(dp.show("T640H"));

    // Decodes the first read frame and the first stored frame so that field by field only the
    // edited values may differ.
    const M40_params read = fromHex(unit.payloads("tx", 9201).value(0));
    const M40_params stored = fromHex(unit.payloads("rx", 8202).value(0));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(stored.reserved), 100),
             QByteArray(reinterpret_cast<const char *>(read.reserved), 100));
    QCOMPARE(stored.doseUnits, 1u);
    QCOMPARE(stored.drCalibK, 2.5f);
    QCOMPARE(stored.drCalibA, 9999999.0f);
    QCOMPARE(stored.drCalibB, read.drCalibB);

    // The clock payload is six 32-bit integers, 24 bytes in all, copied in the order year, month,
    // day, hour, minute, second.
    const QByteArray clock = QByteArray::fromHex(unit.payloads("rx", 8003).value(0).toLatin1());
    QCOMPARE(clock.size(), 24);
    qint32 v[6];
    std::memcpy(v, clock.constData(), sizeof v);
    const QDateTime sent(QDate(v[0], v[1], v[2]), QTime(v[3], v[4], v[5]));
    // Allows a minute between the time taken before show() and the time sent; on failure the
    // message shows the sent time.
    QVERIFY2(qAbs(sent.secsTo(before)) <= 60, qPrintable(sent.toString(Qt::ISODate)));
    QCOMPARE(script.seen.size(), 1);
}

void TestDeviceParams::failedStoreShowsError()
{
    Unit unit;
    QVERIFY(unit.start("E6401701"));
    // Stopping the simulator inside the handler makes both the clock and the store fail on accept;
    // the second handler accepts the error box that follows.
    ModalScript script({[&unit](QDialog *d) {
                            editor<QCheckBox>(d, ".")->setChecked(true);
                            unit.stop(); // the unit goes away while the dialog is open
                            QMetaObject::invokeMethod(d, "accept");
                        },
                        ModalScript::accept()});
    DeviceParams dp(unit.m17, unit.m40);
    QVERIFY(dp.show("T640H"));
    QCOMPARE(script.seen.size(), 2);
    // Both failures share one box, the clock message first, joined by a newline.
    QCOMPARE(script.seen.value(1),
             QString("QMessageBox: Error: Cannot set the device time!\nCannot store device parameters!"));
}

void TestDeviceParams::unreadableParametersShowError()
{
    // protocols bound to no connection: every command fails
    ModalScript script({ModalScript::accept()});
    DeviceParams dp(QSharedPointer<M17Protocol>::create(), QSharedPointer<M40Protocol>::create());
    // Reading fails before the parameter dialog opens, so the error box is the only dialog seen
    // and show() returns false.
    QVERIFY(!dp.show("T640H"));
    QCOMPARE(script.seen, QStringList{"QMessageBox: Error: Cannot read device parameters!"});
}

QTEST_MAIN(TestDeviceParams)
#include "tst_device_params.moc"
