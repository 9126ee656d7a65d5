// The replay reader on real files: the survey export's decimal commas, optional and missing
// columns, lines it skips, the spread of the recorded spectrum, and the loop at the flight's end.
#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <iterator>
#include <numeric>

#include "sim_replay.h"

namespace
{

// Gathers what one call to simLoadReplay reports for one file: whether it succeeded, the records
// it read, how many lines it skipped and its error text.
struct Loaded {
    bool ok = false;
    std::vector<ReplayRecord> records;
    size_t skipped = 0;
    QString error;
};

// Writes content to survey.csv in the test's temporary folder, truncating whatever an earlier test
// left there, then reads that file back with simLoadReplay.
Loaded load(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath("survey.csv");
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
    f.close();
    Loaded l;
    std::string error;
    l.ok = simLoadReplay(path.toStdString(), l.records, l.skipped, error);
    // The path of the temporary folder differs on every run, so it is replaced by "FILE" and the
    // expected messages in refusedFiles_data can stay fixed.
    l.error = QString::fromStdString(error).replace(path, "FILE");
    return l;
}

// Adds every channel of every detector into 64 bits. The running total is passed from one
// detector's row to the next, so the result covers the whole array.
uint64_t sum(const uint16_t (&s)[SIM_DETECTORS][SIM_CHANNELS])
{
    uint64_t total = 0;
    for (const auto &detector : s) {
        total = std::accumulate(std::begin(detector), std::end(detector), total);
    }
    return total;
}

// A header with position, altitude, fix, dose rate, pressure, temperature, epoch, real time, two
// live-time columns and three spectrum channels. The data lines built by the tests follow this
// column order.
const QByteArray kFullHeader =
    "Lat_deg;Lon_deg;Galt_m;GPSFix;DosG_nGyph;BARsp_kPa;TMPsp_deg;Epoch_sec;ETms_msec;"
    "TL1234_1;TL1234_2;spc_ch001;spc_ch002;spc_ch003\n";

} // namespace

class TestSimReplay : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and before each data row. The folder is a member created
    // once, so every test reuses the same survey.csv path.
    void init() { QVERIFY(dir.isValid()); }
    void numbers_data();
    void numbers();
    void optionalColumns();
    void refusedFiles_data();
    void refusedFiles();
    void skippedLines();
    void spectrumSpread_data();
    void spectrumSpread();
    void loopsAtTheEnd();
    void pressure_data();
    void pressure();

private:
    QTemporaryDir dir;
};

// Each row gives the latitude and dose fields exactly as written in the file and the values they
// must parse to. "4,95e1" is a comma decimal with an exponent, 4.95 × 10 = 49.5, and blanks and
// tabs around a field are ignored.
void TestSimReplay::numbers_data()
{
    QTest::addColumn<QByteArray>("latitude");
    QTest::addColumn<QByteArray>("dose");
    QTest::addColumn<double>("expectedLatitude");
    QTest::addColumn<double>("expectedDose");

    QTest::newRow("decimal commas") << QByteArray("-25,3653911") << QByteArray("58,25") << -25.3653911
                                    << 58.25;
    QTest::newRow("decimal points") << QByteArray("-25.3653911") << QByteArray("58.25") << -25.3653911
                                    << 58.25;
    QTest::newRow("whole numbers") << QByteArray("49") << QByteArray("60") << 49.0 << 60.0;
    QTest::newRow("blanks around") << QByteArray(" 49,5 ") << QByteArray("\t7,5") << 49.5 << 7.5;
    QTest::newRow("exponent") << QByteArray("4,95e1") << QByteArray("1e2") << 49.5 << 100.0;
}

