// ReportModel is what the progress report shows, computed from the rows of results files: per
// student the judged items in time order, their exams and learning curve; per item (number and
// targets) the pass rates; the distributions of the errors. Plain data, no drawing.
#pragma once

#include "exam_files/exam_result_record.h"
#include "exam_files/results_reader.h"

#include <QDateTime>
#include <QString>
#include <vector>

class ReportModel {
  public:
    // Rows of one student further apart than this begin a new exam. An exam of ten items takes
    // a few minutes; a file keeps no other mark of where one export ends.
    static constexpr int EXAM_GAP_MINUTES = 60;
    static constexpr double DEFAULT_TOLERANCE = 5.0;

    struct Entry {
        ExamResultRecord record;
        QDateTime time;  // the evaluation time, as written (no time zone)
        QString file;
        int line = 0;
        QString exam_name;  // of the header block the row stands under; empty without one
        QString exam_date;
    };

    struct Exam {
        QDateTime start;
        QDateTime end;
        QString exam_name;  // the header's name of the exam's first row
        int items = 0;
        int depth_passes = 0;
        int angle_passes = 0;
    };

    struct CurvePoint {
        QDateTime time;
        double depth_error = 0.0;  // absolute values
        double angle_error = 0.0;
    };

    struct Student {
        QString student_id;
        std::vector<Entry> entries;  // in time order; equal times keep file order
        std::vector<Exam> exams;     // in time order
        std::vector<CurvePoint> curve;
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
    std::vector<Student> students;     // by student number
    std::vector<ItemRate> item_rates;  // by item number, then targets
    std::vector<double> depth_errors;
    std::vector<double> angle_errors;

    // The model of the files' rows. Rows that repeat a row of the same student in every column
    // (an exam exported twice) count once. The tolerances are those most header blocks give.
    static ReportModel build(const std::vector<ResultsReader::Contents>& files);

    // Bins of a "nice" width (0.5, 1, 2, 5, ... times a power of ten) laid symmetric about zero
    // so that they cover the values and the tolerance on either side, at most `max_bins` bins.
    static Histogram histogram(const std::vector<double>& values, double tolerance,
                               int max_bins = 24);
};
