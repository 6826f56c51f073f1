// ResultsReader reads the exam results files that ExamResultsFile appends to, for the progress
// report. It takes a file as the exam screen leaves it: with or without the byte-order mark,
// CR LF or LF (or CR) line ends, quoted fields with doubled quotes, with the header block or
// without it (an export to an empty file writes rows only), several exports appended, and rows
// appended under another exam's header. Files are only ever opened for reading.
#pragma once

#include "exam_files/exam_result_record.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>
#include <vector>

class ResultsReader {
  public:
    // One header block ("# 試験情報" and its rows) as far as the file gives it. The values stay
    // text: they are shown, never computed with.
    struct Header {
        QString exam_name;
        QString exam_date;
        QString needle_length;
        QString tolerance_depth;
        QString tolerance_angle;
    };

    struct Row {
        int line = 0;  // counted from 1, the line on which the row begins
        ExamResultRecord record;
        // Index into `headers` of the header block the row stands under; none when the file has
        // no header block above the row.
        std::optional<int> header;
    };

    struct SkippedRow {
        int line = 0;
        QString reason;
    };

    // What the file is when it is not a results file.
    enum class Kind { RESULTS, EXAM_CONFIG, REPORT_TABLE, OTHER };

    struct Contents {
        QString path;
        std::vector<Header> headers;
        std::vector<Row> rows;
        std::vector<SkippedRow> skipped;
    };

    struct Failure {
        Kind kind = Kind::OTHER;
        QString reason;
    };

    // The column heads of the result rows.
    static const QStringList& column_heads();

    // Reads the file at `path`. A file that cannot be read, is not UTF-8 text, or holds nothing
    // a results file holds gives a Failure saying why.
    static std::variant<Contents, Failure> read(const QString& path);

    // As `read`, on bytes already in memory; `path` only names the source.
    static std::variant<Contents, Failure> parse(const QByteArray& bytes, const QString& path);

    // Splits CSV text into rows of fields: commas between fields, a quoted field may hold
    // commas, line ends and doubled quotes; a row ends at LF, CR LF or a lone CR. `lines` gets
    // the line number on which each row begins. An unterminated quote runs to the end of the
    // text.
    static std::vector<QStringList> split_rows(const QString& text, std::vector<int>* lines);
};
