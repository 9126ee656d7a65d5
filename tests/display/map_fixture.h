#pragma once

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTextStream>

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

} // namespace MapFixture
