/*
 * Builds the export dialog, keeps the output field and the append box in step with the chosen
 * kind, and runs the export on a worker thread. startExport gathers the listed folders and
 * options() and hands copies of them to ExportRun::run on a QThread. Progress and the final
 * summary come back as queued calls guarded by a QPointer, so a dialog deleted mid-run is not
 * touched. The cancel flag is shared between the two threads: Cancel and the destructor set it,
 * each new run clears it, and the run is handed it. finished() removes the progress dialog,
 * enables Export again and reports the outcome.
 */
#include "export_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "export_format.h"
#include "track_colors.h"

// The flag is held by a shared_ptr so that a worker still running after the dialog is deleted
// keeps its own copy alive.
ExportDialog::ExportDialog(QString exportPath, QWidget *parent)
    : QDialog(parent), exportPath(std::move(exportPath)), cancel(std::make_shared<std::atomic<bool>>(false))
{
    setWindowTitle(tr("Export data"));
    // These are only the starting colours; setTrackColors may replace them, and options() copies
    // whichever set is current when Export is pressed.
    trackcolors::fromMonitorSettings(thresholds, colors);

    folders = new QListWidget(this);
    folders->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto *add = new QPushButton(tr("Add group folders…"), this);
    auto *remove = new QPushButton(tr("Remove"), this);
    // object names, so that the dialog's parts can be found from outside
    setObjectName(QStringLiteral("ExportDialog"));
    folders->setObjectName(QStringLiteral("listFolders"));
    add->setObjectName(QStringLiteral("btnAddFolders"));
    remove->setObjectName(QStringLiteral("btnRemoveFolders"));
    connect(add, &QPushButton::clicked, this, &ExportDialog::addFolders);
    connect(remove, &QPushButton::clicked, this, &ExportDialog::removeFolders);

    format = new QComboBox(this);
    // Each item shows the description and carries the short name as its data, which formatChanged,
    // chooseOutput and options() turn back into a kind with fromName.
    for (const QString &name : exportformat::names()) {
        ExportFormat f;
        exportformat::fromName(name, f);
        format->addItem(exportformat::description(f), name);
    }
    format->setObjectName(QStringLiteral("comboFormat"));
    connect(format, qOverload<int>(&QComboBox::currentIndexChanged), this, &ExportDialog::formatChanged);

    output = new QLineEdit(this);
    browse = new QPushButton(tr("Choose…"), this);
    connect(browse, &QPushButton::clicked, this, &ExportDialog::chooseOutput);
    append = new QCheckBox(tr("Add to the existing layer (no measurement twice)"), this);
    output->setObjectName(QStringLiteral("editOutput"));
    browse->setObjectName(QStringLiteral("btnChooseOutput"));
    append->setObjectName(QStringLiteral("checkAppend"));

    auto *folderButtons = new QHBoxLayout;
    folderButtons->addWidget(add);
    folderButtons->addWidget(remove);
    folderButtons->addStretch();
    auto *outputRow = new QHBoxLayout;
    outputRow->addWidget(output);
    outputRow->addWidget(browse);
    auto *form = new QFormLayout;
    form->addRow(tr("Format:"), format);
    form->addRow(tr("Output:"), outputRow);
    form->addRow(QString(), append);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    exportButton = buttons->addButton(tr("Export"), QDialogButtonBox::AcceptRole);
    exportButton->setObjectName(QStringLiteral("btnExport"));
    connect(exportButton, &QPushButton::clicked, this, &ExportDialog::startExport);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Group folders, exported in this order:"), this));
    layout->addWidget(folders);
    layout->addLayout(folderButtons);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Called once by hand because currentIndexChanged fires only on a change, and the first item
    // must set the browse button, append box and placeholder too.
    formatChanged();
    resize(640, 420);
}

ExportDialog::~ExportDialog()
{
    // a run still going ends at its next measurement; its thread deletes itself when done
    cancel->store(true);
}

void ExportDialog::setTrackColors(const QList<double> &newThresholds, const QList<QColor> &newColors)
{
    thresholds = newThresholds;
    colors = newColors;
}

void ExportDialog::addFolders()
{
    // a group folder, or a folder holding group folders (the export folder): all its groups are added
    const QString dir =
        QFileDialog::getExistingDirectory(this, tr("Group folder or export folder"), exportPath);
    if (dir.isEmpty()) {
        return;
    }
    QStringList found;
    // A folder holding meas_log.csv is one group; otherwise only its direct subfolders named
    // group* are taken, sorted by name, and nothing deeper is searched.
    if (QFileInfo::exists(dir + QStringLiteral("/meas_log.csv"))) {
        found << dir;
    } else {
        for (const QString &g : QDir(dir).entryList({QStringLiteral("group*")}, QDir::Dirs, QDir::Name)) {
            found << QDir(dir).filePath(g);
        }
    }
    if (found.isEmpty()) {
        QMessageBox::warning(this, tr("Export data"), tr("%1 holds no recorded group.").arg(dir));
        return;
    }
    // The exact-match check skips folders already listed, so adding the same export folder twice
    // adds nothing new and the export order stays as first added.
    for (const QString &f : found) {
        if (folders->findItems(f, Qt::MatchExactly).isEmpty()) {
            folders->addItem(f);
        }
    }
}

void ExportDialog::removeFolders()
{
    // Deleting the items takes them out of the list; with extended selection several go at once.
    qDeleteAll(folders->selectedItems());
}

