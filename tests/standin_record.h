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
    [[nodiscard]] long long number(const char* name) const
    {
        // Gives 0 for a missing field as well as for one that is no number.
        return fields.value(name).toLongLong();
    }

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
        // Values are cut by their stated length, since they may contain newlines themselves.
        for (qsizetype at = 0; at < data.size();) {
            const qsizetype newline = data.indexOf('\n', at);
            if (newline < 0)
                break;
            const QByteArray head = data.mid(at, newline - at);
            const qsizetype blank = head.indexOf(' ');
            const QByteArray name = head.left(blank);
            const qsizetype length = head.mid(blank + 1).toLongLong();
            const QByteArray value = data.mid(newline + 1, length);
            if (name == "arg")
                record.arguments.append(value);
            else
                record.fields.insert(name, value);
            // Skips the value and its closing newline: for "pid 3\n123\n" the newline is at 5, so
            // the next field starts at 10.
            at = newline + 1 + length + 1;
        }
        return record;
    }
};
