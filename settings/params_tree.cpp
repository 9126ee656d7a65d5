/*
 * Builds a two-column parameter tree: column 0 holds a row's label, with its name in Qt::UserRole,
 * and column 1 holds the row's editor widget. A cursor, current, marks the section that new rows
 * go into; addSection moves it down, up moves it back, and asSection turns the last row added into
 * the current section. Each editor is named after its section path, and changeValue and the
 * valueChanged signal use that name. walk visits rows depth first for saving, loading and
 * remembering expanded sections. A hidden first row is always present, so clear adds it again.
 */
#include "params_tree.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QLocale>
#include <QSpinBox>
#include <QTreeWidgetItemIterator>

#include "params_serializer.h"

// Default-constructed, so it is a null QString; saveValues tests the name with isNull, not
// isEmpty.
const QString ParamsTree::DONT_SAVE;

ParamsTree::ParamsTree(QWidget *parent) : QTreeWidget(parent)
{
    setColumnCount(2);
    setUniformRowHeights(true);
    // Starting at the invisible root makes the first sections and parameters top-level items.
    current = invisibleRootItem();
    addFirstRow();
}

// Every row takes the height of this hidden line-edit row, so that rows with and without an editor
// line up.
void ParamsTree::addFirstRow()
{
    auto *item = new QTreeWidgetItem();
    // This row's editor sits in column 0, and walk only passes column 1 widgets, so saveValues and
    // loadValues skip it. It is topLevelItem(0), which is why secondRowHeight reads index 1.
    item->setData(0, Qt::UserRole, QString(""));
    addTopLevelItem(item);
    setItemWidget(item, 0, new QLineEdit());
    item->setHidden(true);
}

void ParamsTree::clear()
{
    QTreeWidget::clear();
    // The button groups are parented to the tree, not to any item, so QTreeWidget::clear leaves
    // them alive. They are deleted here, and the map is emptied so that reused group numbers get
    // new groups.
    qDeleteAll(groups);
    groups.clear();
    // The cursor pointed into the deleted items, so it must be reset before any row is added
    // again.
    current = invisibleRootItem();
    addFirstRow();
}

ParamsTree &ParamsTree::addSection(const QString &label, bool expanded)
{
    return addSection(label, label, expanded);
}

ParamsTree &ParamsTree::addSection(const QString &label, const QString &name, bool expanded)
{
    auto *item = new QTreeWidgetItem();
    item->setText(0, label);
    // The one-label overload passes the label as the name too; this name becomes part of every
    // child editor's object name and of the path used when saving.
    item->setData(0, Qt::UserRole, name);
    current->addChild(item);
    // Called after addChild because a QTreeWidgetItem must be in a tree widget before setExpanded
    // has any effect.
    item->setExpanded(expanded);
    current = item;
    return *this;
}

ParamsTree &ParamsTree::up()
{
    // At the root, up does nothing; a top-level section has a null parent(), so the cursor falls
    // back to the invisible root.
    if (current != invisibleRootItem()) {
        current = current->parent() ? current->parent() : invisibleRootItem();
    }
    return *this;
}

ParamsTree &ParamsTree::asSection(bool expanded)
{
    // Makes the row just added, usually a parameter, the parent of the rows that follow. When the
    // current section is still empty, nothing changes and expanded is ignored.
    if (current->childCount() > 0) {
        current = current->child(current->childCount() - 1);
        current->setExpanded(expanded);
    }
    return *this;
}

ParamsTree &ParamsTree::readOnly()
{
    // Only the last row of the current section is affected. A disabled editor is skipped by
    // saveValues but is still set by loadValues.
    if (current->childCount() > 0) {
        if (QWidget *editor = itemWidget(current->child(current->childCount() - 1), 1)) {
            editor->setEnabled(false);
        }
    }
    return *this;
}

ParamsTree &ParamsTree::addParam(const QString &label, unsigned index, const QStringList &items)
{
    return addParam(label, label, index, items);
}

ParamsTree &ParamsTree::addParam(const QString &label, const QString &name, unsigned index,
                                 const QStringList &items)
{
    auto *combo = new QComboBox();
    combo->addItems(items);
    // An out-of-range index keeps the combo's own choice: with items {"a","b"} and index 5, the
    // first item stays selected.
    if (index < unsigned(items.size())) {
        combo->setCurrentIndex(int(index));
    }
    addItem(label, name, combo);
    return *this;
}

