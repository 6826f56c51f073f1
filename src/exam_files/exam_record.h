// ExamRecord is what one export of one exam leaves in the exam record file beside the results
// file: the exam's identity and tolerances, how it ran (start, order, estimator) and every judged
// item. A results file keeps only the header block of its first export; the record says which exam
// and which tolerance each later row was judged under. One compact JSON object a line, appended
// only, in "<results file without .csv>.exam.jsonl".
#pragma once

#include "exam_files/exam_config.h"
#include "exam_files/exam_result_record.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

// How the needle moved while one item was on screen, kept when the exam measures with the precise
// estimator. Times are seconds since the item was shown.
struct ItemMotion {
    struct Point {
        double t = 0.0;
        double depth_mm = 0.0;
        double angle_deg = 0.0;
    };
    struct Insertion {
        double start_s = 0.0;
        double end_s = 0.0;
        double mean_speed_mm_s = 0.0;
        double peak_speed_mm_s = 0.0;
        double angle_drift_deg = 0.0;
    };
    // The insertion that brought the needle to where it was judged, if one was seen.
    std::optional<Insertion> insertion;
    double evaluation_start_s = 0.0;
    double evaluation_end_s = 0.0;
    // The frames measured reliably, from the item's start to the evaluation's end.
    std::vector<Point> trace;
};

struct ExamRecord {
    static inline const QString RECORD_KIND = QStringLiteral("orvelin-exam");
    static constexpr int VERSION = 1;
    static inline const QString SUFFIX = QStringLiteral(".exam.jsonl");

    QString exam_name;
    QDateTime started_at;
    QDateTime exported_at;
    QString config_file;  // the configuration's file name without its folder; empty when none
    QString needle_length;
    double tolerance_depth = ExamConfig::DEFAULT_TOLERANCE;
    double tolerance_angle = ExamConfig::DEFAULT_TOLERANCE;
    bool random_order = false;
    std::vector<int> item_order;  // item numbers in the order the exam asked them
    QString estimator;            // "standard" or "precise"
    QString student_id;
    std::vector<ExamResultRecord> items;
    // Beside `items`, index for index; shorter or empty where no motion was kept.
    std::vector<std::optional<ItemMotion>> motions;

    // The name, needle length, tolerances and order of an exam run with `config`, whose items
    // stand in the order they are asked.
    static ExamRecord for_exam(const ExamConfig& config);

    // The record as one compact JSON object ended by "\n", naming `results_file` (a file name)
    // as the file its rows went to. Reals are the rounded values the results rows hold.
    QByteArray json_line(const QString& results_file) const;

    // The record file that belongs to the results file at `results_path`: ".csv" (any case)
    // replaced by ".exam.jsonl", or ".exam.jsonl" appended to any other name.
    static QString companion_path(const QString& results_path);

    // Whether `line` (without its line end) holds a record of any version.
    static bool is_record_line(const QByteArray& line);

    // Local time with its UTC offset, to the second: "2026-07-14T10:20:03+09:00".
    static QString timestamp_text(const QDateTime& at);
};
