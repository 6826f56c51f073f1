// Who needs help: the order of the triage table and its trend, on students whose exams' pass
// rates are given.
#include "report/triage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Students "S1".. with the pass rates (%) of their exams, ten items each.
ReportModel class_of(const std::vector<std::vector<int>>& rates) {
    ReportModel model;
    for (std::size_t s = 0; s < rates.size(); ++s) {
        ReportModel::Student student;
        student.student_id = QStringLiteral("S%1").arg(s + 1);
        for (int rate : rates[s]) {
            ReportModel::Exam exam;
            exam.items = 10;
            exam.passes = rate / 10;
            exam.depth_error_sum = 10.0 * (double(s) - 2.0);
            student.exams.push_back(exam);
        }
        model.students.push_back(student);
    }
    return model;
}

QStringList order(const std::vector<Triage::Entry>& entries, const ReportModel& model) {
    QStringList ids;
    for (const Triage::Entry& entry : entries) {
        ids << model.students[static_cast<std::size_t>(entry.student)].student_id +
                   (entry.needs_help ? "!" : "");
    }
    return ids;
}

TEST(Triage, StudentsNeedingHelpComeFirstThenByLatestPassRate) {
    const ReportModel model =
        class_of({{100, 100, 0}, {80, 90, 100}, {100, 60}, {50}, {70, 70, 70, 70, 60}, {90, 70}});
    const std::vector<Triage::Entry> ranked = Triage::rank(model, {});
    // S1 fell to 0, S4 is under 60 %, S3 fell by 40 points; S6 fell by 20 only.
    EXPECT_EQ(order(ranked, model).join(' '), "S1! S4! S3! S5 S6 S2");
    EXPECT_TRUE(ranked[0].below && ranked[0].dropped);
    EXPECT_EQ(ranked[0].trend, Triage::Trend::WORSE);
    EXPECT_EQ(ranked[1].trend, Triage::Trend::NONE);
    EXPECT_FALSE(ranked[2].below);
    EXPECT_TRUE(ranked[2].dropped);
    EXPECT_EQ(ranked[3].trend, Triage::Trend::STEADY) << "only the last four exams count";
    EXPECT_EQ(ranked[5].trend, Triage::Trend::IMPROVING);
    EXPECT_DOUBLE_EQ(ranked[5].latest_depth_bias, -1.0);

    const std::vector<Triage::Entry> stricter = Triage::rank(model, {70.0, 50.0});
    EXPECT_EQ(order(stricter, model).join(' '), "S1! S4! S3! S5! S6 S2");
}

TEST(Triage, TheTrendIsTheLeastSquaresSlopeWithADeadBand) {
    EXPECT_DOUBLE_EQ(Triage::slope({}), 0.0);
    EXPECT_DOUBLE_EQ(Triage::slope({40}), 0.0);
    EXPECT_DOUBLE_EQ(Triage::slope({0, 10, 20, 30}), 10.0);
    EXPECT_DOUBLE_EQ(Triage::slope({100, 0, 100, 0}), -20.0);
    const ReportModel model = class_of({{50, 60}, {60, 50, 60, 50}});
    const std::vector<Triage::Entry> ranked = Triage::rank(model, {});
    EXPECT_EQ(ranked[0].trend, Triage::Trend::STEADY);  // -3 points an exam
    EXPECT_EQ(ranked[1].trend, Triage::Trend::IMPROVING);
}

}  // namespace
