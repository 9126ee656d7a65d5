// The command line of t640h-record.
#pragma once

#include <QString>
#include <QStringList>

struct RecordOptions {
    bool list = false;         // --list: print the units and end
    QString device;            // connection string, or "auto" for the first listed unit
    QString exportPath;        // the export folder the group folders go into
    bool startLogging = false; // tell the unit to record
    bool stopOnExit = false;   // tell the unit to stop recording when the recorder ends
    double duration = 0;       // seconds to run; 0 = until stopped
    bool json = false;         // one JSON line per event on standard output
    bool quiet = false;        // nothing on standard output
};

enum class ParseOutcome { Run, Help, Version, Error };

// Reads args (the program name first). Defaults for the device and the export folder come from the
// monitor's settings, then "auto". On Help and Version, text holds what to print; on Error, the message.
ParseOutcome parseRecordOptions(const QStringList &args, RecordOptions &options, QString &text);
