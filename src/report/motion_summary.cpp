/*
 * Reduces a class's insertions to speed and hesitation figures and flags the students who are slow
 * or hesitant against the class. make() goes through the students, taking each one's figures from
 * the last entry that per_exam() returns and pooling the same insertions by item. Class medians
 * follow from the students' figures, and the comparison runs last because it needs those medians.
 * Medians and quartiles all come from spread().
 */
#include "report/motion_summary.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace {

double median_of(std::vector<double> values) {
    return MotionSummary::spread(std::move(values)).median;
}

}  // namespace

// Sorts its own copy and reads each quantile at position p * (n - 1), interpolating between
// neighbours: for 10, 20, 30, 40, q1 sits at 0.75 and gives 17.5, and the median gives 25. No
// values give n = 0 and zeros.
MotionSummary::Spread MotionSummary::spread(std::vector<double> values) {
    Spread s;
    s.n = static_cast<int>(values.size());
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    const auto quantile = [&values](double p) {
        const double at = p * static_cast<double>(values.size() - 1);
        const auto below = static_cast<std::size_t>(at);
        const std::size_t above = std::min(below + 1, values.size() - 1);
        return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
    };
    s.low = values.front();
    s.q1 = quantile(0.25);
    s.median = quantile(0.5);
    s.q3 = quantile(0.75);
    s.high = values.back();
    return s;
}

std::vector<MotionSummary::ExamMotion> MotionSummary::per_exam(
    const ReportModel& model, const ReportModel::Student& student) {
    std::vector<std::vector<double>> speeds(student.exams.size());
    std::vector<int> hesitations(student.exams.size(), 0);
    for (std::size_t i = 0; i < student.entries.size(); ++i) {
        const ReportModel::Row& row = model.entry(student, i);
        if (const ExamRecordReader::Insertion* in = model.insertion(row)) {
            speeds[static_cast<std::size_t>(row.exam)].push_back(in->mean_speed_mm_s);
            hesitations[static_cast<std::size_t>(row.exam)] += in->hesitations;
        }
    }
    std::vector<ExamMotion> exams;
    for (std::size_t e = 0; e < speeds.size(); ++e) {
        if (!speeds[e].empty()) {
            // Taken before spread() empties the vector. As a double it also keeps the fraction: 3
            // hesitations in 4 insertions give 0.75.
            const double count = static_cast<double>(speeds[e].size());
            exams.push_back(
                {static_cast<int>(e), spread(std::move(speeds[e])), hesitations[e] / count});
        }
    }
    return exams;
}

MotionSummary MotionSummary::make(const ReportModel& model, const Triage::Thresholds& thresholds) {
    MotionSummary summary;
    summary.any = model.insertion_rows > 0;
    if (!summary.any) {
        return summary;
    }
    // The targets are part of the key, so one item number with two target depths gives two
    // entries. The map's order becomes the order of summary.items.
    std::map<std::tuple<int, double, double>, std::vector<double>> item_speeds;
    for (std::size_t s = 0; s < model.students.size(); ++s) {
        const ReportModel::Student& student = model.students[s];
        // back() below needs a non-empty list, so a student without insertions must not get that
        // far.
        if (student.insertions == 0) {
            continue;
        }
        for (std::size_t i = 0; i < student.entries.size(); ++i) {
            const ReportModel::Row& row = model.entry(student, i);
            if (const ExamRecordReader::Insertion* in = model.insertion(row)) {
                item_speeds[{row.item, row.target_depth, row.target_angle}].push_back(
                    in->mean_speed_mm_s);
            }
        }
        const ExamMotion latest = per_exam(model, student).back();
        summary.students.push_back({static_cast<int>(s), latest.exam, latest.speeds.n,
                                    latest.speeds.median, latest.hesitations});
    }
    for (auto& [key, speeds] : item_speeds) {
        const auto& [item, depth, angle] = key;
        summary.items.push_back({item, depth, angle, spread(std::move(speeds))});
    }
    std::vector<double> speeds;
    std::vector<double> hesitations;
    for (const StudentMotion& student : summary.students) {
        speeds.push_back(student.speed);
        hesitations.push_back(student.hesitations);
    }
    summary.class_speed = median_of(speeds);
    summary.class_hesitations = median_of(hesitations);
    summary.compared = static_cast<int>(summary.students.size()) >= MIN_STUDENTS;
    // With too few students the class medians and items still stand, but speed_ratio stays 1.0 and
    // nobody is flagged.
    if (!summary.compared) {
        return summary;
    }
    for (std::size_t k = 0; k < summary.students.size(); ++k) {
        StudentMotion& student = summary.students[k];
        student.speed_ratio = student.speed / summary.class_speed;
        // With a class speed of 20 and slow_below at 60 the limit is 12: a speed of 11 is slow, 12
        // is not.
        student.slow = student.speed < summary.class_speed * thresholds.slow_below / 100.0;
        // Both limits must be met, the first inclusive and the second strict: a class median of
        // 0.5 asks for more than 1.0.
        student.hesitant = student.hesitations >= thresholds.hesitant_from &&
                           student.hesitations > HESITANT_CLASS_FACTOR * summary.class_hesitations;
        if (student.slow || student.hesitant) {
            summary.flagged.push_back(static_cast<int>(k));
        }
    }
    // Students flagged only as hesitant are ordered by speed too; equal ratios keep the order of
    // summary.students.
    std::stable_sort(summary.flagged.begin(), summary.flagged.end(), [&summary](int a, int b) {
        return summary.students[static_cast<std::size_t>(a)].speed_ratio <
               summary.students[static_cast<std::size_t>(b)].speed_ratio;
    });
    return summary;
}
