// ResultsReader reads the exam results files that ExamResultsFile appends to, for the progress
// report. It takes a file as the exam screen leaves it: with or without the byte-order mark,
// CR LF or LF (or CR) line ends, quoted fields with doubled quotes, with the header block or
// without it (an export to an empty file writes rows only), several exports appended, and rows
// appended under another exam's header. Files are only ever opened for reading, and only regular
// files of at most MAX_FILE_BYTES: a pipe or a device named by mistake must neither block nor
// fill the memory.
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
    // A student's file grows by a few KB an exam; years of a whole class in one file stay far
    // below this.
    static constexpr qint64 MAX_FILE_BYTES = qint64(64) * 1024 * 1024;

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

    // Takes the rows one by one as they are read, so that a large file is never held as rows.
    // A file that fails gives no rows, but may have given skipped rows before the failure.
    class Sink {
      public:
        virtual ~Sink() = default;
        virtual void row(Row&& row) = 0;
        virtual void skipped(SkippedRow&& skipped) = 0;
        // The file's header blocks as the whole file gives them, once it is read; `Row::header`
        // indexes them.
        virtual void headers(std::vector<Header>&& headers) = 0;
    };

    // The column heads of the result rows.
    static const QStringList& column_heads();

    // Reads the file at `path`. A file that cannot be read, is no regular file, is larger than
    // `max_bytes`, is not UTF-8 text, or holds nothing a results file holds gives a Failure
    // saying why.
    static std::variant<Contents, Failure> read(const QString& path);
    static std::optional<Failure> read(const QString& path, Sink& sink,
                                       qint64 max_bytes = MAX_FILE_BYTES);

    // As `read`, on bytes already in memory; `path` only names the source.
    static std::variant<Contents, Failure> parse(const QByteArray& bytes, const QString& path);
    static std::optional<Failure> parse(const QByteArray& bytes, Sink& sink);
};
