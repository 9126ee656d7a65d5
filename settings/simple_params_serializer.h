// Parameter files of "key = value" lines, shared with the maker's other instruments: a few of their
// keys are kept in the file in a special form (percent, hexadecimal) or never written back.
#pragma once

#include "params_serializer.h"

#include <QHash>

class SimpleParamsSerializer : public ParamsSerializer
{
public:
    SimpleParamsSerializer() = default;
    // Reads fileName; a file that cannot be opened gives an empty table.
    explicit SimpleParamsSerializer(const QString &fileName);

    // Factory of the "txt" exporter: reads fileName unless it is empty.
    static ParamsSerializerPtr createSerializer(const QString &fileName);

    void store(const QString &key, const QString &value) override;
    void store(const QStringList &path, const QString &name, const QString &value) override;
    QString load(const QString &key, const QString &defaultValue) override;
    QString load(const QStringList &path, const QString &name, const QString &defaultValue) override;
    bool saveAll(const QString &fileName) override;

private:
    QHash<QString, QString> table;
};
