// Answers the modal dialogs a call opens, one handler per dialog in the order they open; each
// dialog's class name and window title are remembered.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class ModalScript : public QObject
{
public:
    using Handler = std::function<void(QDialog *)>;

    explicit ModalScript(QList<Handler> handlers) : handlers(std::move(handlers))
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, &ModalScript::poll);
        timer.start();
    }

    // "Class: title", and for a message box ": text"
    QStringList seen;

    static Handler reject()
    {
        return [](QDialog *d) { d->reject(); };
    }
    static Handler accept()
    {
        return [](QDialog *d) { QMetaObject::invokeMethod(d, "accept"); };
    }

private:
    void poll()
    {
        auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!modal || modal == last) {
            return;
        }
        last = modal;
        QString entry = QString("%1: %2").arg(modal->metaObject()->className(), modal->windowTitle());
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            entry += ": " + box->text();
        }
        seen << entry;
        // unexpected dialogs are closed so that a test never hangs
        const Handler handler = handlers.isEmpty() ? reject() : handlers.takeFirst();
        handler(modal);
    }

    QList<Handler> handlers;
    QPointer<QDialog> last;
    QTimer timer;
};
