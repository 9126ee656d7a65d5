/*
 * Runs one export on two threads: a reading thread walks the group folders and fills slots of a
 * 64-slot ring with measurements and problem messages in file order, while the calling thread
 * empties them into the chosen writer and reports each problem. The ring's mutex and two condition
 * variables are where the threads meet during the run, and the reader's counts are read only after
 * the join. The reader ends the run with finish() once the groups are done, and the writer side
 * ends it with stop() on a cancel or a failed write. The summary then takes the writer's
 * duplicates and left-out counts away from the written total.
 */
#include "export_run.h"

#include <QDir>
#include <QFileInfo>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "export_format.h"

int ExportSummary::exitCode() const
{
    // A failed output outranks everything, so a failed run that also skipped lines still gives 2.
    // Otherwise 3 skipped gives 1, and 0 skipped without a cancel gives 0.
    if (failed) {
        return 2;
    }
    return skipped > 0 || cancelled ? 1 : 0;
}

QString ExportSummary::line() const
{
    // The count of measurements without a position includes those that were kept. The parenthesis
    // says which happened, from whether the writer takes unplaced measurements.
    QString text =
        QStringLiteral("read %1 measurements, wrote %2, %3 without GPS fix (%4)")
            .arg(read)
            .arg(written)
            .arg(withoutFix)
            .arg(unplacedKept ? QStringLiteral("kept without position") : QStringLiteral("left out"));
    if (duplicates > 0) {
        text += QStringLiteral(", %1 already in the output").arg(duplicates);
    }
    if (leftOut > 0) {
        text += QStringLiteral(", %1 without a spectrum left out").arg(leftOut);
    }
    // The skipped count is always shown, even at zero, while duplicates and left-out measurements
    // appear only when above zero.
    text += QStringLiteral(", %1 skipped").arg(skipped);
    if (cancelled) {
        text += QStringLiteral(", cancelled");
    }
    text += QStringLiteral(" -> %1").arg(output);
    if (failed) {
        text += QStringLiteral(" FAILED: %1").arg(error);
    }
    return text;
}

namespace
{

// One item between the reading thread and the writing one: a measurement with its spectrum, or a
// problem to report, in file order.
struct Slot {
    // Problem selects which half of the slot counts: message for a problem, record and spectrum
    // otherwise. A reused slot keeps stale data in the other half.
    bool problem = false;
    QString message;
    ExportRecord record;
    bool hasSpectrum = false;
    // The spectrum lives in the slot, so the record can point at it while the writer holds the
    // slot. hasSpectrum says whether it was read whole.
    SpectrumRecord spectrum;
};

// A bounded queue of reused ring: the reader fills them while the writer empties them, so reading the
// files and writing the output overlap, and memory stays that of a few dozen measurements.
// Producer (the reading thread) and consumer (the calling thread) meet here, under the mutex.
class Pipeline
{
public:
    // Every slot is allocated up front and reused, so the ring never grows and slot addresses stay
    // fixed for the record's spectrum pointer.
    explicit Pipeline(int size)
    {
        for (int i = 0; i < size; ++i) {
            ring.push_back(std::make_unique<Slot>());
        }
    }
    // the reader: a free slot to fill, or null when the writer stopped
    Slot *toFill()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Stopped wins even when a slot is free, so the reader quits as soon as the writer has
        // given up.
        notFull.wait(lock, [this] { return filled < ring.size() || stopped; });
        // When filled is below the ring size, the slot at head % size is free, because only the
        // slots from tail up to head are still waiting for the writer.
        return stopped ? nullptr : ring[(head) % ring.size()].get();
    }
    void filledOne()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++head;
            ++filled;
        }
        notEmpty.notify_one();
    }
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        // Done ends the writer's wait only once filled reaches zero, so every slot filled before
        // finish is still emptied.
        notEmpty.notify_one();
    }
    // the writer: the next filled slot, or null at the end
    Slot *toEmpty()
    {
        std::unique_lock<std::mutex> lock(mutex);
        notEmpty.wait(lock, [this] { return filled > 0 || done; });
        // The slot stays the writer's until emptiedOne, so the reader cannot refill it meanwhile.
        return filled > 0 ? ring[tail % ring.size()].get() : nullptr;
    }
    void emptiedOne()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++tail;
            --filled;
        }
        notFull.notify_one();
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        // One notify is enough because the reading thread is the only one waiting on notFull.
        notFull.notify_one();
    }

