/*
 * Opens a raster through GDAL, decides how its bands become colour (three bands, one grey band or
 * a palette) and which of its resolutions can be read, then starts a worker thread that reads
 * tiles on demand. A tile at level n covers kTileSize << n full-resolution pixels on each side and
 * is read shrunk by 2^n. The user-interface thread passes keys to request, nearest first. The
 * worker takes them from the shared queue under the mutex, reads each into a QImage and posts it
 * to deliver, which caches it and emits tileReady or records the failure. Destroying the source
 * stops the worker and waits for it only for a bounded time.
 */
#include "raster_source.h"

#include <QFile>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_srs_api.h>

namespace
{

// tiles are 256 KiB at most: some 380 of them, more than two full screens at any level
constexpr int kCacheKiB = 96 * 1024;
// GDAL's block cache only has to hold the blocks of the tile being read; its default (a share of the
// machine's memory) would let panning across a large file grow the process by gigabytes
constexpr GIntBig kGdalCacheBytes = GIntBig(64) * 1024 * 1024;
// how long closing a map waits for a read in progress before leaving the worker to finish alone
constexpr auto kStopWait = std::chrono::milliseconds(2000);
// a coarse level no larger than this is sampled whole for the grey stretch of elevation data
constexpr int kWholeSample = 1024 * 1024;
// When the coarsest resolution exceeds kWholeSample pixels, the sample is a 16 by 16 grid of 64 by
// 64 windows: 256 windows of 4096 values, about a million in all.
constexpr int kSampleGrid = 16;
constexpr int kSampleWindow = 64;

// Runs once per process, whichever thread gets here first; the cache is lowered only when the user
// set no GDAL_CACHEMAX and the default is larger.
void registerGdal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        GDALAllRegister();
        if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr) && GDALGetCacheMax64() > kGdalCacheBytes) {
            GDALSetCacheMax64(kGdalCacheBytes);
        }
    });
}

// The last error text GDAL left on the calling thread, trimmed; empty when there is none.
QString gdalMessage()
{
    const char *text = CPLGetLastErrorMsg();
    return text && *text ? QString::fromUtf8(text).trimmed() : QString();
}

// GDAL's messages reach the user through ours, not through standard error; the last one is kept per
// thread for CPLGetLastErrorMsg.
struct QuietGdal {
    QuietGdal()
    {
        // Resetting the error here means that a message read after a failed call in this scope
        // comes from that call, not from an earlier one.
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    ~QuietGdal() { CPLPopErrorHandler(); }
    // Not copyable, so each push is popped exactly once.
    QuietGdal(const QuietGdal &) = delete;
    QuietGdal &operator=(const QuietGdal &) = delete;
};

// GDAL datasets are plain void handles, hence a void unique_ptr closed with GDALClose.
struct DatasetCloser {
    void operator()(void *dataset) const { GDALClose(dataset); }
};
using DatasetHandle = std::unique_ptr<void, DatasetCloser>;

// Rgb puts three bands into red, green and blue; Grey puts one band into all three; Palette looks
// one band's value up in the colour table.
enum class Mode { Rgb, Grey, Palette };

// Byte offsets of the channels inside one QImage::Format_ARGB32 pixel.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr int kChannel[4] = {2, 1, 0, 3}; // red, green, blue, alpha
#else
// The 32-bit value 0xAARRGGBB is stored with alpha in the first byte on a big-endian machine, so
// red, green, blue and alpha sit at 1, 2, 3 and 0.
constexpr int kChannel[4] = {1, 2, 3, 0};
#endif

// One resolution the file holds: the full raster (overview -1) or one of its overviews.
struct Resolution {
    // -1 means the full raster; any other value is an index passed to GDALGetOverview.
    int overview;
    int width;
    int height;
};

// The full-resolution rectangle of a tile, cut at the raster's right and bottom edges. With tile
// size T, level 2 and column 3: span is 4T, x is 12T and the width is min(4T, width - 12T). qint64
// keeps the shift and the products from overflowing int on large rasters.
QRect tileArea(const RasterTileKey &key, int width, int height)
{
    const qint64 span = qint64(RasterSource::kTileSize) << key.level;
    const qint64 x = key.column * span;
    const qint64 y = key.row * span;
    return QRect(int(x), int(y), int(qMin(span, width - x)), int(qMin(span, height - y)));
}

} // namespace

