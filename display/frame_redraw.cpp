#include "frame_redraw.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace
{
int fps = FrameRedraw::DefaultFramesPerSecond;
}

// The one clock of the user-interface thread: a frame redraws every view with a pending request.
class FrameClock : public QObject
{
public:
    static FrameClock &instance()
    {
        if (!current()) {
            current() = new FrameClock(QCoreApplication::instance());
        }
        return *current();
    }
    // null once the application that owned it is gone
    static QPointer<FrameClock> &current()
    {
        static QPointer<FrameClock> clock;
        return clock;
    }

    void add(FrameRedraw *view) { views.append(view); }
    void remove(FrameRedraw *view) { views.removeOne(view); }

    void schedule()
    {
        if (timer.isActive()) {
            return;
        }
        // the first request after a quiet spell is drawn at once, later ones wait for the next frame
        const qint64 period = 1000 / fps;
        const qint64 since = sinceLastFrame.isValid() ? sinceLastFrame.elapsed() : period;
        timer.start(int(std::max<qint64>(0, period - since)));
    }

private:
    explicit FrameClock(QObject *parent) : QObject(parent)
    {
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, &FrameClock::frame);
    }

    void frame()
    {
        sinceLastFrame.start();
        // a redraw may add or remove views (a dialog closing): walk a copy, skipping the removed
        const QList<QPointer<FrameRedraw>> due = [this] {
            QList<QPointer<FrameRedraw>> list;
            for (FrameRedraw *v : qAsConst(views)) {
                if (v->isPending) {
                    list.append(v);
                }
            }
            return list;
        }();
        for (const QPointer<FrameRedraw> &v : due) {
            if (v) {
                v->frame();
            }
        }
    }

    QList<FrameRedraw *> views;
    QTimer timer;
    QElapsedTimer sinceLastFrame;
};

FrameRedraw::FrameRedraw(QWidget *view, std::function<void()> redraw)
    : QObject(view), view(view), redraw(std::move(redraw))
{
    FrameClock::instance().add(this);
    // a view shown again is drawn at once with what it missed while it was not shown
    view->installEventFilter(this);
}

FrameRedraw::~FrameRedraw()
{
    if (FrameClock::current()) {
        FrameClock::current()->remove(this);
    }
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
    FrameClock::instance().schedule();
}

void FrameRedraw::flush()
{
    if (isPending) {
        frame();
    }
}

void FrameRedraw::frame()
{
    if (!isPending || !shown()) {
        return; // drawn when it shows
    }
    isPending = false;
    redraw();
}

bool FrameRedraw::eventFilter(QObject *watched, QEvent *event)
{
    const bool shows = (watched == view && event->type() == QEvent::Show) ||
                       (watched == watchedWindow && event->type() == QEvent::WindowStateChange);
    // drawn before the view's first paint, which would otherwise show the data as they stood when it
    // was last drawn, or (a layer drawn at paint time) new data against old axes
    if (shows && isPending) {
        frame();
    }
    return QObject::eventFilter(watched, event);
}
