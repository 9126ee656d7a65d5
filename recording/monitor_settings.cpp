/*
 * Gives programs without a window the same settings identity the window uses, so a default
 * QSettings opens its store, and reads two keys from it.
 */
#include "monitor_settings.h"

#include <QCoreApplication>
#include <QSettings>

void t640hSetIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("velmora.com"));
    QCoreApplication::setApplicationName(QStringLiteral("T640H Monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.5.0"));
}

QString storedConnectionString()
{
    // Relies on t640hSetIdentity having run first; a missing key reads as an empty string.
    return QSettings().value(QStringLiteral("ConnectionString")).toString();
}

QString storedExportPath()
{
    return QSettings().value(QStringLiteral("ExportPath")).toString();
}
