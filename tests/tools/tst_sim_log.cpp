// The simulated unit's stored log: entry indexes that stay valid while the entry is kept, the
// oldest entries overwritten at capacity, and the group summary of at most twenty groups.
#include <QtTest>

#include <cstring>

#include "sim_log.h"

namespace
{

// A record carrying its number and group, stamped one second after the previous one.
M40_spect16d recordOf(uint32_t measId, uint32_t groupId)
{
    M40_spect16d r;
    std::memset(&r, 0, sizeof r);
    r.measId = measId;
    r.groupId = groupId;
    r.year = 2024;
    r.month = 2;
    r.day = 29;
    r.hour = 23;
    r.minute = static_cast<uint8_t>(measId / 60 % 60);
    r.second = static_cast<uint8_t>(measId % 60);
    return r;
}

// The groups of the summary as "ref:first-last".
QStringList groupsOf(const SimLog &log)
{
    const M40_log_group_info info = log.groupInfo();
    QStringList out;
    for (uint32_t i = 0; i < info.groupCount; ++i) {
        out << QString("%1:%2-%3").arg(info.groupRef[i]).arg(info.firstEntry[i]).arg(info.lastEntry[i]);
    }
    return out;
}

// Logs `entries` records in a new group; measId counts on from `next`.
void logGroup(SimLog &log, uint32_t groupId, int entries, uint32_t &next)
{
    log.startGroup(groupId);
    for (int i = 0; i < entries; ++i) {
        log.append(recordOf(next++, groupId));
    }
    log.closeGroup();
}

} // namespace

class TestSimLog : public QObject
{
    Q_OBJECT

private slots:
    void entriesAndGroups();
    void emptyGroupsLeaveNoTrace();
    void capacityWrap_data();
    void capacityWrap();
    void wrapEmptiesTheOldestGroup();
    void openGroupOutlivesTheWrap();
    void twentyGroupsAtMost();
    void eraseKeepsIndexesUnique();
};

void TestSimLog::entriesAndGroups()
{
    SimLog log(100);
    uint32_t next = 1;
    log.append(recordOf(next++, 0)); // no group open: not logged
    QCOMPARE(log.entryCount(), size_t(0));
    logGroup(log, 7, 3, next);
    logGroup(log, 8, 2, next);
    QCOMPARE(log.entryCount(), size_t(5));
    QCOMPARE(log.groupCount(), size_t(2));
    QCOMPARE(groupsOf(log), QStringList({"7:0-2", "8:3-4"}));

    // the group starts at its first record's time
    const M40_log_group_info info = log.groupInfo();
    QCOMPARE(int(info.year[1]), 2024);
    QCOMPARE(int(info.month[1]), 2);
    QCOMPARE(int(info.day[1]), 29);
    QCOMPARE(int(info.hour[1]), 23);
    QCOMPARE(int(info.second[1]), 5);

    // the entry header holds the entry's index and group; the record follows whole
    M40_log_spect_entry e;
    QVERIFY(log.entry(3, e));
    uint32_t header[2];
    std::memcpy(header, e.entryHeader, sizeof header);
    QCOMPARE(header[0], 3u);
    QCOMPARE(header[1], 8u);
    QCOMPARE(e.spect.measId, 5u);
    QVERIFY(!log.entry(5, e));
}

void TestSimLog::emptyGroupsLeaveNoTrace()
{
    SimLog log(100);
    uint32_t next = 1;
    logGroup(log, 1, 2, next);
    logGroup(log, 2, 0, next); // logging switched on and off without a measurement
    log.startGroup(3);
    QCOMPARE(log.groupCount(), size_t(1)); // the open group counts once it holds an entry
    log.startGroup(4);                     // switched on again: the empty group 3 goes
    log.append(recordOf(next++, 4));
    QCOMPARE(groupsOf(log), QStringList({"1:0-1", "4:2-2"}));
}

void TestSimLog::capacityWrap_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("logged");

    QTest::newRow("just full") << 5 << 5;
    QTest::newRow("one over") << 5 << 6;
    QTest::newRow("twice round") << 5 << 13;
    QTest::newRow("one entry") << 1 << 4;
}

