/*
 * A modal dialog that lists the units the seeker reports and returns the chosen unit's connection
 * string. Each tab page's list rows run parallel to that page's vector in tabStrings, and the USB
 * page is rebuilt whenever the seeker signals a change. Connect copies the selected row's string,
 * marks the dialog accepted and closes it, and execute() returns that mark. The current tab index
 * is saved to QSettings both on connect and on destruction, and is restored on construction.
 */
#include "connect_dialog.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QSettings>

#include "mxx_seeker.h"
#include "ui_connect_dialog.h"

namespace
{
const char *const settingsGroup = "ConnectDialog";
const char *const tabKey = "tab";
} // namespace

ConnectDialog::ConnectDialog(QSharedPointer<MXXSeeker> seeker, QWidget *parent)
    : QDialog(parent), ui(new Ui_ConnectDialog), seeker(std::move(seeker))
{
    ui->setupUi(this);
    // There is one string vector per tab page, indexed by page number.
    tabStrings.resize(ui->tabWidget->count());

    updateUSBTab();
    QSettings settings;
    settings.beginGroup(settingsGroup);
    // an absent key reads as "USB", which converts to page 0
    ui->tabWidget->setCurrentIndex(settings.value(tabKey, QStringLiteral("USB")).toInt());
    settings.endGroup();

    ui->listUSB->setStyleSheet(QStringLiteral("font: 15pt;"));
    ui->connectButton->setStyleSheet(QStringLiteral("padding: 15px;"));
    ui->closeButton->setStyleSheet(QStringLiteral("padding: 15px;"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

    connect(ui->closeButton, &QPushButton::clicked, this, &ConnectDialog::reject);
    connect(ui->connectButton, &QPushButton::clicked, this, &ConnectDialog::connectRequest);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &ConnectDialog::selectionChanged);
    connect(ui->listUSB, &QListWidget::itemSelectionChanged, this, &ConnectDialog::selectionChanged);
    // the seeker reports plugging on the transport thread
    if (this->seeker) {
        connect(this->seeker.data(), &MXXSeeker::deviceUSBListChanged, this, &ConnectDialog::updateUSBTab,
                Qt::QueuedConnection);
    }
}

ConnectDialog::~ConnectDialog()
{
    // Saving here too keeps the tab when the dialog is left with Close.
    writeSettings();
}

bool ConnectDialog::execute()
{
    // Cleared first so that a second execute() does not report an earlier choice.
    accepted = false;
    exec();
    return accepted;
}

QString ConnectDialog::connectionString() const
{
    return chosen;
}

void ConnectDialog::updateUSBTab()
{
    QVector<QString> strings;
    if (seeker) {
        seeker->listUSBDevices(strings);
    }
    ui->listUSB->clear();
    for (QString &connString : strings) {
        ui->listUSB->addItem(listEntry(connString));
    }
    // The strings are stored in row order, and selectionChanged() then disables Connect because
    // clear() left no row selected.
    tabStrings[ui->tabWidget->indexOf(ui->usbTab)] = strings;
    selectionChanged();
}

QString ConnectDialog::listEntry(QString &connString)
{
    return MXXSeeker::describeUnit(connString);
}

QListWidget *ConnectDialog::currentList() const
{
    QWidget *page = ui->tabWidget->currentWidget();
    // A page without a list gives null, which leaves Connect disabled.
    return page ? page->findChild<QListWidget *>() : nullptr;
}

void ConnectDialog::selectionChanged()
{
    QListWidget *list = currentList();
    ui->connectButton->setEnabled(list && list->currentRow() >= 0);
}

void ConnectDialog::keyPressEvent(QKeyEvent *event)
{
    QListWidget *list = currentList();
    const int key = event->key();
    // Up and Down move only while a row is selected and stop at the first and last rows; other
    // keys go to QDialog.
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && list && list->currentRow() >= 0) {
        const int row = list->currentRow() + (key == Qt::Key_Up ? -1 : 1);
        if (row >= 0 && row < list->count()) {
            list->setCurrentRow(row);
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void ConnectDialog::connectRequest()
{
    QListWidget *list = currentList();
    const int page = ui->tabWidget->currentIndex();
    // The row must also exist in this page's strings; if it does not, chosen keeps its earlier
    // value.
    if (list && list->currentRow() >= 0 && page >= 0 && list->currentRow() < tabStrings[page].size()) {
        chosen = tabStrings[page][list->currentRow()];
    }
    accepted = true;
    writeSettings();
    // close() ends exec() as rejected, so the result comes from accepted rather than from exec().
    close();
}

void ConnectDialog::writeSettings() const
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    // The index is stored as a number and read back with toInt().
    settings.setValue(tabKey, ui->tabWidget->currentIndex());
    settings.endGroup();
}