private:
    std::vector<std::unique_ptr<Slot>> ring;
    std::mutex mutex;
    std::condition_variable notFull;
    std::condition_variable notEmpty;
    size_t head = 0;
    size_t tail = 0;
    size_t filled = 0;
    bool done = false;
    bool stopped = false;
};

// What the reader counts; read by the writer's thread only after joining it.
struct ReadCounts {
    qint64 read = 0;
    qint64 withoutFix = 0;
};

// Every early return happens because toFill or problem got null, meaning the writer stopped. The
// thread's lambda calls finish afterwards on every path.
void readGroups(const QStringList &groupFolders, bool keepUnplaced, bool needsSpectrum, Pipeline &pipe,
                ReadCounts &counts, std::atomic<qint64> &lines)
{
    // Queues a problem as its own slot. It returns false when the writer has stopped and the
    // reader must return.
    auto problem = [&pipe](const QString &message) {
        Slot *slot = pipe.toFill();
        if (!slot) {
            return false;
        }
        slot->problem = true;
        slot->message = message;
        pipe.filledOne();
        return true;
    };
    for (const QString &folder : groupFolders) {
        GroupLogReader reader;
        if (!reader.open(folder)) {
            // A folder that cannot be opened becomes one skipped item, and the next folder is
            // tried.
            if (!problem(reader.error() + QStringLiteral("; group skipped"))) {
                return;
            }
            continue;
        }
        const QString doseUnit = reader.doseUnit();
        const QString group = QFileInfo(folder).fileName();
        const QString sourceFile = QDir::cleanPath(QFileInfo(reader.logFileName()).absoluteFilePath());
        QString message;
        LogRecord log;
        for (;;) {
            const GroupLogReader::Next next = reader.next(log, message);
            if (next == GroupLogReader::Next::End) {
                break;
            }
            // Damaged lines are counted too, so progress tracks the total from countLines. The
            // counter is atomic because the writing thread reads it mid-run.
            lines.fetch_add(1, std::memory_order_relaxed);
            if (next == GroupLogReader::Next::Damaged) {
                if (!problem(QStringLiteral("%1 line %2: damaged line (%3); skipped")
                                 .arg(reader.logFileName())
                                 .arg(log.line)
                                 .arg(message))) {
                    return;
                }
                continue;
            }
            // Every undamaged line counts as read. Lines without a position are counted whether
            // kept or not, and are dropped before taking a slot when the writer takes no unplaced
            // measurements.
            ++counts.read;
            if (!log.hasPosition()) {
                ++counts.withoutFix;
                if (!keepUnplaced) {
                    continue;
                }
            }
            Slot *slot = pipe.toFill();
            if (!slot) {
                return;
            }
            ExportRecord &r = slot->record;
            // Each field is reset because the slot is reused; otherwise an earlier measurement's
            // spectrumFile and hasSpectrum would carry over.
            slot->problem = false;
            r.log = log;
            r.doseUnit = doseUnit;
            r.group = group;
            r.sourceFile = sourceFile;
            r.time = QDateTime(QDate(log.year, log.month, log.day), QTime(log.hour, log.minute, log.second),
                               Qt::UTC);
            r.spectrumFile.clear();
            slot->hasSpectrum = false;
            QString why;
            if (needsSpectrum) {
                const auto result = reader.readSpectrum(log, slot->spectrum, r.spectrumFile);
                slot->hasSpectrum = result == GroupLogReader::Spectrum::Read;
                if (!slot->hasSpectrum) {
                    int channels = 0;
                    // For a spectrum not read whole, the file is read again only to learn how many
                    // channels it held, for the message. A missing file stays at 0 channels.
                    if (result != GroupLogReader::Spectrum::Missing) {
                        GroupLogReader::readSpectrumFile(r.spectrumFile, slot->spectrum, &channels);
                    }
                    why = result == GroupLogReader::Spectrum::Missing ? QStringLiteral("missing")
                          : result == GroupLogReader::Spectrum::CutShort
                              ? QStringLiteral("cut short after %1 of %2 channels")
                                    .arg(channels)
                                    .arg(LogChannels)
                              : QStringLiteral("damaged after %1 channels").arg(channels);
                }
            }
            // Copied before filledOne, since from then on the slot belongs to the writing thread.
            // The record is queued first, so it reaches the writer without a spectrum ahead of its
            // problem message.
            const QString spectrumFile = r.spectrumFile;
            pipe.filledOne();
            if (!why.isEmpty() &&
                !problem(QStringLiteral(
                             "%1: spectrum file %2 (measurement %3, %4 line %5); its spectrum is left out")
                             .arg(spectrumFile, why)
                             .arg(log.measId)
                             .arg(reader.logFileName())
                             .arg(log.line))) {
                return;
            }
        }
    }
}

} // namespace