void TestSimLog::capacityWrap()
{
    QFETCH(int, capacity);
    QFETCH(int, logged);
    SimLog log(static_cast<size_t>(capacity));
    uint32_t next = 1;
    logGroup(log, 9, logged, next);

    const uint32_t first = static_cast<uint32_t>(logged - capacity);
    QCOMPARE(log.entryCount(), size_t(capacity));
    QCOMPARE(log.firstIndex(), first);
    QCOMPARE(groupsOf(log), QStringList({QString("9:%1-%2").arg(first).arg(logged - 1)}));
    M40_log_spect_entry e;
    // an overwritten entry is gone; the kept ones keep their indexes
    if (first > 0) {
        QVERIFY(!log.entry(first - 1, e));
    }
    for (uint32_t i = first; i < uint32_t(logged); ++i) {
        QVERIFY(log.entry(i, e));
        QCOMPARE(e.spect.measId, i + 1);
    }
    QVERIFY(!log.entry(uint32_t(logged), e));
}

void TestSimLog::wrapEmptiesTheOldestGroup()
{
    SimLog log(5);
    uint32_t next = 1;
    logGroup(log, 1, 3, next);
    logGroup(log, 2, 4, next);
    // two of the first group's three entries overwritten; its start stays when its logging began
    QCOMPARE(groupsOf(log), QStringList({"1:2-2", "2:3-6"}));
    QCOMPARE(int(log.groupInfo().second[0]), 1);
    // its last one too: the group goes from the summary
    logGroup(log, 3, 1, next);
    QCOMPARE(groupsOf(log), QStringList({"2:3-6", "3:7-7"}));
    QCOMPARE(log.groupCount(), size_t(2));
    QCOMPARE(int(log.groupInfo().second[0]), 4);
}

void TestSimLog::openGroupOutlivesTheWrap()
{
    SimLog log(2);
    uint32_t next = 1;
    log.startGroup(5);
    for (int i = 0; i < 7; ++i) {
        log.append(recordOf(next++, 5));
    }
    QCOMPARE(groupsOf(log), QStringList({"5:5-6"}));
    log.closeGroup();
    QCOMPARE(groupsOf(log), QStringList({"5:5-6"}));
}

void TestSimLog::twentyGroupsAtMost()
{
    SimLog log(1000);
    uint32_t next = 1;
    for (uint32_t g = 1; g <= 25; ++g) {
        logGroup(log, g, 2, next);
    }
    // the five oldest groups went with their entries
    QCOMPARE(log.groupCount(), size_t(M40_MAX_GROUPS));
    QCOMPARE(log.entryCount(), size_t(2 * M40_MAX_GROUPS));
    QCOMPARE(log.firstIndex(), 10u);
    const QStringList groups = groupsOf(log);
    QCOMPARE(groups.size(), int(M40_MAX_GROUPS));
    QCOMPARE(groups.first(), QString("6:10-11"));
    QCOMPARE(groups.last(), QString("25:48-49"));
    M40_log_spect_entry e;
    QVERIFY(!log.entry(9, e));
    QVERIFY(log.entry(10, e));
    QCOMPARE(e.spect.groupId, 6u);
}

void TestSimLog::eraseKeepsIndexesUnique()
{
    SimLog log(100);
    uint32_t next = 1;
    logGroup(log, 1, 3, next);
    log.startGroup(2);
    log.append(recordOf(next++, 2));
    log.erase();
    QCOMPARE(log.entryCount(), size_t(0));
    QCOMPARE(log.groupCount(), size_t(0));
    M40_log_spect_entry e;
    QVERIFY(!log.entry(0, e));
    QVERIFY(!log.entry(3, e));
    // the open group stays open, and new entries get indexes never used before
    log.append(recordOf(next++, 2));
    QCOMPARE(groupsOf(log), QStringList({"2:4-4"}));
    QVERIFY(log.entry(4, e));
    QCOMPARE(e.spect.measId, 5u);
    QCOMPARE(int(log.groupInfo().second[0]), 5); // its start is now the first kept record's
    log.closeGroup();
    log.erase();
    logGroup(log, 3, 1, next);
    QCOMPARE(groupsOf(log), QStringList({"3:5-5"}));
}

QTEST_GUILESS_MAIN(TestSimLog)
#include "tst_sim_log.moc"