void TestSimReplay::numbers()
{
    QFETCH(QByteArray, latitude);
    QFETCH(QByteArray, dose);
    QFETCH(double, expectedLatitude);
    QFETCH(double, expectedDose);

    // Builds the fields in kFullHeader's order: longitude 131,0235536, altitude 412,5, GPSFix 2,
    // pressure 96,1, temperature 12,5, epoch, ETms 1000,4, the two live times 998000 and 999000,
    // and then channels 7, 0 and 3. The line ends in CRLF.
    const Loaded l = load(dir, kFullHeader + latitude + ";131,0235536;412,5;2;" + dose +
                                   ";96,1;12,5;1491045071;1000,4;998000;999000;7;0;3\r\n");
    QVERIFY2(l.ok, qPrintable(l.error));
    QCOMPARE(l.records.size(), size_t(1));
    const ReplayRecord &r = l.records[0];
    QCOMPARE(r.latitude, expectedLatitude);
    QCOMPARE(r.longitude, 131.0235536);
    // doseRate is held as a float, so the double from the data row is narrowed before the
    // comparison. Latitude and longitude are compared as doubles.
    QCOMPARE(r.doseRate, float(expectedDose));
    QCOMPARE(r.gpsAltitude, 412.5f);
    QVERIFY(r.fix);
    QCOMPARE(r.pressureKPa, 96.1f);
    QCOMPARE(r.temperature, 12.5f);
    QCOMPARE(r.epoch, int64_t(1491045071));
    // 1000,4 ms becomes 1000. Averaging the live times gives (998000 + 999000) / 2 = 998500 µs,
    // which is 998.5 ms, and it is expected as 999.
    QCOMPARE(r.realMs, 1000u);
    QCOMPARE(r.liveMs, 999u); // the crystals' live times in microseconds, averaged
    QCOMPARE(r.spectrum, std::vector<uint32_t>({7, 0, 3}));
}

void TestSimReplay::optionalColumns()
{
    // only what a position, a dose rate and a spectrum need; a byte-order mark and CRLF
    const Loaded l = load(dir, "\xEF\xBB\xBF"
                               "Line;DosG_nGyph;Lon_deg;Lat_deg;TA1_\xC2\xB5s;spc_ch001;spc_ch002\r\n"
                               "10;58,25;6,1;49,6;999988;5;6\r\n"
                               "10;60;6,2;95;999988;1;2\r\n");
    QVERIFY2(l.ok, qPrintable(l.error));
    // Both data lines are records, even the one whose latitude of 95 is out of range; that value
    // only clears its fix.
    QCOMPARE(l.skipped, size_t(0));
    QCOMPARE(l.records.size(), size_t(2));
    const ReplayRecord &r = l.records[0];
    QCOMPARE(r.latitude, 49.6);
    QCOMPARE(r.longitude, 6.1);
    QCOMPARE(r.doseRate, 58.25f);
    // Columns the file lacks read as zero. The exceptions are the fix and the two times: real and
    // live time default to 1000 ms, even though the TA1_µs column holds 999988.
    QCOMPARE(r.gpsAltitude, 0.0f);
    QVERIFY(r.fix); // a fix unless the file says otherwise
    QCOMPARE(r.pressureKPa, 0.0f);
    QCOMPARE(r.temperature, 0.0f);
    QCOMPARE(r.epoch, int64_t(0));
    QCOMPARE(r.realMs, 1000u);
    QCOMPARE(r.liveMs, 1000u);
    QCOMPARE(r.spectrum, std::vector<uint32_t>({5, 6}));
    // a latitude past the pole is no fix
    QVERIFY(!l.records[1].fix);
}

// Each row pairs a file's content with the exact error it must give. Here FILE stands for the
// path, as load substitutes it.
void TestSimReplay::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");

    QTest::newRow("empty") << QByteArray() << "FILE is empty";
    QTest::newRow("no latitude") << QByteArray("Lon_deg;DosG_nGyph;spc_ch001\n1;2;3\n")
                                 << "FILE: column Lat_deg missing";
    QTest::newRow("no longitude") << QByteArray("Lat_deg;DosG_nGyph;spc_ch001\n1;2;3\n")
                                  << "FILE: column Lon_deg missing";
    QTest::newRow("no dose rate") << QByteArray("Lat_deg;Lon_deg;spc_ch001\n1;2;3\n")
                                  << "FILE: column DosG_nGyph missing";
    QTest::newRow("no spectrum") << QByteArray("Lat_deg;Lon_deg;DosG_nGyph\n1;2;3\n")
                                 << "FILE: no spectrum columns spc_ch001... (at most 512)";
    // The spectrum must begin at spc_ch001. A file whose spectrum starts at spc_ch002 is refused
    // with the same message as one with no spectrum columns at all.
    QTest::newRow("spectrum not from channel 1")
        << QByteArray("Lat_deg;Lon_deg;DosG_nGyph;spc_ch002\n1;2;3;4\n")
        << "FILE: no spectrum columns spc_ch001... (at most 512)";
    QTest::newRow("header only") << QByteArray("Lat_deg;Lon_deg;DosG_nGyph;spc_ch001\n")
                                 << "FILE holds no readable record";
    // Both data lines fail: "x" is no dose rate and "1;2" is cut short. A file left with no
    // records is refused, just like a file that holds only a header.
    QTest::newRow("no line readable") << QByteArray("Lat_deg;Lon_deg;DosG_nGyph;spc_ch001\n1;2;x;4\n1;2\n")
                                      << "FILE holds no readable record";

    // Builds a header with spc_ch001 to spc_ch513. rightJustified zero-pads each number to three
    // digits; the 513th channel goes past the limit, so the file is refused before any data line
    // is read.
    QByteArray wide = "Lat_deg;Lon_deg;DosG_nGyph";
    for (int ch = 1; ch <= 513; ++ch) {
        wide += ";spc_ch" + QByteArray::number(ch).rightJustified(3, '0');
    }
    QTest::newRow("more than 512 channels") << wide + "\n"
                                            << "FILE: no spectrum columns spc_ch001... (at most 512)";
}

