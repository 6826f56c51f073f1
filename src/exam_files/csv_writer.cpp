/*
 * Builds CSV text from the inside out: each value is escaped by itself, the results are joined
 * into a line, and UTF-8 encoding comes last.
 */
#include "exam_files/csv_writer.h"

QByteArray CsvWriter::byte_order_mark() { return QByteArray("\xEF\xBB\xBF", 3); }

QString CsvWriter::field(const QString& value) {
    const bool needs_quotes = value.contains(u',') || value.contains(u'"') ||
                              value.contains(u'\r') || value.contains(u'\n');
    if (!needs_quotes) {
        return value;
    }
    QString doubled = value;
    // Doubling comes before the outer quotes are added, which must stay single: a"b becomes
    // "a""b".
    doubled.replace(u'"', QStringLiteral("\"\""));
    return u'"' + doubled + u'"';
}

QString CsvWriter::row(const QStringList& fields) {
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString& value : fields) {
        quoted.append(field(value));
    }
    return quoted.join(u',') + LINE_END;
}

QByteArray CsvWriter::row_utf8(const QStringList& fields) { return row(fields).toUtf8(); }