struct RasterSource::Shared {
    ~Shared()
    {
        // Destroying a joinable std::thread ends the process, so one still joinable here is
        // detached.
        if (thread.joinable()) {
            thread.detach();
        }
    }

    // The user-interface thread and the worker meet here: the read queue, the tiles being read or on
    // their way back, the receiver and the stop flag.
    std::mutex mutex;
    // The worker waits on wake for work or for stop; the destructor waits on stopped for finished.
    std::condition_variable wake;
    std::condition_variable stopped;
    // Keys still to read, front first; each call to request replaces it whole.
    std::deque<RasterTileKey> queue;
    // Keys the worker has taken whose result has not yet reached deliver; request skips them so
    // that no tile is read twice.
    QSet<RasterTileKey> onTheWay;
    // Null once the source is being destroyed, so the worker posts nothing more.
    RasterSource *receiver = nullptr;
    bool stop = false;
    bool finished = false;
    std::thread thread;

    // Set before the worker starts; from then on only the worker uses them.
    DatasetHandle dataset;
    // The full raster's size in pixels.
    int width = 0;
    int height = 0;
    Mode mode = Mode::Grey;
    int bands[3] = {1, 1, 1}; // red, green, blue; grey and palette use the first
    // When set, each pixel's alpha is lowered to the value of GDAL's mask band.
    bool useMask = false;
    // Per channel: the band is not bytes, so readTile maps its values from low to high linearly
    // onto 0 to 255.
    bool stretch[3] = {false, false, false};
    double low[3] = {0, 0, 0};
    double high[3] = {255, 255, 255};
    // The colour table's entries, indexed by pixel value.
    QVector<QRgb> palette;
    std::vector<Resolution> resolutions; // finest first

    // The band with this number at the given resolution: the full band, or its overview.
    GDALRasterBandH band(int number, const Resolution &at) const
    {
        GDALRasterBandH full = GDALGetRasterBand(dataset.get(), number);
        return at.overview < 0 ? full : GDALGetOverview(full, at.overview);
    }
    void prepareStretch();
    bool sampleRange(int number, double *lowest, double *highest) const;
    QImage readTile(const RasterTileKey &key) const;
};

