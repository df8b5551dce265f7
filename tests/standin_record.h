#pragma once

#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QThread>

// What the stand-in demo wrote about how it was started.
struct StandinRecord {
    QMap<QByteArray, QByteArray> fields;
    QByteArrayList arguments;

    [[nodiscard]] QByteArray field(const char* name) const { return fields.value(name); }
    [[nodiscard]] long long number(const char* name) const { return fields.value(name).toLongLong(); }

    // Waits (bounded) for the record at path and parses it; empty fields if none came.
    static StandinRecord Read(const QString& path, int timeoutMs = 10000)
    {
        StandinRecord record;
        QDeadlineTimer deadline(timeoutMs);
        while (!QFile::exists(path) && !deadline.hasExpired())
            QThread::msleep(5);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return record;
        const QByteArray data = file.readAll();
        qsizetype at = 0;
        auto line = [&]() {
            const qsizetype end = data.indexOf('\n', at);
            const QByteArray text = data.mid(at, end - at);
            at = end + 1;
            return text;
        };
        for (;;) {
            const QByteArray text = line();
            const qsizetype equals = text.indexOf('=');
            record.fields.insert(text.left(equals), text.mid(equals + 1));
            if (text.startsWith("argc="))
                break;
        }
        for (long long i = 0; i < record.number("argc"); ++i) {
            const qsizetype colon = data.indexOf(':', at);
            const qsizetype length = data.mid(at, colon - at).toLongLong();
            record.arguments.append(data.mid(colon + 1, length));
            at = colon + 1 + length + 1;
        }
        return record;
    }
};
