// Parameter files: reading into the table, writing the table back, the special key groups.
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>

#include "simple_params_serializer.h"

// All test functions and data rows share the temporary folder. The counter "files" gives every
// written file a new name within it.
class TestSimpleParamsSerializer : public QObject
{
    Q_OBJECT

private slots:
    void readAndWriteAgain_data();
    void readAndWriteAgain();
    void nestedKeys();
    void passPhraseNotPrinted();
    void unreadableAndUnwritableFiles();
    void createSerializer_data();
    void createSerializer();

private:
    // writeFile writes in0.txt, in1.txt and so on. A failed or short write ends the whole run, so
    // every test gets a real file.
    QString writeFile(const QByteArray &contents);
    static QByteArray readFile(const QString &fileName);
    QTemporaryDir dir;
    // The counter is shared by input names and by the out names in createSerializer, so no file is
    // overwritten.
    int files = 0;
};

QString TestSimpleParamsSerializer::writeFile(const QByteArray &contents)
{
    QString name = dir.filePath(QString("in%1.txt").arg(files++));
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) {
        qFatal("cannot write %s", qPrintable(name));
    }
    return name;
}

QByteArray TestSimpleParamsSerializer::readFile(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void TestSimpleParamsSerializer::readAndWriteAgain_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("key");
    // A null value means that load returns the null default, that is, the line was not stored.
    // "written" is the whole file saveAll produces.
    QTest::addColumn<QString>("value"); // in the table; null = absent
    QTest::addColumn<QByteArray>("written");
    // needsDecimalDot marks rows whose number conversion relies on "." being the system locale's
    // decimal point.
    QTest::addColumn<bool>("needsDecimalDot");

    // A key without the prefix gets "Params.", and the decimal comma in 2,5 becomes a dot. No
    // blank followed "=", so the value has none.
    QTest::newRow("decimal comma, prefix added") << QByteArray("DRCalibA=2,5\n") << "Params.DRCalibA"
                                                 << "2.5" << QByteArray("Params.DRCalibA = 2.5\n") << true;
    // The blank after "=" stays part of the value. Writing adds " = " before it, giving two
    // spaces.
    QTest::newRow("value not trimmed") << QByteArray("Params.DRCalibA = 2.5\n") << "Params.DRCalibA"
                                       << " 2.5" << QByteArray("Params.DRCalibA =  2.5\n") << true;
    // Leading blanks are dropped and a run of blanks and tabs inside the key becomes one space.
    // The CR of the CRLF line end is not kept.
    QTest::newRow("key blanks collapsed, CRLF") << QByteArray("  Params.a   b\t= x\r\n") << "Params.a b"
                                                << " x" << QByteArray("Params.a b =  x\n") << false;
    // "k" gets the prefix and hits the same key as "Params.k", so the later line's " 2" wins.
    QTest::newRow("later line wins") << QByteArray("Params.k = 1\nk= 2\n") << "Params.k"
                                     << " 2" << QByteArray("Params.k =  2\n") << false;
    QTest::newRow("no equals sign skipped")
        << QByteArray("# a comment\n") << "# a comment" << QString() << QByteArray() << false;
    QTest::newRow("two equals signs skipped")
        << QByteArray("Params.x = a=b\n") << "Params.x" << QString() << QByteArray() << false;
    // Saving sorts byte by byte, so "B" comes before "a" and "a" before "b".
    QTest::newRow("sorted case-sensitively")
        << QByteArray("b = 1\nB = 2\na = 3\n") << "Params.B"
        << " 2" << QByteArray("Params.B =  2\nParams.a =  3\nParams.b =  1\n") << false;
    // The serial number is loaded into the table but left out of the saved file.
    QTest::newRow("serial number never written")
        << QByteArray("Params.serial_no = E1234567\n") << "Params.serial_no"
        << " E1234567" << QByteArray() << false;
    // Both lines load, yet neither appears in the saved file.
    QTest::newRow("model flag never written")
        << QByteArray("Params.model.any.has_gm = 1\nParams.Model X = 1\n") << "Params.model.any.has_gm"
        << " 1" << QByteArray() << false;
    // Both "Params" and the empty key end up as "Params.", where the later " 2" wins. That key is
    // never written.
    QTest::newRow("empty key never written") << QByteArray("Params = 1\n = 2\n") << "Params."
                                             << " 2" << QByteArray() << false;
    // Percent keys are stored divided by 100 and written back multiplied by 100: 7.2 becomes
    // 0.072, which becomes 7.2 again. The converted value loses its leading blank.
    QTest::newRow("percent") << QByteArray("SlaveParams.actual.fwhmCs137 = 7.2\n")
                             << "SlaveParams.actual.fwhmCs137"
                             << "0.072" << QByteArray("SlaveParams.actual.fwhmCs137 = 7.2\n") << true;
    // 12,5 is read as 12.5, stored as 0.125 and written as 12.5.
    QTest::newRow("percent, decimal comma")
        << QByteArray("SlaveParams.defaults.ppCs137=12,5\n") << "SlaveParams.defaults.ppCs137"
        << "0.125" << QByteArray("SlaveParams.defaults.ppCs137 = 12.5\n") << true;
    // Hexadecimal keys are stored in decimal, 0x1f as 31, and written back as lower-case hex.
    QTest::newRow("hexadecimal") << QByteArray("Params.dpdata0 = 0x1f\n") << "Params.dpdata0"
                                 << "31" << QByteArray("Params.dpdata0 = 0x1f\n") << false;
    // 0xABCDEF01 is 2882400001, above the int maximum but within 32 unsigned bits. It is written
    // back in lower case.
    QTest::newRow("hexadecimal upper case")
        << QByteArray("SlaveParams.actual.Flags = 0xABCDEF01\n") << "SlaveParams.actual.Flags"
        << "2882400001" << QByteArray("SlaveParams.actual.Flags = 0xabcdef01\n") << false;
    // A decimal 16 in a hexadecimal key is stored as typed, " 16", but is still written as 0x10.
    QTest::newRow("hexadecimal given as decimal")
        << QByteArray("Params.show_dose = 16\n") << "Params.show_dose"
        << " 16" << QByteArray("Params.show_dose = 0x10\n") << false;
    QTest::newRow("error mask round trip")
        << QByteArray("Params.error_mask = 0xFF00\n") << "Params.error_mask"
        << "65280" << QByteArray("Params.error_mask = 0xff00\n") << false;
    // The pass phrase gets the prefix but keeps its blank and its comma untouched, with no decimal
    // conversion.
    QTest::newRow("pass phrase kept as typed")
        << QByteArray("manual_mode_passphrase =  two, words.\n") << "Params.manual_mode_passphrase"
        << " two, words." << QByteArray("Params.manual_mode_passphrase =  two, words.\n") << false;
}

