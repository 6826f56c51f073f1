// ExamRecordReader reads the exam record that the exam screen appends beside a results file (one
// JSON object per export, "S001.exam.jsonl" beside "S001.csv"): which exam each judged row
// belongs to, under which tolerances, and how the needle moved in each item measured with the
// precise estimator. The results file keeps only its first export's header block, so without the
// record later exports cannot be named. A line that does not read is skipped and reported; the
// rest still count. An item's motion that does not read is dropped alone and reported.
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

    // A stop of at least this long, or a turn back of at least this much, interrupts an
    // approach; going on this much deeper than before it resumes the approach (the rise that
    // starts an insertion from the surface).
    static constexpr double STOP_SPEED_MM_S = 0.5;
    static constexpr double STOP_SECONDS = 0.2;
    static constexpr double TURN_BACK_MM = 0.5;
    static constexpr double RESUME_MM = 1.0;
    // Speed is the slope of a straight line fitted over this reach (and at least two samples)
    // on either side of a sample, as the live analysis tracks it.
    static constexpr double TRACK_REACH_S = 0.15;

    // The insertion that brought the needle to where an item was judged.
    struct Insertion {
        double mean_speed_mm_s = 0.0;
        double peak_speed_mm_s = 0.0;
        double time_s = 0.0;  // from its start to its end
        double angle_drift_deg = 0.0;
        // Times the approach stopped or turned back and then went on deeper, from the insertion's
        // start to the start of the evaluation (the trusted frames of the item's trace).
        int hesitations = 0;
    };

    // A depth trace: seconds and millimetres, in time order.
    struct Trace {
        std::vector<double> t_s;
        std::vector<double> depth_mm;
    };

    // One judged item of an export, as it is matched to its results row.
    struct Item {
        int exam = 0;  // index into `exams`
        QString student_id;
        QString evaluated_at;  // the row's 評価時刻, exactly
        int item = 0;
        bool manual = false;
        // Whether the item's motion was measured (precise estimator); if so, the insertion when
        // one was seen.
        bool motion = false;
        std::optional<Insertion> insertion;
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
        // Items whose motion did not read: their exam and result still count, without motion.
        std::vector<SkippedLine> bad_motions;
        // Why a record that exists could not be read at all; the results are read without it.
        QString error;
    };

    // The record's path for a results file: a final ".csv" (any case) becomes ".exam.jsonl",
    // any other name gets ".exam.jsonl" appended; beside the file a link chain ends at.
    static QString record_path(const QString& results_path);

    // The record beside `results_path`; a missing record is no error.
    static Contents read_beside(const QString& results_path);

    static Contents parse(const QByteArray& bytes, const QString& path);

    // Interruptions of the approach in `trace` from `from_s` to `to_s`: a stop (tracked speed
    // under STOP_SPEED_MM_S for STOP_SECONDS) or a turn back by TURN_BACK_MM from the deepest
    // point so far, each counted once the needle goes on RESUME_MM deeper than the deepest point
    // before it. Stops before the needle is RESUME_MM in, and the final rest, do not count.
    static int hesitations(const Trace& trace, double from_s, double to_s);
};