// Returns null on failure and writes the reason to *error, which must then be non-null; error is
// left alone on success.
std::shared_ptr<RasterSource> RasterSource::open(const QString &path, QString *error)
{
    registerGdal();
    QuietGdal quiet;
    const auto fail = [&](const QString &reason) {
        *error = "Could not load raster image file!\n" + path + (reason.isEmpty() ? "" : "\n" + reason);
        return std::shared_ptr<RasterSource>();
    };
    const QByteArray name = QFile::encodeName(path);
    DatasetHandle dataset(
        GDALOpenEx(name.constData(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    // GDAL may fail without a message, hence the fallback text.
    if (!dataset) {
        const QString reason = gdalMessage();
        return fail(reason.isEmpty() ? QStringLiteral("not a raster file GDAL can read") : reason);
    }
    GDALDatasetH ds = dataset.get();
    const int width = GDALGetRasterXSize(ds);
    const int height = GDALGetRasterYSize(ds);
    const int count = GDALGetRasterCount(ds);
    if (width < 1 || height < 1 || count < 1) {
        return fail(QStringLiteral("the file holds no image"));
    }

    std::shared_ptr<RasterSource> source(new RasterSource);
    auto shared = std::make_shared<Shared>();
    source->filePath = path;
    source->rasterSize = QSize(width, height);
    shared->width = width;
    shared->height = height;

    // Georeferencing: the file's geotransform (GDAL also reads a world file beside it), else an exact
    // affine fit of its ground control points.
    OGRSpatialReferenceH crs = nullptr;
    // georeferenced stays false when neither a geotransform nor a fit of at least three control
    // points is found.
    if (GDALGetGeoTransform(ds, source->transform) == CE_None) {
        source->georeferenced = true;
        crs = GDALGetSpatialRef(ds);
    } else if (GDALGetGCPCount(ds) >= 3 &&
               GDALGCPsToGeoTransform(GDALGetGCPCount(ds), GDALGetGCPs(ds), source->transform, FALSE)) {
        source->georeferenced = true;
        crs = GDALGetGCPSpatialRef(ds);
    }
    // crsWkt stays empty without a coordinate system or when the export fails.
    if (crs) {
        char *wkt = nullptr;
        const char *const options[] = {"FORMAT=WKT2_2019", nullptr};
        if (OSRExportToWktEx(crs, &wkt, options) == OGRERR_NONE && wkt) {
            source->crsWkt = QString::fromUtf8(wkt);
        }
        // Freed whether or not the export succeeded.
        CPLFree(wkt);
    }

    // Which bands make the picture.
    GDALRasterBandH first = GDALGetRasterBand(ds, 1);
    int red = 0;
    int green = 0;
    int blue = 0;
    // The first band of each colour interpretation wins.
    for (int i = 1; i <= count; ++i) {
        switch (GDALGetRasterColorInterpretation(GDALGetRasterBand(ds, i))) {
        case GCI_RedBand:
            red = red ? red : i;
            break;
        case GCI_GreenBand:
            green = green ? green : i;
            break;
        case GCI_BlueBand:
            blue = blue ? blue : i;
            break;
        default:
            break;
        }
    }
    GDALColorTableH table = GDALGetRasterColorTable(first);
    // Order of choice: bands marked red, green and blue; else a palette on band 1; else bands 1 to
    // 3 when band 3 is not alpha; else band 1 as grey, the default mode.
    if (red && green && blue) {
        shared->mode = Mode::Rgb;
        shared->bands[0] = red;
        shared->bands[1] = green;
        shared->bands[2] = blue;
    } else if (table && GDALGetRasterColorInterpretation(first) == GCI_PaletteIndex) {
        shared->mode = Mode::Palette;
        const int entries = GDALGetColorEntryCount(table);
        for (int i = 0; i < entries; ++i) {
            GDALColorEntry entry;
            GDALGetColorEntryAsRGB(table, i, &entry);
            shared->palette.append(qRgba(entry.c1, entry.c2, entry.c3, entry.c4));
        }
    } else if (count >= 3 && GDALGetRasterColorInterpretation(GDALGetRasterBand(ds, 3)) != GCI_AlphaBand) {
        shared->mode = Mode::Rgb;
        shared->bands[0] = 1;
        shared->bands[1] = 2;
        shared->bands[2] = 3;
    }
    // Only the bands used get a stretch flag; palette indices and byte bands go into the image as
    // they are.
    const int used = shared->mode == Mode::Rgb ? 3 : 1;
    for (int i = 0; i < used; ++i) {
        shared->stretch[i] = shared->mode != Mode::Palette &&
                             GDALGetRasterDataType(GDALGetRasterBand(ds, shared->bands[i])) != GDT_Byte;
    }
    // a nodata value, a mask or an alpha band: GDAL's mask band gives each pixel's opacity
    shared->useMask = !(GDALGetMaskFlags(GDALGetRasterBand(ds, shared->bands[0])) & GMF_ALL_VALID);

    // The overviews every band used has at the same size, finest first.
    shared->resolutions.push_back({-1, width, height});
    // Overviews of the first used band are candidates; one is kept only when every used band has
    // an overview at the same index with the same size, and when it is narrower than the full
    // raster.
    const int overviews = GDALGetOverviewCount(GDALGetRasterBand(ds, shared->bands[0]));
    std::vector<Resolution> found;
    for (int o = 0; o < overviews; ++o) {
        GDALRasterBandH view = GDALGetOverview(GDALGetRasterBand(ds, shared->bands[0]), o);
        if (!view) {
            continue;
        }
        const Resolution r{o, GDALGetRasterBandXSize(view), GDALGetRasterBandYSize(view)};
        bool everyBand = r.width > 0 && r.height > 0 && r.width < width;
        for (int i = 1; i < used && everyBand; ++i) {
            GDALRasterBandH other = GDALGetOverview(GDALGetRasterBand(ds, shared->bands[i]), o);
            everyBand = other && GDALGetRasterBandXSize(other) == r.width &&
                        GDALGetRasterBandYSize(other) == r.height;
        }
        if (everyBand) {
            found.push_back(r);
        }
    }
    // Sorted widest first, so that resolutions runs finest to coarsest, as readTile's choice of
    // resolution and sampleRange's use of back() need.
    std::sort(found.begin(), found.end(),
              [](const Resolution &a, const Resolution &b) { return a.width > b.width; });
    shared->resolutions.insert(shared->resolutions.end(), found.begin(), found.end());

    // levels grows until one tile at level levels - 1 spans the longer side; starting from 1, a
    // raster 5T wide ends at 4, since 4T < 5T <= 8T.
    while ((qint64(kTileSize) << (source->levels - 1)) < qMax(width, height)) {
        ++source->levels;
    }
    // Cost is counted in KiB, as deliver gives it per image.
    source->cache.setMaxCost(kCacheKiB);
    // Everything the worker reads must be set before the thread starts, and shared must be set
    // before request, which locks its mutex.
    shared->dataset = std::move(dataset);
    shared->receiver = source.get();
    source->shared = shared;
    // The worker holds its own reference, so Shared outlives the source when the worker is left to
    // finish alone.
    shared->thread = std::thread(&RasterSource::work, shared);
    // the coarsest level first: one small read, and every later view has something to show at once
    source->request(source->tilesIn(QRectF(0, 0, width, height), source->levels - 1));
    return source;
}

// Clears the receiver and the queue under the lock, so the worker posts nothing more and reads no
// further tile, then waits up to kStopWait for the worker to leave its loop.
RasterSource::~RasterSource()
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->stop = true;
    shared->receiver = nullptr;
    shared->queue.clear();
    shared->wake.notify_all();
    // wait_for returns the predicate's value, false on timeout.
    const bool done = shared->stopped.wait_for(lock, kStopWait, [this] { return shared->finished; });
    lock.unlock();
    // a read GDAL does not return from in time is left to finish; the worker then closes the file
    if (done) {
        shared->thread.join();
    } else {
        shared->thread.detach();
    }
}

// Scale is device pixels per full-resolution pixel, and the level is floor(log2(1 / scale)). At
// scale 0.3, 1 / 0.3 is 3.33 and log2 gives 1.74, so level 1. The 1e-9 keeps an exact 0.25 at
// level 2 despite rounding. A scale of 1 or more, zero, a negative value or NaN gives 0, and the
// result is clamped to the coarsest level.
int RasterSource::levelFor(double scale) const
{
    if (!(scale > 0) || scale >= 1) {
        return 0;
    }
    const int level = int(std::floor(std::log2(1 / scale) + 1e-9));
    return qBound(0, level, levels - 1);
}

QRect RasterSource::tileRect(const RasterTileKey &key) const
{
    return tileArea(key, rasterSize.width(), rasterSize.height());
}

// Tiles at this level that meet the area, clipped to the raster; an empty area or a level out of
// range gives none. With a span of 512 and an area from x 100 to 1100, columns run from floor(100
// / 512) = 0 to ceil(1100 / 512) - 1 = 2.
QVector<RasterTileKey> RasterSource::tilesIn(const QRectF &area, int level) const
{
    const QRectF clipped = area & QRectF(QPointF(0, 0), QSizeF(rasterSize));
    if (clipped.isEmpty() || level < 0 || level >= levels) {
        return {};
    }
    const double span = std::ldexp(double(kTileSize), level);
    const int lastColumn = int((rasterSize.width() - 1) / span);
    const int lastRow = int((rasterSize.height() - 1) / span);
    const int c0 = qBound(0, int(std::floor(clipped.left() / span)), lastColumn);
    const int c1 = qBound(c0, int(std::ceil(clipped.right() / span)) - 1, lastColumn);
    const int r0 = qBound(0, int(std::floor(clipped.top() / span)), lastRow);
    const int r1 = qBound(r0, int(std::ceil(clipped.bottom() / span)) - 1, lastRow);
    QVector<RasterTileKey> keys;
    keys.reserve((c1 - c0 + 1) * (r1 - r0 + 1));
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            keys.append({level, c, r});
        }
    }
    const QPointF middle = clipped.center();
    const auto distance = [&](const RasterTileKey &key) {
        const QPointF d = QRectF(tileRect(key)).center() - middle;
        return d.x() * d.x() + d.y() * d.y();
    };
    // Nearest the area's centre first; the sort is stable, so ties keep row order.
    std::stable_sort(keys.begin(), keys.end(), [&](const RasterTileKey &a, const RasterTileKey &b) {
        return distance(a) < distance(b);
    });
    return keys;
}

