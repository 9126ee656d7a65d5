// The simulated unit's calendar: seconds to dates and back across leap years and month ends, and
// which clock settings it takes.
#include <QtTest>

#include "sim_clock.h"

namespace
{

// Checks the simulator's calendar arithmetic: simToSeconds and simFromSeconds are tested against
// fixed epoch seconds, across single-second steps over day, month and year ends, and over every
// day from 1968 to 2104. simParseDateTime and simValidDateTime are tested against good and bad
// texts. textOf prints a SimDateTime in the same YYYY-MM-DDThh:mm:ss form the parser reads, so a
// parse and a print can be compared as text, and parsed seeds the year with -1 so that a failed
// parse shows up as a mismatched year rather than silently passing.
QString textOf(const SimDateTime &t)
{
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                             t.second);
}

SimDateTime parsed(const QString &text)
{
    SimDateTime t;
    t.year = -1;
    simParseDateTime(text.toStdString(), t);
    return t;
}

} // namespace

class TestSimClock : public QObject
{
    Q_OBJECT

private slots:
    void knownSeconds_data();
    void knownSeconds();
    void nextSecond_data();
    void nextSecond();
    void everyDayRoundTrips();
    void parse_data();
    void parse();
};

void TestSimClock::knownSeconds_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<qint64>("seconds"); // as the Unix epoch counts them

    QTest::newRow("epoch") << "1970-01-01T00:00:00" << qint64(0);
    QTest::newRow("year 2000 leap day") << "2000-02-29T12:00:00" << qint64(951825600);
    QTest::newRow("2024 leap day's end") << "2024-02-29T23:59:59" << qint64(1709251199);
    QTest::newRow("millennium eve") << "1999-12-31T23:59:59" << qint64(946684799);
    QTest::newRow("2100 has no 29 February") << "2100-03-01T00:00:00" << qint64(4107542400);
    // 2147483648 is 2^31, one past the largest signed 32-bit value, so the conversion must use
    // 64-bit seconds.
    QTest::newRow("past 32 bits") << "2038-01-19T03:14:08" << qint64(2147483648);
    QTest::newRow("last settable second") << "9999-12-31T23:59:59" << qint64(253402300799);
}

void TestSimClock::knownSeconds()
{
    QFETCH(QString, date);
    QFETCH(qint64, seconds);
    const SimDateTime t = parsed(date);
    QCOMPARE(textOf(t), date);
    QCOMPARE(qint64(simToSeconds(t)), seconds);
    // Each row is checked three ways: text to fields, fields to seconds, and seconds back to text.
    QCOMPARE(textOf(simFromSeconds(seconds)), date);
}

void TestSimClock::nextSecond_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("next");

    QTest::newRow("into 29 February") << "2024-02-28T23:59:59"
                                      << "2024-02-29T00:00:00";
    QTest::newRow("out of 29 February") << "2024-02-29T23:59:59"
                                        << "2024-03-01T00:00:00";
    QTest::newRow("common year") << "2023-02-28T23:59:59"
                                 << "2023-03-01T00:00:00";
    QTest::newRow("century, no leap day") << "2100-02-28T23:59:59"
                                          << "2100-03-01T00:00:00";
    QTest::newRow("400th year, leap day") << "2000-02-28T23:59:59"
                                          << "2000-02-29T00:00:00";
    QTest::newRow("30-day month") << "2023-04-30T23:59:59"
                                  << "2023-05-01T00:00:00";
    QTest::newRow("31-day month") << "2023-07-31T23:59:59"
                                  << "2023-08-01T00:00:00";
    QTest::newRow("new year") << "2023-12-31T23:59:59"
                              << "2024-01-01T00:00:00";
    QTest::newRow("within a minute") << "2023-06-15T10:20:30"
                                     << "2023-06-15T10:20:31";
}

