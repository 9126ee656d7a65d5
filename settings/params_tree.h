// A two-column tree of named, typed parameters (label, editor) grouped in nested sections; reads and
// writes the editors' values and walks them for the parameter-file writers and readers.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QVariant>

class QButtonGroup;
class QValidator;
class ParamsSerializer;

class ParamsTree : public QTreeWidget
{
    Q_OBJECT

public:
    // a parameter given this (null) name is never saved; an empty, non-null name is
    static const QString DONT_SAVE;

    // number of an exclusive group of check boxes; -1 = none
    struct ExclusiveGroup {
        explicit ExclusiveGroup(int number = -1) : group(number) {}
        int group;
    };

    // one remembered section
    struct nodes {
        QString name;
        int expand;
    };

    explicit ParamsTree(QWidget *parent = nullptr);

    ParamsTree &addSection(const QString &label, bool expanded);
    ParamsTree &addSection(const QString &label, const QString &name, bool expanded);
    ParamsTree &up();
    ParamsTree &asSection(bool expanded);
    ParamsTree &readOnly();

    ParamsTree &addParam(const QString &label, unsigned index, const QStringList &items);
    ParamsTree &addParam(const QString &label, const QString &name, unsigned index, const QStringList &items);
    ParamsTree &addParam(const QString &label, const QString &text, const QString &inputMask);
    ParamsTree &addParam(const QString &label, const QString &text, const char *inputMask);
    ParamsTree &addParam(const QString &label, const QString &name, const QString &text,
                         const QString &inputMask);
    ParamsTree &addParam(const QString &label, const QString &text, const QValidator &validator);
    ParamsTree &addParam(const QString &label, const QString &name, const QString &text,
                         const QValidator &validator);
    ParamsTree &addParam(const QString &label, bool checked, ExclusiveGroup group = ExclusiveGroup());
    ParamsTree &addParam(const QString &label, const QString &name, bool checked,
                         ExclusiveGroup group = ExclusiveGroup());
    ParamsTree &addParam(const QString &label, const QVariant &value, const QVariant &min,
                         const QVariant &max, int decimals);
    ParamsTree &addParam(const QString &label, const QString &name, const QVariant &value,
                         const QVariant &min, const QVariant &max, int decimals);

    // The editor value of the parameter labelled label (under a section labelled section, when given),
    // or defaultValue when there is none or it is invalid or null.
    QVariant value(const QString &label, const QString &section, const QVariant &defaultValue) const;
    QVariant getValue(const QString &label, const QString &section) const;

    void saveValues(ParamsSerializer &serializer) const;
    void loadValues(ParamsSerializer &serializer);
    QList<nodes> writeNodes() const;
    void readNodes(const QList<nodes> &list);

    // Empties the tree and its button groups and starts again with the hidden first row.
    void clear();

    // For the dialog's default size: the height of the second top-level row (0 without one) and the
    // number of items at every depth, the hidden first row included.
    int secondRowHeight() const;
    int itemCount() const;

    static QVariant itemToVariant(const QWidget *editor);
    static void setItemData(QWidget *editor, const QVariant &value);

signals:
    void valueChanged(QString what, QVariant value);

public slots:
    void changeValue(const QString &what, const QVariant &value);

private slots:
    void spinBoxValueChanged(int value);
    void doubleSpinBoxValueChanged(double value);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void addFirstRow();
    QTreeWidgetItem *addItem(const QString &label, const QString &name, QWidget *editor);
    QString generateItemName(const QTreeWidgetItem *section, const QString &name) const;
    QTreeWidgetItem *findParam(const QString &label, const QString &section) const;
    template <typename Visit> void walk(Visit visit) const;

    QTreeWidgetItem *current = nullptr;
    QMap<int, QButtonGroup *> groups;
};
