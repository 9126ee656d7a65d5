// Disk trouble while the window logs: the export folder deleted, a file standing where it was, and a
// full file system. The window says "Cannot create file to save data!" (one box at a time), keeps what
// it wrote whole, and writes again as soon as it can. A download onto a full disk stops and says so.
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QtTest>

#include "../common/unit_simulator.h"

#include <algorithm>

#include "download_dialog.h"
#include "faults_fixture.h"
#include "m40_comm.h"
#include "main_window_probe.h"

namespace
{

int visibleBoxes()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        n += qobject_cast<QMessageBox *>(w) && w->isVisible();
    }
    return n;
}

// A small tmpfs mounted for one test; unmounted on destruction.
class SmallFileSystem
{
public:
    // Empty when mounted, else why not.
    QString mount(const QString &path)
    {
        QProcess p;
        p.start("mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", path});
        if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            return QString::fromLocal8Bit(p.readAllStandardError()).trimmed() + " " + p.errorString();
        }
        mounted = path;
        return {};
    }
    ~SmallFileSystem()
    {
        if (!mounted.isEmpty()) {
            QProcess::execute("umount", {"-l", mounted});
        }
    }

private:
    QString mounted;
};

// Writes until the file system has no room left.
void fill(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return;
    }
    const QByteArray block(4096, 'x');
    while (f.write(block) > 0) {
    }
    f.write(block.left(1));
}

bool ascending(const QList<quint32> &ids)
{
    return std::adjacent_find(ids.begin(), ids.end(), [](quint32 a, quint32 b) { return a >= b; }) ==
           ids.end();
}

} // namespace

class TestFaultsDisk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void diskTrouble_data();
    void diskTrouble();
    void downloadOntoFullDisk();
};

void TestFaultsDisk::initTestCase()
{
    T640H_REQUIRE_SIMULATOR();
}

void TestFaultsDisk::diskTrouble_data()
{
    QTest::addColumn<QString>("trouble");
    QTest::newRow("export folder deleted") << "deleted";
    QTest::newRow("a file where the export folder was") << "file in the way";
    QTest::newRow("file system full") << "full";
}

void TestFaultsDisk::diskTrouble()
{
    QFETCH(QString, trouble);
    QTemporaryDir root;
    const QString exportPath = root.filePath("export");
    QVERIFY(QDir().mkdir(exportPath));
    SmallFileSystem fs;
    if (trouble == "full") {
        const QString why = fs.mount(exportPath);
        if (!why.isEmpty()) {
            QSKIP(qPrintable("a small file system cannot be mounted here: " + why));
        }
    }
    SimulatedUnit sim;
    MainWindow w;
    MainWindowProbe p(w);
    p.exportPath() = exportPath;
    QVERIFY(sim.start("detector", "tcp", {"--rate", "20"}));
    QVERIFY(connectWindow(w, sim.connString));
    QVERIFY(setUnitLogging(w, true));
    QTRY_VERIFY_WITH_TIMEOUT(loggedLines(p) >= 3, FaultWait);

    const QString filler = root.filePath("export/filler");
    if (trouble == "full") {
        fill(filler);
    } else {
        QVERIFY(QDir(exportPath).removeRecursively());
        if (trouble == "file in the way") {
            QFile in(exportPath);
            QVERIFY(in.open(QIODevice::WriteOnly));
        }
    }
    const QList<quint32> before = readRecordedLogs(exportPath).ids;

    int most = 0;
    QStringList texts;
    bool wholeUnderBox = true;
    int idsWhenMended = -1;
    QTimer watch;
    watch.setInterval(10);
    connect(&watch, &QTimer::timeout, [&] {
        most = std::max(most, visibleBoxes());
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        if (idsWhenMended < 0) {
            texts << box->text();
            // nothing cut short while the disk refuses
            wholeUnderBox = readRecordedLogs(exportPath).complete;
            if (trouble == "full") {
                QFile::remove(filler);
            } else {
                QFile::remove(exportPath);
                QDir().mkdir(exportPath);
            }
            idsWhenMended = readRecordedLogs(exportPath).ids.size();
        } else if (readRecordedLogs(exportPath).ids.size() >= idsWhenMended + 3) {
            box->close();
        }
    });
    watch.start();
    QTRY_VERIFY_WITH_TIMEOUT(idsWhenMended >= 0 && !QApplication::activeModalWidget(), FaultWait);
    QVERIFY(setUnitLogging(w, false));
    watch.stop();

    QCOMPARE(texts, QStringList{"Cannot create file to save data!"});
    QCOMPARE(most, 1);
    QVERIFY(wholeUnderBox);
    const RecordedLogs logs = readRecordedLogs(exportPath);
    QVERIFY2(logs.complete, qPrintable(logs.problem));
    QVERIFY(logs.ids.size() >= idsWhenMended + 3);
    QVERIFY(ascending(logs.ids));
    const QList<quint32> sent = loggedMeasurementsSent(sim.journal, M40_EVENT_SPECT);
    for (quint32 id : logs.ids) {
        QVERIFY(sent.contains(id));
    }
    if (trouble == "full") {
        // the same log goes on after the lines it held
        QCOMPARE(logs.ids.mid(0, before.size()), before);
        for (quint32 id : logs.spectra) {
            QVERIFY(logs.ids.contains(id));
        }
    } else {
        QCOMPARE(logs.spectra, logs.ids);
    }
}

// The unit's log is larger than the file system: the download stops at the first file the disk
// refuses, says so once, keeps every whole line it wrote, and does not close as a finished download.
void TestFaultsDisk::downloadOntoFullDisk()
{
    QTemporaryDir root;
    const QString exportPath = root.filePath("export");
    QVERIFY(QDir().mkdir(exportPath));
    SmallFileSystem fs;
    const QString why = fs.mount(exportPath);
    if (!why.isEmpty()) {
        QSKIP(qPrintable("a small file system cannot be mounted here: " + why));
    }
    SimulatedUnit sim;
    MainWindow w;
    MainWindowProbe p(w);
    QVERIFY(sim.start("detector", "tcp", {"--rate", "5", "--groups", "1", "--entries", "400"}));
    QVERIFY(connectWindow(w, sim.connString));

    DownloadDialog dialog(&w, p.m40(), nullptr, exportPath);
    dialog.show();
    auto *start = dialog.findChild<QPushButton *>("btn_start");
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), FaultWait);
    ModalCloser closer;
    QTest::mouseClick(start, Qt::LeftButton);

    QCOMPARE(closer.seen, QStringList{"Cannot create file to save data!"});
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    auto *bar = dialog.findChild<QProgressBar *>("progressBar");
    QVERIFY(bar->text().startsWith("Download not finished: "));
    QVERIFY(!start->isEnabled());

    const RecordedLogs logs = readRecordedLogs(exportPath);
    QVERIFY2(logs.complete, qPrintable(logs.problem));
    const QList<quint32> sent = logEntriesSent(sim.journal);
    QVERIFY(!logs.ids.isEmpty());
    QVERIFY(logs.ids.size() < 400);
    QCOMPARE(logs.ids, sent.mid(0, logs.ids.size()));
    // it stopped at the entry the disk refused
    QCOMPARE(bar->value(), sent.size());
    QVERIFY(sent.size() - logs.ids.size() <= 1);
}

QTEST_MAIN(TestFaultsDisk)
#include "tst_faults_disk.moc"
