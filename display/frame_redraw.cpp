#include "frame_redraw.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace
{
int fps = FrameRedraw::DefaultFramesPerSecond;
}

FrameRedraw::FrameRedraw(QWidget *view, std::function<void()> redraw)
    : QObject(view), view(view), redraw(std::move(redraw))
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &FrameRedraw::frame);
    // a view shown again is drawn with what it missed while it was not shown
    view->installEventFilter(this);
}

void FrameRedraw::setFramesPerSecond(int framesPerSecond)
{
    fps = std::max(1, framesPerSecond);
}

int FrameRedraw::framesPerSecond()
{
    return fps;
}

bool FrameRedraw::shown() const
{
    const QWidget *window = view->window();
    return view->isVisible() && !(window->windowState() & Qt::WindowMinimized);
}

void FrameRedraw::request()
{
    isPending = true;
    // a minimised window shows nothing; its restoring brings the redraw
    if (view->window() != watchedWindow) {
        if (watchedWindow) {
            watchedWindow->removeEventFilter(this);
        }
        watchedWindow = view->window();
        watchedWindow->installEventFilter(this);
    }
    if (timer.isActive()) {
        return;
    }
    // the first request after a quiet spell is drawn at once, later ones wait for the next frame
    const qint64 period = 1000 / fps;
    const qint64 since = sinceLastFrame.isValid() ? sinceLastFrame.elapsed() : period;
    timer.start(int(std::max<qint64>(0, period - since)));
}

void FrameRedraw::flush()
{
    if (isPending) {
        timer.stop();
        frame();
    }
}

void FrameRedraw::frame()
{
    if (!isPending) {
        return;
    }
    if (!shown()) {
        return; // drawn when it shows
    }
    isPending = false;
    sinceLastFrame.start();
    redraw();
}

bool FrameRedraw::eventFilter(QObject *watched, QEvent *event)
{
    const bool shows = (watched == view && event->type() == QEvent::Show) ||
                       (watched == watchedWindow && event->type() == QEvent::WindowStateChange);
    if (shows && isPending) {
        request();
    }
    return QObject::eventFilter(watched, event);
}
