#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QVector>
#include <memory>

// One tile of the pyramid a raster map is drawn from. At level k a tile holds up to kTileSize x kTileSize
// pixels, each standing for 2^k x 2^k pixels of the full-resolution raster.
struct RasterTileKey {
    int level = 0;
    int column = 0;
    int row = 0;

    bool operator==(const RasterTileKey &other) const
    {
        return level == other.level && column == other.column && row == other.row;
    }
};

inline uint qHash(const RasterTileKey &key, uint seed = 0)
{
    return ::qHash((quint64(quint32(key.level)) << 48) ^ (quint64(quint32(key.column)) << 24) ^
                       quint64(quint32(key.row)),
                   seed);
}

// A raster file GDAL opens (GeoTIFF, JPEG 2000, GeoPackage and MBTiles tiles, ...) as tiles of pixels.
// Only the tiles asked for are read, on a worker thread, from the file's overviews where the level shown
// has one; they arrive through tileReady and are kept in a cache of bounded size. The source knows
// nothing of coordinate systems beyond handing on what the file declares; scene units are the raster's
// full-resolution pixels.
class RasterSource : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTileSize = 256;

    // Opens path; on failure returns null and puts the message for the user into error.
    static std::shared_ptr<RasterSource> open(const QString &path, QString *error);
    ~RasterSource() override;

    QString path() const { return filePath; }
    QSize size() const { return rasterSize; }
    // false when the file has neither a geotransform nor ground control points an affine fit matches
    bool hasGeoTransform() const { return georeferenced; }
    // pixel (column, row) to projected: X = t[0] + column t[1] + row t[2], Y = t[3] + column t[4] + row t[5]
    const double *geoTransform() const { return transform; }
    // the file's coordinate system as WKT; empty when it declares none
    QString crsDefinition() const { return crsWkt; }

    int levelCount() const { return levels; }
    // The coarsest level whose pixels are still no larger than a screen pixel at this many screen pixels
    // per raster pixel.
    int levelFor(double scale) const;
    // the area a tile covers, in full-resolution pixels (scene units)
    QRect tileRect(const RasterTileKey &key) const;
    // the tiles of a level that meet an area of the raster (scene units), nearest to its middle first
    QVector<RasterTileKey> tilesIn(const QRectF &area, int level) const;

    // the tile's pixels once read, else null; a tile that could not be read stays null
    const QImage *tile(const RasterTileKey &key) const { return cache.object(key); }
    bool tileFailed(const RasterTileKey &key) const { return failed.contains(key); }
    // Asks for these tiles, most wanted first, in place of whatever was asked for before and not read
    // yet. Tiles already held, being read or failed are left out.
    void request(const QVector<RasterTileKey> &keys);
    // true while tiles asked for are still to be read or delivered
    bool isBusy() const;
    // bytes of pixels the cache holds
    qint64 cachedBytes() const { return qint64(cache.totalCost()) * 1024; }

signals:
    // a tile arrived: the area (scene units) to draw again
    void tileReady(const QRectF &area);
    // a part of the file could not be read; sent once per source
    void readFailed(const QString &message);

private:
    struct Shared;
    RasterSource() = default;
    void deliver(const RasterTileKey &key, const QImage &image, const QString &error);
    static void work(std::shared_ptr<Shared> shared);

    QString filePath;
    QSize rasterSize;
    bool georeferenced = false;
    double transform[6] = {0, 1, 0, 0, 0, 1};
    QString crsWkt;
    int levels = 1;
    // the worker's side: the dataset, the read queue and the way back; outlives this object when the
    // worker does not stop in time
    std::shared_ptr<Shared> shared;
    // sizes in KiB; only the user-interface thread touches the cache and the failed tiles
    QCache<RasterTileKey, QImage> cache;
    QSet<RasterTileKey> failed;
    bool failureReported = false;
};