// Besides the row's own content, every row also checks a path that does not exist. Its error must
// begin with "cannot open ".
void TestSimReplay::refusedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    const Loaded l = load(dir, content);
    QVERIFY(!l.ok);
    QCOMPARE(l.error, error);

    std::vector<ReplayRecord> records;
    size_t skipped = 0;
    std::string missing;
    QVERIFY(!simLoadReplay(dir.filePath("absent.csv").toStdString(), records, skipped, missing));
    QVERIFY(QString::fromStdString(missing).startsWith("cannot open "));
}

// Of the nine lines after the header, only the first, the "1,5" line and the last become records.
// The empty line is neither a record nor counted, so five are skipped.
void TestSimReplay::skippedLines()
{
    const Loaded l = load(dir, "Lat_deg;Lon_deg;DosG_nGyph;ETms_msec;spc_ch001;spc_ch002\n"
                               "1;2;3;1000;4;5\n"
                               "1;2\n"                  // cut short
                               "1;2;3;1000;4;5;6\n"     // one field too many
                               "\n"                     // empty: no record, nothing skipped
                               "1;2;3;1000;-4;5\n"      // a negative count
                               "1;2;3;1000;4;x\n"       // a count that is no number
                               "1;2;;1000;4;5\n"        // no dose rate
                               "1,5;2;3;;40;50\n"       // no real time: one second
                               "1;2;3;1000;4,6;5e3\n"); // counts round to whole ones
    QVERIFY2(l.ok, qPrintable(l.error));
    QCOMPARE(l.skipped, size_t(5));
    QCOMPARE(l.records.size(), size_t(3));
    // records[1] is the "1,5" line. Its empty ETms field gives the one-second default.
    QCOMPARE(l.records[1].latitude, 1.5);
    QCOMPARE(l.records[1].realMs, 1000u);
    // 4,6 rounds to 5, and 5e3 is read as 5000.
    QCOMPARE(l.records[2].spectrum, std::vector<uint32_t>({5, 5000}));
}

// The rows cover counts not divisible by four, exact multiples and counts up to 262140 = 4 ×
// 65535, where each quarter just fills a uint16. With 512 channels the spread reaches output
// channel 1023.
void TestSimReplay::spectrumSpread_data()
{
    QTest::addColumn<QVector<uint>>("recorded");

    QTest::newRow("small counts") << QVector<uint>{7, 0, 3, 1, 2};
    QTest::newRow("multiples of four") << QVector<uint>{4, 8, 400};
    QTest::newRow("large counts") << QVector<uint>{65535, 100000, 262140};
    QTest::newRow("512 channels") << QVector<uint>(512, 13);
}

void TestSimReplay::spectrumSpread()
{
    QFETCH(QVector<uint>, recorded);
    const std::vector<uint32_t> in(recorded.begin(), recorded.end());
    uint16_t out[SIM_DETECTORS][SIM_CHANNELS];
    // 0xAB in every byte makes any cell that simSpreadSpectrum never writes read 0xABAB. The zero
    // check at the end would then fail.
    std::memset(out, 0xAB, sizeof out);
    simSpreadSpectrum(in, out);
    for (size_t c = 0; c < in.size(); ++c) {
        // each recorded channel feeds two neighbouring channels of each detector, evenly
        const uint32_t cells[4] = {out[0][2 * c], out[0][2 * c + 1], out[1][2 * c], out[1][2 * c + 1]};
        const uint32_t total = cells[0] + cells[1] + cells[2] + cells[3];
        // No count is lost except above 4 × 65535 = 262140, the most four uint16 cells can hold.
        QCOMPARE(total, std::min<uint32_t>(in[c], 4 * 65535));
        for (uint32_t cell : cells) {
            // Each cell gets the count divided by four, rounded down, or one more. For a count of
            // 7, 7 / 4 = 1, so each cell holds 1 or 2 and together they hold 7.
            QVERIFY(cell >= std::min<uint32_t>(in[c] / 4, 65535) && cell <= in[c] / 4 + 1);
        }
    }
    // The expected grand total applies the same cap to each channel and adds in 64 bits, as sum
    // does.
    const uint64_t expected = std::accumulate(in.begin(), in.end(), uint64_t(0), [](uint64_t a, uint32_t b) {
        return a + std::min<uint32_t>(b, 4 * 65535);
    });
    QCOMPARE(sum(out), expected);
    // Every output channel past the last one fed, 2 × in.size(), must be cleared to zero.
    for (size_t ch = 2 * in.size(); ch < SIM_CHANNELS; ++ch) {
        QVERIFY(out[0][ch] == 0 && out[1][ch] == 0);
    }
}

