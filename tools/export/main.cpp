// t640h-export: recorded group folders out as GeoPackage, GeoJSON, KML, GPX, CSV, N42, a gridded
// GeoTIFF or a PostgreSQL/PostGIS table. A thin front over ExportRun.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>

#include <unistd.h>

#include "export_format.h"
#include "export_run.h"
#include "track_colors.h"

namespace
{

// The --help text, written as a raw literal so quotes and line breaks stay as typed. It promises
// exit status 2 for wrong arguments, the status usage returns below.
const char *const Description = R"(Exports recorded group folders ("groupNNNNN" with meas_log.csv and the
spectrum files, live logs and downloads alike) into one output, measurements in file order.

Formats (--format, else from the output's extension; a "PG:" output is the database):
  gpkg     GeoPackage (.gpkg): one point layer "measurements" with every column of the log in typed
           fields: meas_id, group_id, time (UTC), stabilized, latitude, longitude, altitude_m,
           dose_rate, dose_unit, bar_altitude_m, total_counts, spectrum_time1, spectrum_time2,
           resolution, group_folder, source_file, source_line, unit_serial.
  geojson  GeoJSON (.geojson, .json), RFC 7946: WGS 84, longitude first; the same fields.
  csv      CSV (.csv) with the position as WKT; the same fields.
  kml      KML (.kml): a placemark per measurement coloured by its dose rate with the window's track
           levels and colours (from the monitor's settings unless --thresholds/--colors are given)
           and a time stamp for a globe viewer's time slider.
  gpx      GPX (.gpx): a track per group, each point with elevation and time, the dose rate and its
           unit in the point's extensions.
  n42      ANSI N42.42-2012 XML (.n42, .xml): one RadMeasurement per measurement with its 1024-channel
           spectrum, real and live time, dose rate (µSv/h), position and start time.
  tif      Gridded dose rate (.tif, .tiff): float32 GeoTIFF in the UTM zone of the survey's centre,
           inverse distance to power 2 within a search radius of four point spacings; no-data where
           nothing was measured. Cell size --cell, else the median spacing of the measurements.
  pg       PostgreSQL/PostGIS: OUTPUT is a connection string such as
           "PG:host=localhost dbname=survey user=crew"; the layer is written as for gpkg. With
           --append, measurements already in the table (same group, measurement number and unit
           serial) are not added again.

Measurements without a GPS fix (latitude and longitude 0) are kept with an empty position in gpkg,
csv, pg and n42, and left out of geojson, kml, gpx and tif; the summary line counts them.

A damaged log line, a missing or cut-short spectrum file or a missing folder is reported with its
file and line and skipped; the rest is exported.

Exit status: 0 everything exported; 1 something was skipped (or the export was interrupted);
2 the output could not be written or the arguments are wrong.)";

// A bar on the terminal, redrawn when its width in characters changes.
class ProgressBar
{
public:
    // When shown is false, update never draws, so drawn stays false and clear does nothing either.
    explicit ProgressBar(bool shown) : shown(shown) {}
    void update(qint64 done, qint64 total)
    {
        // A total of zero or less returns before the divisions below would divide by it.
        if (!shown || total <= 0) {
            return;
        }
        const int width = 40;
        // Example: done 30 of total 120 gives 30 × 40 / 120 = 10 marks and 25 %. Both values are
        // capped, so a done above total still draws a full bar at 100 %.
        const int filled = int(qMin<qint64>(width, done * width / total));
        const int percent = int(qMin<qint64>(100, done * 100 / total));
        // Progress calls come often; the line is rewritten only when the marks or the percentage
        // change.
        if (filled == lastFilled && percent == lastPercent) {
            return;
        }
        lastFilled = filled;
        lastPercent = percent;
        // The leading carriage return without a newline makes each drawing overwrite the previous
        // one on the same line.
        std::fprintf(stderr, "\r[%s%s] %3d%% %lld/%lld", QByteArray(filled, '#').constData(),
                     QByteArray(width - filled, ' ').constData(), percent, static_cast<long long>(done),
                     static_cast<long long>(total));
        std::fflush(stderr);
        drawn = true;
    }
    // clears the bar so a message starts on a clean line
    void clear()
    {
        if (drawn) {
            // Eighty spaces wipe the bar. The last values are reset so the next update draws again
            // even if its numbers match the previous ones.
            std::fprintf(stderr, "\r%*s\r", 80, "");
            drawn = false;
            lastFilled = -1;
            lastPercent = -1;
        }
    }

private:
    bool shown;
    bool drawn = false;
    int lastFilled = -1;
    int lastPercent = -1;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("t640h-export"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(Description));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("GROUP_DIR"),
                                 QStringLiteral("Recorded group folders, one or more."),
                                 QStringLiteral("GROUP_DIR..."));
    const QCommandLineOption outputOption({QStringLiteral("o"), QStringLiteral("output")},
                                          QStringLiteral("Output file, or a PG: connection string."),
                                          QStringLiteral("OUTPUT"));
    const QCommandLineOption formatOption(QStringLiteral("format"),
                                          QStringLiteral("Output kind: %1. Default: from OUTPUT's extension.")
                                              .arg(exportformat::names().join(QLatin1Char('|'))),
                                          QStringLiteral("FORMAT"));
    const QCommandLineOption cellOption(QStringLiteral("cell"),
                                        QStringLiteral("Grid cell size in metres (tif). Default: the median "
                                                       "spacing of the measurements."),
                                        QStringLiteral("METRES"));
    const QCommandLineOption thresholdsOption(
        QStringLiteral("thresholds"),
        QStringLiteral("Dose-rate levels of the KML colours, comma-separated (with --colors). Default: the "
                       "window's track levels from the monitor's settings."),
        QStringLiteral("LIST"));
    const QCommandLineOption colorsOption(
        QStringLiteral("colors"),
        QStringLiteral(
            "KML colours, comma-separated names or #RRGGBB, one per level; a dose rate below a level "
            "takes its colour, above every level the last colour."),
        QStringLiteral("LIST"));
    const QCommandLineOption appendOption(
        QStringLiteral("append"),
        QStringLiteral("Add to the existing layer (gpkg, pg) instead of replacing the file; a measurement "
                       "already there is not added twice."));
    const QCommandLineOption layerOption(QStringLiteral("layer"),
                                         QStringLiteral("Layer or table name. Default: measurements."),
                                         QStringLiteral("NAME"));
    const QCommandLineOption quietOption({QStringLiteral("q"), QStringLiteral("quiet")},
                                         QStringLiteral("No progress bar."));
    parser.addOptions({outputOption, formatOption, cellOption, thresholdsOption, colorsOption, appendOption,
                       layerOption, quietOption});
    // process itself answers --help and stops on an option it does not know, before any of the
    // checks below run.
    parser.process(app);

    // Every argument error goes to stderr with a hint and returns 2, the status the description
    // gives for wrong arguments.
    auto usage = [](const QString &message) {
        std::fprintf(stderr, "t640h-export: %s\nTry t640h-export --help.\n", qPrintable(message));
        return 2;
    };

    const QStringList groups = parser.positionalArguments();
    if (groups.isEmpty()) {
        return usage(QStringLiteral("no group folder given"));
    }
    ExportOptions options;
    options.output = parser.value(outputOption);
    if (options.output.isEmpty()) {
        return usage(QStringLiteral("no output given (-o OUTPUT)"));
    }
    // An explicit --format wins. Otherwise the format is taken from OUTPUT, and an OUTPUT that
    // gives no format is refused.
    if (parser.isSet(formatOption)) {
        if (!exportformat::fromName(parser.value(formatOption), options.format)) {
            return usage(
                QStringLiteral("unknown format \"%1\"; one of %2")
                    .arg(parser.value(formatOption), exportformat::names().join(QStringLiteral(", "))));
        }
    } else if (!exportformat::fromOutput(options.output, options.format)) {
        return usage(QStringLiteral("cannot tell the format from \"%1\"; give --format").arg(options.output));
    }
    if (parser.isSet(cellOption)) {
        bool ok = false;
        options.cellSize = parser.value(cellOption).toDouble(&ok);
        if (!ok || !(options.cellSize > 0)) {
            return usage(QStringLiteral("--cell needs a number of metres above zero"));
        }
    }
    // Giving one of --thresholds and --colors without the other is refused, because levels and
    // colours are read as pairs.
    if (parser.isSet(thresholdsOption) != parser.isSet(colorsOption)) {
        return usage(QStringLiteral("--thresholds and --colors go together"));
    }
    if (parser.isSet(colorsOption)) {
        QString error;
        // Lists given on the command line replace the defaults. The monitor's settings are read
        // only for KML, the one format described as coloured by dose-rate levels.
        if (!trackcolors::parse(parser.value(thresholdsOption), parser.value(colorsOption),
                                options.thresholds, options.colors, error)) {
            return usage(error);
        }
    } else if (options.format == ExportFormat::Kml) {
        trackcolors::fromMonitorSettings(options.thresholds, options.colors);
    }
    options.append = parser.isSet(appendOption);
    options.layer = parser.value(layerOption);

    // The bar is drawn only when stderr is a terminal, so redirected output gets no carriage
    // returns, and -q turns it off there too.
    ProgressBar bar(!parser.isSet(quietOption) && isatty(STDERR_FILENO));
    QElapsedTimer clock;
    clock.start();
    const ExportSummary summary = ExportRun::run(
        groups, options, nullptr,
        [&bar, &clock](qint64 done, qint64 total) {
            // short exports finish before a bar would help
            if (clock.elapsed() > 300) {
                bar.update(done, total);
            }
        },
        [&bar](const QString &message) {
            // The bar is cleared before each message so that the message does not start in the
            // middle of the bar's line.
            bar.clear();
            std::fprintf(stderr, "t640h-export: %s\n", qPrintable(message));
        });
    // A bar still on the line is removed before the error and the summary are printed.
    bar.clear();
    if (summary.failed) {
        std::fprintf(stderr, "t640h-export: %s\n", qPrintable(summary.error));
    }
    // The summary goes to stdout, while the progress bar and all messages go to stderr.
    std::printf("%s\n", qPrintable(summary.line()));
    // exitCode decides the status; the description documents 0, 1 and 2.
    return summary.exitCode();
}
