/*
 * Wraps a ParamsTree. The builder methods chain into the tree. The Save and Load buttons pick a
 * file and pass it to the serializer registered for its suffix, or to the plain one. The show and
 * hide events keep size, position, expanded nodes and scroll position in QSettings under a group
 * named by the title. The last folder used is shared by every dialog under one key.
 */
#include "params_dialog.h"
#include "ui_params_dialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHideEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>

#include <algorithm>
#include <iostream>

#include "simple_params_serializer.h"

const QString ParamsDialog::DONT_SAVE;

ParamsDialog::ParamsDialog(const QString &title, const QString &name, int flags, QWidget *parent)
    : QDialog(parent), ui(new Ui::ParamsDialog), defaultFileName(name.isEmpty() ? title : name)
{
    ui->setupUi(this);
    ui->groupBox->setTitle(title);
    if (flags & SaveButton) {
        // An ApplyRole button does not close the dialog, so Save and Load leave it open.
        connect(ui->buttonBox->addButton(tr("Save"), QDialogButtonBox::ApplyRole), &QPushButton::clicked,
                this, &ParamsDialog::saveValues);
    }
    if (flags & LoadButton) {
        connect(ui->buttonBox->addButton(tr("Load"), QDialogButtonBox::ApplyRole), &QPushButton::clicked,
                this, &ParamsDialog::loadValues);
    }
    if (flags & NoCancel) {
        delete ui->buttonBox->button(QDialogButtonBox::Cancel);
    }
    connect(ui->treeWidget, &ParamsTree::valueChanged, this, &ParamsDialog::valueChanged);
    // Registered for both directions under "txt"; a later addNewExport with the same suffix
    // replaces this entry.
    addNewExport(&SimpleParamsSerializer::createSerializer, tr("Velmora parameters"), QStringLiteral("txt"),
                 ExportImport);
}

ParamsDialog::~ParamsDialog() = default;

ParamsTree *ParamsDialog::tree() const
{
    return ui->treeWidget;
}

void ParamsDialog::setCaption(const QString &caption)
{
    setWindowTitle(caption);
}

void ParamsDialog::addNewExport(Factory factory, const QString &description, const QString &suffix,
                                ExportType type)
{
    exporters.insert(suffix, Exporter{std::move(factory), description, type});
}

ParamsDialog &ParamsDialog::addSection(const QString &label, bool expanded)
{
    tree()->addSection(label, expanded);
    return *this;
}

ParamsDialog &ParamsDialog::addSection(const QString &label, const QString &name, bool expanded)
{
    tree()->addSection(label, name, expanded);
    return *this;
}

ParamsDialog &ParamsDialog::up()
{
    tree()->up();
    return *this;
}

ParamsDialog &ParamsDialog::asSection(bool expanded)
{
    tree()->asSection(expanded);
    return *this;
}

ParamsDialog &ParamsDialog::readOnly()
{
    tree()->readOnly();
    std::cout << "read only" << std::endl;
    return *this;
}

void ParamsDialog::changeValue(const QString &what, const QVariant &value)
{
    tree()->changeValue(what, value);
}

QString ParamsDialog::fileFilter(ExportType type) const
{
    QString filter;
    for (auto it = exporters.cbegin(); it != exporters.cend(); ++it) {
        if (it->type & type) {
            // type is a flag set, so ExportImport matches both the Export and the Import masks;
            // each entry ends with ";;".
            filter += it->description + " (*." + it.key() + ");;";
        }
    }
    return filter;
}

void ParamsDialog::rememberDir(const QString &fileName)
{
    // Only the folder part is kept: "/data/run/a.txt" stores "/data/run".
    QSettings().setValue("LastSaveLoadDir", fileName.left(fileName.lastIndexOf(QLatin1Char('/'))));
}