ParamsTree &ParamsTree::addParam(const QString &label, const QString &text, const QString &inputMask)
{
    return addParam(label, label, text, inputMask);
}

// Without this overload, a string literal mask would bind to the bool of the named check-box
// overload, because a pointer-to-bool conversion beats the user-defined conversion to QString.
ParamsTree &ParamsTree::addParam(const QString &label, const QString &text, const char *inputMask)
{
    return addParam(label, label, text, QString::fromUtf8(inputMask));
}

ParamsTree &ParamsTree::addParam(const QString &label, const QString &name, const QString &text,
                                 const QString &inputMask)
{
    auto *edit = new QLineEdit();
    edit->setText(text);
    edit->setInputMask(inputMask);
    addItem(label, name, edit);
    return *this;
}

ParamsTree &ParamsTree::addParam(const QString &label, const QString &text, const QValidator &validator)
{
    return addParam(label, label, text, validator);
}

ParamsTree &ParamsTree::addParam(const QString &label, const QString &name, const QString &text,
                                 const QValidator &validator)
{
    auto *edit = new QLineEdit();
    edit->setText(text);
    // QLineEdit does not take ownership of the validator, so the caller must keep it alive as long
    // as the editor.
    edit->setValidator(&validator);
    addItem(label, name, edit);
    return *this;
}

ParamsTree &ParamsTree::addParam(const QString &label, bool checked, ExclusiveGroup group)
{
    return addParam(label, label, checked, group);
}

ParamsTree &ParamsTree::addParam(const QString &label, const QString &name, bool checked,
                                 ExclusiveGroup group)
{
    auto *box = new QCheckBox();
    box->setTristate(false);
    box->setChecked(checked);
    // Check boxes that share a group number share one exclusive QButtonGroup, so checking one
    // unchecks the others. The reference to the map slot lets a group created on first use be
    // stored in place.
    if (group.group != -1) {
        QButtonGroup *&buttons = groups[group.group];
        if (!buttons) {
            buttons = new QButtonGroup(this);
            buttons->setExclusive(true);
        }
        buttons->addButton(box);
    }
    addItem(label, name, box);
    return *this;
}

ParamsTree &ParamsTree::addParam(const QString &label, const QVariant &value, const QVariant &min,
                                 const QVariant &max, int decimals)
{
    return addParam(label, label, value, min, max, decimals);
}

ParamsTree &ParamsTree::addParam(const QString &label, const QString &name, const QVariant &value,
                                 const QVariant &min, const QVariant &max, int decimals)
{
    // The change signal is connected before range and value are set, and the object name is given
    // only when the item is added: a non-zero start value is reported once with an empty name.
    QWidget *editor = nullptr;
    if (value.userType() == QMetaType::Double || value.userType() == QMetaType::Float) {
        auto *spin = new QDoubleSpinBox();
        connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &ParamsTree::doubleSpinBoxValueChanged);
        // The range is set before the value, otherwise the value would be clamped to QSpinBox's
        // default 0..99 range, so 500 would become 99.
        spin->setRange(min.toDouble(), max.toDouble());
        spin->setDecimals(decimals);
        spin->setValue(value.toDouble());
        editor = spin;
    } else {
        auto *spin = new QSpinBox();
        connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), this, &ParamsTree::spinBoxValueChanged);
        spin->setRange(min.toInt(), max.toInt());
        spin->setValue(value.toInt());
        editor = spin;
    }
    addItem(label, name, editor);
    return *this;
}

QTreeWidgetItem *ParamsTree::addItem(const QString &label, const QString &name, QWidget *editor)
{
    auto *item = new QTreeWidgetItem();
    item->setText(0, label);
    item->setData(0, Qt::UserRole, name);
    current->addChild(item);
    // setItemWidget below gives ownership of the editor to the tree.
    editor->setObjectName(generateItemName(current, name));
    setItemWidget(item, 1, editor);
    return item;
}

