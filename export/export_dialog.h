// The window's "Export data…" dialog: the user picks group folders, an output kind and a file (or a
// database connection), and the export runs on a worker thread behind a cancellable progress dialog;
// a failure is shown in a box naming its cause.
#pragma once

#include <QColor>
#include <QDialog>
#include <QList>

#include <atomic>
#include <memory>

#include "export_run.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QProgressDialog;
class QPushButton;

class ExportDialog : public QDialog
{
    Q_OBJECT

public:
    // exportPath: where the group folders are looked for first (the window's export folder)
    explicit ExportDialog(QString exportPath, QWidget *parent = nullptr);
    ~ExportDialog() override;

    // The KML colours: the window passes its track table; without it the monitor's settings are read.
    void setTrackColors(const QList<double> &thresholds, const QList<QColor> &colors);

    // The summary of the last export run from this dialog.
    ExportSummary lastSummary() const { return summary; }

private slots:
    void addFolders();
    void removeFolders();
    void chooseOutput();
    void formatChanged();
    void startExport();

private:
    ExportOptions options() const;
    void finished(const ExportSummary &result, const QStringList &problems);

    QString exportPath;
    QList<double> thresholds;
    QList<QColor> colors;
    QListWidget *folders;
    QComboBox *format;
    QLineEdit *output;
    QPushButton *browse;
    QCheckBox *append;
    QPushButton *exportButton;
    QProgressDialog *progress = nullptr;
    // set by the user-interface thread (Cancel), read by the export's worker thread
    std::shared_ptr<std::atomic<bool>> cancel;
    ExportSummary summary;
};
