// What the file-reader fuzz targets share: one offscreen application for the whole run, a private
// temporary folder that every input is written into, and modal dialogs closed as soon as they show,
// so that a reader's error message never waits for a click.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <cstdlib>

namespace fuzz
{

class DialogCloser : public QObject
{
public:
    explicit DialogCloser(QObject *parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *dialog = qobject_cast<QDialog *>(watched)) {
                // queued: the dialog's own event loop, started right after it shows, runs it
                QTimer::singleShot(0, dialog, &QDialog::reject);
            }
        }
        return false;
    }
};

// The application, and the widgets a target keeps, live until the process ends: Qt cannot take
// widgets down once exit has begun, and what stays reachable is no leak. Only the temporary folder
// goes at exit. Settings go into it too, never into the user's configuration.
inline QDir &workDir()
{
    static QTemporaryDir *dir = nullptr;
    static QDir path = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        dir = new QTemporaryDir;
        if (!dir->isValid()) {
            std::abort();
        }
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir->filePath(QStringLiteral("config"))));
        static int argc = 1;
        static char name[] = "fuzz";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
        qApp->installEventFilter(new DialogCloser(qApp));
        std::atexit([] { delete dir; });
        return QDir(dir->path());
    }();
    return path;
}

inline QString writeFile(const QString &name, const uint8_t *data, size_t size)
{
    const QString path = workDir().filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size)) {
        std::abort();
    }
    return path;
}

inline QString writeFile(const QString &name, const QByteArray &bytes)
{
    return writeFile(name, reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
}

// Cuts the input at the first occurrence of a separator line, so that one input can carry two files.
inline void split(const uint8_t *data, size_t size, const QByteArray &separator, QByteArray &first,
                  QByteArray &second)
{
    const QByteArray all = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const int at = all.indexOf(separator);
    first = at < 0 ? QByteArray(all) : all.left(at);
    second = at < 0 ? QByteArray() : all.mid(at + separator.size());
}

} // namespace fuzz
