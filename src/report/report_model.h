// ReportModel is what the progress report shows, computed from the rows of results files: per
// student the judged items in time order, their exams and learning curve; per item (number and
// targets) the pass rates; the distributions of the errors; the insertions the exam record kept.
// Plain data, no drawing. Rows are kept compact (no text per row), so that a wrong file or folder
// of a million rows still fits.
#pragma once

#include "exam_files/exam_result_record.h"
#include "exam_files/results_reader.h"
#include "report/exam_record_reader.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QString>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

class ReportModel {
  public:
    // Rows of one student further apart than this begin a new exam. An exam of ten items takes
    // a few minutes; a file keeps no other mark of where one export ends.
    static constexpr int EXAM_GAP_MINUTES = 60;
    static constexpr double DEFAULT_TOLERANCE = 5.0;
    // More points than a page can tell apart: a longer learning curve is thinned.
    static constexpr int MAX_CURVE_POINTS = 2000;
    // A row holds its errors rounded to one decimal, while its marks were decided on the
    // unrounded ones: the true error lies within this of the written one.
    static constexpr double ROUNDING_SLACK = 0.05;
    // Rows whose marks contradict their tolerance are each named on stderr up to this many.
    static constexpr int MAX_NAMED_CONTRADICTIONS = 200;

    // The exam a row was judged in, as far as anything tells: its record beside the results
    // file, or the header block of the file's first export. Rows of later exports without a
    // record have none (Row::info -1): their name and tolerance are unknown.
    struct ExamInfo {
        enum class Source { RECORD, HEADER };
        Source source = Source::HEADER;
        int header = -1;  // index into `headers` for a header block
        QString exam_name;
        QString exam_date;  // yyyy-MM-dd
        std::optional<double> tolerance_depth;
        std::optional<double> tolerance_angle;
    };

    // What the marks of an exam imply about the tolerance they were decided with: at least
    // `lower` (from the largest error marked 合), less than `upper` (from the smallest marked 否).
    struct ToleranceBounds {
        double lower = 0.0;
        double upper = std::numeric_limits<double>::infinity();
        bool has_lower() const { return lower > 0.0; }
        bool has_upper() const { return std::isfinite(upper); }
        // Marks that no single tolerance explains (a 合 larger than a 否).
        bool contradictory() const { return lower >= upper; }
        void add(double error, bool passed);
    };

    // A row whose mark no rounding explains under the tolerance it is shown with.
    struct Contradiction {
        int row = 0;  // index into `rows`
        bool depth = true;
        double tolerance = 0.0;
    };

    // One result row as read. The reader has checked the evaluation time's form and the marks,
    // so the time as a number and the marks as flags give back the text exactly.
    struct Row {
        qint64 time = 0;  // seconds, counted as UTC from the evaluation time as written
        double target_depth = 0.0;
        double target_angle = 0.0;
        double measured_depth = 0.0;
        double measured_angle = 0.0;
        double depth_error = 0.0;
        double angle_error = 0.0;
        int item = 0;
        int student = 0;  // index into `students`
        int file = 0;     // index into `files`
        int header = -1;  // index into `headers`; -1 when no header block stands above the row
        int info = -1;    // index into `exam_infos`; -1 when the exam is unknown
        int exam = -1;    // index into the student's `exams`
        int motion = -1;  // index into `motions`; -1 when no motion was measured
        int line = 0;
        bool depth_pass = false;
        bool angle_pass = false;
    };

    struct Exam {
        QDateTime start;
        QDateTime end;
        QString exam_name;  // from the exam's record or header block; empty when unknown
        int info = -1;      // index into `exam_infos`; -1 when unknown
        int items = 0;
        int depth_passes = 0;
        int angle_passes = 0;
        double depth_error_sum = 0.0;  // signed: too deep is positive
        double depth_abs_sum = 0.0;
        double angle_abs_sum = 0.0;
        ToleranceBounds depth_bounds;
        ToleranceBounds angle_bounds;
        bool known() const { return info >= 0; }
        // Both marks of an item passing.
        int passes = 0;
    };

    struct Student {
        QString student_id;
        // Indices into `rows`, in time order (equal times keep file order), duplicates dropped.
        std::vector<int> entries;
        std::vector<Exam> exams;  // in time order
        int insertions = 0;       // judged items with an insertion
    };

    struct ItemRate {
        int item = 0;
        double target_depth = 0.0;
        double target_angle = 0.0;
        int count = 0;
        int depth_passes = 0;
        int angle_passes = 0;
        int passes = 0;  // both marks 合
    };

    struct Histogram {
        double start = 0.0;
        double bin_width = 1.0;
        std::vector<int> counts;
    };

