// Lets the user pick one of the attached units and hands back its connection string.
#pragma once

#include <QDialog>
#include <QSharedPointer>
#include <QString>
#include <QVector>
#include <memory>

class QKeyEvent;
class QListWidget;
class MXXSeeker;
class Ui_ConnectDialog;

class ConnectDialog : public QDialog
{
    Q_OBJECT

public:
    ConnectDialog(QSharedPointer<MXXSeeker> seeker, QWidget *parent = nullptr);
    ~ConnectDialog() override;

    // Runs the dialog modally; true when a unit was chosen (see connectionString()).
    bool execute();
    QString connectionString() const;

    // The identification text a listed unit is shown by; for a unit reached as an FTDI serial
    // port (text beginning with "4") connString becomes its serial connection string.
    static QString listEntry(QString &connString);

public slots:
    void updateUSBTab();
    void selectionChanged();
    void connectRequest();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QListWidget *currentList() const;
    void writeSettings() const;

    std::unique_ptr<Ui_ConnectDialog> ui;
    QSharedPointer<MXXSeeker> seeker;
    QVector<QVector<QString>> tabStrings; // connection strings, one vector per tab page
    QString chosen;
    bool accepted = false;
};