void ExportDialog::formatChanged()
{
    // GeoPackage stays as the kind if the item's data names none, because fromName leaves the kind
    // unchanged when it finds no match.
    ExportFormat f = ExportFormat::Gpkg;
    exportformat::fromName(format->currentData().toString(), f);
    const bool database = f == ExportFormat::Pg;
    browse->setEnabled(!database);
    // Appending is offered only for GeoPackage and the database; options() ignores a box that was
    // checked before it was disabled.
    append->setEnabled(f == ExportFormat::Gpkg || database);
    output->setPlaceholderText(database ? QStringLiteral("PG:host=server dbname=survey user=crew")
                                        : tr("file%1").arg(exportformat::extension(f)));
    // a file name of another kind takes this kind's extension
    const QString name = output->text();
    // Only the last suffix is swapped: with GeoJSON chosen, "run.v2.csv" becomes "run.v2.geojson"
    // in the same folder; a "PG:" string is left alone.
    if (!database && !name.isEmpty() && !name.startsWith(QLatin1String("PG:"))) {
        const QFileInfo info(name);
        output->setText(info.dir().filePath(info.completeBaseName() + exportformat::extension(f)));
    }
}

void ExportDialog::chooseOutput()
{
    ExportFormat f = ExportFormat::Gpkg;
    exportformat::fromName(format->currentData().toString(), f);
    const QString ext = exportformat::extension(f);
    const QString name = QFileDialog::getSaveFileName(
        this, tr("Export to"), output->text().isEmpty() ? exportPath : output->text(),
        QStringLiteral("%1 (*%2)").arg(exportformat::description(f), ext));
    if (!name.isEmpty()) {
        // The extension is added only when the chosen name does not already end with it in any
        // letter case.
        output->setText(name.endsWith(ext, Qt::CaseInsensitive) ? name : name + ext);
    }
}

ExportOptions ExportDialog::options() const
{
    ExportOptions o;
    exportformat::fromName(format->currentData().toString(), o.format);
    o.output = output->text().trimmed();
    o.append = append->isEnabled() && append->isChecked();
    o.thresholds = thresholds;
    o.colors = colors;
    return o;
}

void ExportDialog::startExport()
{
    QStringList groups;
    for (int i = 0; i < folders->count(); ++i) {
        groups << folders->item(i)->text();
    }
    const ExportOptions o = options();
    if (groups.isEmpty()) {
        QMessageBox::warning(this, tr("Export data"), tr("Add at least one group folder."));
        return;
    }
    if (o.output.isEmpty()) {
        QMessageBox::warning(this, tr("Export data"), tr("Choose where to export to."));
        return;
    }
    exportButton->setEnabled(false);
    // A Cancel from an earlier run left the shared flag true, so it is cleared before the same
    // flag is handed to the new run.
    cancel->store(false);
    // The range 0 to 1000 shows progress in tenths of a percent: 3 of 8 measurements done gives 3
    // * 1000 / 8 = 375.
    progress =
        new QProgressDialog(tr("Exporting %1 group(s)…").arg(groups.size()), tr("Cancel"), 0, 1000, this);
    progress->setWindowModality(Qt::WindowModal);
    // The dialog appears only once a run has lasted 300 ms; with auto-close and auto-reset off it
    // stays until finished() removes it.
    progress->setMinimumDuration(300);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    // The lambda holds the shared flag rather than the dialog, so Cancel works without touching
    // any member.
    connect(progress, &QProgressDialog::canceled, this, [flag = cancel] { flag->store(true); });

    // The worker only reads files and writes the output; what it reports reaches the dialog as queued
    // calls, so every widget is touched on the user-interface thread only.
    QPointer<ExportDialog> self(this);
    auto flag = cancel;
    // The worker captures copies of the folders and options, so it reads none of the dialog's
    // members while the user interface keeps running.
    QThread *worker = QThread::create([self, flag, groups, o] {
        // Problems are gathered on the worker thread and handed over in one queued call after the
        // run returns; the shared_ptr keeps the list alive for that call.
        auto problems = std::make_shared<QStringList>();
        const ExportSummary result = ExportRun::run(
            groups, o, flag.get(),
            [self](qint64 done, qint64 total) {
                QMetaObject::invokeMethod(
                    self,
                    [self, done, total] {
                        // The dialog or its progress dialog may be gone by the time this queued
                        // call runs, and a zero total would divide by zero.
                        if (self && self->progress && total > 0) {
                            self->progress->setValue(int(done * 1000 / total));
                        }
                    },
                    Qt::QueuedConnection);
            },
            [problems](const QString &message) { problems->append(message); });
        QMetaObject::invokeMethod(
            self,
            [self, result, problems] {
                if (self) {
                    self->finished(result, *problems);
                }
            },
            Qt::QueuedConnection);
    });
    // The thread object deletes itself when done, so the dialog keeps no pointer to it.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void ExportDialog::finished(const ExportSummary &result, const QStringList &problems)
{
    // The summary is kept for lastSummary even when the run failed or was cancelled.
    summary = result;
    if (progress) {
        // Clearing the pointer makes any progress update still queued behind this call do nothing.
        progress->deleteLater();
        progress = nullptr;
    }
    exportButton->setEnabled(true);
    // A failure shows only its error; problems gathered before it are not shown.
    if (result.failed) {
        QMessageBox::critical(this, tr("Export failed"), result.error);
        return;
    }
    QString text = result.line();
    if (!problems.isEmpty()) {
        // the first few are enough to find the damaged files; the count says how many there were
        text += QStringLiteral("\n\n") + problems.mid(0, 10).join(QLatin1Char('\n'));
        // With 13 problems, the first 10 are listed, followed by "… and 3 more".
        if (problems.size() > 10) {
            text += tr("\n… and %1 more").arg(problems.size() - 10);
        }
        QMessageBox::warning(this, tr("Export finished with skipped data"), text);
    } else {
        // A cancelled run with problems still takes the warning box above, whose title does not
        // mention the cancel.
        QMessageBox::information(this, result.cancelled ? tr("Export cancelled") : tr("Export finished"),
                                 text);
    }
}
