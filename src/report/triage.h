// Triage answers a teacher's first question, who needs help: per student the latest exam's pass
// rate, the trend over the last exams, the signed mean depth error of the latest exam, and
// whether the student falls under the help threshold. Students needing help come first, the
// rest follow by need.
#pragma once

#include "report/report_model.h"

#include <optional>
#include <vector>

class Triage {
  public:
    // The least-squares slope of the pass rate is taken over this many latest exams.
    static constexpr int TREND_EXAMS = 4;
    // Percentage points per exam that a slope must pass to count as a change: one item more or
    // less in an exam of ten moves the rate by ten points, a tenth of that per exam over four.
    static constexpr double TREND_DEAD_BAND = 5.0;
    // Mean depth errors smaller than this (mm) are called centred rather than too deep or too
    // shallow.
    static constexpr double BIAS_DEAD_BAND_MM = 0.5;

    struct Thresholds {
        double help_below = 60.0;  // latest pass rate (%) under which a student needs help
        double help_drop = 30.0;   // fall (percentage points) from the exam before that does too
        // Insertions much slower than the class: a median mean speed under this % of the
        // class's median.
        double slow_below = 50.0;
        // Hesitant insertions: at least this many stops or turns back per insertion (and more
        // than MotionSummary::HESITANT_CLASS_FACTOR times the class's median).
        double hesitant_from = 1.0;
    };

    enum class Trend { NONE, IMPROVING, STEADY, WORSE };

    struct Entry {
        int student = 0;                      // index into the model's students
        double latest_rate = 0.0;             // % of the latest exam's items with both marks 合
        std::optional<double> previous_rate;  // the exam before
        Trend trend = Trend::NONE;            // NONE with a single exam
        double slope = 0.0;                   // percentage points per exam
        double latest_depth_bias = 0.0;       // signed mean depth error of the latest exam, mm
        bool needs_help = false;
        bool below = false;    // under the rate threshold
        bool dropped = false;  // fell by the drop threshold or more
    };

    // Every student of the model, those needing help first, each group from the lowest latest
    // rate up (a worse trend first among equals, then by student number).
    static std::vector<Entry> rank(const ReportModel& model, const Thresholds& thresholds);

    // A student's signed mean errors on one item (number and targets): too deep is positive.
    struct ItemBias {
        int item = 0;
        double target_depth = 0.0;
        double target_angle = 0.0;
        int count = 0;
        double depth = 0.0;  // mm
        double angle = 0.0;  // °
    };
    // By item number, then targets.
    static std::vector<ItemBias> item_bias(const ReportModel& model,
                                           const ReportModel::Student& student);

    // The pass rate of an exam in %: items with both marks 合.
    static double pass_rate(const ReportModel::Exam& exam);

    // The least-squares slope of `rates` against their index; 0 for fewer than two.
    static double slope(const std::vector<double>& rates);
};
