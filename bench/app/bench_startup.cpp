// Time from starting the program to its main window painted: the same steps as the program's main()
// in a new process each run, timed from just before the process is started until the window's first
// paint. Several runs; the median is printed. Not run by CTest.
//
//   bench_startup [--runs N] [--no-map]
//
// Each run starts this program again with a private settings folder in the build folder (where the
// program finds its resource bundle), the demo map configured unless --no-map (a first start).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "app_identity.h"
#include "main_window.h"

namespace
{

const char StartEnv[] = "T640H_BENCH_STARTED_NS";

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Ends the run at the window's first paint, printing the milliseconds since the start of the process
// and of main().
class FirstPaint : public QObject
{
public:
    FirstPaint(qint64 startedNs, qint64 mainNs) : startedNs(startedNs), mainNs(mainNs) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->isWindow()) {
            const qint64 now = monotonicNs();
            std::printf("STARTUP %.2f %.2f\n", (now - startedNs) / 1e6, (now - mainNs) / 1e6);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
        return false;
    }

private:
    qint64 startedNs;
    qint64 mainNs;
};

// The program's own start-up, step for step.
int child(int argc, char *argv[], qint64 startedNs)
{
    const qint64 mainNs = monotonicNs();
    t640hApplyScaleFactor(QDir::currentPath());
    QApplication app(argc, argv);
    t640hPrepareApplication();
    FirstPaint firstPaint(startedNs, mainNs);
    app.installEventFilter(&firstPaint);
    MainWindow window;
    window.show();
    return app.exec();
}

int argValue(const QStringList &args, const QString &name, int fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    const qint64 startedNs = qgetenv(StartEnv).toLongLong();
    if (startedNs != 0) {
        return child(argc, argv, startedNs);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = std::max(1, argValue(args, QStringLiteral("--runs"), 7));
    QTemporaryDir config;
    if (!args.contains(QStringLiteral("--no-map"))) {
        QSettings settings(config.filePath(QStringLiteral("Velmora/T640H Monitor.conf")),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("MapPath"),
                          QStringLiteral(T640H_SOURCE_DIR "/resources/maps/luxembourg.png"));
    }

    std::vector<double> fromStart;
    std::vector<double> fromMain;
    for (int run = 0; run <= runs; ++run) {
        QProcess process;
        process.setWorkingDirectory(QStringLiteral(T640H_BINARY_DIR));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QString::fromLatin1(StartEnv), QString::number(monotonicNs()));
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationFilePath(), QStringList());
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(3000);
        }
        const QByteArray out = process.readAllStandardOutput();
        const int at = out.indexOf("STARTUP ");
        if (at < 0) {
            std::printf("run %d: the window was not painted (exit %d)\n", run, process.exitCode());
            return 1;
        }
        const QList<QByteArray> figures = out.mid(at + 8).split('\n').value(0).split(' ');
        if (run == 0) {
            continue; // warm-up: the first start also fills the disk caches
        }
        fromStart.push_back(figures.value(0).toDouble());
        fromMain.push_back(figures.value(1).toDouble());
        std::printf("run %d: window painted %.1f ms after the start (%.1f ms after main)\n", run,
                    fromStart.back(), fromMain.back());
    }
    std::printf("start to window painted (%s): median %.1f ms of %d runs (%.1f ms after main)\n",
                args.contains(QStringLiteral("--no-map")) ? "first start, no map" : "demo map",
                median(fromStart), runs, median(fromMain));
    return 0;
}
