// Redraws a view at the screen's pace, not the link's: any number of requests between two frames make
// one redraw at the next frame (30 a second by default), and a view that is not shown (hidden, or its
// window minimised) is not drawn at all until it shows again. The data behind the view is taken at
// once by its owner; only the drawing waits. Every view shares one frame clock, so the views changed
// in a frame are redrawn together and the window repaints them in one pass.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

class FrameRedraw : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultFramesPerSecond = 30;

    FrameRedraw(QWidget *view, std::function<void()> redraw);
    ~FrameRedraw() override;

    // The view's data changed: it is redrawn at the next frame.
    void request();
    // Draws now if a redraw is pending (the frame's wait is skipped), as a caller that must show the
    // current state at once needs.
    void flush();
    bool pending() const { return isPending; }

    // Frames a second for every view; at least 1.
    static void setFramesPerSecond(int fps);
    static int framesPerSecond();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class FrameClock;
    void frame();
    bool shown() const;

    QWidget *const view;
    QPointer<QWidget> watchedWindow;
    const std::function<void()> redraw;
    bool isPending = false;
};
