// The window at start, its persisted settings and the waterfall colour scale.
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include "app_identity.h"
#include "graphs_widget.h"
#include "main_window_probe.h"
#include "waterfall_graph.h"

namespace
{

// Checks the main window as it starts from empty settings: its size, title, labels, buttons,
// tables and built-in colour tables. It then checks that values set through MainWindowProbe
// survive a close and reopen, both in the default QSettings store and in scale_factor.ini. It also
// checks that stored colour tables are read up to their stored count, and that the waterfall
// gradient is scaled by its last threshold. init runs before every test function, emptying the
// store and deleting the scale file, so no test sees another's values. initTestCase runs once
// before any window is built, moving the working directory and calling t640hSetIdentity.
const QList<double> builtinTrackThresholds{200, 300, 500, 10000, 100000};
const QList<QColor> builtinTrackColors{QColor(255, 255, 255), QColor(255, 0, 0), QColor(128, 128, 128),
                                       QColor(230, 230, 0), QColor(0, 255, 255)};
// These lists are the built-in waterfall scale, five thresholds rising from 0 to 500, each paired
// with the colour at the same index. firstStart and the count-0 and negative-count rows of
// colorTableCount compare against these and the track lists element by element.
const QList<double> builtinWaterfallThresholds{0, 20, 50, 100, 500};
const QList<QColor> builtinWaterfallColors{QColor(0, 0, 0), QColor(128, 128, 128), QColor(150, 20, 150),
                                           QColor(250, 120, 150), QColor(255, 0, 0)};

// Finds a descendant of the window by object name and stops the whole run with qFatal when it is
// absent. A renamed widget therefore ends the run at once instead of giving a null pointer to the
// comparisons that follow.
template <typename T> T *child(MainWindow &w, const char *name)
{
    T *widget = w.findChild<T *>(QString::fromLatin1(name));
    if (!widget) {
        qFatal("no widget %s", name);
    }
    return widget;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void firstStart();
    void saveAndRestore();
    void damagedGeometryIsNotRestored();
    void colorTableCount_data();
    void colorTableCount();
    void scaleFactor_data();
    void scaleFactor();
    void waterfallGradient();

private:
    // The temporary directory becomes the working directory for the whole run. It is removed
    // together with the test object, so the scale_factor.ini files written here do not outlast the
    // run.
    QTemporaryDir cwd;
};

void TestMainWindow::initTestCase()
{
    // The directory must exist before the working directory can move into it.
    QVERIFY(cwd.isValid());
    // scale_factor.ini lives in the working directory
    QVERIFY(QDir::setCurrent(cwd.path()));
    t640hSetIdentity();
}

void TestMainWindow::init()
{
    // Clearing the default store and removing the scale file means each window starts from
    // built-in values, which firstStart and the count-0 rows depend on.
    QSettings().clear();
    QFile::remove(cwd.filePath(QStringLiteral("scale_factor.ini")));
}

void TestMainWindow::firstStart()
{
    MainWindow w;
    // The probe exposes the window's internal fields. saveAndRestore assigns through the same
    // accessors, so they give direct access rather than copies.
    MainWindowProbe p(w);
    QCOMPARE(w.size(), QSize(1187, 733));
    QCOMPARE(w.windowTitle(), QStringLiteral("Velmora T640H Monitor"));

    auto *tab = child<QTabWidget>(w, "tabInfo");
    QCOMPARE(tab->currentIndex(), 0);
    QCOMPARE(tab->tabText(0), QStringLiteral("Actual"));
    QCOMPARE(p.trackThresholds(), builtinTrackThresholds);
    QCOMPARE(p.trackColors(), builtinTrackColors);
    QCOMPARE(p.waterfallThresholds(), builtinWaterfallThresholds);
    QCOMPARE(p.waterfallColors(), builtinWaterfallColors);
    QCOMPARE(p.graphHistory(), 300);
    // The history length is checked both in the window and in the graphs widget, so the window
    // must pass its value on to GraphsWidget when it is built.
    QCOMPARE(child<GraphsWidget>(w, "graphs")->getMaxHistory(), 300);
    QCOMPARE(p.trackR(), 0.0);
    QCOMPARE(p.interfaceScale(), 100);
    QVERIFY(p.connectionString().isEmpty());

    auto *status = child<QLabel>(w, "lblStatus");
    auto *modem = child<QLabel>(w, "lblModem");
    QCOMPARE(status->text(), QStringLiteral("Disconnected"));
    QCOMPARE(status->styleSheet(), QStringLiteral("color:red"));
    QCOMPARE(modem->text(), QStringLiteral("Offline"));
    QCOMPARE(modem->styleSheet(), QStringLiteral("color:rgb(255,0,0)"));

    // Expected state of each button: object name, caption, enabled and visible. btnAcqBg and
    // btnDistance start hidden, and btnDistance is hidden even though it is enabled.
    const struct {
        const char *name;
        const char *text;
        bool enabled;
        bool visible;
    } buttons[] = {
        {"btnDevice", "Device", true, true},          {"btnConnect", "Connect", true, true},
        {"btnDisconnect", "Disconnect", false, true}, {"btnLogging", "Start logging", false, true},
        {"btnDownload", "Download", false, true},     {"btnAcqBg", "Acquire BG", false, false},
        {"btnDistance", "Distance", true, false},     {"btnParams", "Parameters", false, true},
        {"btnSettings", "Settings", true, true},      {"btnQuit", "Quit", true, true},
    };
    // In Qt, isVisible is false for every child of a window that has not been shown, so the window
    // must be exposed before the visible column can be checked.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (const auto &b : buttons) {
        auto *button = child<QPushButton>(w, b.name);
        QCOMPARE(button->text(), QString::fromLatin1(b.text));
        QVERIFY2(button->isEnabled() == b.enabled, b.name);
        QVERIFY2(button->isVisible() == b.visible, b.name);
        QCOMPARE(button->iconSize(), QSize(48, 48));
    }

