// Exporting a long survey: N measurements recorded into groups of 10 000 as a download writes them,
// then read (log and every spectrum file) and exported to GeoPackage and to N42, each the median of
// three runs. Prints the times, N42 against the read, and the resident memory the exports add,
// which must not grow with N.
//
//   bench_export [--measurements N]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

#include "export_fixtures.h"
#include "export_run.h"
#include "log_format.h"
#include "log_writer.h"

namespace
{

// kB of the process's resident set: now (VmRSS) or its peak (VmHWM)
long memoryKiB(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(int(std::strlen(key))).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

// Makes the peak measurable from here on: the kernel resets VmHWM to the current size.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) {
        f.write("5");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int count = 100000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--measurements") == 0) {
            count = std::atoi(argv[++i]);
        }
    }
    QTemporaryDir dir;
    const int groupSize = 10000;
    QElapsedTimer clock;
    clock.start();
    // one measurement at a time through one writer, so the data never sits in memory whole
    {
        std::unique_ptr<QFile> file;
        std::unique_ptr<QTextStream> stream;
        LogWriter writer(LogFormat::download, file, stream);
        for (int i = 0; i < count; ++i) {
            const double a = i * 0.001;
            const bool fix = i % 50 != 0;
            const Measurement m = fixtures::measurement(
                quint32(1 + i / groupSize), quint32(i + 1), fix ? -25.3 + 0.01 * std::sin(a) : 0.0,
                fix ? 131.0 + 0.01 * std::cos(a) : 0.0, float(50 + i % 200));
            if (writer.write(dir.path(), m, nullptr) != LogWriter::WriteResult::Written) {
                std::fprintf(stderr, "cannot write the groups\n");
                return 1;
            }
        }
        writer.close();
    }
    QStringList groups;
    for (const QString &g : QDir(dir.path()).entryList({QStringLiteral("group*")}, QDir::Dirs, QDir::Name)) {
        groups << dir.filePath(g);
    }
    std::printf("groups: %d measurements in %lld groups written in %.1f s\n", count,
                static_cast<long long>(groups.size()), clock.elapsed() / 1000.0);
    // the groups just written (and whatever ran before) go to the disk now, not in the background of
    // the timed runs, where their writeback would hold up the exports' own writes
    ::sync();

    // the read an exporter cannot avoid: every log line and every spectrum file, once to warm the cache
    auto readAll = [&groups] {
        qint64 total = 0;
        auto s = std::make_unique<SpectrumRecord>();
        for (const QString &g : groups) {
            GroupLogReader reader;
            reader.open(g);
            LogRecord r;
            QString problem, file;
            while (reader.next(r, problem) == GroupLogReader::Next::Record) {
                file.clear();
                reader.readSpectrum(r, *s, file);
                total += qint64(s->totalCounts);
            }
        }
        return total;
    };
    qint64 checksum = readAll();
    std::vector<double> reads;
    for (int run = 0; run < 3; ++run) {
        clock.restart();
        checksum = readAll();
        reads.push_back(clock.elapsed() / 1000.0);
    }
    std::sort(reads.begin(), reads.end());
    const double readSeconds = reads[1];
    std::printf("read: %d measurements with their spectra in %.3f s (checksum %lld)\n", count, readSeconds,
                static_cast<long long>(checksum));

    const long before = memoryKiB("VmRSS:");
    long peak = 0;
    for (const ExportFormat format : {ExportFormat::Gpkg, ExportFormat::N42}) {
        ExportOptions options;
        options.format = format;
        options.output = dir.filePath(format == ExportFormat::Gpkg ? QStringLiteral("out.gpkg")
                                                                   : QStringLiteral("out.n42"));
        // median of three runs: one disk flush landing in a run must not decide the figure
        std::vector<double> runs;
        for (int run = 0; run < 3; ++run) {
            resetPeak();
            clock.restart();
            const ExportSummary s = ExportRun::run(groups, options);
            runs.push_back(clock.elapsed() / 1000.0);
            peak = std::max(peak, memoryKiB("VmHWM:"));
            if (s.failed || s.written != count) {
                std::fprintf(stderr, "export failed: %s\n", qPrintable(s.line()));
                return 1;
            }
        }
        std::sort(runs.begin(), runs.end());
        const double seconds = runs[1];
        std::printf("%s: %d measurements in %.3f s (%.2f x read; median of 3, %.3f to %.3f s), %.0f MB\n",
                    format == ExportFormat::Gpkg ? "gpkg" : "n42", count, seconds, seconds / readSeconds,
                    runs.front(), runs.back(), QFileInfo(options.output).size() / 1e6);
        QFile::remove(options.output);
    }
    std::printf("memory: resident %ld KiB before the exports, peak %ld KiB during them, %ld KiB added at %d "
                "measurements\n",
                before, peak, peak - before, count);
    return 0;
}
