// Recorded data: loading a group folder into the displays measured side by side with `cat` reading
// the same files, and downloading the unit's log from the simulator at full speed. Figures are
// printed, never asserted.
//
//   bench_recorder [--measurements N] [--entries M]
//
// Loading (N, default 10000): a downloaded group of N measurements is written to a temporary folder,
// then read by `cat` and loaded into a graphs panel and a map view, three rounds each after one
// warm-up. Download (M, default 10000): the simulator preloads one group of M entries and the
// download dialog fetches them all into a temporary export folder.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "download_dialog.h"
#include "graphs_widget.h"
#include "group_reader.h"
#include "log_format.h"
#include "log_writer.h"
#include "m40_protocol.h"
#include "main_window.h"
#include "map_view.h"
#include "mxx_device.h"

// The window's members a benchmark needs (the window names this class its friend).
class MainWindowProbe
{
public:
    explicit MainWindowProbe(MainWindow &window) : w(window) {}
    QString &connectionString() { return w.connectionString; }
    QSharedPointer<M40Protocol> m40() const { return w.m40Protocol; }
    MXXDevice *device() const { return w.device; }
    int connState() const { return w.connState; }

private:
    MainWindow &w;
};

namespace
{

void writeGroup(const QString &exportPath, int measurements)
{
    std::unique_ptr<QFile> file;
    std::unique_ptr<QTextStream> stream;
    LogWriter writer(LogFormat::download, file, stream);
    Measurement r;
    r.groupId = 1;
    r.year = 2019;
    r.gpsStatus = 3;
    for (int i = 0; i < measurements; ++i) {
        r.measId = quint32(i);
        r.latitude = 49.6 + i * 1e-5;
        r.longitude = 6.1 + i * 1e-5;
        r.gpsAltitude = 400.0f + float(i % 50);
        r.doseRate = 80.0f + float(i % 300);
        r.barAltitude = 390.0f;
        r.fwhm = 7.2f;
        for (int ch = 0; ch < LogChannels; ++ch) {
            r.counts[ch] = quint16((ch * 7 + i) % 120);
        }
        writer.write(exportPath, r, nullptr);
    }
    writer.close();
}

double catSeconds(const QString &folder)
{
    QElapsedTimer t;
    t.start();
    QProcess cat;
    cat.setWorkingDirectory(folder);
    cat.setStandardOutputFile(QProcess::nullDevice());
    cat.start("sh", {"-c", "cat meas_log.csv spect_*.spc"});
    cat.waitForFinished(-1);
    return t.nsecsElapsed() / 1e9;
}

double loadSeconds(const QString &folder, GraphsWidget *graphs, TMapView *map, int *loaded)
{
    QVector<double> spectrumCounts;
    *loaded = 0;
    QElapsedTimer t;
    t.start();
    // the window's load: every line to the graphs, the waterfall and the track, then one rebuild
    GroupReader::load(folder, [&](const LoadedMeasurement &m) {
        if (graphs) {
            if (m.hasGraphs) {
                graphs->addDR(m.doseRate);
                graphs->addAltitude(m.barAltitude, m.gpsAltitude);
            }
            spectrumCounts = m.spectrum;
            graphs->addWaterfall(spectrumCounts, false);
        }
        if (map && m.hasTrackPoint) {
            map->addTrackPoint(m.latitude, m.longitude, m.altitude, m.doseRate);
        }
        ++*loaded;
    });
    if (graphs) {
        graphs->recreateWaterfall();
        QCoreApplication::processEvents();
    }
    return t.nsecsElapsed() / 1e9;
}

void benchLoad(int measurements)
{
    QTemporaryDir dir;
    QElapsedTimer written;
    written.start();
    writeGroup(dir.path(), measurements);
    const double writeSeconds = written.nsecsElapsed() / 1e9;
    std::printf("writing %d downloaded measurements (log line and spectrum file): %.2f s, %.0f entries/s\n",
                measurements, writeSeconds, measurements / writeSeconds);
    const QString folder = dir.filePath("group00001");
    GraphsWidget graphs;
    TMapView map;
    graphs.resize(600, 700);
    graphs.show();
    int loaded = 0;
    catSeconds(folder);
    loadSeconds(folder, nullptr, nullptr, &loaded);
    std::printf("loading %d measurements (%d loaded per round)\n", measurements, loaded);
    for (int round = 1; round <= 3; ++round) {
        graphs.clearData();
        map.clearTrack();
        const double cat = catSeconds(folder);
        const double files = loadSeconds(folder, nullptr, nullptr, &loaded);
        const double displays = loadSeconds(folder, &graphs, &map, &loaded);
        std::printf(
            "  round %d: cat %.3f s, files only %.3f s (%.2f x cat), into the displays %.3f s (%.2f x cat)\n",
            round, cat, files, files / cat, displays, displays / cat);
    }
}

void benchDownload(int entries)
{
    const QString simPath = QStringLiteral(T640H_BINARY_DIR "/t640h-sim");
    QProcess sim;
    sim.start(simPath, {"--tcp", "0", "--rate", "1", "--groups", "1", "--entries", QString::number(entries),
                        "--log-capacity", QString::number(std::max(entries, 20000))});
    QByteArray line;
    for (int i = 0; i < 600 && !line.endsWith('\n'); ++i) {
        sim.waitForReadyRead(100);
        line += sim.readLine();
    }
    if (!line.startsWith("PORT ")) {
        std::printf("download: the simulator %s did not start\n", qPrintable(simPath));
        return;
    }
    MainWindow w;
    MainWindowProbe p(w);
    p.connectionString() = QStringLiteral("tcp:127.0.0.1:%1").arg(QString::fromLatin1(line.mid(5).trimmed()));
    w.OnBtnConnectClicked();
    if (!QTest::qWaitFor([&] { return p.device()->type() == 17 && p.connState() == MainWindow::Connected; },
                         15000)) {
        std::printf("download: no connection to the simulator\n");
        return;
    }
    // the link alone: the same reads without the dialog and the files
    auto entry = std::make_unique<M40_log_spect_entry>();
    QElapsedTimer link;
    link.start();
    M40_log_group_info info{};
    p.m40()->getGroupInfo(info);
    int read = 0;
    for (int i = 0; i < std::min(entries, 2000); ++i) {
        read += p.m40()->spectEntry(int(info.firstEntry[0]) + i, *entry);
    }
    const double linkSeconds = link.nsecsElapsed() / 1e9;
    std::printf("reading %d entries over the link alone: %.2f s, %.0f entries/s\n", read, linkSeconds,
                read / linkSeconds);

    QTemporaryDir out;
    DownloadDialog dialog(&w, p.m40(), w.findChild<TMapView *>("MapView"), out.path());
    dialog.show();
    auto *start = dialog.findChild<QPushButton *>("btn_start");
    if (!QTest::qWaitFor([&] { return start->isEnabled(); }, 30000)) {
        std::printf("download: the group summary was not read\n");
        return;
    }
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(start, Qt::LeftButton);
    const double seconds = t.nsecsElapsed() / 1e9;
    const int done = dialog.findChild<QProgressBar *>("progressBar")->value();
    std::printf("download: %d entries in %.2f s, %.0f entries/s (link to the simulator included)\n", done,
                seconds, done / seconds);
    sim.kill();
    sim.waitForFinished(5000);
}

int argValue(const QStringList &args, const QString &name, int fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    benchLoad(argValue(args, "--measurements", 10000));
    benchDownload(argValue(args, "--entries", 10000));
    return 0;
}