// The names of the section and its ancestors, outermost first, then the parameter's name, joined
// with "." (the tree's root has an empty name, so top-level parameters begin with ".").
QString ParamsTree::generateItemName(const QTreeWidgetItem *section, const QString &name) const
{
    QStringList names{name};
    // Walks up through parent(), which is null for top-level items. With current at section Link
    // inside top-level Radio, the name baud gives "Radio.Link.baud"; with current at the root, it
    // gives ".baud".
    for (const QTreeWidgetItem *item = section; item; item = item->parent()) {
        names.prepend(item->data(0, Qt::UserRole).toString());
    }
    return names.join(QLatin1Char('.'));
}

QVariant ParamsTree::itemToVariant(const QWidget *editor)
{
    // A check box yields 1u or 0u, a combo its index (-1 when empty), and an unknown widget or
    // null an invalid QVariant, which value() turns into its default.
    if (auto *spin = qobject_cast<const QSpinBox *>(editor)) {
        return spin->value();
    }
    if (auto *spin = qobject_cast<const QDoubleSpinBox *>(editor)) {
        return spin->value();
    }
    if (auto *box = qobject_cast<const QCheckBox *>(editor)) {
        return box->isChecked() ? 1u : 0u;
    }
    if (auto *combo = qobject_cast<const QComboBox *>(editor)) {
        return combo->currentIndex();
    }
    if (auto *edit = qobject_cast<const QLineEdit *>(editor)) {
        return edit->text();
    }
    return QVariant();
}

void ParamsTree::setItemData(QWidget *editor, const QVariant &value)
{
    if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
        spin->setValue(value.toInt());
    } else if (auto *spin = qobject_cast<QDoubleSpinBox *>(editor)) {
        // parameter files hold the system's decimal point, which may be a comma
        bool ok = false;
        // For example, "2.5" is read directly. "2,5" fails the C-locale parse and is then tried
        // with the system locale. If both fail, the first result, 0, is used.
        const double number = value.toDouble(&ok);
        const double local = ok ? number : QLocale::system().toDouble(value.toString().trimmed(), &ok);
        spin->setValue(ok ? local : number);
    } else if (auto *box = qobject_cast<QCheckBox *>(editor)) {
        // Any non-zero number checks the box; text that is not a number converts to 0 and unchecks
        // it.
        box->setChecked(value.toUInt() != 0);
    } else if (auto *combo = qobject_cast<QComboBox *>(editor)) {
        // An out-of-range index leaves the selection as it is, but text that is not a number
        // converts to 0 and selects the first item.
        const int index = value.toInt();
        if (index >= 0 && index < combo->count()) {
            combo->setCurrentIndex(index);
        }
    } else if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        edit->setText(value.toString());
    }
}

QTreeWidgetItem *ParamsTree::findParam(const QString &label, const QString &section) const
{
    // Matches labels at any depth, section rows included, so without a section the first match may
    // have no editor; getValue then yields an invalid QVariant.
    const QList<QTreeWidgetItem *> found =
        findItems(label, Qt::MatchExactly | Qt::MatchCaseSensitive | Qt::MatchRecursive, 0);
    if (found.isEmpty()) {
        return nullptr;
    }
    if (section.isEmpty()) {
        return found.first();
    }
    for (QTreeWidgetItem *item : found) {
        for (const QTreeWidgetItem *parent = item->parent(); parent; parent = parent->parent()) {
            // The section is matched by label, not by name, against any ancestor. The search for
            // this item stops at the nearest ancestor with that label, whether or not the item has
            // an editor.
            if (parent->text(0) == section) {
                if (itemWidget(item, 1)) {
                    return item;
                }
                break;
            }
        }
    }
    return nullptr;
}

QVariant ParamsTree::getValue(const QString &label, const QString &section) const
{
    const QTreeWidgetItem *item = findParam(label, section);
    return item ? itemToVariant(itemWidget(const_cast<QTreeWidgetItem *>(item), 1)) : QVariant();
}

QVariant ParamsTree::value(const QString &label, const QString &section, const QVariant &defaultValue) const
{
    const QVariant v = getValue(label, section);
    return v.isValid() && !v.isNull() ? v : defaultValue;
}

