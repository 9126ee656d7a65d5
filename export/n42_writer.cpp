/*
 * Streams an N42 XML document of measurements into a file through QXmlStreamWriter. open() writes
 * the document header and the shared instrument and detector descriptions that later elements
 * refer to by id. Each write() emits one RadMeasurement for a record that has a spectrum. It is
 * preceded by a new EnergyCalibration element only when the coefficients differ from the last ones
 * written, and it refers to the latest calibration. Records without a usable spectrum are only
 * counted. close() ends the document, flushes the file and releases it.
 */
#include "n42_writer.h"

#include <QDateTime>
#include <QUuid>

#include <charconv>

namespace
{

// N42 durations are xsd:duration
QString duration(double seconds)
{
    // Formats seconds with three decimals in xsd:duration form: 1.5 gives "PT1.500S".
    return QStringLiteral("PT%1S").arg(seconds, 0, 'f', 3);
}

QString number(double value)
{
    // Ten significant digits, in the shortest form that needs them, so 0.15 stays "0.15".
    return QString::number(value, 'g', 10);
}

} // namespace

const char *N42Writer::n42Namespace()
{
    return "http://physics.nist.gov/N42/2011/N42";
}

const char *N42Writer::instrumentId()
{
    return "instrument";
}

const char *N42Writer::detectorId()
{
    return "gamma";
}

// Both detector blocks' milliseconds are summed, so halving and converting to seconds is a
// division by 2000: a sum of 4000 gives 2 seconds.
double N42Writer::seconds(quint32 summedMilliseconds)
{
    return summedMilliseconds / 2000.0;
}

// Appending is refused because this writer always truncates and rewrites the whole file.
bool N42Writer::open(const ExportOptions &options, QString &error)
{
    if (options.append) {
        error = QStringLiteral("--append works only with the gpkg and pg outputs");
        return false;
    }
    fileName = options.output;
    file = std::make_unique<QFile>(options.output);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("%1: cannot create: %2").arg(options.output, file->errorString());
        return false;
    }
    // The writer writes straight to the QFile; write() relies on this when it puts channel data
    // into the same file.
    xml.setDevice(file.get());
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeDefaultNamespace(QLatin1String(n42Namespace()));
    xml.writeStartElement(QLatin1String(n42Namespace()), QStringLiteral("RadInstrumentData"));
    // A fresh UUID on every export, so two exports are never given the same document id.
    xml.writeAttribute(QStringLiteral("n42DocUUID"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    xml.writeAttribute(QStringLiteral("n42DocDateTime"),
                       QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    xml.writeTextElement(QStringLiteral("RadInstrumentDataCreatorName"), QStringLiteral("T640H Monitor"));

    // The files do not tell the unit's serial number or its detectors' make: only what they hold is
    // stated.
    xml.writeStartElement(QStringLiteral("RadInstrumentInformation"));
    // This id, and the detector id below, are what each measurement's state and spectrum elements
    // refer to.
    xml.writeAttribute(QStringLiteral("id"), QLatin1String(instrumentId()));
    xml.writeTextElement(QStringLiteral("RadInstrumentManufacturerName"), QStringLiteral("Velmora"));
    xml.writeTextElement(QStringLiteral("RadInstrumentModelName"), QStringLiteral("T640H"));
    xml.writeTextElement(
        QStringLiteral("RadInstrumentDescription"),
        QStringLiteral("Survey unit recorded by the T640H Monitor; serial number not recorded "
                       "in the group files"));
    xml.writeTextElement(QStringLiteral("RadInstrumentClassCode"), QStringLiteral("Other"));
    xml.writeStartElement(QStringLiteral("RadInstrumentVersion"));
    xml.writeTextElement(QStringLiteral("RadInstrumentComponentName"),
                         QStringLiteral("T640H Monitor export"));
    xml.writeTextElement(QStringLiteral("RadInstrumentComponentVersion"), QStringLiteral(T640H_VERSION));
    xml.writeEndElement();
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("RadDetectorInformation"));
    xml.writeAttribute(QStringLiteral("id"), QLatin1String(detectorId()));
    xml.writeTextElement(QStringLiteral("RadDetectorName"), QStringLiteral("Gamma, both detectors summed"));
    xml.writeTextElement(QStringLiteral("RadDetectorCategoryCode"), QStringLiteral("Gamma"));
    xml.writeTextElement(QStringLiteral("RadDetectorKindCode"), QStringLiteral("Other"));
    xml.writeTextElement(QStringLiteral("RadDetectorDescription"),
                         QStringLiteral("The unit's two gamma detectors, %1 channels each, counts added "
                                        "channel by channel")
                             .arg(LogChannels));
    xml.writeEndElement();
    // The stream writer's error flag is checked once for the whole header, and the file's own
    // error text is reported.
    if (xml.hasError()) {
        error = QStringLiteral("%1: %2").arg(fileName, file->errorString());
        return false;
    }
    return true;
}

// The counter numbers the calibration elements: the first gets id "calibration1". Spectra always
// cite the latest one written.
void N42Writer::writeCalibration(const float *coefficients)
{
    ++calibrations;
    haveCalibration = true;
    // The coefficients are kept so that write() can tell whether the next spectrum needs a new
    // calibration element.
    std::copy(coefficients, coefficients + 3, calibration);
    xml.writeStartElement(QStringLiteral("EnergyCalibration"));
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("calibration%1").arg(calibrations));
    xml.writeTextElement(QStringLiteral("Remark"),
                         QStringLiteral("From the resolution line of the spectrum files (keV)"));
    xml.writeTextElement(QStringLiteral("CoefficientValues"),
                         QStringLiteral("%1 %2 %3")
                             .arg(number(double(calibration[0])), number(double(calibration[1])),
                                  number(double(calibration[2]))));
    xml.writeEndElement();
}

