// A generic modal dialog showing a tree of named parameters, with saving to and loading from
// parameter files; it remembers its size, position and expanded sections per title.
#pragma once

#include <QDialog>
#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>

#include "params_serializer.h"
#include "params_tree.h"

namespace Ui
{
class ParamsDialog;
}

class ParamsDialog : public QDialog
{
    Q_OBJECT

public:
    static const QString DONT_SAVE;
    using ExclusiveGroup = ParamsTree::ExclusiveGroup;

    // bit 0: offered when saving, bit 1: offered when loading
    enum ExportType { Export = 1, Import = 2, ExportImport = 3 };

    // constructor flags
    enum Flags { SaveButton = 1, LoadButton = 2, NoCancel = 4 };

    using Factory = std::function<ParamsSerializerPtr(const QString &)>;
    struct Exporter {
        Factory factory;
        QString description;
        ExportType type;
    };

    ParamsDialog(const QString &title, const QString &name, int flags, QWidget *parent = nullptr);
    ~ParamsDialog() override;

    ParamsTree *tree() const;
    void setCaption(const QString &caption);
    void addNewExport(Factory factory, const QString &description, const QString &suffix, ExportType type);

    ParamsDialog &addSection(const QString &label, bool expanded);
    ParamsDialog &addSection(const QString &label, const QString &name, bool expanded);
    ParamsDialog &up();
    ParamsDialog &asSection(bool expanded);
    ParamsDialog &readOnly();

    // the same overloads as ParamsTree::addParam
    template <typename... Args> ParamsDialog &addParam(Args &&...args)
    {
        tree()->addParam(std::forward<Args>(args)...);
        return *this;
    }

    // The editor value of the parameter labelled label (under a section labelled section, when not
    // empty), or defaultValue.
    template <typename T> QVariant value(const QString &label, const QString &section, T defaultValue) const
    {
        return tree()->value(label, section, QVariant::fromValue(defaultValue));
    }

    // Steps of the Save and Load buttons after the file has been chosen: the serializer is picked by
    // the file's suffix, and the file's folder is remembered for the next file dialog. A file that
    // cannot be written is reported in an error box.
    bool saveToFile(const QString &fileName);
    void loadFromFile(const QString &fileName);

signals:
    void valueChanged(QString what, QVariant value);

public slots:
    void changeValue(const QString &what, const QVariant &value);
    void saveValues();
    void loadValues();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QString fileFilter(ExportType type) const;
    QString settingsGroup() const;
    void rememberDir(const QString &fileName);

    std::unique_ptr<Ui::ParamsDialog> ui;
    QHash<QString, Exporter> exporters;
    QString defaultFileName;
};
