// The settings dialog in-process: colour tables and their editing bounds, Ok and Cancel, the
// command buttons, the folder chooser.
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>
#include <limits>

#include "../common/file_chooser.h"
#include "settings_dialog.h"

// This lets QList<double> be a QTest data column, as damagedThresholdsStayInIntRange_data uses it.
Q_DECLARE_METATYPE(QList<double>)

namespace
{

// the window's built-in tables
const QList<double> trackValues{200, 300, 500, 10000, 100000};
// Values and colours are parallel lists: entry i of the colours belongs to entry i of the values,
// with five of each.
const QList<QColor> trackColors{QColor(255, 255, 255), QColor(255, 0, 0), QColor(128, 128, 128),
                                QColor(230, 230, 0), QColor(0, 255, 255)};
const QList<double> waterfallValues{0, 20, 50, 100, 500};
const QList<QColor> waterfallColors{QColor(0, 0, 0), QColor(128, 128, 128), QColor(150, 20, 150),
                                    QColor(250, 120, 150), QColor(255, 0, 0)};

// The constructor arguments are export folder, map file, scale, track radius, the two tables,
// history and the modem flag. okTakesTheFields reads 100, 12.5 and 300 back from the matching
// fields.
struct Dialog {
    explicit Dialog(bool viaModem = false)
        : d("/data/export", "/maps/site.png", 100, 12.5, trackValues, trackColors, waterfallValues,
            waterfallColors, 300, viaModem)
    {
    }
    // child returns null when no child has that object name.
    template <typename T> T *child(const char *name) { return d.findChild<T *>(name); }
    SettingsDialog d;
};

// Runs action, answering the first modal dialog it opens with answer; returns that dialog's class
// name, or an empty text when none opened.
QString answerModal(const std::function<void()> &action, const std::function<void(QDialog *)> &answer)
{
    QString opened;
    QTimer::singleShot(0, [&]() {
        if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            opened = modal->metaObject()->className();
            answer(modal);
        }
    });
    action();
    QTest::qWait(1);
    return opened;
}

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void cellActivation_data();
    void cellActivation();
    void addAndRemoveRows();
    void damagedThresholdsStayInIntRange_data();
    void damagedThresholdsStayInIntRange();
    void okTakesTheFields_data();
    void okTakesTheFields();
    void commandButtonsActAtOnceAndCancelKeepsValues();
    void startMeasureDisabledThroughModem_data();
    void startMeasureDisabledThroughModem();
    void browseExportFolder();
};

void TestSettingsDialog::cellActivation_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    // "opens" is the class name of the expected modal, empty when none opens. "proposed", "lower"
    // and "upper" are the input dialog's value and integer bounds.
    QTest::addColumn<QString>("opens");
    QTest::addColumn<int>("proposed");
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("upper");

    // The last track value 100000 is proposed clamped to 50000. Its lower bound is the previous
    // value plus one, 10000 + 1 = 10001.
    QTest::newRow("track last value clamped")
        << "tableSpots" << 4 << 0 << "QInputDialog" << 50000 << 10001 << 50000;
    // The first row's lower bound is 0 and its upper bound is the next value minus one, 300 - 1 =
    // 299.
    QTest::newRow("track first value") << "tableSpots" << 0 << 0 << "QInputDialog" << 200 << 0 << 299;
    QTest::newRow("track first colour") << "tableSpots" << 0 << 1 << "QColorDialog" << 0 << 0 << 0;
    // The last waterfall value may go up to 5000. Its lower bound is 100 + 1 = 101.
    QTest::newRow("waterfall last value")
        << "tableWaterfall" << 4 << 0 << "QInputDialog" << 500 << 101 << 5000;
    QTest::newRow("waterfall middle colour") << "tableWaterfall" << 2 << 1 << "QColorDialog" << 0 << 0 << 0;
    // The first waterfall row is fixed: neither its value nor its colour opens a dialog.
    QTest::newRow("waterfall first value") << "tableWaterfall" << 0 << 0 << "" << 0 << 0 << 0;
    QTest::newRow("waterfall first colour") << "tableWaterfall" << 0 << 1 << "" << 0 << 0 << 0;
}

