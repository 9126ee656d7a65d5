#include "recorder.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace
{

// A valid spectrum file is about 6 kB; a reader stops long before this.
const qint64 MaxSpectrumFileBytes = 1 << 20;
// lines of a spectrum file that hold counts: 3 to 1026
const int FirstCountLine = 3;
const int LastCountLine = FirstCountLine + LogChannels - 1;

struct Span {
    const char *begin;
    const char *end;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The field without the white space around it, as the standard conversions ignore it.
Span trimmed(Span s)
{
    while (s.begin < s.end && isBlank(*s.begin)) {
        ++s.begin;
    }
    while (s.end > s.begin && isBlank(s.end[-1])) {
        --s.end;
    }
    if (s.end - s.begin > 1 && *s.begin == '+' && s.begin[1] != '-') {
        ++s.begin;
    }
    return s;
}

// Decimal integer that fills the whole field, else 0.
int toInt(Span s)
{
    s = trimmed(s);
    int value = 0;
    const auto r = std::from_chars(s.begin, s.end, value);
    return (r.ec == std::errc() && r.ptr == s.end) ? value : 0;
}

// Real number that fills the whole field, else 0.
double toDouble(Span s)
{
    s = trimmed(s);
    double value = 0.0;
    const auto r = std::from_chars(s.begin, s.end, value);
    return (r.ec == std::errc() && r.ptr == s.end) ? value : 0.0;
}

float toFloat(Span s)
{
    const double d = toDouble(s);
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
        return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return float(d);
}

// Truncated toward zero; values an int cannot hold are clamped (and not-a-number is 0) rather than
// left to undefined conversion.
int truncated(double d)
{
    if (std::isnan(d)) {
        return 0;
    }
    if (d >= double(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (d <= double(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return int(d);
}

void appendNumber(std::string &out, qint64 value)
{
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, r.ptr);
    out.push_back('\n');
}

// The counts of a spectrum file's text, read line by line: lines 1 and 2 skipped, reading stops after
// the first empty line (the end of the text reads as one), an empty count line counting as 0. False
// when fewer than LogChannels counts were read.
bool parseSpectrum(const QByteArray &text, int *counts)
{
    const char *p = text.constData();
    const char *end = p + text.size();
    int n = 0;
    for (int line = 1; line <= LastCountLine; ++line) {
        const char *eol = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *lineEnd = eol ? eol : end;
        const char *next = eol ? eol + 1 : end;
        if (lineEnd > p && lineEnd[-1] == '\r') {
            --lineEnd;
        }
        const bool empty = lineEnd == p;
        if (line >= FirstCountLine) {
            counts[n++] = empty ? 0 : toInt({p, lineEnd});
        }
        if (empty) {
            break;
        }
        p = next;
    }
    return n == LogChannels;
}

// Counts of one spectrum file, LogChannels zeros when it is missing or short.
void readSpectrum(const QString &fileName, int *counts)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text) ||
        !parseSpectrum(f.read(MaxSpectrumFileBytes), counts)) {
        std::fill(counts, counts + LogChannels, 0);
    }
}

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

} // namespace

Recorder::Recorder(const LogFormat &format, std::unique_ptr<QFile> &file,
                   std::unique_ptr<QTextStream> &stream)
    : format(format), file(file), stream(stream)
{
}

QString Recorder::groupFolder(const QString &exportPath, quint32 group)
{
    return QStringLiteral("%1/group%2").arg(exportPath).arg(group, 5, 10, QLatin1Char('0'));
}

QString Recorder::spectrumFileName(const QString &folder, const char *prefix, quint32 measId)
{
    return QStringLiteral("%1/%2%3.spc")
        .arg(folder, QLatin1String(prefix))
        .arg(measId, 6, 10, QLatin1Char('0'));
}

Recorder::WriteResult Recorder::write(const QString &exportPath, const LogRecord &m,
                                      const QVector<double> *background)
{
    const QString folder = groupFolder(exportPath, m.groupId);
    WriteResult result = WriteResult::Written;
    // A live log removed under the open file (its folder deleted) would swallow every later line
    // unseen: it is created afresh, or reported when that cannot be done.
    if (format.retryFailedOpen && file && file->isOpen() && !QFile::exists(file->fileName())) {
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
    const QFileDevice::FileError spectrum =
        saveSpect(spectrumFileName(folder, format.spectrumPrefix, m.measId), m.counts, LogChannels,
                  m.spectrumTime1, m.spectrumTime2, m.fwhm);
    // A spectrum file that cannot be created is passed over; one the disk refuses ends a download,
    // which would otherwise go on writing nothing. Live logging goes on and writes again once it can.
    if (spectrum == QFileDevice::WriteError && !format.retryFailedOpen) {
        return WriteResult::WriteFailed;
    }
    return result;
}

bool Recorder::close()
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

bool Recorder::open(const QString &folder, const LogRecord &m, const QVector<double> *background)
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
        createBgFile(folder + QStringLiteral("/meas_bg.txt"), *background);
    }
    return true;
}

