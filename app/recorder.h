// The recording on the PC: the group folders of the export folder with their "meas_log.csv", spectrum
// files and background file, and the reading of a group folder back. It holds no widgets: the window
// and the download dialog show what it reports, so a headless recorder can use it as it is.
#pragma once

#include "log_record.h"

#include <QFileDevice>
#include <QList>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class QFile;
class QTextStream;

// Writes measurements into the log of their group. The open log is the file and stream pair handed in
// (the window's `logFile` and `logStream`, or the download's own), so whoever owns the pair may close
// it; the writer keeps no other state, which is what lets one writer serve every path.
class Recorder
{
public:
    enum class WriteResult {
        Written,
        OpenFailed,   // the log could not be created ("Cannot create file to save data!")
        SpectrumOnly, // the group's log could not be created earlier: only the spectrum file was written
        WriteFailed   // the disk refused the log line (full, gone): the log ends with its last whole line
                      // and the spectrum was not kept; or, on a download, it refused the spectrum file
    };

    Recorder(const LogFormat &format, std::unique_ptr<QFile> &file, std::unique_ptr<QTextStream> &stream);

    // Opens the log of m's group when none is open or another group's is, then writes m's line and
    // spectrum file. background, when given, is written beside a newly opened log (live paths only).
    WriteResult write(const QString &exportPath, const LogRecord &m, const QVector<double> *background);
    // Flushes and closes the log and releases both file and stream. False when the last lines did not
    // reach the disk; the log then ends with its last whole line.
    bool close();

    static QString groupFolder(const QString &exportPath, quint32 group);
    static QString spectrumFileName(const QString &folder, const char *prefix, quint32 measId);

    // One spectrum file: two time values, the counts one per line, the resolution line. OpenError when
    // the file could not be created, WriteError when the disk did not take it whole (none is left).
    static QFileDevice::FileError saveSpect(const QString &fileName, const quint16 *counts, int channels,
                                            qint64 time1, qint64 time2, float fwhm);
    // Counts of a spectrum file; 1024 zeros for a file that is missing or holds fewer than 1024 counts.
    static void loadSpect(const QString &fileName, QList<int> &counts);
    static bool createBgFile(const QString &fileName, const QVector<double> &background);

    // Background acquisition arithmetic: the two detectors' counts added per channel as reals, and the
    // finished background (the mean of count spectra, square-rooted above 30 counts).
    static void addToBackground(QVector<double> &sums, const quint16 *spect1, const quint16 *spect2);
    static void finishBackground(QVector<double> &sums, int count);

    // One line of a loaded "meas_log.csv" as the displays take it.
    struct LoadedMeasurement {
        bool hasGraphs = false; // the line has a dose rate: dose rate and altitudes go to the graphs
        float doseRate = 0.0f;
        int barAltitude = 0;
        int gpsAltitude = 0;
        QVector<double> spectrum; // LogChannels counts
        bool hasTrackPoint = false;
        double latitude = 0.0;
        double longitude = 0.0;
        double altitude = 0.0;
    };
    enum class LoadResult {
        Loaded,
        NoLogFile,  // "Folder does not include correct data!"
        Unreadable, // silently nothing
        NoValidData // "No valid data loaded from the file!"
    };
    // Reads the group folder's "meas_log.csv" and each line's "spect_" file, handing every usable line
    // to sink in file order.
    static LoadResult loadGroup(const QString &folder,
                                const std::function<void(const LoadedMeasurement &)> &sink);

private:
    bool open(const QString &exportPath, const LogRecord &m, const QVector<double> *background);
    bool writeLine(const LogRecord &m);
    void takeBackLine();

    const LogFormat &format;
    std::unique_ptr<QFile> &file;
    std::unique_ptr<QTextStream> &stream;
};
