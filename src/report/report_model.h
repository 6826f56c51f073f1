// ReportModel is what the progress report shows, computed from the rows of results files: per
// student the judged items in time order, their exams and learning curve; per item (number and
// targets) the pass rates; the distributions of the errors. Plain data, no drawing. Rows are
// kept compact (no text per row), so that a wrong file or folder of a million rows still fits.
#pragma once

#include "exam_files/exam_result_record.h"
#include "exam_files/results_reader.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QString>
#include <vector>

class ReportModel {
  public:
    // Rows of one student further apart than this begin a new exam. An exam of ten items takes
    // a few minutes; a file keeps no other mark of where one export ends.
    static constexpr int EXAM_GAP_MINUTES = 60;
    static constexpr double DEFAULT_TOLERANCE = 5.0;
    // More points than a page can tell apart: a longer learning curve is thinned.
    static constexpr int MAX_CURVE_POINTS = 2000;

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
        int line = 0;
        bool depth_pass = false;
        bool angle_pass = false;
    };

    struct Exam {
        QDateTime start;
        QDateTime end;
        QString exam_name;  // the header's name of the exam's first row
        int items = 0;
        int depth_passes = 0;
        int angle_passes = 0;
    };

    struct Student {
        QString student_id;
        // Indices into `rows`, in time order (equal times keep file order), duplicates dropped.
        std::vector<int> entries;
        std::vector<Exam> exams;  // in time order
    };

    struct ItemRate {
        int item = 0;
        double target_depth = 0.0;
        double target_angle = 0.0;
        int count = 0;
        int depth_passes = 0;
        int angle_passes = 0;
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
    double tolerance_depth = DEFAULT_TOLERANCE;
    double tolerance_angle = DEFAULT_TOLERANCE;
    std::vector<QString> files;                  // in the order read
    std::vector<ResultsReader::Header> headers;  // of every file, file after file
    std::vector<Row> rows;                       // every row read, duplicates too, file order
    std::vector<Student> students;               // by student number
    std::vector<ItemRate> item_rates;            // by item number, then targets
    std::vector<double> depth_errors;            // of the judged items
    std::vector<double> angle_errors;

    // The student's i-th judged item.
    const Row& entry(const Student& student, std::size_t i) const {
        return rows[static_cast<std::size_t>(student.entries[i])];
    }
    // The row with its texts as the file has them.
    ExamResultRecord record(const Row& row) const;
    static QString timestamp(const Row& row);
    static QDateTime time(const Row& row);

    // Builds the model from rows handed over file by file as they are read.
    class Builder;

    // The model of files read whole.
    static ReportModel build(const std::vector<ResultsReader::Contents>& files);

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
    void row(ResultsReader::Row&& row);
    void headers(std::vector<ResultsReader::Header>&& headers);
    void skipped(int count);
    // The file did not read: what it gave is forgotten.
    void drop_file();
    // Rows that repeat a row of the same student in every column (an exam exported twice)
    // count once. The tolerances are those most header blocks give, counted per row.
    ReportModel finish() &&;

  private:
    ReportModel model_;
    QHash<QString, int> student_index_;
    int file_rows_ = 0;
    int file_skipped_ = 0;
};
