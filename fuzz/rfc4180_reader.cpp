/*
 * Walks the text once with a single index, gathering fields into a record and records into the
 * result, and returns nullopt at the first departure from the grammar. Empty text gives an empty
 * list, not a refusal.
 */
#include "rfc4180_reader.h"

std::optional<std::vector<QStringList>> Rfc4180Reader::parse(const QString& text) {
    std::vector<QStringList> records;
    QStringList record;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        QString field;
        if (text.at(i) == u'"') {
            ++i;
            while (true) {
                if (i >= n) return std::nullopt;  // unclosed quote
                if (text.at(i) == u'"') {
                    if (i + 1 < n && text.at(i + 1) == u'"') {
                        // A doubled quote stands for one: "a""b" in the text yields a"b, while a
                        // lone quote ends the field.
                        field.append(u'"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.append(text.at(i++));
            }
        } else {
            while (i < n && text.at(i) != u',' && text.at(i) != u'\r' && text.at(i) != u'\n') {
                if (text.at(i) == u'"') return std::nullopt;  // quote inside a plain field
                field.append(text.at(i++));
            }
        }
        // Appended even when empty, so a,CRLF gives two fields and a bare CRLF a record of one
        // empty field.
        record.append(field);
        if (i < n && text.at(i) == u',') {
            ++i;
            if (i >= n) return std::nullopt;  // a record must end with CR LF
            continue;
        }
        if (i + 1 < n && text.at(i) == u'\r' && text.at(i + 1) == u'\n') {
            i += 2;
            records.push_back(record);
            record.clear();
            continue;
        }
        return std::nullopt;  // lone CR or LF, text after a closing quote, or no line end
    }
    return records;
}
