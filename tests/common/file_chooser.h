// Answers a file chooser in tests: the path goes straight into the name field and the chooser is
// accepted in the same call. Going through selectFile() and a queued accept loses the race with the
// chooser's own folder loading on a busy machine: when the folder has loaded, the chooser selects its
// starting name again and overwrites the answer.
#pragma once

#include <QFileDialog>
#include <QLineEdit>

inline void answerFileChooser(QFileDialog *chooser, const QString &path)
{
    auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    name->setText(path);
    // accept() is protected in the chooser; call it now through its meta-object
    QMetaObject::invokeMethod(chooser, "accept", Qt::DirectConnection);
}
