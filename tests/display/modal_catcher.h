#pragma once

#include <QApplication>
#include <QDialog>
#include <QStringList>
#include <QTextEdit>
#include <QTimer>

// Closes every modal dialog that opens while it lives and keeps the text each one showed, so that a
// test can check the error a widget reported without blocking on it.
class ModalCatcher : public QObject
{
public:
    ModalCatcher()
    {
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                return;
            }
            auto *text = dialog->findChild<QTextEdit *>();
            texts << (text ? text->toPlainText() : dialog->windowTitle());
            dialog->reject();
        });
        timer.start();
    }

    QStringList texts;

private:
    QTimer timer;
};

// The text of a message as an error-message dialog shows it: its line breaks fold into spaces.
inline QString shown(QString message)
{
    return message.replace('\n', ' ');
}
