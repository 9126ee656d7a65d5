#pragma once

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTextStream>
#include <QVector>

#include <algorithm>

// Map file sets written into a test's temporary folder.
namespace MapFixture
{

const QString kLongLat = "+proj=longlat +datum=WGS84 +no_defs";
const QString kUtm32 = "+proj=utm +zone=32 +ellps=WGS84 +datum=WGS84 +units=m +no_defs";

inline bool writeText(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return false;
    }
    QTextStream(&file) << text;
    return true;
}

// A north-up world file: pixel sizes and the projected coordinates of the image corner.
inline QString worldFile(double sizeX, double sizeY, double originX, double originY)
{
    return QString("%1\n0\n0\n%2\n%3\n%4\n")
        .arg(sizeX, 0, 'g', 17)
        .arg(sizeY, 0, 'g', 17)
        .arg(originX, 0, 'g', 17)
        .arg(originY, 0, 'g', 17);
}

inline bool writeImage(const QString &path, QSize size, const char *format, const QColor &fill = Qt::white)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(fill);
    return image.save(path, format);
}

// One record of the airborne survey flown near Uluru: latitude and longitude, and its position in
// UTM zone 52 south as the data set publishes it.
struct AirbornePosition {
    double latitude, longitude, x, y;
};

// Every record's position; empty when the data set is not in ../shared/data.
inline QVector<AirbornePosition> airbornePositions()
{
    QVector<AirbornePosition> records;
    QFile data(T640H_SHARED_DATA_DIR "/airborne-demo/Australia_Uluru_DEMO_01_PEI_data_with_spectra_rev2.csv");
    if (!data.open(QIODevice::ReadOnly)) {
        return records;
    }
    const QList<QByteArray> header = data.readLine().trimmed().split(';');
    const int lat = header.indexOf("Lat_deg");
    const int lon = header.indexOf("Lon_deg");
    const int east = header.indexOf("XCo_m");
    const int north = header.indexOf("YCo_m");
    if (lat < 0 || lon < 0 || east < 0 || north < 0) {
        return records;
    }
    // decimal commas
    const auto number = [](const QByteArray &field) {
        return QByteArray(field).replace(',', '.').toDouble();
    };
    while (!data.atEnd()) {
        const QList<QByteArray> f = data.readLine().split(';');
        if (f.size() > std::max({lat, lon, east, north})) {
            records.append({number(f.at(lat)), number(f.at(lon)), number(f.at(east)), number(f.at(north))});
        }
    }
    return records;
}

} // namespace MapFixture