static QString suffixOf(const QString &fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Only the text after the last dot counts: "a.tar.txt" gives "txt", and a name with no dot
    // gives an empty suffix that no exporter matches.
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

void ParamsDialog::saveValues()
{
    const QString dir = QSettings().value("LastSaveLoadDir", QDir::currentPath()).toString();
    const QString file = QFileDialog::getSaveFileName(this, tr("Choose a file to store the parameters"),
                                                      dir + "/" + defaultFileName, fileFilter(Export));
    if (!file.isEmpty()) {
        saveToFile(file);
    }
}

void ParamsDialog::loadValues()
{
    const QString dir = QSettings().value("LastSaveLoadDir", QDir::currentPath()).toString();
    const QString file = QFileDialog::getOpenFileName(this, tr("Choose a file to load the parameters"),
                                                      dir + "/" + defaultFileName, fileFilter(Import));
    if (!file.isEmpty()) {
        loadFromFile(file);
    }
}

bool ParamsDialog::saveToFile(const QString &fileName)
{
    const auto exporter = exporters.constFind(suffixOf(fileName));
    // For saving, the factory gets an empty name and saveAll gets the file; an unknown suffix
    // still saves with the plain serializer.
    const ParamsSerializerPtr serializer = exporter != exporters.cend()
                                               ? exporter->factory(QString())
                                               : ParamsSerializerPtr(new SimpleParamsSerializer());
    rememberDir(fileName);
    tree()->saveValues(*serializer);
    // the user expects a file now: say so when there is none
    if (!serializer->saveAll(fileName)) {
        QMessageBox::critical(this, tr("Error"), tr("Cannot write the file %1!").arg(fileName));
        return false;
    }
    return true;
}

void ParamsDialog::loadFromFile(const QString &fileName)
{
    const auto exporter = exporters.constFind(suffixOf(fileName));
    // For loading, the file name goes into the factory or constructor, and no error is reported
    // here.
    const ParamsSerializerPtr serializer = exporter != exporters.cend()
                                               ? exporter->factory(fileName)
                                               : ParamsSerializerPtr(new SimpleParamsSerializer(fileName));
    rememberDir(fileName);
    tree()->loadValues(*serializer);
}

QString ParamsDialog::settingsGroup() const
{
    // The title names the group, so dialogs with the same title share their stored size, position
    // and nodes.
    return ui->groupBox->title();
}

void ParamsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    ParamsTree *t = tree();
    int columns = 0;
    for (int i = 0; i < t->columnCount(); ++i) {
        columns += t->columnWidth(i);
    }
    // Grows the dialog until all columns fit and up to 20 rows show, and never shrinks it: columns
    // 600 wide in a 500 viewport add 100.
    const QSize defaultSize(width() + std::max(0, columns - t->viewport()->width()),
                            height() + std::max(0, t->secondRowHeight() * std::min(t->itemCount(), 20) -
                                                       t->viewport()->height()));

    QSettings settings;
    settings.beginGroup(settingsGroup());
    // A stored size wins; the computed one is used only before one is stored.
    resize(settings.value("size", defaultSize).toSize());
    move(settings.value("pos", pos()).toPoint());
    QList<ParamsTree::nodes> nodes;
    const int count = settings.beginReadArray("nodes");
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        nodes.append({settings.value("node name").toString(), settings.value("node expand").toInt()});
    }
    settings.endArray();
    t->readNodes(nodes);
    // Set after the nodes are restored, so it applies to the expanded tree.
    t->verticalScrollBar()->setValue(settings.value("scrollbar position", 0).toInt());
}

void ParamsDialog::hideEvent(QHideEvent *event)
{
    // Saved before QDialog::hideEvent runs, while the tree still shows its state.
    const QList<ParamsTree::nodes> nodes = tree()->writeNodes();
    QSettings settings;
    settings.beginGroup(settingsGroup());
    settings.setValue("pos", pos());
    settings.setValue("size", size());
    settings.setValue("scrollbar position", tree()->verticalScrollBar()->value());
    settings.beginWriteArray("nodes", nodes.size());
    for (int i = 0; i < nodes.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue("node name", nodes[i].name);
        settings.setValue("node expand", nodes[i].expand ? 1 : 0);
    }
    settings.endArray();
    QDialog::hideEvent(event);
}

void ParamsDialog::closeEvent(QCloseEvent *event)
{
    QSettings settings;
    settings.beginGroup(settingsGroup());
    // Closing stores position and size again; nodes and scroll position are stored only on hide.
    settings.setValue("pos", pos());
    settings.setValue("size", size());
    QDialog::closeEvent(event);
}
