#pragma once

#include <QObject>

class QWidget;

// Paints a style-sheet background that is opaque in the widget itself, before the widget's own painting,
// and marks the widget as painting all of itself. Qt takes any style-sheet background for see-through
// and repaints every widget behind it first: for a table whose cells change with each record, that is
// the whole column of widgets behind each changed cell at every frame.
class OpaqueBackground : public QObject
{
public:
    explicit OpaqueBackground(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *const widget;
};