// Replaces the queue, dropping keys from an earlier paint that were not asked for again. cache and
// failed are read without the lock because deliver, which fills them, runs on the source's own
// thread through a queued call.
void RasterSource::request(const QVector<RasterTileKey> &keys)
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->queue.clear();
    for (const RasterTileKey &key : keys) {
        if (!cache.contains(key) && !failed.contains(key) && !shared->onTheWay.contains(key)) {
            shared->queue.push_back(key);
        }
    }
    if (!shared->queue.empty()) {
        shared->wake.notify_one();
    }
}

// True while tiles wait in the queue or are being read or delivered.
bool RasterSource::isBusy() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return !shared->queue.empty() || !shared->onTheWay.isEmpty();
}

void RasterSource::deliver(const RasterTileKey &key, const QImage &image, const QString &error)
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Removed first, so a request made from tileReady or readFailed already sees the key as
        // cached or failed.
        shared->onTheWay.remove(key);
    }
    // A failed key is never requested again, and only the first failure is reported.
    if (image.isNull()) {
        failed.insert(key);
        if (!failureReported) {
            failureReported = true;
            emit readFailed("Could not read raster image file!\n" + filePath +
                            (error.isEmpty() ? "" : "\n" + error));
        }
        return;
    }
    // The cache owns the copy; its cost is the image's size in KiB, at least 1.
    cache.insert(key, new QImage(image), qMax(1, int(image.sizeInBytes() / 1024)));
    emit tileReady(QRectF(tileRect(key)));
}

