// The simulator's command line and journal lines on their own: what is accepted, the exact error
// for what is not, and journal lines as a JSON reader sees them.
#include <QtTest>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstring>
#include <limits>
#include <vector>

#include "m17_comm.h"
#include "m40_comm.h"
#include "mxx_frame.h"
#include "sim_journal.h"
#include "sim_options.h"

namespace
{

// Parses the words as a command line after the program name.
SimParse parse(const QStringList &words, SimOptions &options, std::string &error)
{
    // The program name goes first so the options start at argv[1], as with a real command line;
    // storage owns the UTF-8 bytes that argv points into and outlives the call.
    std::vector<QByteArray> storage{QByteArray("t640h-sim")};
    for (const QString &w : words) {
        storage.push_back(w.toUtf8());
    }
    // Pointers are taken only after storage is filled, so no later push_back can move the buffers
    // they point into.
    std::vector<char *> argv;
    argv.reserve(storage.size() + 1);
    for (QByteArray &b : storage) {
        argv.push_back(b.data());
    }
    // A null pointer ends argv as it ends the argv of main, but argc below counts only the real
    // words.
    argv.push_back(nullptr);
    return simParseOptions(static_cast<int>(storage.size()), argv.data(), options, error);
}

// The buffer holds the header, the payload and one trailing byte after it, the size
// MXX_build_frame writes for n payload bytes.
std::vector<uint8_t> frameOf(uint16_t code, const void *payload, size_t n, uint16_t value = 0)
{
    std::vector<uint8_t> b(n + MXX_HEADER_SIZE + 1);
    MXX_build_frame(b.data(), code, payload, n, value, 0);
    return b;
}

} // namespace

// Checks option parsing and journal output in process, without starting the simulator or opening a
// link.
class TestSimOptions : public QObject
{
    Q_OBJECT

private slots:
    void refused_data();
    void refused();
    void accepted();
    void help_data();
    void help();
    void journalValues();
};

// Each row pairs a command line with the exact error text, so a changed wording fails here as well
// as a changed rule.
void TestSimOptions::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");

    QTest::newRow("missing value") << QStringList{"--tcp"} << "option --tcp needs a value";
    QTest::newRow("port too large") << QStringList{"--tcp", "70000"} << "bad value for --tcp: 70000";
    QTest::newRow("negative") << QStringList{"--seed", "-5"} << "bad value for --seed: -5";
    QTest::newRow("unknown") << QStringList{"--bogus", "1"} << "unknown option --bogus (see --help)";
    // An unknown option with no word after it is reported as missing a value, so the value check
    // comes before the name check.
    QTest::newRow("unknown, last") << QStringList{"--bogus"} << "option --bogus needs a value";
    QTest::newRow("no option") << QStringList{"foo", "bar"} << "unknown option foo (see --help)";
    // only options written in full, each value in its own word
    QTest::newRow("abbreviation") << QStringList{"--rep", "x"} << "unknown option --rep (see --help)";
    QTest::newRow("abbreviation, last") << QStringList{"--tc"} << "option --tc needs a value";
    QTest::newRow("value after =") << QStringList{"--tcp=5", "--pty"}
                                   << "unknown option --tcp=5 (see --help)";
    QTest::newRow("short options together") << QStringList{"-hh", "x"} << "unknown option -hh (see --help)";
    // "--" is no end-of-options marker, just an unknown option.
    QTest::newRow("double dash") << QStringList{"--", "--help"} << "unknown option -- (see --help)";
    QTest::newRow("flag with value") << QStringList{"--pty=1", "x"} << "unknown option --pty=1 (see --help)";
    QTest::newRow("mode") << QStringList{"--mode", "airborne"} << "bad value for --mode: airborne";
    QTest::newRow("rate") << QStringList{"--rate", "1.5x"} << "bad value for --rate: 1.5x";
    QTest::newRow("rate too high") << QStringList{"--rate", "1e6"} << "bad value for --rate: 1e6";
    QTest::newRow("serial too long") << QStringList{"--serial", "123456789"}
                                     << "bad value for --serial: 123456789";
    QTest::newRow("no 29 February") << QStringList{"--clock", "2023-02-29T00:00:00"}
                                    << "bad value for --clock: 2023-02-29T00:00:00";
    QTest::newRow("fault") << QStringList{"--fault", "Split"} << "bad value for --fault: Split";
    QTest::newRow("hang-up after none")
        << QStringList{"--fault", "hangup-after=0"} << "bad value for --fault: hangup-after=0";
    QTest::newRow("empty log") << QStringList{"--log-capacity", "0"} << "bad value for --log-capacity: 0";
    // Port 0 is a valid value; the error is the clash between the two transports, found after
    // every word has been read.
    QTest::newRow("both transports") << QStringList{"--pty", "--tcp", "0"} << "choose either --tcp or --pty";
    QTest::newRow("groups alone") << QStringList{"--groups", "2"} << "--groups and --entries go together";
    // Parsing stops at the first bad value, so a later --help is never reached.
    QTest::newRow("error before help") << QStringList{"--tcp", "x", "--help"} << "bad value for --tcp: x";
}

