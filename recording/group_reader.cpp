/*
 * Reads a group folder back in two ways. GroupReader::load streams meas_log.csv through a sink,
 * reusing one LoadedMeasurement, and silently skips lines that are too short. GroupLogReader must
 * be opened first: open sets the folder, header kind and unit. Each next call then parses one line
 * strictly into a LogRecord or reports it Damaged, and readSpectrum finds that line's spectrum
 * file, remembering the prefix that matched. readSpectrumFile and countLines are static and need
 * no open reader.
 */
#include "group_reader.h"

#include "log_writer.h"
#include "spectrum_file.h"
#include "text_fields.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

using textfields::Span;

GroupReader::Result GroupReader::load(const QString &folder,
                                      const std::function<void(const LoadedMeasurement &)> &sink)
{
    QFile log(QStringLiteral("%1/%2").arg(folder, QStringLiteral("meas_log.csv")));
    if (!log.exists()) {
        return Result::NoLogFile;
    }
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return Result::Unreadable;
    }
    // One record is reused for every line, so the sink must copy whatever it keeps before
    // returning.
    LoadedMeasurement m;
    m.spectrum.resize(LogChannels);
    int counts[LogChannels];
    bool loaded = false;
    log.readLine(); // the header, whatever it holds
    while (!log.atEnd()) {
        const QByteArray line = log.readLine();
        // fields 0 to 9 are used; the count of fields decides what a line holds
        Span fields[10];
        const int fieldCount =
            textfields::splitFields(line.constData(), line.constData() + line.size(), fields, 10);
        // Eight fields give the id and position only, nine add the dose rate, and ten add the
        // barometric altitude; fewer than eight are passed over unreported.
        if (fieldCount < 8) {
            continue;
        }
        m.measId = quint32(textfields::toInt(fields[0]));
        m.hasGraphs = fieldCount > 8;
        if (m.hasGraphs) {
            m.doseRate = textfields::toFloat(fields[8]);
            m.gpsAltitude = textfields::truncated(textfields::toDouble(fields[7]));
            m.barAltitude = fieldCount == 10 ? textfields::truncated(textfields::toDouble(fields[9])) : 0;
        }
        SpectrumFile::load(LogWriter::spectrumFileName(folder, "spect_", m.measId), counts);
        double *spectrum = m.spectrum.data();
        for (int i = 0; i < LogChannels; ++i) {
            spectrum[i] = counts[i];
        }
        // A point needs a position, an altitude and a dose rate, which an eight-field line lacks.
        m.latitude = textfields::toDouble(fields[5]);
        m.longitude = textfields::toDouble(fields[6]);
        m.altitude = textfields::toFloat(fields[7]);
        // A zero latitude, longitude or GPS altitude means no point, so a line recorded at exactly
        // 0 m altitude draws no track point.
        m.hasTrackPoint =
            m.hasGraphs && m.latitude != 0 && m.longitude != 0 && textfields::toDouble(fields[7]) != 0;
        sink(m);
        loaded = true;
    }
    return loaded ? Result::Loaded : Result::NoValidData;
}

namespace
{

const char *const LogName = "meas_log.csv";

// Whole-field number, or false.
template <typename T> bool parseNumber(Span s, T &value)
{
    // Blanks around the field are trimmed. An empty field fails, and so does "12x", because
    // from_chars must consume up to the field's end.
    s = textfields::trimmed(s);
    if (s.begin == s.end) {
        return false;
    }
    const auto r = std::from_chars(s.begin, s.end, value);
    return r.ec == std::errc() && r.ptr == s.end;
}

// Two-digit groups split by sep: "05/03/2019" or "09:04:07".
bool parseTriple(Span s, char sep, int &a, int &b, int &c)
{
    s = textfields::trimmed(s);
    // The first two separators split the field into three parts. "1/2/3/4" leaves "3/4" as the
    // last part, which then fails parseNumber.
    const char *p1 = static_cast<const char *>(std::memchr(s.begin, sep, size_t(s.end - s.begin)));
    if (!p1) {
        return false;
    }
    const char *p2 = static_cast<const char *>(std::memchr(p1 + 1, sep, size_t(s.end - p1 - 1)));
    return p2 && parseNumber(Span{s.begin, p1}, a) && parseNumber(Span{p1 + 1, p2}, b) &&
           parseNumber(Span{p2 + 1, s.end}, c);
}

} // namespace

