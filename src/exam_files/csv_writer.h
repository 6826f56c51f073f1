// CsvWriter turns fields into the CSV text of the exam files: comma-separated, a field quoted
// only when it must be, every row ended by CR LF, UTF-8 with the byte-order mark in front.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class CsvWriter {
  public:
    static inline const QString LINE_END = QStringLiteral("\r\n");

    // The bytes EF BB BF that open a new file.
    static QByteArray byte_order_mark();

    // A field in double quotes, inner quotes doubled, when it holds a comma, a double quote,
    // a carriage return or a line feed; otherwise the field unchanged.
    static QString field(const QString& value);

    // The fields joined by commas, followed by CR LF; no fields give an empty row.
    static QString row(const QStringList& fields);

    static QByteArray row_utf8(const QStringList& fields);
};
