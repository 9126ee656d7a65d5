// The seeker over a link core that fails on request: initialisation and listing failures.
// This executable supplies the link-core functions the device layer calls, so the real ones
// are not linked in.
#include <QTest>
#include <cstring>
#include <stdexcept>

#include "mdd_comm.h"
#include "mxx_comm.h"
#include "mxx_seeker.h"

namespace
{
// Settings of the fake link core. A test sets them before it builds a seeker, and the seeker reads
// them through the functions below.
int g_initResult = 0;
int g_listResult = 0;
int g_listCount = 0;
int g_shutCalls = 0;
} // namespace

// The seeker's constructor calls this. A nonzero result makes it throw.
int MXX_init(MXX_idle_proc, MXX_usb_changed_proc, void *)
{
    return g_initResult;
}
int MXX_shut()
{
    ++g_shutCalls;
    return 0;
}
// Writes names into 128-byte slots, never more than max. The count is set even when the result
// reports failure.
int MXX_list_usb_devices(char *names, int max, int *count)
{
    *count = 0;
    for (int i = 0; i < g_listCount && i < max; ++i) {
        std::snprintf(names + size_t(i) * 128, 128, "tcp:127.0.0.1:%d", 1000 + i);
        ++*count;
    }
    return g_listResult;
}
int MXX_connect(const char *, int *, MXX_identified_proc, MXX_conn_error_proc, MXX_closed_proc,
                MXX_probe_proc, MXX_probe_test_proc, void *)
{
    // Connection always fails here. These tests only cover init and listing.
    return -1;
}
int MXX_disconnect(int)
{
    return 0;
}
int MDD_probe(int, int)
{
    return 0;
}
int MDD_test_probe(int, MXX_frame *, int *, int)
{
    return 0;
}

class TestSeekerInit : public QObject
{
    Q_OBJECT
private slots:
    void initFailureThrows();
    void listing_data();
    void listing();
};

void TestSeekerInit::initFailureThrows()
{
    g_initResult = -1;
    g_shutCalls = 0;
    QString message;
    try {
        MXXSeeker seeker;
    } catch (const std::runtime_error &e) {
        message = QString::fromLatin1(e.what());
    }
    QCOMPARE(message, QStringLiteral("MXX initialization failed!"));
    // The throwing constructor calls MXX_shut once before the exception leaves it.
    QCOMPARE(g_shutCalls, 1); // a half-started transport library is stopped again
    g_initResult = 0;
    g_shutCalls = 0;
    {
        MXXSeeker seeker;
    }
    // A seeker that starts up calls MXX_shut exactly once, when it is destroyed.
    QCOMPARE(g_shutCalls, 1);
}

void TestSeekerInit::listing_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("expected");
    QTest::newRow("none") << 0 << 0 << 0;
    QTest::newRow("three") << 0 << 3 << 3;
    // 255 names come back complete, so the seeker offers at least 255 slots.
    QTest::newRow("all slots") << 0 << 255 << 255;
    // Two names are written, but the negative result discards them and the list ends empty.
    QTest::newRow("listing failed") << -5 << 2 << 0;
}

void TestSeekerInit::listing()
{
    QFETCH(int, result);
    QFETCH(int, count);
    QFETCH(int, expected);
    g_listResult = result;
    g_listCount = count;
    MXXSeeker seeker;
    // The stale entry shows that listUSBDevices replaces the list rather than appending to it.
    // With no names it ends empty.
    QVector<QString> list{"stale"};
    seeker.listUSBDevices(list);
    QCOMPARE(list.size(), expected);
    for (int i = 0; i < expected; ++i) {
        // Names keep the order the link core wrote them in.
        QCOMPARE(list.at(i), QStringLiteral("tcp:127.0.0.1:%1").arg(1000 + i));
    }
}

QTEST_GUILESS_MAIN(TestSeekerInit)
#include "tst_seeker_init.moc"
