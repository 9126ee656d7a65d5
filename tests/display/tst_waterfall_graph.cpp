/*
 * Drives WaterfallGraph the way the window does, one 1024-channel spectrum per measurement, and
 * reads back the colour map's cells and the stored rows. The tests expect counts to become cells
 * as counts / 500 capped at 1, clearData to leave 300 zero rows, setMaxColumns to bound both the
 * rows kept and the rows drawn, and addBg to keep 1024 channels with values under 1 raised to 1.
 */
#include <QtTest>
#include <cmath>

#include "waterfall_graph.h"

// The waterfall as the window drives it: one 1024-channel spectrum per measurement.
class TestWaterfallGraph : public QObject
{
    Q_OBJECT

private:
    static QVector<double> spectrum(double counts) { return QVector<double>(1024, counts); }
    static double cell(WaterfallGraph &w, int channel, int age)
    {
        // Channel is the key index and age the value index; age 0 is the spectrum added last.
        return w.getColorMap()->data()->cell(channel, age);
    }

private slots:
    void cellScaling_data();
    void cellScaling();
    void clearDataLeavesZeroRows();
    void hiddenSpectraComeBackWhenMoreColumnsShown();
    void rowsStayBounded();
    void backgroundIsRaisedToOne();
};

void TestWaterfallGraph::cellScaling_data()
{
    QTest::addColumn<double>("counts");
    QTest::addColumn<double>("expected");
    // Cells are counts / 500: 250 gives 0.5, and anything above 500 is capped at 1.
    QTest::newRow("half scale") << 250.0 << 0.5;
    QTest::newRow("full scale") << 500.0 << 1.0;
    QTest::newRow("above full scale") << 80000.0 << 1.0;
    QTest::newRow("zero") << 0.0 << 0.0;
    QTest::newRow("not a number") << double(NAN) << double(NAN);
}

void TestWaterfallGraph::cellScaling()
{
    QFETCH(double, counts);
    QFETCH(double, expected);
    WaterfallGraph w;
    w.clearData();
    QVector<double> row = spectrum(0);
    row[7] = counts;
    // With true the cell is read straight away; the other tests add with false and call
    // recreateGraph before reading.
    w.addData(row, true);
    const double value = cell(w, 7, 0);
    if (std::isnan(expected)) {
        QVERIFY(std::isnan(value));
    } else {
        QCOMPARE(value, expected);
    }
    // the data range is fixed at [0, 1.7]: full scale sits at about 0.588 of the gradient
    QCOMPARE(w.getColorMap()->dataRange(), QCPRange(0, 1.7));
    QCOMPARE(cell(w, 8, 0), 0.0);
}

void TestWaterfallGraph::clearDataLeavesZeroRows()
{
    WaterfallGraph w;
    for (int i = 0; i < 20; ++i) {
        w.addData(spectrum(300), false);
    }
    w.recreateGraph();
    // 300 counts / 500 is 0.6.
    QCOMPARE(cell(w, 100, 19), 0.6);
    w.clearData();
    QCOMPARE(w.getRows().size(), 300);
    for (const QVector<double> &row : w.getRows()) {
        QCOMPARE(row, spectrum(0));
    }
    QCOMPARE(cell(w, 100, 19), 0.0);
}

void TestWaterfallGraph::hiddenSpectraComeBackWhenMoreColumnsShown()
{
    WaterfallGraph w;
    w.clearData();
    w.addData(spectrum(400), false); // the oldest of 301
    for (int i = 0; i < 300; ++i) {
        w.addData(spectrum(100), false);
    }
    w.recreateGraph();
    QCOMPARE(w.getColorMap()->data()->valueSize(), 300);
    // The newest 300 rows are drawn, all 100 counts, that is 0.2; the 400-count spectrum is still
    // stored as row 300.
    QCOMPARE(cell(w, 0, 299), 0.2);
    QCOMPARE(w.getRows().at(300), spectrum(400));

    w.setMaxColumns(400);
    QCOMPARE(w.yAxis->range(), QCPRange(0, 400));
    w.recreateGraph();
    QCOMPARE(w.getColorMap()->data()->valueSize(), 400);
    // 400 / 500 is 0.8 once the oldest spectrum is drawn again.
    QCOMPARE(cell(w, 0, 300), 0.8);
    // rows left from clearData follow the oldest spectrum
    QCOMPARE(cell(w, 0, 301), 0.0);
}

void TestWaterfallGraph::rowsStayBounded()
{
    // a day of spectra keeps no more rows than the longest history the settings allow
    WaterfallGraph w;
    w.setMaxColumns(600);
    for (int i = 0; i < 2000; ++i) {
        w.addData(spectrum(i % 500), false);
    }
    QCOMPARE(w.getRows().size(), 600);
    w.recreateGraph();
    // Age 0 is spectrum 1999, 499 counts, giving 0.998; age 599 is spectrum 1400, 400 counts,
    // giving 0.8.
    QCOMPARE(cell(w, 5, 0), 1999 % 500 / 500.0);
    QCOMPARE(cell(w, 5, 599), (1999 - 599) % 500 / 500.0);
}

void TestWaterfallGraph::backgroundIsRaisedToOne()
{
    WaterfallGraph w;
    QVector<double> bg(1100, 0.25);
    bg[3] = 42;
    w.addBg(bg);
    // Only the first 1024 of the 1100 values are kept, and 42 is left as it is.
    QCOMPARE(w.getBackground().size(), 1024);
    QCOMPARE(w.getBackground().at(0), 1.0);
    QCOMPARE(w.getBackground().at(3), 42.0);
}

QTEST_MAIN(TestWaterfallGraph)
#include "tst_waterfall_graph.moc"
