// The window's recording commands that work on whole folders and on the unit's stored data: "Load data
// from disk", "Delete all data from unit", and the refusals of the logging command.
#include <QComboBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <cstring>
#include <functional>

#include "../common/file_chooser.h"
#include "../common/sim_journal.h"
#include "graphs_widget.h"
#include "log_format.h"
#include "log_writer.h"
#include "m40_comm.h"
#include "m40_protocol.h"
#include "main_window_probe.h"
#include "map_view.h"
#include "mxx_device.h"
#include "settings_dialog.h"

namespace
{

// Drives MainWindow's folder loading, settings export, data erase and logging start commands. Each
// of these blocks in a modal loop, so an Answerer or a script timer polling every 20 ms must be
// running before the command is called, to answer the chooser and boxes from inside that loop.
// Every box is recorded as "title: text", and the recorded list is compared in full, so an extra
// or missing box fails the test. Log folders are written with LogWriter from made-up entries.
// Tests that need a unit start a SimulatedUnit over TCP and count the requests in its journal.
// Wait, 15 s, bounds every wait for a connection change.
const int Wait = 15000;

// Answers the window's modal boxes and its folder chooser, and remembers each box's title and text.
class Answerer : public QObject
{
public:
    QString folder;                  // chosen in the folder chooser; empty = cancel it
    bool yes = false;                // answer questions with Yes
    std::function<void()> beforeYes; // runs once before Yes is clicked
    QStringList seen;                // "title: text"

    // Polling starts as soon as the object is built. Each tick looks only at the currently active
    // modal widget, so a box is answered once it has become active.
    Answerer()
    {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            // A folder chooser is answered with folder, or rejected when folder is empty; that
            // rejection is the cancel path in loadFailures.
            if (auto *chooser = qobject_cast<QFileDialog *>(modal)) {
                seen << "chooser: " + chooser->windowTitle();
                if (folder.isEmpty()) {
                    chooser->reject();
                } else {
                    // the starting folder "Directory" does not exist and stands in the name field
                    answerFileChooser(chooser, folder);
                }
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                seen << box->windowTitle() + ": " + box->text();
                // button(Yes) is null for boxes without a Yes button, such as errors. Those boxes
                // are closed instead, even when yes is set.
                QAbstractButton *yesButton = box->button(QMessageBox::Yes);
                if (yes && yesButton) {
                    if (beforeYes) {
                        // beforeYes runs inside the box's modal loop, just before the click, so
                        // the unit can be taken away between the question and the answer.
                        beforeYes();
                    }
                    yesButton->click();
                } else {
                    box->close();
                }
            }
        });
        timer.start();
    }

private:
    // The timer is a member, so polling stops when the Answerer is destroyed; loggingRefusals uses
    // this to separate its two stages.
    QTimer timer;
};

// Counts the journal frames the unit received ("rx") whose kind is request and whose code matches.
// Each comparison gives a bool, so each matching frame adds 1.
int requestsFor(const QString &journal, int code)
{
    int n = 0;
    for (const QJsonObject &o : journalFrames(journal)) {
        n += o.value("dir") == "rx" && o.value("kind") == "request" && o.value("code").toInt() == code;
    }
    return n;
}

// Builds a zeroed entry so every field not set here is 0. measId also sets the second and spectrum
// bin 5, so the entries differ, and the tests pass latitude 0.0 for an entry without a position.
M40_log_spect_entry entry(quint32 measId, double latitude, float doseRate)
{
    M40_log_spect_entry e;
    std::memset(&e, 0, sizeof e);
    e.spect.measId = measId;
    // Group 3 is why the tests then open the group00003 folder.
    e.spect.groupId = 3;
    e.spect.latitude = latitude;
    e.spect.longitude = 6.13;
    e.spect.gpsAltitude = 400.0f;
    e.spect.barAltitude = 390.0f;
    e.spect.doseRate = doseRate;
    e.spect.day = 5;
    e.spect.month = 3;
    e.spect.year = 2019;
    e.spect.hour = 9;
    e.spect.second = quint8(measId);
    e.spect.spect1.spectrum[5] = quint16(measId);
    return e;
}

} // namespace

