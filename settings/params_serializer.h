// The interface through which a parameter dialog stores its values to, and loads them from, a file.
#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class ParamsSerializer
{
public:
    virtual ~ParamsSerializer() = default;
    virtual void store(const QString &key, const QString &value) = 0;
    virtual void store(const QStringList &path, const QString &name, const QString &value) = 0;
    virtual QString load(const QString &key, const QString &defaultValue) = 0;
    virtual QString load(const QStringList &path, const QString &name, const QString &defaultValue) = 0;
    virtual bool saveAll(const QString &fileName) = 0;
};

using ParamsSerializerPtr = QSharedPointer<ParamsSerializer>;