void TestSimpleParamsSerializer::readAndWriteAgain()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, written);
    QFETCH(bool, needsDecimalDot);
    if (needsDecimalDot && QLocale::system().decimalPoint() != QLatin1Char('.')) {
        QSKIP("the system locale's decimal point is not '.'");
    }
    QVERIFY(dir.isValid());

    // Constructing with a file name reads that file into the table at once.
    SimpleParamsSerializer serializer(writeFile(input));
    QCOMPARE(serializer.load(key, QString()), value);

    const QString out = dir.filePath("out.txt");
    QVERIFY(serializer.saveAll(out));
    QCOMPARE(readFile(out), written);
}

// A section with an empty name adds nothing to the key, so "DR Calibration" parameters keep their names.
void TestSimpleParamsSerializer::nestedKeys()
{
    SimpleParamsSerializer serializer;
    // Empty section names add nothing, so {"", "Outer", "", "Inner"} with "x" becomes
    // "Outer.Inner.x".
    serializer.store(QStringList{"", "Outer", "", "Inner"}, "x", "1");
    serializer.store(QStringList{""}, "Params.DRCalibA", "1.5");
    QCOMPARE(serializer.load("Outer.Inner.x", "-"), QString("1"));
    // The list form of load joins its sections in the same way as store.
    QCOMPARE(serializer.load(QStringList{"Outer", "Inner"}, "x", "-"), QString("1"));
    QCOMPARE(serializer.load("Params.DRCalibA", "-"), QString("1.5"));
    QCOMPARE(serializer.load("Params.DRCalibB", "-"), QString("-"));

    const QString out = dir.filePath("nested.txt");
    QVERIFY(serializer.saveAll(out));
    // Keys given to store keep their form: "Outer.Inner.x" gets no "Params." prefix.
    QCOMPARE(readFile(out), QByteArray("Outer.Inner.x = 1\nParams.DRCalibA = 1.5\n"));
}