void TestSimReplay::loopsAtTheEnd()
{
    // Three records with fixes 2, 0 and 2 and epochs 1000 to 1002. Each holds a single count in
    // channel 1, 2 or 3 respectively.
    const Loaded l = load(dir, kFullHeader + "10;100;5;2;50;96,1;12;1000;1000;0;0;1;0;0\n"
                                             "20;100;5;0;60;96,1;12;1001;1000;0;0;0;1;0\n"
                                             "30;100;5;2;70;96,1;12;1002;1000;0;0;0;0;1\n");
    QVERIFY2(l.ok, qPrintable(l.error));
    ReplaySource source(l.records);
    const float gains[SIM_DETECTORS] = {1.0f, 1.0f};
    // measure wraps the index around the record count. Indexes 3 to 5 replay records 0 to 2 again,
    // and 301 % 3 = 1 gives the second record.
    for (uint64_t index : {0, 1, 2, 3, 4, 5, 301}) {
        SimMeasurement m;
        source.measure(index, gains, m);
        const ReplayRecord &r = l.records[index % 3];
        QCOMPARE(m.latitude, r.latitude);
        QCOMPARE(m.time, r.epoch);
        QVERIFY(m.ownTime);
        QCOMPARE(m.fix, r.fix);
        QCOMPARE(m.doseRate, r.doseRate);
        // The single recorded count must appear once. It lands in one of the four cells of its
        // channel, index % 3.
        QCOMPARE(sum(m.spectrum), uint64_t(1));
        QCOMPARE(int(m.spectrum[0][2 * (index % 3)] + m.spectrum[0][2 * (index % 3) + 1] +
                     m.spectrum[1][2 * (index % 3)] + m.spectrum[1][2 * (index % 3) + 1]),
                 1);
    }
}

// Each row gives a pressure field in kPa, the pressure expected in hPa (ten times as much) and the
// barometric altitude expected.
void TestSimReplay::pressure_data()
{
    QTest::addColumn<QByteArray>("kPa");
    QTest::addColumn<float>("hPa");
    QTest::addColumn<double>("barAltitude");

    QTest::newRow("sea level") << QByteArray("101,325") << 1013.25f << 0.0;
    QTest::newRow("about 444 m") << QByteArray("96,1") << 961.0f << 444.3;
    // a sensor reading no air pressure: the GPS altitude instead
    QTest::newRow("no air pressure") << QByteArray("1,02") << 10.2f << 412.5;
    QTest::newRow("none") << QByteArray("") << 0.0f << 412.5;
}

void TestSimReplay::pressure()
{
    QFETCH(QByteArray, kPa);
    QFETCH(float, hPa);
    QFETCH(double, barAltitude);
    // The data line puts latitude 49, longitude 6, altitude 412,5, fix 2 and dose 50 ahead of the
    // row's pressure field.
    const Loaded l = load(dir, kFullHeader + "49;6;412,5;2;50;" + kPa + ";12;1000;1000;0;0;1;0;0\n");
    QVERIFY2(l.ok, qPrintable(l.error));
    ReplaySource source(l.records);
    const float gains[SIM_DETECTORS] = {1.0f, 1.0f};
    SimMeasurement m;
    source.measure(0, gains, m);
    QCOMPARE(m.pressure, hPa);
    QCOMPARE(m.gpsAltitude, 412.5f);
    // A tolerance of 0.1 m covers the rounding in the altitude expected for 96,1 kPa. A failure
    // prints the altitude that was actually computed.
    QVERIFY2(std::fabs(m.barAltitude - barAltitude) < 0.1, qPrintable(QString::number(m.barAltitude)));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSimReplay)
#include "tst_sim_replay.moc"