void RasterSource::work(std::shared_ptr<Shared> shared)
{
    // The worker installs its own quiet handler, since it runs on a thread apart from the one that
    // opened the file.
    QuietGdal quiet;
    // Sampling for the stretch happens here, so open does not wait for it.
    shared->prepareStretch();
    for (;;) {
        RasterTileKey key;
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stop || !shared->queue.empty(); });
            if (shared->stop) {
                break;
            }
            key = shared->queue.front();
            shared->queue.pop_front();
            // The read itself runs without the lock, so request can replace the queue during a
            // slow read.
            shared->onTheWay.insert(key);
        }
        // Cleared so that gdalMessage reports this read alone.
        CPLErrorReset();
        const QImage image = shared->readTile(key);
        const QString error = image.isNull() ? gdalMessage() : QString();
        std::lock_guard<std::mutex> lock(shared->mutex);
        RasterSource *receiver = shared->receiver;
        if (!receiver) {
            shared->onTheWay.remove(key);
            continue;
        }
        // posted while the lock is held: the receiver cannot be destroyed between the check and the post,
        // and its destruction drops what is still queued for it
        QMetaObject::invokeMethod(
            receiver, [receiver, key, image, error] { receiver->deliver(key, image, error); },
            Qt::QueuedConnection);
    }
    // Tells the destructor, which may be waiting on stopped, that the loop has ended.
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->finished = true;
    shared->stopped.notify_all();
}

void RasterSource::Shared::prepareStretch()
{
    for (int i = 0; i < 3; ++i) {
        // A band whose range cannot be found is mapped from 0 to 1.
        if (stretch[i] && !sampleRange(bands[i], &low[i], &high[i])) {
            low[i] = 0;
            high[i] = 1;
        }
    }
}

