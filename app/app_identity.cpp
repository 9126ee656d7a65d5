/*
 * Start-up is split around the application object: the scale factor must be in the environment
 * before it exists, and the resources, style and identity follow after it.
 */
#include "app_identity.h"

#include <QApplication>
#include <QCoreApplication>
#include <QResource>
#include <QSettings>
#include <QStyleFactory>

void t640hApplyScaleFactor(const QString &dir)
{
    QSettings scale(dir + QStringLiteral("/scale_factor.ini"), QSettings::IniFormat);
    const int percent = scale.value(QStringLiteral("ScaleFactor"), 100).toInt();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // The percent is divided as a double and printed with one decimal, so 133 becomes "1.3" and
    // finer steps are lost.
    qputenv("QT_SCALE_FACTOR", QByteArray::number(percent / 100.0, 'f', 1));
}

void t640hRegisterResources()
{
    QResource::registerResource(QStringLiteral("data/res.dat"));
}

void t640hPrepareApplication()
{
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    t640hRegisterResources();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // the window's settings are addressed by these names, so they come before it
    t640hSetIdentity();
}