QString GroupLogReader::logFileName() const
{
    return QStringLiteral("%1/%2").arg(groupFolder, QLatin1String(LogName));
}

bool GroupLogReader::open(const QString &folder)
{
    // State is reset before any check, so after a failed open the file is unopened and next
    // returns End.
    groupFolder = folder;
    lineNumber = 0;
    unit.clear();
    headerKind = Header::Other;
    lastPrefix.clear();
    file = std::make_unique<QFile>(logFileName());
    if (!QFileInfo(folder).isDir()) {
        lastError = QStringLiteral("%1: no such folder").arg(folder);
        return false;
    }
    if (!file->exists()) {
        lastError = QStringLiteral("%1: no %2 in the folder").arg(folder, QLatin1String(LogName));
        return false;
    }
    if (!file->open(QIODevice::ReadOnly)) {
        lastError = QStringLiteral("%1: %2").arg(file->fileName(), file->errorString());
        return false;
    }
    const QByteArray header = file->readLine().trimmed();
    lineNumber = 1;
    // the live and the download headers differ in the altitude column's title
    if (header.startsWith("ID;GroupID;Date;Time;Stabilized;Latitude;Longitude;Altitude[m];DoseRate[")) {
        headerKind = Header::Live;
    } else if (header.startsWith("ID;GroupID;Date;Time;Stabilized;Latitude;Longitude;Altitude;DoseRate[")) {
        headerKind = Header::Download;
    }
    // The unit is the text between "DoseRate[" (9 characters) and the next ']'. For example,
    // "...;DoseRate[nSv/hr];..." gives "nSv/hr"; without both markers it stays empty.
    const int open = header.indexOf("DoseRate[");
    const int close = open < 0 ? -1 : header.indexOf(']', open);
    if (close > open) {
        unit = QString::fromLatin1(header.mid(open + 9, close - open - 9));
    }
    lastError.clear();
    return true;
}

qint64 GroupLogReader::bytesRead() const
{
    // Progress for a caller to set against size(); 0 before a successful open.
    return file && file->isOpen() ? file->pos() : 0;
}

qint64 GroupLogReader::size() const
{
    return file ? file->size() : 0;
}

