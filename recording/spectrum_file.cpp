#include "spectrum_file.h"

#include "text_fields.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// A valid spectrum file is about 6 kB; a reader stops long before this.
const qint64 MaxSpectrumFileBytes = 1 << 20;
// lines of a spectrum file that hold counts: 3 to 1026
const int FirstCountLine = 3;
const int LastCountLine = FirstCountLine + LogChannels - 1;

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
            counts[n++] = empty ? 0 : textfields::toInt({p, lineEnd});
        }
        if (empty) {
            break;
        }
        p = next;
    }
    return n == LogChannels;
}

} // namespace

QFileDevice::FileError SpectrumFile::save(const QString &fileName, const quint16 *counts, int channels,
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

void SpectrumFile::load(const QString &fileName, int counts[LogChannels])
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text) ||
        !parseSpectrum(f.read(MaxSpectrumFileBytes), counts)) {
        std::fill(counts, counts + LogChannels, 0);
    }
}

void SpectrumFile::load(const QString &fileName, QList<int> &counts)
{
    int values[LogChannels];
    load(fileName, values);
    counts.clear();
    counts.reserve(LogChannels);
    for (int v : values) {
        counts.append(v);
    }
}

bool SpectrumFile::saveBackground(const QString &fileName, const QVector<double> &background)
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

void SpectrumFile::addToBackground(QVector<double> &sums, const quint16 *spect1, const quint16 *spect2)
{
    for (int i = 0; i < LogChannels && i < sums.size(); ++i) {
        sums[i] += double(spect1[i]) + double(spect2[i]);
    }
}

void SpectrumFile::finishBackground(QVector<double> &sums, int count)
{
    for (double &v : sums) {
        v /= count;
        if (v > 30) {
            v = std::sqrt(v);
        }
    }
}