class TestRecorderWindow : public QObject
{
    Q_OBJECT

private slots:
    void loadTwiceAppendsTwice();
    void exportFromSettings();
    void loadFailures_data();
    void loadFailures();
    void deleteData_data();
    void deleteData();
    void loggingRefusals();

private:
    bool connectWindow(SimulatedUnit &sim, MainWindow &w, const QString &mode, const QStringList &extra);
};

// Starts the simulator in the given mode over TCP with rate 5 plus the extra arguments, points the
// window at it and presses Connect. If the simulator fails to start, it returns false without
// touching the window.
bool TestRecorderWindow::connectWindow(SimulatedUnit &sim, MainWindow &w, const QString &mode,
                                       const QStringList &extra)
{
    if (!sim.start(mode, "tcp", QStringList{"--rate", "5"} + extra)) {
        return false;
    }
    MainWindowProbe p(w);
    p.connectionString() = sim.connString;
    w.OnBtnConnectClicked();
    // Connecting does not finish at once, so success means a known device type and the Connected
    // state, polled for up to Wait.
    return QTest::qWaitFor([&] { return p.device()->type() != 0 && p.connState() == MainWindow::Connected; },
                           Wait);
}

// A downloaded folder: dose rates and track points (one line has no position) go to the displays,
// appended again by a second load; the last spectrum stays in the window's buffer.
void TestRecorderWindow::loadTwiceAppendsTwice()
{
    QTemporaryDir dir;
    {
        std::unique_ptr<QFile> file;
        std::unique_ptr<QTextStream> stream;
        // The file and stream are held here and reused across writes. The block ends them, so the
        // folder is complete before the window reads it.
        LogWriter writer(LogFormat::download, file, stream);
        const M40_log_spect_entry entries[] = {entry(1, 49.61, 100.0f), entry(2, 0.0, 200.0f),
                                               entry(3, 49.62, 300.0f)};
        for (const auto &e : entries) {
            writer.write(dir.path(), Measurement::fromLogEntry(e), nullptr);
        }
    }
    MainWindow w;
    auto *graphs = w.findChild<GraphsWidget *>("graphs");
    auto *map = w.findChild<TMapView *>("MapView");
    Answerer answerer;
    answerer.folder = dir.filePath("group00003");
    // Blocks in the chooser until the Answerer picks the group folder.
    w.loadDataFromFile();
    QCOMPARE(graphs->getDrHistory(), (QVector<double>{100, 200, 300}));
    // Three entries give a track of 2: entry 2 has latitude 0 and adds no point, so point 1 is
    // entry 3 with dose rate 300.
    QCOMPARE(map->getTrackLen(), 2);
    QCOMPARE(map->getTrack().at(1).dose_rate, 300.0);
    // Loading the same folder again appends to both displays instead of replacing them.
    w.loadDataFromFile();
    QCOMPARE(graphs->getDrHistory(), (QVector<double>{100, 200, 300, 100, 200, 300}));
    QCOMPARE(map->getTrackLen(), 4);
    // Only the two choosers are recorded; a successful load shows no box.
    QCOMPARE(answerer.seen,
             (QStringList{"chooser: Select directory with data", "chooser: Select directory with data"}));
}