bool N42Writer::write(const ExportRecord &r, QString &error)
{
    const LogRecord &m = r.log;
    const SpectrumRecord *s = r.spectrum;
    // a record's real time is required and must be above zero: without the spectrum file it is unknown
    if (!s || s->time1 == 0) {
        // Such records are left out of the file without an error, and leftOut() reports how many
        // there were.
        ++withoutSpectrum;
        return true;
    }
    // every spectrum refers to a calibration: the one its file gives, else one keV per channel
    const float unknown[3] = {0, 1, 0};
    const float *given = s->hasCalibration ? s->calibration : unknown;
    // Example: spectra with coefficients A, A, B give calibration1 before the first and
    // calibration2 before the third, so the second cites calibration1.
    if (!haveCalibration || !std::equal(given, given + 3, calibration)) {
        writeCalibration(given);
    }
    // Only records that are written get a number, so ids m1, m2 and so on have no gaps for skipped
    // records.
    ++count;
    const QString id = QStringLiteral("m%1").arg(count);
    xml.writeStartElement(QStringLiteral("RadMeasurement"));
    xml.writeAttribute(QStringLiteral("id"), id);
    xml.writeTextElement(QStringLiteral("Remark"), QStringLiteral("%1 measurement %2 (%3 line %4)")
                                                       .arg(r.group)
                                                       .arg(m.measId)
                                                       .arg(r.sourceFile)
                                                       .arg(m.line));
    xml.writeTextElement(QStringLiteral("MeasurementClassCode"), QStringLiteral("Foreground"));
    xml.writeTextElement(QStringLiteral("StartDateTime"),
                         r.time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    // time1 is the real time and time2, below, the live time; both are halved sums of
    // milliseconds.
    xml.writeTextElement(QStringLiteral("RealTimeDuration"), duration(seconds(s->time1)));
    {
        xml.writeStartElement(QStringLiteral("Spectrum"));
        xml.writeAttribute(QStringLiteral("id"), id + QStringLiteral("-spectrum"));
        xml.writeAttribute(QStringLiteral("radDetectorInformationReference"), QLatin1String(detectorId()));
        // This refers to the calibration element written most recently, which matches this
        // spectrum's coefficients.
        xml.writeAttribute(QStringLiteral("energyCalibrationReference"),
                           QStringLiteral("calibration%1").arg(calibrations));
        if (s->hasResolution) {
            xml.writeTextElement(
                QStringLiteral("Remark"),
                QStringLiteral("Resolution (Cs-137 FWHM) %1 %").arg(double(s->resolution), 0, 'f', 2));
        }
        xml.writeTextElement(QStringLiteral("LiveTimeDuration"), duration(seconds(s->time2)));
        // Eleven bytes per channel: room for up to ten digits and one blank. The buffer is a
        // member, so the memory is reused from one record to the next.
        channels.resize(LogChannels * 11);
        char *p = channels.data();
        char *end = p + channels.size();
        // Blanks go only between counts, so the text has no leading or trailing blank.
        for (int i = 0; i < LogChannels; ++i) {
            if (i) {
                *p++ = ' ';
            }
            p = std::to_chars(p, end, s->counts[i]).ptr;
        }
        xml.writeStartElement(QStringLiteral("ChannelData"));
        xml.writeAttribute(QStringLiteral("compressionCode"), QStringLiteral("None"));
        // The counts are digits and blanks, nothing to escape: after an empty text closes the start
        // tag they go to the file as they are, sparing the writer's conversion of half the output.
        // The writer keeps no buffer of its own, so the order in the file is kept.
        xml.writeCharacters(QString());
        // Only the bytes actually used are written, which is the span up to p, not the whole
        // buffer.
        file->write(channels.constData(), p - channels.constData());
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeStartElement(QStringLiteral("DoseRate"));
    xml.writeAttribute(QStringLiteral("id"), id + QStringLiteral("-dose"));
    xml.writeAttribute(QStringLiteral("radDetectorInformationReference"), QLatin1String(detectorId()));
    // N42 gives dose rates in µSv/h; a unit set to nGy/hr is converted taking 1 Gy as 1 Sv, as for gamma
    xml.writeTextElement(QStringLiteral("Remark"),
                         QStringLiteral("Recorded as %1 %2").arg(number(m.doseRate), r.doseUnit));
    // The recorded value is divided by 1000 here: a record of 150 gives a DoseRateValue of 0.15.
    xml.writeTextElement(QStringLiteral("DoseRateValue"), number(m.doseRate / 1000.0));
    xml.writeEndElement();
    // The position is given only when the record has a fix, so measurements without one carry no
    // geographic point.
    if (r.hasFix()) {
        xml.writeStartElement(QStringLiteral("RadInstrumentState"));
        xml.writeAttribute(QStringLiteral("radInstrumentInformationReference"),
                           QLatin1String(instrumentId()));
        xml.writeStartElement(QStringLiteral("StateVector"));
        xml.writeStartElement(QStringLiteral("GeographicPoint"));
        xml.writeTextElement(QStringLiteral("LatitudeValue"), number(m.latitude));
        xml.writeTextElement(QStringLiteral("LongitudeValue"), number(m.longitude));
        xml.writeTextElement(QStringLiteral("ElevationValue"), number(m.altitude));
        xml.writeEndElement();
        xml.writeEndElement();
        xml.writeEndElement();
    }
    // Closes the RadMeasurement. After this, the whole element is checked for stream errors.
    xml.writeEndElement();
    if (xml.hasError()) {
        error = QStringLiteral("%1: %2").arg(fileName, file->errorString());
        return false;
    }
    return true;
}

bool N42Writer::close(QString &error)
{
    // Returns success when open() never created a file.
    if (!file) {
        return true;
    }
    xml.writeEndDocument();
    // A stream error, or a flush that fails, sets the error text from the file's error string.
    const bool ok = !xml.hasError() && file->flush();
    if (!ok) {
        error = QStringLiteral("%1: %2").arg(fileName, file->errorString());
    }
    file->close();
    // The file is released even after a failure, so a second call to close() returns true.
    file.reset();
    return ok;
}