    auto *statusTable = child<QTableWidget>(w, "tableStatus");
    // Only the two ends of the 27-row status table are checked: header 0 is Time and header 26 is
    // Fwhm_Cs137.
    QCOMPARE(statusTable->rowCount(), 27);
    QCOMPARE(statusTable->verticalHeaderItem(0)->text(), QStringLiteral("Time"));
    QCOMPARE(statusTable->verticalHeaderItem(26)->text(), QStringLiteral("Fwhm_Cs137"));
    auto *selected = child<QTableWidget>(w, "tableSelected");
    QCOMPARE(selected->rowCount(), 6);
    // Each of the six rows of tableSelected starts with a centred dash placeholder, and its row
    // header is centred as well.
    for (int row = 0; row < 6; ++row) {
        QCOMPARE(selected->item(row, 0)->text(), QStringLiteral("-"));
        QCOMPARE(selected->item(row, 0)->textAlignment(), int(Qt::AlignCenter));
        QCOMPARE(selected->verticalHeaderItem(row)->textAlignment(), int(Qt::AlignCenter));
    }
}

void TestMainWindow::saveAndRestore()
{
    const QList<double> track{1.5, 2.5, 3.5};
    const QList<QColor> trackColors{Qt::red, Qt::green, QColor(1, 2, 3)};
    const QList<double> waterfall{10, 40, 90, 160};
    const QList<QColor> waterfallColors{Qt::black, Qt::blue, Qt::yellow, Qt::white};
    QByteArray geometry;
    {
        // The window lives only in this block. Its settings must be in the store by the time it is
        // closed and destroyed, because the reads below start right after.
        MainWindow w;
        MainWindowProbe p(w);
        // Assigning through the probe sets the window's fields directly, without any dialog.
        p.connectionString() = QStringLiteral("tcp:127.0.0.1:4242");
        p.exportPath() = QStringLiteral("/data/export");
        // The map path need not exist; it is only stored and read back as a string.
        p.mapPath() = QStringLiteral("/maps/not-a-map");
        p.trackR() = 7.5;
        p.graphHistory() = 120;
        p.interfaceScale() = 150;
        p.trackThresholds() = track;
        p.trackColors() = trackColors;
        p.waterfallThresholds() = waterfall;
        p.waterfallColors() = waterfallColors;
        child<QTabWidget>(w, "tabInfo")->setCurrentIndex(1);
        w.resize(1400, 900);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The geometry is captured while the window is shown, so it can be compared byte for byte
        // with what the window stored.
        geometry = w.saveGeometry();
        // close must return true, meaning the window accepted being closed.
        QVERIFY(w.close());
    }

    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("MainWindowGeometry")).toByteArray(), geometry);
    // The counts are the list lengths, 3 and 4. QSettings numbers array entries from 1, so
    // TrackColorInfo/3 is the third track colour, QColor(1, 2, 3).
    QCOMPARE(settings.value(QStringLiteral("TrackCount")).toInt(), 3);
    QCOMPARE(settings.value(QStringLiteral("WaterfallCount")).toInt(), 4);
    QCOMPARE(settings.value(QStringLiteral("TrackColorInfo/3/Color")).value<QColor>(), QColor(1, 2, 3));
    // The interface scale is kept outside the default store, in scale_factor.ini in the working
    // directory, as an integer percentage such as 150.
    QCOMPARE(QSettings(cwd.filePath(QStringLiteral("scale_factor.ini")), QSettings::IniFormat)
                 .value(QStringLiteral("ScaleFactor"))
                 .toInt(),
             150);

    // A second window is built from the stored values alone.
    MainWindow w;
    MainWindowProbe p(w);
    QCOMPARE(w.size(), QSize(1400, 900));
    QCOMPARE(child<QTabWidget>(w, "tabInfo")->currentIndex(), 1);
    QCOMPARE(p.connectionString(), QStringLiteral("tcp:127.0.0.1:4242"));
    QCOMPARE(p.exportPath(), QStringLiteral("/data/export"));
    QCOMPARE(p.mapPath(), QStringLiteral("/maps/not-a-map"));
    QCOMPARE(p.trackR(), 7.5);
    QCOMPARE(p.graphHistory(), 120);
    QCOMPARE(child<GraphsWidget>(w, "graphs")->getMaxHistory(), 120);
    QCOMPARE(p.interfaceScale(), 150);
    QCOMPARE(p.trackThresholds(), track);
    QCOMPARE(p.trackColors(), trackColors);
    QCOMPARE(p.waterfallThresholds(), waterfall);
    QCOMPARE(p.waterfallColors(), waterfallColors);
}