// The range of a band's values for the grey stretch: the statistics the file stores, else the lowest
// and highest value of a sample read from the coarsest resolution.
bool RasterSource::Shared::sampleRange(int number, double *lowest, double *highest) const
{
    // With bForce FALSE, only statistics already stored are returned; none are computed here.
    GDALRasterBandH full = GDALGetRasterBand(dataset.get(), number);
    double minimum = 0;
    double maximum = 0;
    double mean = 0;
    double deviation = 0;
    if (GDALGetRasterStatistics(full, TRUE, FALSE, &minimum, &maximum, &mean, &deviation) == CE_None &&
        std::isfinite(minimum) && std::isfinite(maximum) && maximum > minimum) {
        *lowest = minimum;
        *highest = maximum;
        return true;
    }
    // Nodata values and non-finite values stay out of the range.
    int hasNoData = 0;
    const double noData = GDALGetRasterNoDataValue(full, &hasNoData);
    const Resolution &coarse = resolutions.back();
    GDALRasterBandH band = this->band(number, coarse);
    std::vector<QRect> windows;
    // For a coarse resolution 4000 wide, window x runs from (4000 - 64) * 0 / 15 = 0 to (4000 -
    // 64) * 15 / 15 = 3936, so the last window ends at the edge.
    if (qint64(coarse.width) * coarse.height <= kWholeSample) {
        windows.emplace_back(0, 0, coarse.width, coarse.height);
    } else {
        for (int gy = 0; gy < kSampleGrid; ++gy) {
            for (int gx = 0; gx < kSampleGrid; ++gx) {
                const int x = int((coarse.width - kSampleWindow) * qint64(gx) / (kSampleGrid - 1));
                const int y = int((coarse.height - kSampleWindow) * qint64(gy) / (kSampleGrid - 1));
                // A side shorter than the window gives a negative start, clamped to 0, and a
                // window size cut to that side.
                windows.emplace_back(qMax(0, x), qMax(0, y), qMin(kSampleWindow, coarse.width),
                                     qMin(kSampleWindow, coarse.height));
            }
        }
    }
    bool any = false;
    std::vector<double> values;
    for (const QRect &w : windows) {
        values.resize(size_t(w.width()) * size_t(w.height()));
        // A window that fails to read is skipped; the sample fails only when no finite value is
        // read at all.
        if (GDALRasterIO(band, GF_Read, w.x(), w.y(), w.width(), w.height(), values.data(), w.width(),
                         w.height(), GDT_Float64, 0, 0) != CE_None) {
            continue;
        }
        for (double v : values) {
            if (!std::isfinite(v) || (hasNoData && v == noData)) {
                continue;
            }
            minimum = any ? qMin(minimum, v) : v;
            maximum = any ? qMax(maximum, v) : v;
            any = true;
        }
    }
    if (!any) {
        return false;
    }
    *lowest = minimum;
    *highest = maximum > minimum ? maximum : minimum + 1;
    return true;
}

