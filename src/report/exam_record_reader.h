// ExamRecordReader reads the exam record that the exam screen appends beside a results file (one
// JSON object per export, "S001.exam.jsonl" beside "S001.csv"): which exam each judged row
// belongs to, under which tolerances. The results file keeps only its first export's header
// block, so without the record later exports cannot be named. A line that does not read is
// skipped and reported; the rest still count.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

class ExamRecordReader {
  public:
    // A class's records grow by a few KB an exam, as the results files do.
    static constexpr qint64 MAX_FILE_BYTES = qint64(64) * 1024 * 1024;

    // One export: one exam of one student.
    struct Exam {
        int line = 0;
        QString exam_name;
        QString started_at;  // ISO 8601 with the UTC offset, as written
        QString config_file;
        QString needle_length;
        std::optional<double> tolerance_depth;
        std::optional<double> tolerance_angle;
        QString estimator;
        QString student_id;
    };

    // One judged item of an export, as it is matched to its results row.
    struct Item {
        int exam = 0;  // index into `exams`
        QString student_id;
        QString evaluated_at;  // the row's 評価時刻, exactly
        int item = 0;
        bool manual = false;
    };

    struct SkippedLine {
        int line = 0;
        QString reason;
    };

    struct Contents {
        QString path;
        bool exists = false;
        std::vector<Exam> exams;
        std::vector<Item> items;
        std::vector<SkippedLine> skipped;
        // Why a record that exists could not be read at all; the results are read without it.
        QString error;
    };

    // The record's path for a results file: a final ".csv" (any case) becomes ".exam.jsonl",
    // any other name gets ".exam.jsonl" appended; beside the file a link chain ends at.
    static QString record_path(const QString& results_path);

    // The record beside `results_path`; a missing record is no error.
    static Contents read_beside(const QString& results_path);

    static Contents parse(const QByteArray& bytes, const QString& path);
};
