// What the window shows of a widget: its window's backing store as the repaints left it, or a null
// image where the platform keeps no picture of the window.
#pragma once

#include <QBackingStore>
#include <QImage>
#include <QWidget>

inline QImage onScreen(const QWidget *widget)
{
    const QWidget *window = widget->window();
    const auto *store = dynamic_cast<QImage *>(window->backingStore()->paintDevice());
    return store ? store->copy(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())) : QImage();
}
