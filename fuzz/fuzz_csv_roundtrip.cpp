// Writes rows of arbitrary fields with CsvWriter and reads them back with a
// strict RFC 4180 reader: every field must come back exactly.
//
// Input: a mode byte, then fields separated by the byte 0xFF; the byte 0xFE
// ends a row. Mode bit 0 set: a field's bytes are UTF-16 code units (lone
// surrogates included); clear: UTF-8, decoded with replacement. Mode bit 1
// set: a row whose only field is empty is written as a row of no fields.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "fuzz_check.h"
#include "exam_files/csv_writer.h"
#include "rfc4180_reader.h"

namespace {

constexpr std::uint8_t FIELD_END = 0xFF;
constexpr std::uint8_t ROW_END = 0xFE;

QString field_from(const std::vector<std::uint8_t>& bytes, bool utf16) {
    if (!utf16) {
        return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                                 static_cast<qsizetype>(bytes.size()));
    }
    QString out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.append(QChar(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8))));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool utf16 = data[0] & 1;
    const bool allow_no_fields = data[0] & 2;
    std::vector<QStringList> rows(1);
    std::vector<std::uint8_t> current;
    for (std::size_t i = 1; i <= size; ++i) {
        if (i == size || data[i] == FIELD_END || data[i] == ROW_END) {
            rows.back().append(field_from(current, utf16));
            current.clear();
            if (i < size && data[i] == ROW_END) rows.emplace_back();
        } else {
            current.push_back(data[i]);
        }
    }
    if (allow_no_fields) {
        for (QStringList& row : rows) {
            if (row == QStringList{QString()}) row.clear();
        }
    }
    QString text;
    for (const QStringList& row : rows) text += CsvWriter::row(row);

    const auto parsed = Rfc4180Reader::parse(text);
    FUZZ_REQUIRE(parsed.has_value());
    FUZZ_REQUIRE(parsed->size() == rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // No fields and one empty field are both written as an empty line.
        const QStringList expected = rows[r].isEmpty() ? QStringList{QString()} : rows[r];
        FUZZ_REQUIRE((*parsed)[r] == expected);
    }

    // The bytes written to a file are that text in UTF-8, whenever the text has
    // a UTF-8 form at all.
    if (text.isValidUtf16()) {
        QByteArray bytes;
        for (const QStringList& row : rows) bytes += CsvWriter::row_utf8(row);
        FUZZ_REQUIRE(QString::fromUtf8(bytes) == text);
    }
    return 0;
}
