#include "opaque_background.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

OpaqueBackground::OpaqueBackground(QWidget *widget) : QObject(widget), widget(widget)
{
    widget->installEventFilter(this);
}

bool OpaqueBackground::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != widget) {
        return false;
    }
    switch (event->type()) {
    case QEvent::Polish:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        // a new look may be see-through: the widgets behind are painted again until a paint has seen it
        widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
        break;
    case QEvent::Paint: {
        const QBrush brush = widget->palette().brush(widget->backgroundRole());
        if (widget->testAttribute(Qt::WA_OpaquePaintEvent)) {
            // the background as Qt paints it for a styled widget: its brush, then the style's own
            QPainter painter(widget);
            painter.setClipRegion(static_cast<QPaintEvent *>(event)->region());
            painter.fillRect(widget->rect(), brush);
            QStyleOption option;
            option.initFrom(widget);
            widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
        }
        widget->setAttribute(Qt::WA_OpaquePaintEvent, brush.isOpaque() && brush.style() == Qt::SolidPattern);
        break;
    }
    default:
        break;
    }
    return false;
}