GroupLogReader::Next GroupLogReader::next(LogRecord &r, QString &problem)
{
    if (!file || !file->isOpen()) {
        return Next::End;
    }
    // readLine stores at most 1023 bytes here. A line with no line feed before the file's end is
    // therefore longer than the buffer.
    char buffer[1024];
    qint64 length = 0;
    for (;;) {
        length = file->readLine(buffer, sizeof buffer);
        if (length <= 0) {
            return Next::End;
        }
        ++lineNumber;
        if (buffer[length - 1] != '\n' && !file->atEnd()) {
            // longer than any line the recorder writes: skip its rest
            while (!file->atEnd() && buffer[length - 1] != '\n') {
                length = file->readLine(buffer, sizeof buffer);
                if (length <= 0) {
                    break;
                }
            }
            r = LogRecord();
            r.line = lineNumber;
            problem = QStringLiteral("line too long");
            return Next::Damaged;
        }
        Span whole{buffer, buffer + length};
        whole = textfields::trimmed(whole);
        if (whole.begin != whole.end) {
            break; // blank lines (a trailing empty line) are no measurements
        }
    }
    r = LogRecord();
    r.line = lineNumber;

    Span fields[10];
    const char *end = buffer + length;
    // The file is opened without Text mode, so CR LF endings keep their CR; both are cut so that
    // the last field parses.
    while (end > buffer && (end[-1] == '\n' || end[-1] == '\r')) {
        --end;
    }
    const int count = textfields::splitFields(buffer, end, fields, 10);
    if (count != 10) {
        problem = QStringLiteral("%1 fields instead of 10").arg(count);
        return Next::Damaged;
    }
    const char *names[10] = {"ID",       "GroupID",   "Date",     "Time",     "Stabilized",
                             "Latitude", "Longitude", "Altitude", "DoseRate", "Bar. altitude"};
    // Fields are checked in column order and only the first bad one is reported. For example,
    // "31/02/2019" parses but fails QDate::isValid, giving Date "31/02/2019" is not valid.
    int bad = -1;
    if (!parseNumber(fields[0], r.measId)) {
        bad = 0;
    } else if (!parseNumber(fields[1], r.groupId)) {
        bad = 1;
    } else if (!parseTriple(fields[2], '/', r.day, r.month, r.year) ||
               !QDate::isValid(r.year, r.month, r.day)) {
        bad = 2;
    } else if (!parseTriple(fields[3], ':', r.hour, r.minute, r.second) ||
               !QTime::isValid(r.hour, r.minute, r.second)) {
        bad = 3;
    } else if (!parseNumber(fields[4], r.stabilized)) {
        bad = 4;
    } else if (!parseNumber(fields[5], r.latitude) || std::fabs(r.latitude) > 90) {
        bad = 5;
    } else if (!parseNumber(fields[6], r.longitude) || std::fabs(r.longitude) > 180) {
        bad = 6;
    } else {
        // the air-link log writes its altitudes with a unit letter
        Span altitude = textfields::trimmed(fields[7]);
        if (altitude.end > altitude.begin && altitude.end[-1] == 'm') {
            --altitude.end;
        }
        if (!parseNumber(altitude, r.altitude)) {
            bad = 7;
        } else if (!parseNumber(fields[8], r.doseRate)) {
            bad = 8;
        } else if (!parseNumber(fields[9], r.barAltitude)) {
            bad = 9;
        }
    }
    if (bad >= 0) {
        const Span f = textfields::trimmed(fields[bad]);
        // At most 40 characters of the field are quoted, so a garbled line still gives a short
        // message.
        problem = QStringLiteral("%1 \"%2\" is not valid")
                      .arg(QLatin1String(names[bad]),
                           QString::fromLatin1(f.begin, int(std::min<qint64>(f.end - f.begin, 40))));
        // Fields before the bad one were already parsed into r. It is cleared again, keeping only
        // the line number.
        const qint64 line = r.line;
        r = LogRecord();
        r.line = line;
        return Next::Damaged;
    }
    return Next::Record;
}

GroupLogReader::Spectrum GroupLogReader::readSpectrum(const LogRecord &r, SpectrumRecord &s,
                                                      QString &fileName) const
{
    QString folder = groupFolder;
    // A line of another group looks in the sibling folder of its own group when that folder
    // exists. For example, group 42 gives "group00042" beside the opened folder.
    const QString own = QStringLiteral("group%1").arg(r.groupId, 5, 10, QLatin1Char('0'));
    const QFileInfo info(groupFolder);
    if (info.fileName() != own && QFileInfo(info.dir().filePath(own)).isDir()) {
        folder = info.dir().filePath(own);
    }
    // the download and the air link write "spect_", the direct live log "spect1_": try the kind
    // found last first, so a group costs one look-up per file
    QStringList prefixes{QStringLiteral("spect_"), QStringLiteral("spect1_")};
    // A download header narrows the search to "spect_". Otherwise "spect1_" is tried first once it
    // was the last prefix found.
    if (headerKind == Header::Download) {
        prefixes.removeLast();
    } else if (lastPrefix == prefixes.last()) {
        std::swap(prefixes.first(), prefixes.last());
    }
    Spectrum result = Spectrum::Missing;
    for (const QString &prefix : prefixes) {
        const QString name =
            LogWriter::spectrumFileName(folder, prefix.toLatin1().constData(), r.spectrumNumber());
        result = readSpectrumFile(name, s);
        // When fileName starts empty and every prefix is missing, it keeps the first name tried;
        // otherwise it takes the name that answered.
        if (fileName.isEmpty() || result != Spectrum::Missing) {
            fileName = name;
        }
        if (result != Spectrum::Missing) {
            // readSpectrum is const, which is why lastPrefix is mutable.
            lastPrefix = prefix;
            break;
        }
    }
    return result;
}