bool Recorder::writeLine(const LogRecord &m)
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
void Recorder::takeBackLine()
{
    stream->setDevice(nullptr);
    stream->resetStatus();
    file->close();
    keepWholeLines(file->fileName());
}

QFileDevice::FileError Recorder::saveSpect(const QString &fileName, const quint16 *counts, int channels,
                                           qint64 time1, qint64 time2, float fwhm)
{
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        return QFileDevice::OpenError;
    }
    std::string text;
    text.reserve(size_t(channels) * 7 + 64);
    appendNumber(text, time1);
    appendNumber(text, time2);
    for (int i = 0; i < channels; ++i) {
        appendNumber(text, counts[i]);
    }
    // widths of 100 % and more are stored in hundredths by some units
    const float r = fwhm < 100 ? fwhm : fwhm / 100;
    char line[64];
    std::snprintf(line, sizeof line, "%.2f 0 3 0\n", double(r));
    text += line;
    if (f.write(text.data(), qint64(text.size())) == qint64(text.size()) && f.flush()) {
        return QFileDevice::NoError;
    }
    // a full disk keeps part of the file: none is better than a cut-short one (the object's own
    // remove refuses a file whose closing failed)
    f.close();
    QFile::remove(fileName);
    return QFileDevice::WriteError;
}

void Recorder::loadSpect(const QString &fileName, QList<int> &counts)
{
    int values[LogChannels];
    readSpectrum(fileName, values);
    counts.clear();
    counts.reserve(LogChannels);
    for (int v : values) {
        counts.append(v);
    }
}

bool Recorder::createBgFile(const QString &fileName, const QVector<double> &background)
{
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        return false;
    }
    QTextStream s(&f);
    for (double v : background) {
        s << v << '\n';
    }
    s.flush();
    return s.status() == QTextStream::Ok;
}

void Recorder::addToBackground(QVector<double> &sums, const quint16 *spect1, const quint16 *spect2)
{
    for (int i = 0; i < LogChannels && i < sums.size(); ++i) {
        sums[i] += double(spect1[i]) + double(spect2[i]);
    }
}

void Recorder::finishBackground(QVector<double> &sums, int count)
{
    for (double &v : sums) {
        v /= count;
        if (v > 30) {
            v = std::sqrt(v);
        }
    }
}

Recorder::LoadResult Recorder::loadGroup(const QString &folder,
                                         const std::function<void(const LoadedMeasurement &)> &sink)
{
    QFile log(QStringLiteral("%1/%2").arg(folder, QStringLiteral("meas_log.csv")));
    if (!log.exists()) {
        return LoadResult::NoLogFile;
    }
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return LoadResult::Unreadable;
    }
    LoadedMeasurement m;
    m.spectrum.resize(LogChannels);
    int counts[LogChannels];
    bool loaded = false;
    log.readLine(); // the header, whatever it holds
    while (!log.atEnd()) {
        const QByteArray line = log.readLine();
        // fields 0 to 9 are used; the count of fields decides what a line holds
        Span fields[10];
        int fieldCount = 0;
        const char *p = line.constData();
        const char *end = p + line.size();
        for (;;) {
            const char *sep = static_cast<const char *>(std::memchr(p, ';', size_t(end - p)));
            if (fieldCount < 10) {
                fields[fieldCount] = {p, sep ? sep : end};
            }
            ++fieldCount;
            if (!sep) {
                break;
            }
            p = sep + 1;
        }
        if (fieldCount < 8) {
            continue;
        }
        m.hasGraphs = fieldCount > 8;
        if (m.hasGraphs) {
            m.doseRate = toFloat(fields[8]);
            m.gpsAltitude = truncated(toDouble(fields[7]));
            m.barAltitude = fieldCount == 10 ? truncated(toDouble(fields[9])) : 0;
        }
        readSpectrum(spectrumFileName(folder, "spect_", quint32(toInt(fields[0]))), counts);
        double *spectrum = m.spectrum.data();
        for (int i = 0; i < LogChannels; ++i) {
            spectrum[i] = counts[i];
        }
        // A point needs a position, an altitude and a dose rate, which an eight-field line lacks.
        m.latitude = toDouble(fields[5]);
        m.longitude = toDouble(fields[6]);
        m.altitude = toFloat(fields[7]);
        m.hasTrackPoint = m.hasGraphs && m.latitude != 0 && m.longitude != 0 && toDouble(fields[7]) != 0;
        sink(m);
        loaded = true;
    }
    return loaded ? LoadResult::Loaded : LoadResult::NoValidData;
}
