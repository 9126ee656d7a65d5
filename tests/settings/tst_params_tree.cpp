// The parameter tree and the generic parameter dialog: lookups, value types, saving and loading
// through parameter files, file dialogs, default sizes, exclusive groups, remembered sections.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "../common/file_chooser.h"
#include "modal_script.h"
#include "params_dialog.h"
#include "simple_params_serializer.h"

class TestParamsTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void lookupByLabelAndSection();
    void saveAndLoadThroughFile();
    void saveButtonPicksSerializerBySuffix_data();
    void saveButtonPicksSerializerBySuffix();
    void defaultSize_data();
    void defaultSize();
    void exclusiveGroups();
    void changeValueAndValueChanged();
    void remembersSectionsAndSize();

private:
    QTemporaryDir dir;
};

// The parameters of the detector, as the device parameter dialog builds them, plus a few more kinds.
static void addDetectorParams(ParamsDialog &d)
{
    d.addParam("Set current time", QString(""), false)
        .addParam("Dose rate units", "Params.DRDoseUnits", 1u, QStringList{"nGy/hr", "nSv/hr"})
        .addSection("DR Calibration", "", false)
        .addParam("DR calib A", "Params.DRCalibA", QVariant(1.5f), -999999, 9999999, 6)
        .addParam("DR calib B", "Params.DRCalibB", QVariant(0.0f), -999999, 9999999, 6)
        .addParam("DR calib C", "Params.DRCalibC", QVariant(0.0f), -999999, 9999999, 6)
        .addParam("DR calib K", "Params.DRCalibK", QVariant(1.0f), -999999, 9999999, 6)
        .up();
}

template <typename T> static T *editor(ParamsDialog &d, const QString &objectName)
{
    T *w = d.tree()->findChild<T *>(objectName);
    if (!w) {
        qFatal("no editor %s", qPrintable(objectName));
    }
    return w;
}

