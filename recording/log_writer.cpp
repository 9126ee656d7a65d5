#include "log_writer.h"

#include "spectrum_file.h"
#include "spectrum_saver.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <sys/stat.h>

#include <algorithm>

namespace
{

// Cuts a log back to just after its last line feed, dropping a line that a full disk or a crash left
// half written, and returns the size kept (0 for a missing file or one without a whole line).
qint64 keepWholeLines(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const qint64 size = f.size();
    qint64 kept = 0;
    char chunk[4096];
    for (qint64 end = size; end > 0 && kept == 0;) {
        const qint64 start = std::max<qint64>(0, end - qint64(sizeof chunk));
        if (!f.seek(start) || f.read(chunk, end - start) != end - start) {
            return size; // unreadable: left as it is
        }
        for (qint64 i = end - start - 1; i >= 0; --i) {
            if (chunk[i] == '\n') {
                kept = start + i + 1;
                break;
            }
        }
        end = start;
    }
    f.close();
    if (kept != size) {
        QFile::resize(fileName, kept);
    }
    return kept;
}

// false once the open file was removed from its folder
bool linked(const QFile &file)
{
    struct stat st {
    };
    return ::fstat(file.handle(), &st) == 0 && st.st_nlink > 0;
}

} // namespace

LogWriter::LogWriter(const LogFormat &format, std::unique_ptr<QFile> &file,
                     std::unique_ptr<QTextStream> &stream, SpectrumSaver *spectra)
    : format(format), file(file), stream(stream), spectra(spectra)
{
}

QString LogWriter::groupFolder(const QString &exportPath, quint32 group)
{
    return QStringLiteral("%1/group%2").arg(exportPath).arg(group, 5, 10, QLatin1Char('0'));
}

QString LogWriter::spectrumFileName(const QString &folder, const char *prefix, quint32 measId)
{
    return QStringLiteral("%1/%2%3.spc")
        .arg(folder, QLatin1String(prefix))
        .arg(measId, 6, 10, QLatin1Char('0'));
}

LogWriter::WriteResult LogWriter::write(const QString &exportPath, const Measurement &m,
                                        const QVector<double> *background)
{
    const QString folder = groupFolder(exportPath, m.groupId);
    WriteResult result = WriteResult::Written;
    // A live log removed under the open file (its folder deleted) would swallow every later line
    // unseen: it is created afresh, or reported when that cannot be done. The open file's own link
    // count says so without looking its path up again for every line.
    if (format.retryFailedOpen && file && file->isOpen() && !linked(*file)) {
        close();
    }
    const bool ownLog = file && file->fileName() == folder + QStringLiteral("/meas_log.csv");
    // a live log that failed to open or to take a line is opened again (and appended to) each time
    if (!ownLog || (!file->isOpen() && format.retryFailedOpen)) {
        if (!open(folder, m, background)) {
            if (format.retryFailedOpen) {
                return WriteResult::OpenFailed;
            }
            result = WriteResult::OpenFailed;
        }
    } else if (!file->isOpen()) {
        result = WriteResult::SpectrumOnly;
    }
    if (file->isOpen() && !writeLine(m)) {
        takeBackLine();
        return WriteResult::WriteFailed;
    }
    const QString spectrumName = spectrumFileName(folder, format.spectrumPrefix, m.measId);
    // A spectrum file that cannot be created is passed over; one the disk refuses ends a download,
    // which would otherwise go on writing nothing. Live logging goes on and writes again once it can,
    // so its files may be written on a thread of their own.
    if (spectra && format.retryFailedOpen) {
        spectra->save(spectrumName, m);
        return result;
    }
    const QFileDevice::FileError spectrum =
        SpectrumFile::save(spectrumName, m.counts, LogChannels, m.spectrumTime1, m.spectrumTime2, m.fwhm);
    if (spectrum == QFileDevice::WriteError && !format.retryFailedOpen) {
        return WriteResult::WriteFailed;
    }
    return result;
}

bool LogWriter::close()
{
    bool whole = true;
    if (stream && file && file->isOpen()) {
        stream->flush();
        whole = stream->status() == QTextStream::Ok && file->flush();
        if (!whole) {
            takeBackLine();
        }
    }
    stream.reset();
    file.reset();
    return whole;
}

bool LogWriter::open(const QString &folder, const Measurement &m, const QVector<double> *background)
{
    close();
    QDir().mkdir(folder);
    file = std::make_unique<QFile>(folder + QStringLiteral("/meas_log.csv"));
    // The group's log from an earlier run (the monitor restarted mid-flight, or the group came back
    // after another) goes on after its last whole line; a new or empty log gets the header.
    const bool append = format.appendsToExisting && keepWholeLines(file->fileName()) > 0;
    if (!file->open(QIODevice::WriteOnly | QIODevice::Text |
                    (append ? QIODevice::Append : QIODevice::Truncate))) {
        return false;
    }
    stream = std::make_unique<QTextStream>(file.get());
    if (append) {
        return true;
    }
    *stream << "ID;GroupID;Date;Time;Stabilized;Latitude;Longitude;" << format.altitudeTitle << ";DoseRate["
            << (m.doseUnitFlag ? "nSv/hr" : "nGy/hr") << "];" << format.barAltitudeTitle << '\n';
    stream->flush();
    if (!file->flush()) {
        // no room even for the header: no log rather than a cut-short one, and the next try starts over
        stream.reset();
        file->close();
        QFile::remove(file->fileName());
        return false;
    }
    if (background && format.writesBackground) {
        SpectrumFile::saveBackground(folder + QStringLiteral("/meas_bg.txt"), *background);
    }
    return true;
}

bool LogWriter::writeLine(const Measurement &m)
{
    QTextStream &s = *stream;
    // default formatting is the stream's: six significant digits as %g does
    const auto real = [&s](double v, int decimals) {
        if (decimals < 0) {
            s << v;
        } else {
            s << QString::number(v, 'f', decimals);
        }
    };
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (format.signedId) {
        s << qint32(m.measId);
    } else {
        s << m.measId;
    }
    s << ';' << m.groupId << ';' << two(m.day) << '/' << two(m.month) << '/'
      << QStringLiteral("%1").arg(m.year, 4, 10, QLatin1Char('0')) << ';' << two(m.hour) << ':'
      << two(m.minute) << ':' << two(m.second) << ';' << int(m.stabilized) << ';';
    real(m.latitude, format.positionDecimals);
    s << ';';
    real(m.longitude, format.positionDecimals);
    s << ';';
    real(m.gpsAltitude, format.altitudeDecimals);
    s << format.altitudeSuffix << ';' << m.doseRate << ';' << m.barAltitude << '\n';
    // every line goes to the disk at once, so a failure is seen at the line it hits and a crash loses
    // none of the lines before it
    s.flush();
    return file->flush() && s.status() == QTextStream::Ok;
}

// A full disk may take part of a line. The file is closed, which drops what the disk did not take,
// and cut back to its last whole line; the stream stays, which tells the next live measurement to
// open the log again and append.
void LogWriter::takeBackLine()
{
    stream->setDevice(nullptr);
    stream->resetStatus();
    file->close();
    keepWholeLines(file->fileName());
}
