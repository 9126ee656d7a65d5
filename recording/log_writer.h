// Writes measurements into the "meas_log.csv" of their group folder under the export folder, with a
// spectrum file each. It holds no widgets: the window, the download dialog and the headless recorder
// show what it reports.
#pragma once

#include "log_format.h"
#include "measurement.h"

#include <QString>
#include <QVector>

#include <memory>

class QFile;
class QTextStream;
class SpectrumSaver;

// The open log is the file and stream pair handed in (the window's `logFile` and `logStream`, or the
// download's own), so whoever owns the pair may close it; the writer keeps no other state, which is
// what lets one writer serve every path.
class LogWriter
{
public:
    enum class WriteResult {
        Written,
        OpenFailed,   // the log could not be created ("Cannot create file to save data!")
        SpectrumOnly, // the group's log could not be created earlier: only the spectrum file was written
        WriteFailed   // the disk refused the log line (full, gone): the log ends with its last whole line
                      // and the spectrum was not kept; or, on a download, it refused the spectrum file
    };

    // A live log's spectrum files go to `spectra`, when given, to be written on its thread.
    LogWriter(const LogFormat &format, std::unique_ptr<QFile> &file, std::unique_ptr<QTextStream> &stream,
              SpectrumSaver *spectra = nullptr);

    // Opens the log of m's group when none is open or another group's is, then writes m's line and
    // spectrum file. background, when given, is written beside a newly created log (live paths only).
    WriteResult write(const QString &exportPath, const Measurement &m, const QVector<double> *background);
    // Flushes and closes the log and releases both file and stream. False when the last lines did not
    // reach the disk; the log then ends with its last whole line.
    bool close();

    static QString groupFolder(const QString &exportPath, quint32 group);
    static QString spectrumFileName(const QString &folder, const char *prefix, quint32 measId);

private:
    bool open(const QString &folder, const Measurement &m, const QVector<double> *background);
    bool writeLine(const Measurement &m);
    void takeBackLine();

    const LogFormat &format;
    std::unique_ptr<QFile> &file;
    std::unique_ptr<QTextStream> &stream;
    SpectrumSaver *const spectra;
};