void TestSettingsDialog::cellActivation()
{
    QFETCH(QString, table);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, opens);
    QFETCH(int, proposed);
    QFETCH(int, lower);
    QFETCH(int, upper);

    Dialog f;
    auto *widget = f.d.findChild<QTableWidget *>(table);
    QVERIFY(widget);
    int shown = -1, min = -1, max = -1;
    const QColor chosen(10, 200, 30);
    // Emitting cellActivated stands in for a double-click on the cell.
    const QString opened = answerModal([&]() { emit widget->cellActivated(row, column); },
                                       [&](QDialog *modal) {
                                           if (auto *input = qobject_cast<QInputDialog *>(modal)) {
                                               shown = input->intValue();
                                               min = input->intMinimum();
                                               max = input->intMaximum();
                                               QCOMPARE(input->windowTitle(), QString("Enter value"));
                                               QCOMPARE(input->labelText(), QString("Count value:"));
                                           } else if (auto *colors = qobject_cast<QColorDialog *>(modal)) {
                                               QCOMPARE(colors->windowTitle(), QString("Choose a color"));
                                               colors->setCurrentColor(chosen);
                                           }
                                           // Accepting without changing the value stores the
                                           // proposal as shown, so a clamped proposal replaces the
                                           // old value.
                                           QMetaObject::invokeMethod(modal, "accept");
                                       });
    QCOMPARE(opened, opens);

    const bool spots = table == "tableSpots";
    const QList<double> values = spots ? f.d.getGpsValues() : f.d.getWaterfallValues();
    const QList<QColor> colors = spots ? f.d.getGpsColors() : f.d.getWaterfallColors();
    const QList<double> &oldValues = spots ? trackValues : waterfallValues;
    const QList<QColor> &oldColors = spots ? trackColors : waterfallColors;
    if (opens == "QInputDialog") {
        QCOMPARE(shown, proposed);
        QCOMPARE(min, lower);
        QCOMPARE(max, upper);
        // Accepting the clamped proposal stores it, so in the first row 100000 becomes 50000.
        QCOMPARE(values[row], double(proposed));
        QCOMPARE(widget->item(row, 0)->text(), QString::number(proposed));
        // Editing a value leaves the colours alone, and editing a colour, below, leaves the values
        // alone.
        QCOMPARE(colors, oldColors);
    } else if (opens == "QColorDialog") {
        QCOMPARE(colors[row], chosen);
        QCOMPARE(widget->item(row, 1)->background().color(), chosen);
        QCOMPARE(values, oldValues);
    } else {
        QCOMPARE(values, oldValues);
        QCOMPARE(colors, oldColors);
    }
}

void TestSettingsDialog::addAndRemoveRows()
{
    Dialog f;
    auto *waterfall = f.child<QTableWidget>("tableWaterfall");
    QCOMPARE(waterfall->rowCount(), 5);
    QCOMPARE(waterfall->item(4, 0)->text(), QString("500"));
    QCOMPARE(waterfall->item(4, 1)->background().color(), QColor(255, 0, 0));

    // A new row takes the last value plus one, 500 + 1 = 501, and starts black.
    f.child<QPushButton>("btn_add_waterfall_row")->click();
    QCOMPARE(waterfall->rowCount(), 6);
    QCOMPARE(f.d.getWaterfallValues().last(), 501.0);
    QCOMPARE(f.d.getWaterfallColors().last(), QColor(Qt::black));
    QCOMPARE(waterfall->item(5, 0)->text(), QString("501"));
    QCOMPARE(waterfall->item(5, 1)->background().color(), QColor(Qt::black));

    auto *spots = f.child<QTableWidget>("tableSpots");
    // Six deletions on the five-row track table stop at two rows. The rows are taken from the end,
    // so 200 and 300 remain.
    for (int i = 0; i < 6; ++i) {
        f.child<QPushButton>("btn_spots_delete")->click();
    }
    QCOMPARE(spots->rowCount(), 2);
    QCOMPARE(f.d.getGpsValues(), (QList<double>{200, 300}));
    QCOMPARE(f.d.getGpsColors(), trackColors.mid(0, 2));
    // the waterfall table was not touched by the track table's buttons
    QCOMPARE(f.d.getWaterfallValues().size(), 6);

    // a fractional last value: plus one, truncated
    SettingsDialog fractional("", "", 100, 0, {0.5, 2.5}, {Qt::red, Qt::green}, waterfallValues,
                              waterfallColors, 300, false);
    fractional.findChild<QPushButton *>("btn_spots_add")->click();
    // The last value 2.5 plus one is 3.5, which is truncated to 3.
    QCOMPARE(fractional.getGpsValues(), (QList<double>{0.5, 2.5, 3}));
}

