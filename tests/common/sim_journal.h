// Reading the unit simulator's journal: one JSON object per frame it sent ("tx") or received ("rx"),
// with its kind, code, status, payload in hex, and the fault injected into it if any.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstring>

inline QList<QJsonObject> journalFrames(const QString &journal)
{
    QList<QJsonObject> frames;
    QFile f(journal);
    if (f.open(QIODevice::ReadOnly)) {
        while (!f.atEnd()) {
            frames << QJsonDocument::fromJson(f.readLine()).object();
        }
    }
    return frames;
}

// Payloads of the frames of this kind ("reply", "event") and code the simulator sent intact (no fault,
// status 0), decoded as Record; shorter payloads are passed over.
template <typename Record> QList<Record> sentPayloads(const QString &journal, const char *kind, int code)
{
    QList<Record> out;
    for (const QJsonObject &o : journalFrames(journal)) {
        if (o.value("dir") != "tx" || o.value("kind") != QLatin1String(kind) ||
            o.value("code").toInt() != code || o.contains("fault") || o.value("status").toInt() != 0) {
            continue;
        }
        const QByteArray payload = QByteArray::fromHex(o.value("payload").toString().toLatin1());
        Record r;
        if (payload.size() >= int(sizeof r)) {
            std::memcpy(&r, payload.constData(), sizeof r);
            out << r;
        }
    }
    return out;
}