void TestSimClock::nextSecond()
{
    QFETCH(QString, date);
    QFETCH(QString, next);
    const int64_t s = simToSeconds(parsed(date));
    QCOMPARE(textOf(simFromSeconds(s + 1)), next);
    // The step is checked backwards as well: one second before next must print as date.
    QCOMPARE(textOf(simFromSeconds(simToSeconds(parsed(next)) - 1)), date);
}

void TestSimClock::everyDayRoundTrips()
{
    // each day of 1968 to 2104 (leap, common and century years) once, in order and without gaps
    SimDateTime t = simFromSeconds(int64_t(-(366 + 365)) * 86400);
    QCOMPARE(textOf(t), QString("1968-01-01T00:00:00"));
    int days = 0;
    int leapDays = 0;
    for (int64_t s = simToSeconds(t); t.year < 2105; s += 86400) {
        const SimDateTime next = simFromSeconds(s + 86400);
        QCOMPARE(simToSeconds(next), s + 86400);
        const bool sameMonth = next.month == t.month && next.day == t.day + 1;
        // month % 12 + 1 wraps December to January, so a new year counts as a new month.
        const bool newMonth = next.day == 1 && (next.month == t.month % 12 + 1);
        QVERIFY2(sameMonth || newMonth, qPrintable(textOf(t)));
        if (newMonth) {
            // the day before was the month's last: a valid date that the next day is not
            SimDateTime past = t;
            ++past.day;
            // Days before 1970 are exempt because simValidDateTime refuses every date before the
            // epoch, as the parse rows show.
            QVERIFY2(!simValidDateTime(past) || t.year < 1970, qPrintable(textOf(past)));
        }
        leapDays += t.month == 2 && t.day == 29;
        t = next;
        ++days;
    }
    // The loop ends on 2105-01-01, so the day count is the days from 1970 to then plus the 731
    // days of 1968 and 1969.
    QCOMPARE(days, int(simToSeconds(parsed("2105-01-01T00:00:00")) / 86400 + 366 + 365));
    // 1968 to 2104: every fourth year but 2100
    QCOMPARE(leapDays, 35 - 1);
}

void TestSimClock::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("leap day") << "2024-02-29T00:00:00" << true;
    QTest::newRow("no leap day") << "2023-02-29T00:00:00" << false;
    QTest::newRow("no leap day in 2100") << "2100-02-29T00:00:00" << false;
    QTest::newRow("leap day in 2000") << "2000-02-29T00:00:00" << true;
    QTest::newRow("30 April") << "2023-04-30T12:00:00" << true;
    QTest::newRow("31 April") << "2023-04-31T12:00:00" << false;
    QTest::newRow("31 December") << "2023-12-31T23:59:59" << true;
    QTest::newRow("month 13") << "2023-13-01T00:00:00" << false;
    QTest::newRow("day 0") << "2023-01-00T00:00:00" << false;
    QTest::newRow("blank for T") << "2023-12-31 23:59:59" << true;
    QTest::newRow("other separator") << "2023-12-31_23:59:59" << false;
    QTest::newRow("hour 24") << "2023-12-31T24:00:00" << false;
    QTest::newRow("minute 60") << "2023-12-31T23:60:00" << false;
    QTest::newRow("leap second") << "2016-12-31T23:59:60" << false;
    QTest::newRow("trailing text") << "2023-12-31T23:59:59Z" << false;
    QTest::newRow("before 1970") << "1969-12-31T23:59:59" << false;
    QTest::newRow("date only") << "2023-12-31" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSimClock::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    SimDateTime t;
    // 1234 is a marker. A failed parse must leave the target untouched, which the else branch
    // checks.
    t.year = 1234;
    QCOMPARE(simParseDateTime(text.toStdString(), t), valid);
    if (valid) {
        // A blank is accepted in place of T, so the printed form is compared with the blank
        // replaced.
        QCOMPARE(textOf(t), QString(text).replace(' ', 'T'));
        QVERIFY(simValidDateTime(t));
    } else {
        QCOMPARE(t.year, 1234); // left as it was
    }
}

QTEST_GUILESS_MAIN(TestSimClock)
#include "tst_sim_clock.moc"
