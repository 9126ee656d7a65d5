// Drawing at the screen's pace: a burst of requests makes one redraw at the next frame, a view that
// is not shown is not drawn until it shows, and a window minimised draws nothing until restored.
#include <QtTest>

#include "frame_redraw.h"

class TestFrameRedraw : public QObject
{
    Q_OBJECT

private slots:
    void burstIsOneRedraw();
    void notShownUntilShown();
    void minimisedUntilRestored();
    void flushDrawsAtOnce();
};

void TestFrameRedraw::burstIsOneRedraw()
{
    QWidget view;
    view.show();
    int drawn = 0;
    FrameRedraw redraw(&view, [&] { ++drawn; });
    for (int i = 0; i < 500; ++i) {
        redraw.request();
    }
    QCOMPARE(drawn, 0); // nothing inside the requester
    QTRY_COMPARE(drawn, 1);
    QTest::qWait(3 * 1000 / FrameRedraw::framesPerSecond());
    QCOMPARE(drawn, 1);
    QVERIFY(!redraw.pending());
}

void TestFrameRedraw::notShownUntilShown()
{
    QWidget view;
    int drawn = 0;
    FrameRedraw redraw(&view, [&] { ++drawn; });
    redraw.request();
    QTest::qWait(3 * 1000 / FrameRedraw::framesPerSecond());
    QCOMPARE(drawn, 0);
    QVERIFY(redraw.pending());
    view.show();
    QTRY_COMPARE(drawn, 1);
}

void TestFrameRedraw::minimisedUntilRestored()
{
    QWidget window;
    QWidget *view = new QWidget(&window);
    window.show();
    int drawn = 0;
    FrameRedraw redraw(view, [&] { ++drawn; });
    window.setWindowState(Qt::WindowMinimized);
    redraw.request();
    QTest::qWait(3 * 1000 / FrameRedraw::framesPerSecond());
    QCOMPARE(drawn, 0);
    window.setWindowState(Qt::WindowNoState);
    QTRY_COMPARE(drawn, 1);
}

void TestFrameRedraw::flushDrawsAtOnce()
{
    QWidget view;
    view.show();
    int drawn = 0;
    FrameRedraw redraw(&view, [&] { ++drawn; });
    redraw.request();
    redraw.flush();
    QCOMPARE(drawn, 1);
    redraw.flush();
    QCOMPARE(drawn, 1);
}

QTEST_MAIN(TestFrameRedraw)
#include "tst_frame_redraw.moc"