void TestSimOptions::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    SimOptions options;
    std::string got;
    // The error string is only checked after parse returns Error; a Run or Help result fails the
    // row first.
    QCOMPARE(parse(args, options, got), SimParse::Error);
    QCOMPARE(QString::fromStdString(got), error);
}

// The words are listed one per line so that each option can be matched with the word that serves
// as its value.
void TestSimOptions::accepted()
{
    SimOptions options;
    std::string error;
    // a value is the next word whatever it looks like
    QCOMPARE(parse({"--pty",
                    "--mode",
                    "modem",
                    "--seed",
                    "18446744073709551615",
                    "--rate",
                    "max",
                    "--replay",
                    "--help",
                    "--groups",
                    "3",
                    "--entries",
                    "7",
                    "--log-capacity",
                    "500",
                    "--serial",
                    "F1",
                    "--clock",
                    "2024-02-29 23:59:59",
                    "--journal",
                    "j.jsonl",
                    "--fault",
                    "split",
                    "--fault",
                    "hangup-after=12",
                    "--fault",
                    "busy"},
                   options, error),
             SimParse::Run);
    QVERIFY(options.pty);
    QCOMPARE(options.mode, SimMode::Modem);
    // The largest 64-bit value is accepted as a seed without overflow.
    QCOMPARE(options.seed, UINT64_MAX);
    QVERIFY(options.rateMax);
    // "--help" is consumed as the file name of --replay and does not trigger help.
    QCOMPARE(options.replayFile, std::string("--help"));
    QCOMPARE(options.preloadGroups, 3);
    QCOMPARE(options.preloadEntries, 7);
    QCOMPARE(options.logCapacity, size_t(500));
    QCOMPARE(options.serial, std::string("F1"));
    // The clock, given in one word with a space and on 29 February of a leap year, is accepted;
    // the refused row shows that 2023 has no such day.
    QVERIFY(options.clockGiven);
    QCOMPARE(options.journalFile, std::string("j.jsonl"));
    // --fault may be repeated and each use switches on one more fault; the faults not named stay
    // off.
    QVERIFY(options.faults.split && options.faults.busy);
    QVERIFY(!options.faults.garbage && !options.faults.corrupt && !options.faults.drop &&
            !options.faults.slow);
    QCOMPARE(options.faults.hangupAfter, 12);

    // parsing again starts afresh
    SimOptions second;
    // A fresh SimOptions filled from a new command line carries nothing over from the first parse;
    // pty stays false because it was not given.
    QCOMPARE(parse({"--tcp", "4000", "--rate", "2.5"}, second, error), SimParse::Run);
    QCOMPARE(second.tcpPort, 4000);
    QCOMPARE(second.rate, 2.5);
    QVERIFY(!second.pty);
}

// --help or -h wins wherever it stands, even before a bad option, because parsing returns Help at
// once; after a bad value the error wins instead.
void TestSimOptions::help_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--help") << QStringList{"--help"};
    QTest::newRow("-h") << QStringList{"-h"};
    QTest::newRow("after options") << QStringList{"--pty", "--rate", "3", "--help"};
    QTest::newRow("before a bad option") << QStringList{"--help", "--bogus"};
}

void TestSimOptions::help()
{
    QFETCH(QStringList, args);
    SimOptions options;
    std::string error;
    QCOMPARE(parse(args, options, error), SimParse::Help);
    // Only the first line of the help text is fixed here, so the rest can change freely.
    QVERIFY(QByteArray(simHelpText()).startsWith("Usage: t640h-sim [options]\n"));
}