QImage RasterSource::Shared::readTile(const RasterTileKey &key) const
{
    const QRect area = tileArea(key, width, height);
    const double step = std::ldexp(1.0, key.level);
    // The tile shrunk by 2^level, rounded up: at level 2 an area 1001 wide gives ceil(250.25) =
    // 251.
    const int outWidth = qMax(1, int(std::ceil(area.width() / step)));
    const int outHeight = qMax(1, int(std::ceil(area.height() / step)));
    // the coarsest resolution the file holds that is still at least as fine as the level
    const Resolution *from = &resolutions.front();
    for (const Resolution &r : resolutions) {
        // The 0.1% margin allows for overview sizes that were rounded. For a full width of 10000
        // with overviews 5000 and 2500, level 1 (step 2) takes 5000, since 10000 / 2500 = 4
        // exceeds the step.
        if (double(width) / r.width <= step * 1.001 && double(height) / r.height <= step * 1.001) {
            from = &r;
        }
    }
    const double fx = double(width) / from->width;
    const double fy = double(height) / from->height;
    GDALRasterIOExtraArg extra;
    INIT_RASTERIO_EXTRA_ARG(extra);
    extra.eResampleAlg = GRIORA_NearestNeighbour;
    // The fractional window makes GDAL sample the exact area with nearest neighbour, while x0 to
    // x1 and y0 to y1 name the whole pixels that enclose it.
    extra.bFloatingPointWindowValidity = TRUE;
    extra.dfXOff = area.x() / fx;
    extra.dfYOff = area.y() / fy;
    extra.dfXSize = area.width() / fx;
    extra.dfYSize = area.height() / fy;
    const int x0 = qBound(0, int(std::floor(extra.dfXOff)), from->width - 1);
    const int y0 = qBound(0, int(std::floor(extra.dfYOff)), from->height - 1);
    // The 1e-9 keeps a window ending on a whole pixel from growing by one; each window is at least
    // one pixel and stays inside the resolution.
    const int x1 = qBound(x0 + 1, int(std::ceil(extra.dfXOff + extra.dfXSize - 1e-9)), from->width);
    const int y1 = qBound(y0 + 1, int(std::ceil(extra.dfYOff + extra.dfYSize - 1e-9)), from->height);
    // The fractional size is cut at the resolution's edge as well.
    extra.dfXSize = qMin(extra.dfXSize, from->width - extra.dfXOff);
    extra.dfYSize = qMin(extra.dfYSize, from->height - extra.dfYOff);

    QImage image(outWidth, outHeight, QImage::Format_ARGB32);
    // Opaque black, so unwritten channels stay 0 and alpha stays 255.
    image.fill(qRgba(0, 0, 0, 255));
    uchar *bits = image.bits();
    const int line = image.bytesPerLine();
    const auto read = [&](GDALRasterBandH band, GDALDataType type, void *buffer, int pixelSpace,
                          int lineSpace) {
        // Reads the window into outWidth by outHeight samples with the given spacing; a pixel or
        // line space of 0 means packed, and a null band counts as a failure.
        return band && GDALRasterIOEx(band, GF_Read, x0, y0, x1 - x0, y1 - y0, buffer, outWidth, outHeight,
                                      type, pixelSpace, lineSpace, &extra) == CE_None;
    };
    const size_t pixels = size_t(outWidth) * size_t(outHeight);
    bool holes = false;

    if (mode == Mode::Palette) {
        std::vector<int> index(pixels);
        if (!read(band(bands[0], *from), GDT_Int32, index.data(), 0, 0)) {
            return QImage();
        }
        for (int y = 0; y < outHeight; ++y) {
            auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < outWidth; ++x) {
                const int i = index[size_t(y) * outWidth + x];
                // An index outside the palette becomes a transparent pixel.
                row[x] = i >= 0 && i < palette.size() ? palette.at(i) : qRgba(0, 0, 0, 0);
                holes |= qAlpha(row[x]) != 255;
            }
        }
    } else {
        const int channels = mode == Mode::Rgb ? 3 : 1;
        std::vector<float> values;
        for (int c = 0; c < channels; ++c) {
            GDALRasterBandH b = band(bands[c], *from);
            if (!stretch[c]) {
                // Byte bands go straight into their channel's byte: 4 bytes between pixels,
                // bytesPerLine between lines.
                if (!read(b, GDT_Byte, bits + kChannel[c], 4, line)) {
                    return QImage();
                }
                continue;
            }
            values.resize(pixels);
            if (!read(b, GDT_Float32, values.data(), 0, 0)) {
                return QImage();
            }
            // low maps to 0 and high to 255, and 0.5 rounds: with low 100 and high 355 the scale
            // is 1, so 300 gives 200.5, stored as 200.
            const double scale = 255.0 / (high[c] - low[c]);
            for (int y = 0; y < outHeight; ++y) {
                uchar *row = bits + size_t(y) * line;
                for (int x = 0; x < outWidth; ++x) {
                    const float v = values[size_t(y) * outWidth + x];
                    // A NaN in any channel makes the pixel transparent.
                    if (std::isnan(v)) {
                        row[x * 4 + kChannel[3]] = 0;
                        holes = true;
                        continue;
                    }
                    row[x * 4 + kChannel[c]] = uchar(qBound(0.0, (v - low[c]) * scale + 0.5, 255.0));
                }
            }
        }
        if (channels == 1) {
            for (int y = 0; y < outHeight; ++y) {
                uchar *row = bits + size_t(y) * line;
                for (int x = 0; x < outWidth; ++x) {
                    // Grey: the single band, written to red, is copied into green and blue.
                    row[x * 4 + kChannel[1]] = row[x * 4 + kChannel[2]] = row[x * 4 + kChannel[0]];
                }
            }
        }
    }
    if (useMask) {
        std::vector<uchar> mask(pixels);
        GDALRasterBandH b = band(bands[0], *from);
        if (!read(b ? GDALGetMaskBand(b) : nullptr, GDT_Byte, mask.data(), 0, 0)) {
            return QImage();
        }
        for (int y = 0; y < outHeight; ++y) {
            uchar *row = bits + size_t(y) * line;
            for (int x = 0; x < outWidth; ++x) {
                uchar &alpha = row[x * 4 + kChannel[3]];
                // The mask gives 0 for no data and 255 for valid, so the minimum keeps any
                // transparency set already.
                alpha = qMin(alpha, mask[size_t(y) * outWidth + x]);
                holes |= alpha != 255;
            }
        }
    }
    if (!holes) {
        // With no pixel below full alpha, the same data is relabelled as RGB32 without converting
        // it.
        image.reinterpretAsFormat(QImage::Format_RGB32);
        return image;
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