ExportSummary ExportRun::run(const QStringList &groupFolders, const ExportOptions &options,
                             const std::atomic<bool> *cancel, const Progress &progress,
                             const Problem &problem)
{
    ExportSummary s;
    s.output = options.output;

    qint64 total = 0;
    for (const QString &folder : groupFolders) {
        total += std::max<qint64>(0, GroupLogReader::countLines(folder));
    }

    std::unique_ptr<ExportWriter> writer = exportformat::createWriter(options.format);
    s.unplacedKept = writer->takesUnplaced();
    if (!writer->open(options, s.error)) {
        s.failed = true;
        return s;
    }

    // 64 slots bound memory to that many measurements while reading and writing overlap.
    Pipeline pipe(64);
    ReadCounts counts;
    std::atomic<qint64> lines{0};
    std::thread reading([&] {
        readGroups(groupFolders, s.unplacedKept, writer->needsSpectrum(), pipe, counts, lines);
        pipe.finish();
    });
    qint64 handled = 0;
    while (Slot *slot = pipe.toEmpty()) {
        // A cancel leaves the slot just taken unhandled; stop() below then releases the reader.
        if (cancel && cancel->load()) {
            s.cancelled = true;
            break;
        }
        if (slot->problem) {
            ++s.skipped;
            if (problem) {
                problem(slot->message);
            }
        } else {
            // Points at the slot's own spectrum, which stays valid only until emptiedOne lets the
            // reader refill the slot.
            slot->record.spectrum = slot->hasSpectrum ? &slot->spectrum : nullptr;
            if (!writer->write(slot->record, s.error)) {
                s.failed = true;
                break;
            }
            ++s.written;
        }
        pipe.emptiedOne();
        // Fires once every 256 handled slots and reports log lines read, not measurements written.
        if ((++handled & 255) == 0 && progress) {
            progress(lines.load(std::memory_order_relaxed), total);
        }
    }
    // Stop must come before the join, because a reader blocked in toFill on a full ring would
    // otherwise wait forever.
    pipe.stop();
    reading.join();
    s.read = counts.read;
    s.withoutFix = counts.withoutFix;
    if (progress) {
        progress(lines.load(), total);
    }
    QString closeError;
    // A close error is recorded only when nothing failed earlier, so the first cause is the one
    // reported.
    if (!writer->close(closeError) && !s.failed) {
        s.failed = true;
        s.error = closeError;
    }
    // what the output took, not what it was offered: a measurement already in an appended layer is
    // not written again
    s.duplicates = writer->duplicates();
    s.leftOut = writer->leftOut();
    // Written counted every accepted write call. For example, 1200 writes with 15 duplicates and 5
    // left out give 1180.
    s.written -= s.duplicates + s.leftOut;
    return s;
}
