// Reading back what the recorder wrote, for the file-comparing tests.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

// The lines of a text file without the final empty one; a marker line when it cannot be read.
inline QStringList lines(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {QStringLiteral("<cannot read %1>").arg(fileName)};
    }
    QStringList l = QString::fromLatin1(f.readAll()).split('\n');
    if (!l.isEmpty() && l.last().isEmpty()) {
        l.removeLast();
    }
    return l;
}

// Every file below root, relative to it, sorted.
inline QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << QDir(root).relativeFilePath(it.next());
    }
    files.sort();
    return files;
}