// Depth first, parents before children; visit(item, path of ancestor names, editor or null).
template <typename Visit> void ParamsTree::walk(Visit visit) const
{
    struct Step {
        static void down(const ParamsTree *tree, QTreeWidgetItem *item, QStringList &path, Visit &visit)
        {
            // Section rows are visited too, with a null editor; the path never includes the root,
            // so top-level rows see an empty path.
            visit(item, path, tree->itemWidget(item, 1));
            // The name is pushed only after the visit and removed after the children, so each item
            // sees just its ancestors' names.
            path.append(item->data(0, Qt::UserRole).toString());
            for (int i = 0; i < item->childCount(); ++i) {
                down(tree, item->child(i), path, visit);
            }
            path.removeLast();
        }
    };
    QStringList path;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        Step::down(this, topLevelItem(i), path, visit);
    }
}

void ParamsTree::saveValues(ParamsSerializer &serializer) const
{
    walk([&serializer](QTreeWidgetItem *item, const QStringList &path, QWidget *editor) {
        const QString name = item->data(0, Qt::UserRole).toString();
        // Skips rows without an editor, rows made readOnly and rows named DONT_SAVE.
        if (!editor || !editor->isEnabled() || name.isNull()) {
            return;
        }
        // A double becomes text with a '.' point, a check box "1" or "0", and a combo its index,
        // for example "3".
        const QString value = itemToVariant(editor).toString();
        if (path.isEmpty()) {
            serializer.store(name, value);
        } else {
            serializer.store(path, name, value);
        }
    });
}

void ParamsTree::loadValues(ParamsSerializer &serializer)
{
    walk([&serializer](QTreeWidgetItem *item, const QStringList &path, QWidget *editor) {
        if (!editor) {
            return;
        }
        const QString name = item->data(0, Qt::UserRole).toString();
        // The editor's current value is the fallback, so a key missing from the file leaves the
        // editor unchanged.
        const QString current = itemToVariant(editor).toString();
        const QString v =
            path.isEmpty() ? serializer.load(name, current) : serializer.load(path, name, current);
        // Setting a spin box this way emits valueChanged when the value differs, so loading is
        // reported like an edit.
        setItemData(editor, QVariant(v));
    });
}

QList<ParamsTree::nodes> ParamsTree::writeNodes() const
{
    QList<nodes> list;
    walk([&list](QTreeWidgetItem *item, const QStringList &, QWidget *) {
        // Every item with children is recorded, including a parameter made into a section, by its
        // label with 1 for expanded and 0 for collapsed.
        if (item->childCount() > 0) {
            list.append({item->text(0), item->isExpanded() ? 1 : 0});
        }
    });
    return list;
}

void ParamsTree::readNodes(const QList<nodes> &list)
{
    // Only the first item with each label is restored, and labels no longer in the tree are
    // ignored.
    for (const nodes &node : list) {
        const QList<QTreeWidgetItem *> found =
            findItems(node.name, Qt::MatchExactly | Qt::MatchCaseSensitive | Qt::MatchRecursive, 0);
        if (!found.isEmpty()) {
            found.first()->setExpanded(node.expand != 0);
        }
    }
}

int ParamsTree::secondRowHeight() const
{
    QTreeWidgetItem *second = topLevelItem(1);
    return second ? rowHeight(indexFromItem(second)) : 0;
}

int ParamsTree::itemCount() const
{
    int count = 0;
    // Counts every item at every depth, the hidden row included, but not the invisible root.
    for (QTreeWidgetItemIterator it(const_cast<ParamsTree *>(this)); *it; ++it) {
        ++count;
    }
    return count;
}

void ParamsTree::changeValue(const QString &what, const QVariant &value)
{
    // Looks up a descendant by its dotted object name; only spin boxes are updated, and any other
    // widget or a missing name is ignored.
    QWidget *editor = findChild<QWidget *>(what);
    if (qobject_cast<QSpinBox *>(editor) || qobject_cast<QDoubleSpinBox *>(editor)) {
        setItemData(editor, value);
    }
}

void ParamsTree::spinBoxValueChanged(int value)
{
    // The sender's object name is the dotted name given by addItem, so listeners can tell which
    // parameter changed.
    emit valueChanged(sender()->objectName(), value);
}

void ParamsTree::doubleSpinBoxValueChanged(double value)
{
    emit valueChanged(sender()->objectName(), value);
}

void ParamsTree::showEvent(QShowEvent *event)
{
    QTreeWidget::showEvent(event);
    // Both columns are fitted again on every show, after the base class has handled the event.
    resizeColumnToContents(0);
    resizeColumnToContents(1);
}
