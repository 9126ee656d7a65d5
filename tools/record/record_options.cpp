/*
 * Turns the program's arguments into RecordOptions, or into the text to print and the outcome for
 * main to act on. Help and the version are checked before anything else is read, so each returns
 * with options untouched. For a run, the flags are copied first, then the duration is checked,
 * then the device and export folder fall back to the monitor's stored settings. An Error can
 * therefore leave options partly filled, and main does not use them in that case.
 */
#include "record_options.h"

#include <QCommandLineParser>

#include "monitor_settings.h"

namespace
{

// The description that heads the help text; the option lines follow it as helpText() builds them.
const char *const Description =
    "Records every measurement a T640H unit marks as logged into the export folder, with the same\n"
    "group folders, \"meas_log.csv\" and spectrum files as the monitor's window, without a window:\n"
    "for a vehicle PC, a closed laptop or a ground station.\n"
    "\n"
    "The unit and the export folder default to the monitor's own settings. The recorder follows the\n"
    "unit's recording state (--start-logging tells it to record), reconnects on its own after a link\n"
    "drop or an unplugged unit and goes on appending to the same group's log. SIGINT and SIGTERM\n"
    "close the files whole (with --stop-on-exit the unit is told to stop first).\n"
    "\n"
    "On a terminal it shows one status line; otherwise, or with --json, it writes one JSON object a\n"
    "line for each event: connected, disconnected, record, file_error, stopped.\n"
    "\n"
    "Exit codes: 0 clean stop, 1 failure, 2 bad arguments, 3 no unit could be reached (within\n"
    "--duration, or at once without it).";

} // namespace

ParseOutcome parseRecordOptions(const QStringList &args, RecordOptions &options, QString &text)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    // With this mode a single dash followed by a word, such as -list, is read as --list rather
    // than as a cluster of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The help option is declared here by hand rather than with addHelpOption(), so it is found
    // through isSet() like any other option and its text is returned instead of printed.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this text."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Shows the version."));
    const QCommandLineOption list(QStringLiteral("list"),
                                  QStringLiteral("Lists the units the monitor's connect dialog would list, "
                                                 "one a line: connection string, a tab, identification."));
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("The unit: a connection string as the monitor stores it "
                                                   "(tcp:HOST:PORT, serial:PATH:..., usb:BUS:ADDRESS), or "
                                                   "\"auto\" for the first listed unit. Default: the "
                                                   "monitor's connection, else auto."),
                                    QStringLiteral("CONN"));
    const QCommandLineOption exportDir(QStringLiteral("export"),
                                       QStringLiteral("The export folder. Default: the monitor's."),
                                       QStringLiteral("DIR"));
    const QCommandLineOption startLogging(
        QStringLiteral("start-logging"), QStringLiteral("Tells the unit to start recording when it is not."));
    const QCommandLineOption stopOnExit(
        QStringLiteral("stop-on-exit"),
        QStringLiteral("Tells the unit to stop recording when the recorder ends."));
    const QCommandLineOption duration(QStringLiteral("duration"),
                                      QStringLiteral("Ends the recording after this many seconds."),
                                      QStringLiteral("SECONDS"));
    const QCommandLineOption json(
        QStringLiteral("json"),
        QStringLiteral("One JSON line per event on standard output, also on a terminal."));
    const QCommandLineOption quiet(
        QStringLiteral("quiet"),
        QStringLiteral("Nothing on standard output; errors still go to standard error."));
    parser.addOptions(
        {help, version, list, device, exportDir, startLogging, stopOnExit, duration, json, quiet});

    // parse() reports unknown options and missing values without ending the process, unlike
    // process(), so the caller can exit with code 2.
    if (!parser.parse(args)) {
        text = parser.errorText();
        return ParseOutcome::Error;
    }
    if (parser.isSet(help)) {
        text = parser.helpText();
        return ParseOutcome::Help;
    }
    if (parser.isSet(version)) {
        text = QStringLiteral("t640h-record 0.5.0\n");
        return ParseOutcome::Version;
    }
    // The recorder takes no positional arguments; only the first unexpected one is named in the
    // message.
    if (!parser.positionalArguments().isEmpty()) {
        text = QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
        return ParseOutcome::Error;
    }
    options.list = parser.isSet(list);
    options.startLogging = parser.isSet(startLogging);
    options.stopOnExit = parser.isSet(stopOnExit);
    options.json = parser.isSet(json);
    options.quiet = parser.isSet(quiet);
    if (parser.isSet(duration)) {
        bool ok = false;
        // The negated test !(duration > 0) also rejects NaN, which would fail a plain duration <=
        // 0 test. For example "0", "-3" and "abc" are refused, while "1.5" is accepted. Values
        // above 1e9 seconds are refused as well.
        options.duration = parser.value(duration).toDouble(&ok);
        if (!ok || !(options.duration > 0) || options.duration > 1e9) {
            text = QStringLiteral("--duration takes a number of seconds above 0, not \"%1\"")
                       .arg(parser.value(duration));
            return ParseOutcome::Error;
        }
    }
    // An empty --device value, like an empty stored connection, ends up as "auto".
    options.device = parser.isSet(device) ? parser.value(device) : storedConnectionString();
    if (options.device.isEmpty()) {
        options.device = QStringLiteral("auto");
    }
    options.exportPath = parser.isSet(exportDir) ? parser.value(exportDir) : storedExportPath();
    // Listing units writes nothing, so only a recording needs an export folder.
    if (!options.list && options.exportPath.isEmpty()) {
        text = QStringLiteral("No export folder: give --export DIR, or set one in the monitor's settings");
        return ParseOutcome::Error;
    }
    return ParseOutcome::Run;
}