void TestSimpleParamsSerializer::passPhraseNotPrinted()
{
    const QString input = writeFile("Params.manual_mode_passphrase = open sesame\n");
    const QString captured = dir.filePath("stdout.txt");

    // Flushing first keeps earlier buffered output out of the capture file.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    QVERIFY(saved >= 0);
    FILE *sink = fopen(captured.toLocal8Bit().constData(), "w");
    QVERIFY(sink);
    // Redirecting descriptor 1 itself catches both C stdio and any other writes to standard output
    // while the file is read.
    dup2(fileno(sink), STDOUT_FILENO);
    SimpleParamsSerializer serializer(input);
    // The constructor's buffered output must reach the capture file before the saved descriptor is
    // put back.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    fclose(sink);

    QCOMPARE(serializer.load("Params.manual_mode_passphrase", QString()), QString("open sesame"));
    QVERIFY2(!readFile(captured).contains("sesame"), "the pass phrase reached standard output");
}

void TestSimpleParamsSerializer::unreadableAndUnwritableFiles()
{
    SimpleParamsSerializer missing(dir.filePath("no-such-file.txt"));
    // An unreadable file leaves the table empty, so load returns the caller's default.
    QCOMPARE(missing.load("Params.DRCalibA", "kept"), QString("kept"));

    missing.store("Params.DRCalibA", "1");
    // Saving into a missing folder fails, and the check below shows the folder is not created.
    QVERIFY(!missing.saveAll(dir.filePath("no-such-folder/out.txt")));
    // A folder path cannot be written as a file, so saveAll fails.
    QVERIFY(!missing.saveAll(dir.path()));
    QVERIFY(!QFile::exists(dir.filePath("no-such-folder")));
}

void TestSimpleParamsSerializer::createSerializer_data()
{
    QTest::addColumn<QString>("fileName"); // "in:" + contents: a file written with those contents
    QTest::addColumn<QString>("loaded");   // what Params.Name reads as, "kept" = the default
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("no file name") << QString() << "kept" << QByteArray("Params.Added = y\n");
    QTest::newRow("missing file") << "no-such-file.txt"
                                  << "kept" << QByteArray("Params.Added = y\n");
    // "Name= x" gets the prefix and keeps its blank. The saved file lists the sorted keys, "Added"
    // before "Name".
    QTest::newRow("a file") << "in:Name= x\n"
                            << " x" << QByteArray("Params.Added = y\nParams.Name =  x\n");
}

// Without a file name the serializer starts with an empty table; with one it reads that file first.
void TestSimpleParamsSerializer::createSerializer()
{
    QFETCH(QString, fileName);
    if (fileName.startsWith("in:")) {
        // Rows starting with "in:" write the rest of the text into a new numbered file and use its
        // path.
        fileName = writeFile(fileName.mid(3).toUtf8());
    } else if (!fileName.isEmpty()) {
        fileName = dir.filePath(fileName);
    }
    const ParamsSerializerPtr serializer = SimpleParamsSerializer::createSerializer(fileName);
    QVERIFY(serializer);
    // Without a readable file the table starts empty, so "Params.Name" falls back to "kept".
    QTEST(serializer->load("Params.Name", "kept"), "loaded");
    serializer->store("Params.Added", "y");
    QCOMPARE(serializer->load("Params.Added", "kept"), QString("y"));
    const QString out = dir.filePath(QString("out%1.txt").arg(files++));
    QVERIFY(serializer->saveAll(out));
    QTEST(readFile(out), "written");
}

// The serializer needs no widgets, so a core application suffices.
QTEST_GUILESS_MAIN(TestSimpleParamsSerializer)
#include "tst_simple_params_serializer.moc"
