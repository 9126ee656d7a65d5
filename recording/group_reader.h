// Reads a recorded group folder back: its "meas_log.csv" line by line, with each line's spectrum file.
#pragma once

#include <QFile>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

#include "measurement.h"

// One line of a loaded "meas_log.csv" as the displays take it.
struct LoadedMeasurement {
    quint32 measId = 0;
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

class GroupReader
{
public:
    enum class Result {
        Loaded,
        NoLogFile,  // "Folder does not include correct data!"
        Unreadable, // silently nothing
        NoValidData // "No valid data loaded from the file!"
    };

    // Hands every usable line of the folder's "meas_log.csv" to sink in file order.
    static Result load(const QString &folder, const std::function<void(const LoadedMeasurement &)> &sink);
};

// Every column of one line of a "meas_log.csv", as numbers.
struct LogRecord {
    qint64 line = 0;   // line number in the log file; the header is line 1
    qint64 measId = 0; // signed in the live logs, unsigned in downloads: a 64-bit value holds both
    quint32 groupId = 0;
    int day = 0;
    int month = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int stabilized = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0; // GPS altitude in metres; the air-link log's "m" suffix is dropped
    double doseRate = 0.0;
    double barAltitude = 0.0;

    // a position the unit had no fix for is written as 0, 0
    bool hasPosition() const { return latitude != 0.0 || longitude != 0.0; }
    // number used in the spectrum file's name: the writer takes the measurement number unsigned
    quint32 spectrumNumber() const { return quint32(measId); }
};

// The content of one spectrum file.
struct SpectrumRecord {
    quint32 time1 = 0; // first time value
    quint32 time2 = 0; // second time value
    bool hasResolution = false;
    float resolution = 0.0f; // the resolution line's first number
    // the three numbers after it on that line ("0 3 0"): energy calibration coefficients, keV
    bool hasCalibration = false;
    float calibration[3] = {};
    quint64 totalCounts = 0;
    quint32 counts[LogChannels] = {};
};

// Reads a group folder's "meas_log.csv" one line at a time with every column, and each line's
// spectrum file in full. Unlike GroupReader::load it tells which lines and files are damaged, so an
// exporter can name them; nothing is kept between lines, so a log of any length reads in constant
// memory.
class GroupLogReader
{
public:
    enum class Header { Live, Download, Other };
    enum class Next { Record, Damaged, End };
    enum class Spectrum { Read, Missing, CutShort, Damaged };

    // False when the folder or its log cannot be read; error() says why.
    bool open(const QString &folder);
    QString error() const { return lastError; }
    QString folder() const { return groupFolder; }
    QString logFileName() const;
    Header header() const { return headerKind; }
    // "nSv/hr" or "nGy/hr" as the header names it; empty when the header names none
    QString doseUnit() const { return unit; }
    qint64 bytesRead() const;
    qint64 size() const;

    // The next line. Damaged: problem says what is wrong with line r.line, and r holds no values.
    Next next(LogRecord &r, QString &problem);
    // The spectrum file of r: in this folder, or in the folder of r's own group beside it (a live log
    // takes the lines of later groups while their spectrum files go into their own folders). Direct
    // live logs name their files "spect1_", the others "spect_". fileName is the file looked at.
    Spectrum readSpectrum(const LogRecord &r, SpectrumRecord &s, QString &fileName) const;
    // channels tells how many counts a cut-short or damaged file held.
    static Spectrum readSpectrumFile(const QString &fileName, SpectrumRecord &s, int *channels = nullptr);

    // Lines of a log file after the header, counted without parsing them; -1 when it cannot be read.
    static qint64 countLines(const QString &folder);

private:
    QString groupFolder;
    QString lastError;
    QString unit;
    Header headerKind = Header::Other;
    std::unique_ptr<QFile> file;
    qint64 lineNumber = 0;
    mutable QString lastPrefix; // the spectrum name prefix that was found last
};