// A damaged geometry Qt reads as a window 16 777 215 pixels wide, maximised and full screen: the
// window keeps the size it starts with, rather than plots whose pictures would take gigabytes.
void TestMainWindow::damagedGeometryIsNotRestored()
{
    // The size of a window built with no stored geometry is the reference that the damaged case
    // must keep.
    const QSize fresh = MainWindow().size();
    QSettings().setValue(
        QStringLiteral("MainWindowGeometry"),
        QByteArray::fromHex("01d9d0cb000300000000000000afafafafafafafaf30000000006572a8bc90936f72"
                            "73666e6563742830203020312031"));
    MainWindow w;
    QCOMPARE(w.size(), fresh);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The width is also checked after showing, so a size applied late, at show time, would fail
    // too.
    QVERIFY(w.width() < 10000);
}

void TestMainWindow::colorTableCount_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("count");
    // The prefix chooses the Track or Waterfall keys, and count is written as prefix + Count.
    QTest::addColumn<QVariantList>("stored"); // colours of the stored array; thresholds 1, 2, 3...
    QTest::addColumn<QList<double>>("thresholds");
    QTest::addColumn<QList<QColor>>("colors");

    const QVariantList five{QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue), QColor(Qt::cyan),
                            QColor(Qt::magenta)};
    // A count of 0 means no stored entry is read, even though five entries exist.
    QTest::newRow("track count 0 keeps the built-in table")
        << "Track" << 0 << five << builtinTrackThresholds << builtinTrackColors;
    // Only the first count entries are taken: thresholds 1, 2, 3 and the first three colours.
    QTest::newRow("track count 3 reads 3 of 5")
        << "Track" << 3 << five << QList<double>{1, 2, 3} << QList<QColor>{Qt::red, Qt::green, Qt::blue};
    QTest::newRow("waterfall count 0 keeps the built-in table")
        << "Waterfall" << 0 << five << builtinWaterfallThresholds << builtinWaterfallColors;
    QTest::newRow("waterfall count 2 reads 2 of 5")
        << "Waterfall" << 2 << five << QList<double>{1, 2} << QList<QColor>{Qt::red, Qt::green};
    // Strings are converted to QColor by name: #102030 gives (16, 32, 48) and yellow gives
    // Qt::yellow. An unknown name gives an invalid QColor instead of being dropped, so both lists
    // keep length 3.
    QTest::newRow("colour names are converted, others become invalid")
        << "Track" << 3
        << QVariantList{QStringLiteral("#102030"), QStringLiteral("yellow"), QStringLiteral("?")}
        << QList<double>{1, 2, 3} << QList<QColor>{QColor(16, 32, 48), QColor(Qt::yellow), QColor()};
    QTest::newRow("negative count keeps the built-in table")
        << "Waterfall" << -3 << five << builtinWaterfallThresholds << builtinWaterfallColors;
    // With a count of 2 and one stored entry, the second index has no keys. Its threshold reads as
    // 0 and its colour as invalid, so both lists have length 2.
    QTest::newRow("count above the array keeps thresholds and colours paired")
        << "Track" << 2 << QVariantList{QColor(Qt::red)} << QList<double>{1, 0}
        << QList<QColor>{Qt::red, QColor()};
}