    int file_count = 0;
    int row_count = 0;        // judged items after duplicates are dropped
    int duplicate_count = 0;  // rows that repeat an earlier row of the same student exactly
    int skipped_count = 0;    // rows that did not read
    int exam_count = 0;
    double tolerance_depth = DEFAULT_TOLERANCE;  // the one most judged rows were judged with
    double tolerance_angle = DEFAULT_TOLERANCE;
    // Judged rows per tolerance, where it is known; and the rows whose exam is unknown.
    std::map<double, int> depth_tolerance_rows;
    std::map<double, int> angle_tolerance_rows;
    int unknown_rows = 0;
    int record_rows = 0;  // judged rows named by an exam record
    int unknown_exams = 0;
    int contradiction_count = 0;
    // Judged rows whose motion was measured, and those of them with an insertion.
    int motion_rows = 0;
    int insertion_rows = 0;
    std::vector<Contradiction> contradictions;   // the first MAX_NAMED_CONTRADICTIONS
    std::vector<QString> files;                  // in the order read
    std::vector<ResultsReader::Header> headers;  // of every file, file after file
    std::vector<ExamInfo> exam_infos;
    std::vector<Row> rows;             // every row read, duplicates too, file order
    std::vector<Student> students;     // by student number
    std::vector<ItemRate> item_rates;  // by item number, then targets
    std::vector<double> depth_errors;  // of the judged items
    std::vector<double> angle_errors;
    // The motion of rows that have one: the insertion, if one was seen.
    std::vector<std::optional<ExamRecordReader::Insertion>> motions;

    // The student's i-th judged item.
    const Row& entry(const Student& student, std::size_t i) const {
        return rows[static_cast<std::size_t>(student.entries[i])];
    }
    // The row with its texts as the file has them.
    ExamResultRecord record(const Row& row) const;
    static QString timestamp(const Row& row);
    static QDateTime time(const Row& row);
    // The exam of a row, or nothing when it is unknown.
    const ExamInfo* info(const Row& row) const {
        return row.info >= 0 ? &exam_infos[static_cast<std::size_t>(row.info)] : nullptr;
    }
    const ExamInfo* info(const Exam& exam) const {
        return exam.info >= 0 ? &exam_infos[static_cast<std::size_t>(exam.info)] : nullptr;
    }
    // The insertion of a row, or nothing when none was measured or seen.
    const ExamRecordReader::Insertion* insertion(const Row& row) const {
        if (row.motion < 0) {
            return nullptr;
        }
        const auto& motion = motions[static_cast<std::size_t>(row.motion)];
        return motion ? &*motion : nullptr;
    }
    // "1.75 mm 以上 2.35 mm 未満", "1.75 mm 以上", "2.35 mm 未満", "合否が食い違う", or empty
    // when the marks bound nothing.
    static QString bounds_text(const ToleranceBounds& bounds, const QString& unit);
    // "S001 2026-07-14 10:24:11 項目 3: 深度 否（誤差 +0.8 mm）が許容誤差 ±2 mm の内側".
    QString contradiction_text(const Contradiction& contradiction) const;

    // Builds the model from rows handed over file by file as they are read.
    class Builder;

    // The model of files read whole, with their exam records where given (by file).
    static ReportModel build(const std::vector<ResultsReader::Contents>& files,
                             const std::vector<ExamRecordReader::Contents>& records = {});

    // The points (i + 1, values[i]) of a learning curve. Beyond `max_points` values, the
    // smallest and the largest of each of max_points / 2 runs of neighbours, in their order,
    // so that the thinned curve keeps its highs and lows.
    static QList<QPointF> curve(const std::vector<double>& values,
                                int max_points = MAX_CURVE_POINTS);

    // Bins of a "nice" width (0.5, 1, 2, 5, ... times a power of ten) laid symmetric about zero
    // so that they cover the values and the tolerance on either side, at most `max_bins` bins.
    static Histogram histogram(const std::vector<double>& values, double tolerance,
                               int max_bins = 24);
};

class ReportModel::Builder {
  public:
    void begin_file(const QString& path);
    // The exam record beside the file, before its rows.
    void records(const ExamRecordReader::Contents& records);
    void row(ResultsReader::Row&& row);
    void headers(std::vector<ResultsReader::Header>&& headers);
    void skipped(int count);
    // The file did not read: what it gave is forgotten.
    void drop_file();
    // Rows that repeat a row of the same student in every column (an exam exported twice)
    // count once. The tolerances are those most header blocks give, counted per row.
    ReportModel finish() &&;

  private:
    // Whether a header block still covers the rows below it: only its own export does.
    struct HeaderCover {
        enum class State { WAITING, COVERING, ENDED };
        State state = State::WAITING;
        int info = -1;
        int student = -1;
        qint64 last = 0;
    };

    int _header_info(int header);

    ReportModel model_;
    QHash<QString, int> student_index_;
    int file_rows_ = 0;
    int file_skipped_ = 0;
    std::size_t file_first_info_ = 0;
    std::size_t file_first_motion_ = 0;
    // The file's record: its items, indexed by (student, evaluation time, item), and each
    // export's info.
    std::vector<ExamRecordReader::Item> record_item_list_;
    QHash<QString, int> record_items_;
    std::vector<ExamRecordReader::Exam> record_exams_;
    std::vector<int> record_infos_;
    std::vector<HeaderCover> header_covers_;
};
