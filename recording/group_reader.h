// Reads a recorded group folder back: its "meas_log.csv" line by line, with each line's spectrum file.
#pragma once

#include <QString>
#include <QVector>

#include <functional>

// One line of a loaded "meas_log.csv" as the displays take it.
struct LoadedMeasurement {
    quint32 measId = 0;
    bool hasGraphs = false; // the line has a dose rate: dose rate and altitudes go to the graphs
    float doseRate = 0.0f;
    int barAltitude = 0;
    int gpsAltitude = 0;
    QVector<double> spectrum; // LogChannels counts
    bool hasTrackPoint = false;
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0;
};

class GroupReader
{
public:
    enum class Result {
        Loaded,
        NoLogFile,  // "Folder does not include correct data!"
        Unreadable, // silently nothing
        NoValidData // "No valid data loaded from the file!"
    };

    // Hands every usable line of the folder's "meas_log.csv" to sink in file order.
    static Result load(const QString &folder, const std::function<void(const LoadedMeasurement &)> &sink);
};