// "Export data…" in the settings: the export dialog runs over a recorded group and writes a GeoJSON
// file with the group's measurements that have a position; it says so when done.
void TestRecorderWindow::exportFromSettings()
{
    QTemporaryDir dir;
    {
        std::unique_ptr<QFile> file;
        std::unique_ptr<QTextStream> stream;
        LogWriter writer(LogFormat::download, file, stream);
        // the second has no fix: its position is 0, 0
        M40_log_spect_entry entries[] = {entry(1, 49.61, 100.0f), entry(2, 0.0, 200.0f),
                                         entry(3, 49.62, 300.0f)};
        entries[1].spect.longitude = 0;
        for (const auto &e : entries) {
            writer.write(dir.path(), Measurement::fromLogEntry(e), nullptr);
        }
    }
    const QString output = dir.filePath("flight.geojson");
    QStringList seen;
    bool exported = false;
    QTimer script;
    script.setInterval(20);
    // The script reacts to the active modal in order. In the settings dialog it clicks Export
    // data, queued. In the export dialog it fills the form once and clicks Export. For the message
    // box it records the title and sets exported. Once exported is set, it closes the export
    // dialog and then cancels the settings dialog.
    connect(&script, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            seen << box->windowTitle();
            exported = true;
            box->close();
        } else if (modal && modal->objectName() == "ExportDialog") {
            if (exported) {
                modal->close();
                return;
            }
            auto *folders = modal->findChild<QListWidget *>("listFolders");
            // The empty folder list is the guard that stops later ticks from filling the form and
            // clicking Export a second time.
            if (folders->count() == 0) {
                folders->addItem(dir.filePath("group00003"));
                auto *format = modal->findChild<QComboBox *>("comboFormat");
                // The format is selected by its item data, not by its visible text.
                format->setCurrentIndex(format->findData("geojson"));
                modal->findChild<QLineEdit *>("editOutput")->setText(output);
                // The screenshot is taken only when T640H_SCREENSHOT_DIR is set.
                if (!qEnvironmentVariableIsEmpty("T640H_SCREENSHOT_DIR")) {
                    modal->grab().save(qEnvironmentVariable("T640H_SCREENSHOT_DIR") + "/export_dialog.png");
                }
                modal->findChild<QPushButton *>("btnExport")->click();
            }
        } else if (auto *settings = qobject_cast<SettingsDialog *>(modal)) {
            if (exported) {
                settings->findChild<QPushButton *>("btn_cancel")->click();
            } else {
                // queued: the export dialog runs its own loop, which this timer must get back into
                QMetaObject::invokeMethod(settings->findChild<QPushButton *>("btnExportData"), "click",
                                          Qt::QueuedConnection);
            }
        }
    });
    script.start();
    MainWindow w;
    // Blocks in the settings dialog's loop until the script cancels it.
    w.OnBtnSettingsClicked();
    script.stop();
    QCOMPARE(seen, QStringList{"Export finished"});
    QFile f(output);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonArray features = QJsonDocument::fromJson(f.readAll()).object().value("features").toArray();
    // Three entries give two features: the entry at 0, 0 is left out, so the second feature is
    // entry 3 with dose rate 300.
    QCOMPARE(features.size(), 2);
    QCOMPARE(features[1].toObject().value("properties").toObject().value("dose_rate").toDouble(), 300.0);
}

void TestRecorderWindow::loadFailures_data()
{
    QTest::addColumn<QByteArray>("log"); // "-": no meas_log.csv
    QTest::addColumn<bool>("choose");
    QTest::addColumn<QStringList>("seen");
    const QString chooser = "chooser: Select directory with data";
    // The log is written but the chooser is cancelled, so only the chooser is recorded.
    QTest::newRow("chooser cancelled")
        << QByteArray("h\n1;2;3;4;5;6;7;8;9\n") << false << QStringList{chooser};
    QTest::newRow("no meas_log.csv") << QByteArray("-") << true
                                     << QStringList{chooser, "Error: Folder does not include correct data!"};
    // A header with no data lines counts as a folder with no valid data, unlike a missing file.
    QTest::newRow("header only") << QByteArray("ID;GroupID\n") << true
                                 << QStringList{chooser, "Loaded Data: No valid data loaded from the file!"};
}