void TestMainWindow::colorTableCount()
{
    QFETCH(QString, prefix);
    QFETCH(int, count);
    QFETCH(QVariantList, stored);
    QFETCH(QList<double>, thresholds);
    QFETCH(QList<QColor>, colors);
    {
        // The QSettings object ends with this block, before the window reads the same store.
        QSettings settings;
        // Keys are laid out as the window reads them: prefix + Count outside the array, and prefix
        // + ColorInfo entries each holding a Threshold of i + 1 and a Color.
        settings.setValue(prefix + QStringLiteral("Count"), count);
        settings.beginWriteArray(prefix + QStringLiteral("ColorInfo"));
        for (int i = 0; i < stored.size(); ++i) {
            settings.setArrayIndex(i);
            settings.setValue(QStringLiteral("Threshold"), double(i + 1));
            settings.setValue(QStringLiteral("Color"), stored[i]);
        }
        settings.endArray();
    }
    MainWindow w;
    MainWindowProbe p(w);
    const bool track = prefix == QLatin1String("Track");
    QCOMPARE(track ? p.trackThresholds() : p.waterfallThresholds(), thresholds);
    QCOMPARE(track ? p.trackColors() : p.waterfallColors(), colors);
}

void TestMainWindow::scaleFactor_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<int>("restored");
    // No file is written for absent, the variable is set to 1.0, and the window reports 100.
    QTest::newRow("absent") << QVariant() << QByteArray("1.0") << 100;
    QTest::newRow("150") << QVariant(150) << QByteArray("1.5") << 150;
    QTest::newRow("200") << QVariant(200) << QByteArray("2.0") << 200;
}

void TestMainWindow::scaleFactor()
{
    QFETCH(QVariant, stored);
    QFETCH(QByteArray, environment);
    QFETCH(int, restored);
    // The ini file is written only for rows that store a value.
    if (stored.isValid()) {
        QSettings(cwd.filePath(QStringLiteral("scale_factor.ini")), QSettings::IniFormat)
            .setValue(QStringLiteral("ScaleFactor"), stored);
    }
    // QT_SCALE_FACTOR is saved before the call and put back after it. This keeps the value set by
    // t640hApplyScaleFactor from carrying over into later rows and tests; only the captured value
    // is compared.
    const QByteArray before = qgetenv("QT_SCALE_FACTOR");
    // The stored percentage becomes the variable divided by 100: 150 gives 1.5, 200 gives 2.0, and
    // no file gives 1.0.
    t640hApplyScaleFactor(cwd.path());
    const QByteArray applied = qgetenv("QT_SCALE_FACTOR");
    qputenv("QT_SCALE_FACTOR", before);
    QCOMPARE(applied, environment);

    MainWindow w;
    // The window reads the same file from the working directory, so it reports the stored
    // percentage, or 100 when there is none.
    QCOMPARE(MainWindowProbe(w).interfaceScale(), restored);
}

void TestMainWindow::waterfallGradient()
{
    MainWindow w;
    MainWindowProbe p(w);
    // The last threshold, 500, is full scale. The stops fall at 100/500 = 0.2, 250/500 = 0.5 and
    // 500/500 = 1.0, each with the colour at the same index.
    p.waterfallThresholds() = {100, 250, 500};
    p.waterfallColors() = {Qt::blue, Qt::green, Qt::red};
    // The lists are assigned through the probe, so the gradient is rebuilt by calling
    // setWaterfallGradient explicitly.
    w.setWaterfallGradient();

    auto *waterfall = w.findChild<WaterfallGraph *>(QStringLiteral("graphWaterfall"));
    QVERIFY(waterfall);
    const QCPColorGradient gradient = waterfall->getColorMap()->gradient();
    QCOMPARE(gradient.colorStops().keys(), (QList<double>{0.2, 0.5, 1.0}));
    QCOMPARE(gradient.colorStops().value(0.5), QColor(Qt::green));
    QCOMPARE(gradient.colorInterpolation(), QCPColorGradient::ciHSV);

    // full scale is the last threshold: 250 counts fill half a cell
    QVector<double> row(1024, 0.0);
    // Bin 3 holds 250, which gives 250/500 = 0.5. Bin 4 holds 900, which is above full scale and
    // is stored as 1.0, so values are capped at the top.
    row[3] = 250;
    row[4] = 900;
    child<GraphsWidget>(w, "graphs")->addWaterfall(row, true);
    // The single added row is read back at key (bin, 0).
    QCOMPARE(waterfall->getColorMap()->data()->cell(3, 0), 0.5);
    QCOMPARE(waterfall->getColorMap()->data()->cell(4, 0), 1.0);
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
