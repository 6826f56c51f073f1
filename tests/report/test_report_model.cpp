#include "report/report_model.h"
#include "report/report_plan.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <vector>

namespace {

ResultsReader::Contents parsed(const QByteArray& bytes, const QString& path) {
    auto read = ResultsReader::parse(bytes, path);
    EXPECT_TRUE(std::holds_alternative<ResultsReader::Contents>(read));
    return std::get<ResultsReader::Contents>(read);
}

// S001: two exams a month apart under one header, the second exported twice. S002: rows only,
// two exams on one day (two and a half hours apart), one item with other targets, a bad row.
std::vector<ResultsReader::Contents> fixture() {
    const QByteArray s001 =
        "\xEF\xBB\xBF# 試験情報\r\n試験名,前期\r\n実施日,2025-04-01\r\n鍼体長,40\r\n"
        "深さ許容誤差,4.0\r\n角度許容誤差,3.0\r\n\r\n# 結果\r\n"
        "評価時刻,学籍番号,項目,目標深度,目標角度,計測深度,計測角度,深度誤差,角度誤差,深度判定,"
        "角度判定\r\n"
        "2025-04-01 10:00:00,S001,1,10.0,90.0,12.0,88.0,2.0,-2.0,合,合\r\n"
        "2025-04-01 10:01:00,S001,2,20.0,45.0,27.0,50.0,7.0,5.0,否,合\r\n"
        "2025-05-01 10:00:00,S001,1,10.0,90.0,10.5,95.5,0.5,5.5,合,否\r\n"
        "2025-05-01 10:02:00,S001,2,20.0,45.0,21.0,45.0,1.0,0.0,合,合\r\n"
        "2025-05-01 10:00:00,S001,1,10.0,90.0,10.5,95.5,0.5,5.5,合,否\r\n"
        "2025-05-01 10:02:00,S001,2,20.0,45.0,21.0,45.0,1.0,0.0,合,合\r\n";
    const QByteArray s002 =
        "\xEF\xBB\xBF"
        "2025-04-01 13:30:00,S002,1,10.0,90.0,11.0,91.0,1.0,1.0,合,合\r\n"
        "2025-04-01 11:00:00,S002,1,10.0,90.0,4.0,90.0,-6.0,0.0,否,合\r\n"
        "2025-04-01 13:31:00,S002,1,15.0,60.0,15.0,60.0,0.0,0.0,合,合\r\n"
        "2025-04-01 13:32:00,S002,1,15.0,60.0,15.0,60.0\r\n";
    return {parsed(s002, "b/S002.csv"), parsed(s001, "a/S001.csv")};
}

TEST(ReportModel, CountsStudentsExamsItemsDuplicatesAndSkippedRows) {
    const ReportModel model = ReportModel::build(fixture());
    EXPECT_EQ(model.file_count, 2);
    EXPECT_EQ(model.row_count, 7);
    EXPECT_EQ(model.duplicate_count, 2);
    EXPECT_EQ(model.skipped_count, 1);
    EXPECT_EQ(model.exam_count, 4);
    EXPECT_EQ(model.tolerance_depth, 4.0);
    EXPECT_EQ(model.tolerance_angle, 3.0);
    ASSERT_EQ(model.students.size(), 2u);
    EXPECT_EQ(model.students[0].student_id, "S001");
    EXPECT_EQ(model.students[1].student_id, "S002");
    EXPECT_EQ(model.depth_errors.size(), 7u);
    EXPECT_EQ(model.angle_errors.size(), 7u);
}

TEST(ReportModel, PassRatesPerItemNumberAndTargets) {
    const ReportModel model = ReportModel::build(fixture());
    ASSERT_EQ(model.item_rates.size(), 3u);
    const struct {
        int item;
        double depth, angle;
        int count, depth_passes, angle_passes;
    } expected[] = {{1, 10.0, 90.0, 4, 3, 3}, {1, 15.0, 60.0, 1, 1, 1}, {2, 20.0, 45.0, 2, 1, 2}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ReportModel::ItemRate& rate = model.item_rates[i];
        EXPECT_EQ(rate.item, expected[i].item);
        EXPECT_EQ(rate.target_depth, expected[i].depth);
        EXPECT_EQ(rate.target_angle, expected[i].angle);
        EXPECT_EQ(rate.count, expected[i].count);
        EXPECT_EQ(rate.depth_passes, expected[i].depth_passes);
        EXPECT_EQ(rate.angle_passes, expected[i].angle_passes);
    }
}

TEST(ReportModel, ExamsAndLearningCurvePerStudentInTimeOrder) {
    const ReportModel model = ReportModel::build(fixture());
    const ReportModel::Student& s001 = model.students[0];
    ASSERT_EQ(s001.exams.size(), 2u);
    EXPECT_EQ(s001.exams[0].start.toString("yyyy-MM-dd HH:mm"), "2025-04-01 10:00");
    EXPECT_EQ(s001.exams[0].exam_name, "前期");
    EXPECT_EQ(s001.exams[0].items, 2);
    EXPECT_EQ(s001.exams[0].depth_passes, 1);
    EXPECT_EQ(s001.exams[0].angle_passes, 2);
    EXPECT_EQ(s001.exams[1].items, 2);
    EXPECT_EQ(s001.exams[1].depth_passes, 2);
    EXPECT_EQ(s001.exams[1].angle_passes, 1);
    const std::vector<std::pair<double, double>> curve = {
        {2.0, 2.0}, {7.0, 5.0}, {0.5, 5.5}, {1.0, 0.0}};
    ASSERT_EQ(s001.curve.size(), curve.size());
    for (std::size_t i = 0; i < curve.size(); ++i) {
        EXPECT_EQ(s001.curve[i].depth_error, curve[i].first) << i;
        EXPECT_EQ(s001.curve[i].angle_error, curve[i].second) << i;
    }

    // S002's rows are out of time order in the file; the exam without a header has no name.
    const ReportModel::Student& s002 = model.students[1];
    ASSERT_EQ(s002.entries.size(), 3u);
    EXPECT_EQ(s002.entries[0].record.timestamp, "2025-04-01 11:00:00");
    EXPECT_EQ(s002.entries[0].line, 2);
    EXPECT_EQ(s002.entries[0].file, "b/S002.csv");
    ASSERT_EQ(s002.exams.size(), 2u);
    EXPECT_EQ(s002.exams[0].items, 1);
    EXPECT_EQ(s002.exams[1].items, 2);
    EXPECT_EQ(s002.exams[1].exam_name, "");
    EXPECT_EQ(s002.curve[0].depth_error, 6.0);
}

TEST(ReportModel, HistogramBinsAreNiceSymmetricAndHoldEveryValue) {
    const ReportModel::Histogram h = ReportModel::histogram({-6.0, 0.5, 7.0, 7.0}, 5.0);
    EXPECT_EQ(h.bin_width, 1.0);
    EXPECT_EQ(h.start, -8.0);
    ASSERT_EQ(h.counts.size(), 16u);
    EXPECT_EQ(h.counts[2], 1);
    EXPECT_EQ(h.counts[8], 1);
    EXPECT_EQ(h.counts[15], 2);

    // No values: the tolerance alone sets the range.
    const ReportModel::Histogram empty = ReportModel::histogram({}, 5.0);
    EXPECT_EQ(empty.bin_width, 0.5);
    EXPECT_LE(empty.start, -5.0);
    EXPECT_LE(empty.counts.size(), 24u);

    // A far outlier widens the bins instead of making hundreds.
    const ReportModel::Histogram wide = ReportModel::histogram({-0.2, 95.0}, 5.0);
    EXPECT_EQ(wide.bin_width, 10.0);
    EXPECT_EQ(wide.counts.size(), 20u);
    EXPECT_EQ(wide.counts.back(), 1);
}

ReportModel model_of(std::vector<std::pair<int, int>> exams_and_items) {
    ReportModel model;
    for (auto [exams, items] : exams_and_items) {
        ReportModel::Student student;
        student.exams.resize(static_cast<std::size_t>(exams));
        student.entries.resize(static_cast<std::size_t>(items));
        model.students.push_back(student);
    }
    return model;
}

TEST(ReportPlan, PagesOfTheOverviewAndOfEachStudent) {
    using Table = ReportPlan::Table;
    EXPECT_EQ(ReportPlan::make(ReportModel{}).pages.size(), 1u);

    // Room for 14 students under the overview's charts, then 45 a page.
    const ReportPlan fourteen = ReportPlan::make(model_of(std::vector(14, std::pair{1, 10})));
    EXPECT_EQ(fourteen.pages.size(), 1u + 14u);
    const ReportPlan sixty = ReportPlan::make(model_of(std::vector(60, std::pair{1, 10})));
    EXPECT_EQ(sixty.pages.size(), 3u + 60u);
    EXPECT_EQ(sixty.pages[1].blocks[0].first, 14);
    EXPECT_EQ(sixty.pages[1].blocks[0].count, 45);
    EXPECT_FALSE(sixty.pages[1].blocks[0].starts_table);
    EXPECT_EQ(sixty.pages[2].blocks[0].count, 1);

    // A student with 40 items: 24 fit under the curve and the exam table, 16 follow.
    const ReportPlan long_one = ReportPlan::make(model_of({{1, 40}}));
    ASSERT_EQ(long_one.pages.size(), 3u);
    const ReportPlan::Page& first = long_one.pages[1];
    EXPECT_EQ(first.student, 0);
    EXPECT_FALSE(first.continued);
    ASSERT_EQ(first.blocks.size(), 2u);
    EXPECT_EQ(first.blocks[0].table, Table::EXAMS);
    EXPECT_EQ(first.blocks[1].table, Table::ITEMS);
    EXPECT_EQ(first.blocks[1].count, 24);
    const ReportPlan::Page& second = long_one.pages[2];
    EXPECT_TRUE(second.continued);
    EXPECT_EQ(second.student, 0);
    EXPECT_EQ(second.blocks[0].first, 24);
    EXPECT_EQ(second.blocks[0].count, 16);
}

}  // namespace