void TestRecorderWindow::loadFailures()
{
    QFETCH(QByteArray, log);
    QFETCH(bool, choose);
    QFETCH(QStringList, seen);
    QTemporaryDir dir;
    if (log != "-") {
        QFile f(dir.filePath("meas_log.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(log);
    }
    MainWindow w;
    Answerer answerer;
    answerer.folder = choose ? dir.path() : QString();
    w.loadDataFromFile();
    QCOMPARE(answerer.seen, seen);
    // In every row, nothing reaches the dose-rate history.
    QVERIFY(w.findChild<GraphsWidget *>("graphs")->getDrHistory().isEmpty());
}

void TestRecorderWindow::deleteData_data()
{
    QTest::addColumn<QString>("mode"); // empty: not connected
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("unitGone");
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<int>("erases");
    const QString question = "Delete data: Do you want to delelte all data?";
    // Without a connection the command stops at its first check, before any question.
    QTest::newRow("not connected") << "" << true << false << QStringList{"Error: Device not connected!"} << 0;
    // Through the modem the command refuses, and the window is then expected to reach
    // Disconnected.
    QTest::newRow("through the modem")
        << "modem" << true << false << QStringList{"Error: Incompatible device!"} << 0;
    QTest::newRow("no") << "detector" << false << false << QStringList{question} << 0;
    // Answering Yes sends two requests with code 8025 and shows the success box.
    QTest::newRow("yes") << "detector" << true << false
                         << QStringList{question, "Data: Data succesfully deleted\n"} << 2;
    QTest::newRow("unit gone before yes")
        << "detector" << true << true << QStringList{question, "Error: Cannot delete data from unit!"} << 0;
}

// Erasing the unit's logs: the command's checks, the question, and a success message only when both
// erase commands succeeded.
void TestRecorderWindow::deleteData()
{
    QFETCH(QString, mode);
    QFETCH(bool, yes);
    QFETCH(bool, unitGone);
    QFETCH(QStringList, seen);
    QFETCH(int, erases);
    SimulatedUnit sim;
    MainWindow w;
    MainWindowProbe p(w);
    if (!mode.isEmpty()) {
        // The unit is given 2 groups of 3 entries, so its group count reads 2 until an erase
        // succeeds.
        QVERIFY(connectWindow(sim, w, mode, {"--groups", "2", "--entries", "3"}));
    }
    Answerer answerer;
    answerer.yes = yes;
    if (unitGone) {
        // The unit is killed from inside the question's loop, and Yes is clicked only after the
        // window has left Connected, so the erase fails.
        answerer.beforeYes = [&] {
            sim.kill();
            QVERIFY(QTest::qWaitFor([&] { return p.connState() != MainWindow::Connected; }, Wait));
        };
    }
    w.deleteDataFromUnit();
    QCOMPARE(answerer.seen, seen);
    if (mode == "modem") {
        QTRY_COMPARE_WITH_TIMEOUT(p.connState(), int(MainWindow::Disconnected), Wait);
    }
    // Requests are counted only while the unit stays up: 2 after Yes and 0 after No. The group
    // count read back is 0 after the erase and stays 2 otherwise.
    if (mode == "detector" && !unitGone) {
        QCOMPARE(requestsFor(sim.journal, 8025), erases);
        M40_log_group_info info{};
        QVERIFY(p.m40()->getGroupInfo(info));
        QCOMPARE(info.groupCount, erases ? 0u : 2u);
    }
}

// Logging is not started without a connection or an export folder, and nothing goes to the unit.
void TestRecorderWindow::loggingRefusals()
{
    MainWindow w;
    MainWindowProbe p(w);
    {
        // This Answerer's timer stops with the block, so the second stage records into a new,
        // empty list.
        Answerer answerer;
        w.OnBtnLoggingClicked();
        QCOMPARE(answerer.seen, QStringList{"Error: Device not connected!"});
    }
    SimulatedUnit sim;
    QVERIFY(connectWindow(sim, w, "detector", {}));
    Answerer answerer;
    // The second stage goes through a real mouse click on btnLogging instead of calling the slot.
    QTest::mouseClick(w.findChild<QPushButton *>("btnLogging"), Qt::LeftButton);
    QCOMPARE(answerer.seen, QStringList{"Export path: No export path defined!"});
    QCOMPARE(p.unitLogging(), 0);
    QCOMPARE(w.findChild<QPushButton *>("btnLogging")->text(), QStringLiteral("Start logging"));
    // The caption is unchanged and no 8018 request reached the unit, so the refusal leaves logging
    // off.
    QCOMPARE(requestsFor(sim.journal, 8018), 0);
}

QTEST_MAIN(TestRecorderWindow)
#include "tst_recorder_window.moc"