void TestSimOptions::journalValues()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("journal.jsonl");
    // a serial number with quotes, a backslash, a control byte and a byte beyond ASCII
    const char serial[] = "E\"\\\x01\xE9Z";
    {
        // The journal lives in its own block, so the file is read back only after the object has
        // been destroyed.
        SimJournal journal;
        QVERIFY(journal.open(path.toStdString()));
        journal.connection("open");
        // Six bytes are sent, the serial without its terminating NUL; the journal reports a length
        // of 7 for this frame.
        const std::vector<uint8_t> setSerial = frameOf(M17_CMD_SET_SERIAL, serial, 6, 1000);
        journal.frame("rx", SimFrameKind::Request, setSerial.data(), setSerial.size(), nullptr);
        // floats as the unit sends them, and a value that is no number
        M40_params params{};
        params.doseUnits = 2;
        params.drCalibK = 0.1f;
        params.drCalibA = -2.5f;
        params.drCalibB = 1e-7f;
        // A NaN float must appear as JSON null, since JSON has no NaN.
        params.drCalibC = std::numeric_limits<float>::quiet_NaN();
        const std::vector<uint8_t> reply =
            frameOf(M40_CMD_GET_PARAMS + MXX_REPLY_OFFSET, &params, sizeof params);
        // The fault name given here shows up as the line's "fault" value.
        journal.frame("tx", SimFrameKind::Reply, reply.data(), reply.size(), "corrupt-payload");
        journal.garbage(17);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVector<QJsonObject> lines;
    while (!file.atEnd()) {
        QJsonParseError e;
        const QByteArray line = file.readLine();
        // Every entry is one newline-terminated JSON object, so a JSON Lines reader can parse each
        // line on its own.
        QVERIFY(line.endsWith('\n'));
        lines.append(QJsonDocument::fromJson(line, &e).object());
        QCOMPARE(e.error, QJsonParseError::NoError);
    }
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0]["dir"].toString(), QString("conn"));
    QCOMPARE(lines[0]["state"].toString(), QString("open"));
    QVERIFY(lines[0]["t"].toDouble() >= 0.0);

    const QJsonObject rx = lines[1];
    // A request line has exactly nine keys; an added key fails this count.
    QCOMPARE(rx.keys().size(), 9);
    QCOMPARE(rx["kind"].toString(), QString("request"));
    QCOMPARE(rx["code"].toInt(), int(M17_CMD_SET_SERIAL));
    QCOMPARE(rx["length"].toInt(), 7);
    QCOMPARE(rx["value"].toInt(), 1000);
    QCOMPARE(rx["status"].toInt(), 0);
    // The payload is lowercase hex with two digits per byte: 6 bytes give 12 characters.
    QCOMPARE(rx["payload"].toString(), QString("45225c01e95a"));
    // each byte one character
    QCOMPARE(rx["fields"].toObject()["serial"].toString(), QString::fromLatin1(serial));

    const QJsonObject tx = lines[2];
    QCOMPARE(tx["fault"].toString(), QString("corrupt-payload"));
    const QJsonObject fields = tx["fields"].toObject();
    // The params payload decodes to five named fields.
    QCOMPARE(fields.keys().size(), 5);
    QCOMPARE(fields["doseUnits"].toInt(), 2);
    // a float's value to nine digits, as many as tell floats apart
    QVERIFY(fields["drCalibK"].toDouble() == 0.100000001);
    QCOMPARE(float(fields["drCalibK"].toDouble()), 0.1f);
    QCOMPARE(fields["drCalibA"].toDouble(), -2.5);
    QVERIFY(fields["drCalibB"].toDouble() == 1.00000001e-07);
    QVERIFY(fields["drCalibC"].isNull());

    // A garbage line records only how many bytes were sent, with no decoded fields.
    QCOMPARE(lines[3]["kind"].toString(), QString("garbage"));
    QCOMPARE(lines[3]["length"].toInt(), 17);
    QVERIFY(!lines[3].contains("fields"));
}

QTEST_GUILESS_MAIN(TestSimOptions)
#include "tst_sim_options.moc"