void TestSettingsDialog::damagedThresholdsStayInIntRange_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("lower");
    QTest::addColumn<int>("upper");
    // "shown", "lower" and "upper" are what the input dialog offers for the row. "added" is the
    // value a new row gets from the add button.
    QTest::addColumn<int>("added"); // what a new row after the last one starts at

    // In "huge between", row 1 holds 1e300 and is shown as intMax. Its lower bound is 200 + 1 =
    // 201, and its upper bound, 3e300 - 1, is clamped to intMax. A new row, 3e300 + 1, is also
    // clamped to intMax.
    const int intMax = std::numeric_limits<int>::max();
    const int intMin = std::numeric_limits<int>::min();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    // the track table: its last value may go up to 50000
    QTest::newRow("huge between") << QList<double>{200, 1e300, 3e300} << 1 << intMax << 201 << intMax
                                  << intMax;
    // As the last row, the huge value is shown clamped to the last row's 50000 limit. The new row
    // after it is clamped to intMax.
    QTest::newRow("huge last") << QList<double>{200, 1e300} << 1 << 50000 << 201 << 50000 << intMax;
    QTest::newRow("infinite last") << QList<double>{200, inf} << 1 << 50000 << 201 << 50000 << intMax;
    // Row 1 is shown and bounded below at intMin, because -1e300 + 1 clamps there. Being the last
    // row, its upper bound is still 50000.
    QTest::newRow("-huge") << QList<double>{-1e300, -2e300} << 1 << intMin << intMin << 50000 << intMin;
    // Row 0 always has lower bound 0, so -1e300 is shown as 0 within [0, 299]. A new row is 300 +
    // 1 = 301.
    QTest::newRow("-huge first") << QList<double>{-1e300, 300} << 0 << 0 << 0 << 299 << 301;
    // NaN is treated as 0 for the shown value, the bound and the new row.
    QTest::newRow("NaN") << QList<double>{nan, nan} << 1 << 0 << 0 << 50000 << 0;
}

// Thresholds from a damaged settings file reach the integer editing bounds clamped, NaN as 0.
void TestSettingsDialog::damagedThresholdsStayInIntRange()
{
    QFETCH(QList<double>, values);
    QFETCH(int, row);
    // The colours are trimmed to the number of values so that the two lists stay parallel.
    const QList<QColor> colors = trackColors.mid(0, values.size());

    // Separate dialogs for adding and for editing let each check start from the same damaged
    // input.
    SettingsDialog adding("", "", 100, 1, values, colors, waterfallValues, waterfallColors, 300, false);
    adding.findChild<QPushButton *>("btn_spots_add")->click();
    QFETCH(int, added);
    QCOMPARE(adding.getGpsValues().last(), double(added));
    // The expected text goes through the same double formatting as the table's text, so large
    // values compare in their formatted form.
    QCOMPARE(adding.findChild<QTableWidget *>("tableSpots")->item(values.size(), 0)->text(),
             QString::number(double(added)));

    SettingsDialog editing("", "", 100, 1, values, colors, waterfallValues, waterfallColors, 300, false);
    auto *table = editing.findChild<QTableWidget *>("tableSpots");
    int shown = -1, min = -1, max = -1;
    const QString opened = answerModal([&]() { emit table->cellActivated(row, 0); },
                                       [&](QDialog *modal) {
                                           if (auto *input = qobject_cast<QInputDialog *>(modal)) {
                                               shown = input->intValue();
                                               min = input->intMinimum();
                                               max = input->intMaximum();
                                           }
                                           QMetaObject::invokeMethod(modal, "accept");
                                       });
    QCOMPARE(opened, QString("QInputDialog"));
    QTEST(shown, "shown");
    QTEST(min, "lower");
    QTEST(max, "upper");
    // the accepted value replaces the damaged one
    QCOMPARE(editing.getGpsValues().at(row), double(shown));
    QCOMPARE(table->item(row, 0)->text(), QString::number(shown));
}

void TestSettingsDialog::okTakesTheFields_data()
{
    QTest::addColumn<QString>("radius");
    QTest::addColumn<double>("expected");
    QTest::newRow("decimal") << "2.5" << 2.5;
    // Radius text that does not read as a number comes back as 0.0, as does empty text.
    QTest::newRow("not a number") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
}