GroupLogReader::Spectrum GroupLogReader::readSpectrumFile(const QString &fileName, SpectrumRecord &s,
                                                          int *channels)
{
    // Only the totals and flags are reset. Times and counts are overwritten line by line, so
    // channels past the lines read keep what s held before.
    s.totalCounts = 0;
    s.hasResolution = false;
    if (channels) {
        *channels = 0;
    }
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return Spectrum::Missing;
    }
    // 1027 lines of at most eleven characters each with CR LF: a whole file fits
    char buffer[16384];
    const qint64 length = f.read(buffer, sizeof buffer);
    if (length < 0) {
        return Spectrum::Missing;
    }
    const char *p = buffer;
    const char *end = buffer + length;
    int line = 0; // lines 0 and 1 the times, 2 to 1025 the counts
    bool damaged = false;
    // Reading stops after the two time lines and LogChannels counts; anything after them is left
    // for the resolution line.
    while (p < end && line < LogChannels + 2) {
        const char *eol = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!eol) {
            // With no line feed left, a full buffer means the line ran past it, while a shorter
            // read means the file simply ended.
            if (length == qint64(sizeof buffer)) {
                damaged = true; // a line too long for any spectrum file
                break;
            }
            eol = end; // last line without its line feed
        }
        quint32 value = 0;
        if (!parseNumber(Span{p, eol}, value)) {
            // the resolution line where a count was due: the file ends early, it is not garbled
            const Span rest = textfields::trimmed(Span{eol == end ? end : eol + 1, end});
            // A non-number among the times is always Damaged, but among the counts only when more
            // text follows. For example, a file stopping after 500 counts with its resolution line
            // is CutShort with 500 channels.
            damaged = line < 2 || rest.begin != rest.end;
            break;
        }
        if (line == 0) {
            s.time1 = value;
        } else if (line == 1) {
            s.time2 = value;
        } else {
            s.counts[line - 2] = value;
            s.totalCounts += value;
        }
        ++line;
        p = eol + 1;
    }
    // The two time lines are not channels, and max keeps the count at 0 when fewer than two lines
    // were read.
    const int read = std::max(0, line - 2);
    if (channels) {
        *channels = read;
    }
    if (damaged) {
        return Spectrum::Damaged;
    }
    if (read < LogChannels) {
        return Spectrum::CutShort;
    }
    // the resolution line "%.2f 0 3 0"; a file without it is still whole (the writer's last line)
    s.hasCalibration = false;
    if (p < end) {
        const char *eol = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        Span rest{p, eol ? eol : end};
        float values[4] = {};
        int n = 0;
        // Up to four blank-separated numbers are read, and parsing stops at the first non-number,
        // keeping those before it.
        while (n < 4) {
            rest = textfields::trimmed(rest);
            if (rest.begin == rest.end) {
                break;
            }
            const char *blank = rest.begin;
            while (blank < rest.end && !textfields::isBlank(*blank)) {
                ++blank;
            }
            if (!parseNumber(Span{rest.begin, blank}, values[n])) {
                break;
            }
            ++n;
            rest.begin = blank;
        }
        // One number gives only the resolution; the calibration needs all four. For example,
        // "12.50 0 3 0" gives resolution 12.5 and calibration 0, 3, 0.
        if (n >= 1) {
            s.resolution = values[0];
            s.hasResolution = true;
        }
        if (n == 4) {
            std::copy(values + 1, values + 4, s.calibration);
            s.hasCalibration = true;
        }
    }
    return Spectrum::Read;
}

qint64 GroupLogReader::countLines(const QString &folder)
{
    QFile f(QStringLiteral("%1/%2").arg(folder, QLatin1String(LogName)));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    qint64 lines = 0;
    char chunk[65536];
    // last starts as a line feed so that an empty file adds no line, while a final line without a
    // line feed is still counted.
    char last = '\n';
    qint64 n = 0;
    while ((n = f.read(chunk, sizeof chunk)) > 0) {
        for (const char *p = chunk;
             (p = static_cast<const char *>(std::memchr(p, '\n', size_t(chunk + n - p)))); ++p) {
            ++lines;
        }
        last = chunk[n - 1];
    }
    if (last != '\n') {
        ++lines;
    }
    // The header is subtracted without going below 0. For example, "h\na\nb" counts 3 lines and
    // gives 2.
    return std::max<qint64>(0, lines - 1);
}
