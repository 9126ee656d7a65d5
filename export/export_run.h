// One export: group folders in, one output out. Reads each group's log and spectra, hands the
// measurements in file order to the writer of the chosen kind, and collects what it had to skip.
// Used by the command-line exporter and by the window's export dialog (on a worker thread).
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

#include "export_writer.h"

struct ExportSummary {
    qint64 read = 0;       // measurement lines read
    qint64 written = 0;    // measurements in the output
    qint64 withoutFix = 0; // measurements without a GPS fix (kept without a position, or left out)
    bool unplacedKept = false;
    qint64 duplicates = 0; // already in the appended layer
    qint64 leftOut = 0;    // that the output kind cannot hold (an N42 record without its spectrum)
    qint64 skipped = 0;    // damaged lines, missing folders, spectrum files missing or cut short
    bool failed = false;   // the output could not be written: error says why
    bool cancelled = false;
    QString error;
    QString output;

    // 0 all exported, 1 something skipped (or cancelled), 2 the output failed
    int exitCode() const;
    // "read 1200 measurements, wrote 1180, 20 without GPS fix (left out), 2 skipped -> out.gpkg"
    QString line() const;
};

class ExportRun
{
public:
    // done and total count log lines; called every few hundred lines and at the end
    using Progress = std::function<void(qint64 done, qint64 total)>;
    // each skipped item as it is found: a file name, a line number where there is one, and the reason
    using Problem = std::function<void(const QString &message)>;

    // cancel, when given, is read between measurements (written by the user-interface thread, read
    // by the thread running the export).
    static ExportSummary run(const QStringList &groupFolders, const ExportOptions &options,
                             const std::atomic<bool> *cancel = nullptr, const Progress &progress = {},
                             const Problem &problem = {});
};
