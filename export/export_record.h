// One measurement on its way out: a log line with every column, its spectrum and where it came from.
#pragma once

#include <QDateTime>
#include <QString>

#include "group_reader.h"

struct ExportRecord {
    LogRecord log;
    const SpectrumRecord *spectrum = nullptr; // null when the spectrum file is missing or damaged
    QDateTime time;                           // the log's date and time, taken as UTC
    QString doseUnit;                         // "nSv/hr" or "nGy/hr" from the log's header
    QString group;                            // the group folder's name, "group00007"
    QString sourceFile;                       // the log file the line came from
    QString spectrumFile;                     // the spectrum file looked at
    QString unitSerial;                       // the recording unit's serial; the files do not hold it

    bool hasFix() const { return log.hasPosition(); }
};