static QByteArray readFile(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void TestParamsTree::initTestCase()
{
    QCoreApplication::setOrganizationName("Velmora");
    QCoreApplication::setApplicationName("T640H Monitor");
    QVERIFY(dir.isValid());
}

void TestParamsTree::init()
{
    QSettings().clear();
}

void TestParamsTree::lookupByLabelAndSection()
{
    ParamsDialog d("Lookup", "", 3);
    addDetectorParams(d);
    // The two-argument addSection uses the label as the section's name, as the editor name
    // "Other.Inner.Deep" below shows. With no up() in between, "Inner" nests inside "Other", so
    // "Deep" and the second "Other" lie two levels down.
    d.addSection("Other", false)
        .addParam("Dose rate units", "units2", 0u, QStringList{"a", "b"})
        .addParam("Count", 5, 0, 10, 0)
        .addParam("Note", "text", "")
        .addSection("Inner", true)
        .addParam("Deep", true)
        .addParam("Other", 1u, QStringList{"x"});

    // With an empty section the first "Dose rate units" is found, the detector's combo box, and
    // its current index 1 comes back rather than its text.
    QCOMPARE(d.value("Dose rate units", "", 0), QVariant(1));
    // Naming the section picks the later combo box with the same label, whose index is 0.
    QCOMPARE(d.value("Dose rate units", "Other", -1), QVariant(0));
    // "DR Calibration" holds no parameter with this label, so the default -1 comes back.
    QCOMPARE(d.value("Dose rate units", "DR Calibration", -1), QVariant(-1));
    // The section search reaches "Deep" although it lies in "Other.Inner", so sub-sections are
    // searched too. A checked box reads as the unsigned 1.
    QCOMPARE(d.value("Deep", "Other", false), QVariant(1u));
    QCOMPARE(d.value("Missing", "", QString("none")), QVariant(QString("none")));
    // a section label is not a parameter: it has no editor, so the default comes back
    QCOMPARE(d.value("DR Calibration", "", 7), QVariant(7));

    // each kind of editor gives its own type
    QCOMPARE(d.value("DR calib A", "", 0.0f).userType(), int(QMetaType::Double));
    // The float 1.5 comes back as a double, and the comparison is exact because 1.5 is exactly
    // representable.
    QCOMPARE(d.value("DR calib A", "", 0.0f).toFloat(), 1.5f);
    QCOMPARE(d.value("Count", "", 0).userType(), int(QMetaType::Int));
    // A check box reports an unsigned int even when it is unchecked and the default passed in is a
    // bool.
    QCOMPARE(d.value("Set current time", "", true).userType(), int(QMetaType::UInt));
    QCOMPARE(d.value("Note", "", QString()), QVariant(QString("text")));

    // editors are named after their sections' names; the root and empty names still add a "."
    QVERIFY(d.tree()->findChild<QComboBox *>(".Params.DRDoseUnits"));
    // The calibration section has an empty name, yet its editors still get the leading ".".
    QVERIFY(d.tree()->findChild<QDoubleSpinBox *>(".Params.DRCalibA"));
    QVERIFY(d.tree()->findChild<QCheckBox *>("Other.Inner.Deep"));
}

void TestParamsTree::saveAndLoadThroughFile()
{
    ParamsDialog d("Files", "", 3);
    addDetectorParams(d);
    // readOnly() marks "Locked", the parameter added just before it. "Note" is flagged DONT_SAVE.
    d.addSection("Limits", "Params.Limits", true)
        .addParam("Max", 7, 0, 100, 0)
        .addParam("Locked", 4, 0, 100, 0)
        .readOnly()
        .addParam("Note", ParamsDialog::DONT_SAVE, QString("scratch"), QString());

    const QString out = dir.filePath("saved.txt");
    // The saved file is sorted by key. It leaves out the unnamed "Set current time", the read-only
    // "Locked" and the DONT_SAVE "Note". Floats print as 1.5 and 0, not 1.500000.
    QVERIFY(d.saveToFile(out));
    QCOMPARE(readFile(out), QByteArray("Params.DRCalibA = 1.5\n"
                                       "Params.DRCalibB = 0\n"
                                       "Params.DRCalibC = 0\n"
                                       "Params.DRCalibK = 1\n"
                                       "Params.DRDoseUnits = 1\n"
                                       "Params.Limits.Max = 7\n"));

    const QString in = dir.filePath("load.txt");
    QFile file(in);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The input checks loading rules line by line. "DRDoseUnits" and "DRCalibB" have no prefix but
    // reach the "Params." keys. "-4,5" uses a decimal comma. 300 and 99999999 lie above the
    // editors' maxima. "Note" is not saved, and the read-only "Locked" is still given a value.
    file.write("Params.DRCalibA = 2.25\nDRDoseUnits = 0\nParams.Limits.Locked = 9\n"
               "Params.Limits.Max = 300\nDRCalibB=-4,5\nNote = changed\nParams.DRCalibC = 99999999\n");
    file.close();
    d.loadFromFile(in);

    QCOMPARE(editor<QDoubleSpinBox>(d, ".Params.DRCalibA")->value(), 2.25);
    QCOMPARE(editor<QDoubleSpinBox>(d, ".Params.DRCalibB")->value(), -4.5);
    // 99999999 is clamped to the spin box maximum of 9999999 given in addDetectorParams.
    QCOMPARE(editor<QDoubleSpinBox>(d, ".Params.DRCalibC")->value(), 9999999.0);
    QCOMPARE(editor<QDoubleSpinBox>(d, ".Params.DRCalibK")->value(), 1.0);
    QCOMPARE(editor<QComboBox>(d, ".Params.DRDoseUnits")->currentIndex(), 0);
    // A read-only parameter still takes a loaded value.
    QCOMPARE(editor<QSpinBox>(d, "Params.Limits.Locked")->value(), 9);
    // 300 is clamped to the maximum of 100 given for "Max".
    QCOMPARE(editor<QSpinBox>(d, "Params.Limits.Max")->value(), 100);
    // The DONT_SAVE parameter ignores "Note = changed" and keeps "scratch".
    QCOMPARE(d.value("Note", "", QString()), QVariant(QString("scratch")));
    // Loading records the folder of the loaded file as the last save and load folder.
    QCOMPARE(QSettings().value("LastSaveLoadDir").toString(), dir.path());
}

void TestParamsTree::saveButtonPicksSerializerBySuffix_data()
{
    QTest::addColumn<QString>("fileName");
    // This column says whether the factory given to addNewExport was called. The next column says
    // whether the chosen file ended up written.
    QTest::addColumn<bool>("exporterUsed");
    QTest::addColumn<bool>("written");
    QTest::newRow("txt") << "chosen.txt" << true << true;
    // no other file name in the folder begins like this one, so the chooser cannot complete it
    QTest::newRow("no suffix") << "plain" << false << true;
    // The sub-folder does not exist, so writing fails even though the ".txt" suffix still selects
    // the exporter.
    QTest::newRow("unwritable") << "no-such-folder/chosen.txt" << true << false;
}

void TestParamsTree::saveButtonPicksSerializerBySuffix()
{
    QFETCH(QString, fileName);
    QFETCH(bool, exporterUsed);
    QFETCH(bool, written);

    // The second argument is the file name the chooser proposes, joined to the remembered folder,
    // as the check on "proposed" below confirms.
    ParamsDialog d("Save", "t640h_34567_params.txt", 3);
    addDetectorParams(d);
    // Counting calls shows whether saving went through the registered exporter for the ".txt"
    // suffix.
    int factoryCalls = 0;
    d.addNewExport(
        [&factoryCalls](const QString &name) {
            ++factoryCalls;
            return SimpleParamsSerializer::createSerializer(name);
        },
        "Velmora parameters", "txt", ParamsDialog::ExportImport);
    // Presetting the remembered folder makes the chooser start in the temporary folder.
    QSettings().setValue("LastSaveLoadDir", dir.path());

    QString proposed;
    const QString target = dir.filePath(fileName);
    // The script answers successive modal dialogs in order. The file chooser is answered with the
    // target name after its proposed selection is recorded. A second modal, such as the write
    // error box, is accepted.
    ModalScript script({[&proposed, &target](QDialog *modal) {
                            auto *chooser = qobject_cast<QFileDialog *>(modal);
                            proposed = chooser->selectedFiles().value(0);
                            answerFileChooser(chooser, target);
                        },
                        ModalScript::accept()});
    QPushButton *save = nullptr;
    // The Save button is found by its visible text, so renaming the button breaks this lookup.
    for (QAbstractButton *b : d.findChild<QDialogButtonBox *>()->buttons()) {
        if (b->text() == "Save") {
            save = qobject_cast<QPushButton *>(b);
        }
    }
    QVERIFY(save);
    save->click();

    // script.seen holds one "class: title" entry for each modal that appeared, in order.
    QCOMPARE(script.seen.value(0), QString("QFileDialog: Choose a file to store the parameters"));
    QCOMPARE(proposed, dir.filePath("t640h_34567_params.txt"));
    // A name without a suffix does not call the exporter factory, yet the file is still written.
    QCOMPARE(factoryCalls, exporterUsed ? 1 : 0);
    if (written) {
        // A successful save shows no second modal, such as an error box.
        QCOMPARE(script.seen.size(), 1);
        QVERIFY(readFile(target).startsWith("Params.DRCalibA = 1.5\n"));
    } else {
        QCOMPARE(script.seen.value(1), "QMessageBox: Error: Cannot write the file " + target + "!");
    }
    // The remembered folder follows the chosen file even when writing failed. For the unwritable
    // row it becomes the missing "no-such-folder".
    QCOMPARE(QSettings().value("LastSaveLoadDir").toString(), QFileInfo(target).path());
}

void TestParamsTree::defaultSize_data()
{
    QTest::addColumn<int>("params");
    QTest::addColumn<int>("sections");
    // rows is the least number of rows of secondRowHeight that the viewport must show at its
    // default size.
    QTest::addColumn<int>("rows");
    // 26 parameters plus 3 sections plus the root make 30 items, for which at least 20 rows must
    // be visible.
    QTest::newRow("30 items") << 26 << 3 << 20;
    // 5 parameters plus the root make 6 items, and all 6 rows must fit.
    QTest::newRow("5 parameters") << 5 << 0 << 6;
}

void TestParamsTree::defaultSize()
{
    QFETCH(int, params);
    QFETCH(int, sections);
    QFETCH(int, rows);

    ParamsDialog d(QString("Size %1").arg(params), "", 0);
    for (int s = 0; s < sections; ++s) {
        d.addSection(QString("Section %1").arg(s), true);
    }
    for (int i = 0; i < params; ++i) {
        d.addParam(QString("Parameter %1").arg(i), i, 0, 1000, 0);
    }
    // itemCount counts the root as one item, in addition to every section and parameter.
    QCOMPARE(d.tree()->itemCount(), params + sections + 1);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    const int rowHeight = d.tree()->secondRowHeight();
    QVERIFY(rowHeight > 0);
    QVERIFY2(d.tree()->viewport()->height() >= rows * rowHeight,
             qPrintable(QString("viewport %1, row %2").arg(d.tree()->viewport()->height()).arg(rowHeight)));
}

void TestParamsTree::exclusiveGroups()
{
    ParamsDialog d("Groups", "", 0);
    // "A" and "B" share group 1, "C" has no group, and "D" is in group -1.
    d.addParam("A", false, ParamsDialog::ExclusiveGroup(1))
        .addParam("B", true, ParamsDialog::ExclusiveGroup(1))
        .addParam("C", true)
        .addParam("D", true, ParamsDialog::ExclusiveGroup(-1));
    auto *a = editor<QCheckBox>(d, ".A");
    auto *b = editor<QCheckBox>(d, ".B");
    auto *c = editor<QCheckBox>(d, ".C");
    auto *dd = editor<QCheckBox>(d, ".D");

    // Checking "A" unchecks "B", its partner in group 1.
    a->click();
    QVERIFY(a->isChecked());
    QVERIFY(!b->isChecked());
    // "C" belongs to no group, so clicking it simply toggles it off. "D" in group -1 is untouched
    // by the other boxes.
    c->click();
    QVERIFY(!c->isChecked());
    QVERIFY(dd->isChecked());
}

void TestParamsTree::changeValueAndValueChanged()
{
    ParamsDialog d("Signals", "", 0);
    // The spy is attached before any parameter is added, so it also sees emissions made while the
    // editors are built.
    QSignalSpy spy(&d, &ParamsDialog::valueChanged);
    d.addParam("Gain", 5, 0, 10, 0).addParam("Zero", 0, 0, 10, 0).addParam("Check", true);
    d.addSection("S", true).addParam("Ratio", QVariant(0.0), 0.0, 2.0, 3);

    // a non-zero start value is reported while the editor is built, before it has a name
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString());
    // Only "Gain" starts non-zero. "Zero" at 0 and the checked "Check" emit nothing while they are
    // built.
    QCOMPARE(spy.at(0).at(1), QVariant(5));

    // changeValue finds the editor by its object name, not by its label.
    d.changeValue(".Gain", 8);
    QCOMPARE(editor<QSpinBox>(d, ".Gain")->value(), 8);
    // The text "1.25" is converted for the double spin box. The signal then carries a double, not
    // the text.
    d.changeValue("S.Ratio", "1.25");
    QCOMPARE(editor<QDoubleSpinBox>(d, "S.Ratio")->value(), 1.25);
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(1), (QList<QVariant>{".Gain", 8}));
    QCOMPARE(spy.at(2), (QList<QVariant>{"S.Ratio", 1.25}));

    // only spin boxes follow changeValue
    d.changeValue(".Check", 0);
    QVERIFY(editor<QCheckBox>(d, ".Check")->isChecked());
    // An unknown object name changes nothing and emits no signal.
    d.changeValue(".Nothing", 1);
    QCOMPARE(spy.count(), 3);
}

