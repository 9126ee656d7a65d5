#include "export_run.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

#include "export_format.h"

int ExportSummary::exitCode() const
{
    if (failed) {
        return 2;
    }
    return skipped > 0 || cancelled ? 1 : 0;
}

QString ExportSummary::line() const
{
    QString text =
        QStringLiteral("read %1 measurements, wrote %2, %3 without GPS fix (%4)")
            .arg(read)
            .arg(written)
            .arg(withoutFix)
            .arg(unplacedKept ? QStringLiteral("kept without position") : QStringLiteral("left out"));
    if (duplicates > 0) {
        text += QStringLiteral(", %1 already in the output").arg(duplicates);
    }
    if (leftOut > 0) {
        text += QStringLiteral(", %1 without a spectrum left out").arg(leftOut);
    }
    text += QStringLiteral(", %1 skipped").arg(skipped);
    if (cancelled) {
        text += QStringLiteral(", cancelled");
    }
    text += QStringLiteral(" -> %1").arg(output);
    if (failed) {
        text += QStringLiteral(" FAILED: %1").arg(error);
    }
    return text;
}

ExportSummary ExportRun::run(const QStringList &groupFolders, const ExportOptions &options,
                             const std::atomic<bool> *cancel, const Progress &progress,
                             const Problem &problem)
{
    ExportSummary s;
    s.output = options.output;
    auto report = [&](const QString &message) {
        ++s.skipped;
        if (problem) {
            problem(message);
        }
    };

    qint64 total = 0;
    for (const QString &folder : groupFolders) {
        total += std::max<qint64>(0, GroupLogReader::countLines(folder));
    }

    std::unique_ptr<ExportWriter> writer = exportformat::createWriter(options.format);
    s.unplacedKept = writer->takesUnplaced();
    if (!writer->open(options, s.error)) {
        s.failed = true;
        return s;
    }

    // one spectrum buffer for the whole run: 4 KiB of counts, not one per measurement
    auto spectrum = std::make_unique<SpectrumRecord>();
    const bool needsSpectrum = writer->needsSpectrum();
    qint64 done = 0;
    for (const QString &folder : groupFolders) {
        GroupLogReader reader;
        if (!reader.open(folder)) {
            report(reader.error() + QStringLiteral("; group skipped"));
            continue;
        }
        ExportRecord r;
        r.doseUnit = reader.doseUnit();
        r.group = QFileInfo(folder).fileName();
        r.sourceFile = QDir::cleanPath(QFileInfo(reader.logFileName()).absoluteFilePath());
        QString message;
        for (;;) {
            if (cancel && cancel->load()) {
                s.cancelled = true;
                break;
            }
            const GroupLogReader::Next next = reader.next(r.log, message);
            if (next == GroupLogReader::Next::End) {
                break;
            }
            if ((++done & 255) == 0 && progress) {
                progress(done, total);
            }
            if (next == GroupLogReader::Next::Damaged) {
                report(QStringLiteral("%1 line %2: damaged line (%3); skipped")
                           .arg(reader.logFileName())
                           .arg(r.log.line)
                           .arg(message));
                continue;
            }
            ++s.read;
            if (!r.log.hasPosition()) {
                ++s.withoutFix;
                if (!s.unplacedKept) {
                    continue;
                }
            }
            r.time = QDateTime(QDate(r.log.year, r.log.month, r.log.day),
                               QTime(r.log.hour, r.log.minute, r.log.second), Qt::UTC);
            r.spectrum = nullptr;
            r.spectrumFile.clear();
            if (needsSpectrum) {
                int channels = 0;
                const auto read = reader.readSpectrum(r.log, *spectrum, r.spectrumFile);
                if (read == GroupLogReader::Spectrum::Read) {
                    r.spectrum = spectrum.get();
                } else {
                    if (read != GroupLogReader::Spectrum::Missing) {
                        GroupLogReader::readSpectrumFile(r.spectrumFile, *spectrum, &channels);
                    }
                    const QString why = read == GroupLogReader::Spectrum::Missing ? QStringLiteral("missing")
                                        : read == GroupLogReader::Spectrum::CutShort
                                            ? QStringLiteral("cut short after %1 of %2 channels")
                                                  .arg(channels)
                                                  .arg(LogChannels)
                                            : QStringLiteral("damaged after %1 channels").arg(channels);
                    report(QStringLiteral("%1: spectrum file %2 (measurement %3, %4 line %5); measurement "
                                          "exported without its spectrum")
                               .arg(r.spectrumFile, why)
                               .arg(r.log.measId)
                               .arg(reader.logFileName())
                               .arg(r.log.line));
                }
            }
            if (!writer->write(r, s.error)) {
                s.failed = true;
                break;
            }
            ++s.written;
        }
        if (s.failed || s.cancelled) {
            break;
        }
    }
    if (progress) {
        progress(done, total);
    }
    QString closeError;
    if (!writer->close(closeError) && !s.failed) {
        s.failed = true;
        s.error = closeError;
    }
    // what the output took, not what it was offered: a measurement already in an appended layer is
    // not written again
    s.duplicates = writer->duplicates();
    s.leftOut = writer->leftOut();
    s.written -= s.duplicates + s.leftOut;
    return s;
}