void TestSettingsDialog::okTakesTheFields()
{
    QFETCH(QString, radius);
    QFETCH(double, expected);

    Dialog f;
    QCOMPARE(f.child<QLineEdit>("edit_radius")->text(), QString("12.5"));
    QCOMPARE(f.child<QSpinBox>("spinbox_scale")->value(), 100);
    QCOMPARE(f.child<QSpinBox>("spinbox_history")->value(), 300);
    f.child<QLineEdit>("edit_radius")->setText(radius);
    f.child<QLineEdit>("edit_export")->setText("/elsewhere");
    f.child<QSpinBox>("spinbox_scale")->setValue(150);
    f.child<QSpinBox>("spinbox_history")->setValue(1000);
    // Only Ok copies the edited fields into what the getters return.
    // commandButtonsActAtOnceAndCancelKeepsValues shows that Cancel does not.
    f.child<QPushButton>("btn_ok")->click();

    QCOMPARE(f.d.result(), int(QDialog::Accepted));
    QCOMPARE(f.d.getTrackRadius(), expected);
    QCOMPARE(f.d.getExportDir(), QString("/elsewhere"));
    // The map field was not edited, so the constructor's map file stays.
    QCOMPARE(f.d.getMapDir(), QString("/maps/site.png"));
    QCOMPARE(f.d.getScaleFactor(), 150);
    // The history spin box was set to 1000, but 600 comes back.
    QCOMPARE(f.d.getGraphHistory(), 600);
}

void TestSettingsDialog::commandButtonsActAtOnceAndCancelKeepsValues()
{
    Dialog f;
    QSignalSpy load(&f.d, &SettingsDialog::loadDataFromFile);
    QSignalSpy clear(&f.d, &SettingsDialog::clearData);
    QSignalSpy erase(&f.d, &SettingsDialog::deleteDataFromUnit);
    QSignalSpy measure(&f.d, &SettingsDialog::startMeasure);

    f.child<QPushButton>("btnLoadData")->click();
    f.child<QPushButton>("btnClearData")->click();
    f.child<QPushButton>("btnDeleteData")->click();
    f.child<QPushButton>("btnStartMeasure")->click();
    // Each command button emits its signal once, at the moment it is clicked, without closing the
    // dialog.
    QCOMPARE(load.count(), 1);
    QCOMPARE(clear.count(), 1);
    QCOMPARE(erase.count(), 1);
    QCOMPARE(measure.count(), 1);
    // startMeasure carries 9999 as its first argument.
    QCOMPARE(measure.at(0).at(0).toInt(), 9999);
    // The dialog was never shown and has no result yet, so the buttons neither accept nor reject
    // it.
    QVERIFY(!f.d.isVisible() && f.d.result() == 0);

    f.child<QLineEdit>("edit_radius")->setText("99");
    f.child<QLineEdit>("edit_map")->setText("/maps/other.png");
    // Cancel rejects the dialog and drops the edits to radius and map, so the getters keep the
    // constructor's values.
    f.child<QPushButton>("btn_cancel")->click();
    QCOMPARE(f.d.result(), int(QDialog::Rejected));
    QCOMPARE(f.d.getTrackRadius(), 12.5);
    QCOMPARE(f.d.getMapDir(), QString("/maps/site.png"));
}

void TestSettingsDialog::startMeasureDisabledThroughModem_data()
{
    QTest::addColumn<bool>("viaModem");
    QTest::newRow("direct") << false;
    QTest::newRow("through the modem") << true;
}

void TestSettingsDialog::startMeasureDisabledThroughModem()
{
    QFETCH(bool, viaModem);
    Dialog f(viaModem);
    // Through the modem the start-measure button is disabled. Directly connected it is enabled.
    QCOMPARE(f.child<QPushButton>("btnStartMeasure")->isEnabled(), !viaModem);
}

void TestSettingsDialog::browseExportFolder()
{
    QTemporaryDir start, chosen;
    QVERIFY(start.isValid() && chosen.isValid());
    // The first constructor argument is the export folder the folder chooser starts in.
    SettingsDialog d(start.path(), "", 100, 1, trackValues, trackColors, waterfallValues, waterfallColors,
                     300, false);
    auto *edit = d.findChild<QLineEdit *>("edit_export");
    auto *browse = d.findChild<QPushButton *>("btn_export");

    QString caption, startDir;
    QString opened = answerModal([&]() { browse->click(); },
                                 [&](QDialog *modal) {
                                     auto *chooser = qobject_cast<QFileDialog *>(modal);
                                     caption = chooser->windowTitle();
                                     startDir = chooser->directory().absolutePath();
                                     answerFileChooser(chooser, chosen.path());
                                 });
    QCOMPARE(opened, QString("QFileDialog"));
    QCOMPARE(caption, QString("Open Directory"));
    QCOMPARE(startDir, start.path());
    QCOMPARE(edit->text(), chosen.path());

    // Rejecting the chooser leaves the export field at the folder chosen before.
    opened = answerModal([&]() { browse->click(); }, [](QDialog *modal) { modal->reject(); });
    QCOMPARE(opened, QString("QFileDialog"));
    QCOMPARE(edit->text(), chosen.path());
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