void TestParamsTree::remembersSectionsAndSize()
{
    // Section "A" is built collapsed and "B" expanded. Top-level items 1 and 2 are these two, as
    // the check on item 1 below confirms.
    const auto build = [](ParamsDialog &d) {
        d.addSection("A", false).addParam("a", 1, 0, 9, 0).up();
        d.addSection("B", true).addParam("b", 2, 0, 9, 0).up();
    };
    {
        ParamsDialog d("Remember", "", 0);
        build(d);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Both sections are set opposite to how they were built, so restoring them cannot pass by
        // chance.
        d.tree()->topLevelItem(1)->setExpanded(true);
        d.tree()->topLevelItem(2)->setExpanded(false);
        d.resize(612, 433);
        // The first dialog is hidden and then destroyed at the end of the block. The second dialog
        // must recover the state from the settings, which init cleared before this test.
        d.hide();
    }
    ParamsDialog d("Remember", "", 0);
    build(d);
    // Before show() the section still has its built state, so restoration happens when the dialog
    // is shown.
    QVERIFY(!d.tree()->topLevelItem(1)->isExpanded());
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QVERIFY(d.tree()->topLevelItem(1)->isExpanded());
    QVERIFY(!d.tree()->topLevelItem(2)->isExpanded());
    QCOMPARE(d.size(), QSize(612, 433));
}

// QTEST_MAIN creates a QApplication here, because the tests build and show widgets.
QTEST_MAIN(TestParamsTree)
#include "tst_params_tree.moc"
