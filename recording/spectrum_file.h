// The spectrum file of one measurement and the background file of a group, and the arithmetic of a
// background acquisition.
#pragma once

#include "measurement.h"

#include <QFileDevice>
#include <QList>
#include <QString>
#include <QVector>

class SpectrumFile
{
public:
    // Two time values, the counts one per line, the resolution line. OpenError when the file could
    // not be created, WriteError when the disk did not take it whole (none is left).
    static QFileDevice::FileError save(const QString &fileName, const quint16 *counts, int channels,
                                       qint64 time1, qint64 time2, float fwhm);
    // Counts of a spectrum file; LogChannels zeros for a file that is missing or holds fewer.
    static void load(const QString &fileName, QList<int> &counts);
    static void load(const QString &fileName, int counts[LogChannels]);

    // One value a line, six significant digits. False when the file could not be written.
    static bool saveBackground(const QString &fileName, const QVector<double> &background);

    // Background acquisition: the two detectors' counts added per channel as reals, and the finished
    // background (the mean of count spectra, square-rooted above 30 counts).
    static void addToBackground(QVector<double> &sums, const quint16 *spect1, const quint16 *spect2);
    static void finishBackground(QVector<double> &sums, int count);
};
