// Program entry: interface scale, resource bundle, style and names, then the main window.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <exception>

#include "app_identity.h"
#include "main_window.h"

int main(int argc, char *argv[])
{
    // the scale must be in the environment before the application object exists
    t640hApplyScaleFactor(QDir::currentPath());
    QApplication app(argc, argv);
    t640hPrepareApplication();

    MainWindow *window = nullptr;
    try {
        window = new MainWindow();
    } catch (const std::exception &error) {
        // the transport library could not be started: nothing can be reached without it
        QMessageBox::critical(nullptr, QStringLiteral("Error"), QString::fromLocal8Bit(error.what()));
        return 1;
    }
    window->show();
    const int result = app.exec();
    delete window;
    return result;
}
