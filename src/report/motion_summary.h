// MotionSummary compares how the students of a class insert the needle, from the insertions the
// exam record kept for items measured with the precise estimator: per student the latest exam with
// insertions (median mean speed, hesitations per insertion), the class's medians of these, who is
// much slower or more hesitant than the class, and the spread of the mean speed per item. Items
// without a measured insertion are left out, never counted as a speed of zero.
#pragma once

#include "report/report_model.h"
#include "report/triage.h"

#include <vector>

class MotionSummary {
  public:
    // A class median of fewer students says little about any one of them.
    static constexpr int MIN_STUDENTS = 3;
    // Hesitant also means more than this many times the class's median hesitations.
    static constexpr double HESITANT_CLASS_FACTOR = 2.0;

    // Median, quartiles (linear between order statistics) and range of some values.
    struct Spread {
        int n = 0;
        double low = 0.0;
        double q1 = 0.0;
        double median = 0.0;
        double q3 = 0.0;
        double high = 0.0;
    };

    struct StudentMotion {
        int student = 0;           // index into the model's students
        int exam = 0;              // the student's latest exam with insertions
        int insertions = 0;        // in that exam
        double speed = 0.0;        // median mean speed of those insertions, mm/s
        double hesitations = 0.0;  // per insertion
        double speed_ratio = 1.0;  // speed over the class's median speed
        bool slow = false;
        bool hesitant = false;
    };

    struct ItemSpeeds {
        int item = 0;
        double target_depth = 0.0;
        double target_angle = 0.0;
        Spread speeds;  // mean speeds of every insertion on the item, mm/s
    };

    struct ExamMotion {
        int exam = 0;  // index into the student's exams
        Spread speeds;
        double hesitations = 0.0;  // per insertion
    };

    bool any = false;                     // some judged item has an insertion
    bool compared = false;                // at least MIN_STUDENTS students have one
    double class_speed = 0.0;             // median over students, mm/s
    double class_hesitations = 0.0;       // median over students, per insertion
    std::vector<StudentMotion> students;  // those with insertions, by student number
    std::vector<int> flagged;             // indices into `students`, the slowest first
    std::vector<ItemSpeeds> items;        // items with insertions, by number and targets

    static MotionSummary make(const ReportModel& model, const Triage::Thresholds& thresholds);

    // The student's exams that have insertions, oldest first.
    static std::vector<ExamMotion> per_exam(const ReportModel& model,
                                            const ReportModel::Student& student);

    static Spread spread(std::vector<double> values);
};
