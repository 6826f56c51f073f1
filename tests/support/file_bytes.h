// Whole-file reads and writes for tests that set up or inspect the files the
// program reads and writes byte for byte.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

inline const QByteArray UTF8_BOM("\xEF\xBB\xBF");

// The file's bytes; empty when it cannot be read.
inline QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file's contents; false when that did not fully succeed.
inline bool write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
