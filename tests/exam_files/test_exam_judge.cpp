/*
 * Tests how a measurement becomes an exam result and how results are counted. judge turns an item,
 * the measured depth and angle and two tolerances into a record with rounded values and a mark per
 * measure; apply_manual rewrites such a record with corrected values, and summarize counts the
 * marks over a list. Marks rest on unrounded errors while the record shows one decimal, so the two
 * can seem to disagree.
 */
#include "exam_files/exam_judge.h"

#include "exam_files/number_format.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const QDateTime JUDGED_AT(QDate(2025, 4, 1), QTime(13, 5, 9));

// Expected errors are texts because signed_fixed keeps the sign of a negative zero, which a
// comparison of doubles would not tell from 0.0.
struct JudgeCase {
    const char* name;
    double measured_depth;
    double measured_angle;
    double rounded_depth;
    const char* depth_error_text;
    const char* depth_mark;
    const char* angle_error_text;
    const char* angle_mark;
};

TEST(ExamJudge, JudgesOnUnroundedErrorsAndRoundsForShow) {
    // Target 10 mm at 45 degrees, tolerances 5 mm and 3 degrees.
    const ExamItem item{4, 10.0, 45.0};
    // In the first row 15.04 - 10 = 5.04 is beyond the tolerance of 5 and fails, though the record
    // shows 15.0 and +5.0. 10.25 is exact in binary, so it is a true tie and goes to the even
    // digit, 10.2; its error 0.25 likewise becomes +0.2.
    const std::vector<JudgeCase> cases = {
        {"error of 5.04 shows +5.0 but fails", 15.04, 48.0, 15.0, "+5.0", "否", "+3.0", "合"},
        {"error of exactly the tolerance passes", 15.0, 42.0, 15.0, "+5.0", "合", "-3.0", "合"},
        {"negative error beyond the tolerance", 4.96, 41.96, 5.0, "-5.0", "否", "-3.0", "否"},
        {"error rounding to zero from below", 9.96, 44.98, 10.0, "-0.0", "合", "-0.0", "合"},
        {"exact tie of the median rounds to even", 10.25, 45.0, 10.2, "+0.2", "合", "+0.0", "合"},
        {"median of 12.34", 12.34, 47.5, 12.3, "+2.3", "合", "+2.5", "合"},
    };
    for (const JudgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ExamResultRecord record =
            ExamJudge::judge(item, c.measured_depth, c.measured_angle, 5.0, 3.0, "S001", JUDGED_AT);
        EXPECT_EQ(record.measured_depth, c.rounded_depth);
        EXPECT_EQ(NumberFormat::signed_fixed(record.depth_error, 1), c.depth_error_text);
        EXPECT_EQ(record.depth_pass, c.depth_mark);
        EXPECT_EQ(NumberFormat::signed_fixed(record.angle_error, 1), c.angle_error_text);
        EXPECT_EQ(record.angle_pass, c.angle_mark);
    }
}

TEST(ExamJudge, RecordCarriesTheItemAndTheTime) {
    const ExamResultRecord record =
        ExamJudge::judge({7, 20.0, 60.0}, 21.0, 55.55, 5.0, 5.0, "S042", JUDGED_AT);
    EXPECT_EQ(record.timestamp, "2025-04-01 13:05:09");
    EXPECT_EQ(record.student_id, "S042");
    EXPECT_EQ(record.item, 7);
    EXPECT_EQ(record.target_depth, 20.0);
    EXPECT_EQ(record.target_angle, 60.0);
    EXPECT_EQ(record.measured_angle, 55.5);  // 55.55 is stored below the tie
    // 55.55 - 60 lies just below -4.45, so it rounds to -4.5.
    EXPECT_EQ(record.angle_error, -4.5);
    // Holds no value, rather than false, until apply_manual sets it to true.
    EXPECT_FALSE(record.manual_edit.has_value());
}

TEST(ExamJudge, ManualCorrectionReplacesValuesAndJudgesAfresh) {
    const ExamItem item{2, 10.0, 45.0};
    ExamResultRecord record = ExamJudge::judge(item, 25.9, 44.0, 5.0, 5.0, "S001", JUDGED_AT);
    ASSERT_EQ(record.depth_pass, "否");

    // Both marks turn around: the depth error goes from 15.9 to 5 and the angle error from -1 to
    // 6, so neither mark can be left over from the first judgement.
    ExamJudge::apply_manual(record, item, 15, 51, 5.0, 5.0);
    EXPECT_EQ(record.measured_depth, 15.0);
    EXPECT_EQ(record.measured_angle, 51.0);
    EXPECT_EQ(record.depth_error, 5.0);
    EXPECT_EQ(record.angle_error, 6.0);
    EXPECT_EQ(record.depth_pass, "合");
    EXPECT_EQ(record.angle_pass, "否");
    EXPECT_EQ(record.manual_edit, std::optional<bool>(true));
    EXPECT_EQ(record.timestamp, "2025-04-01 13:05:09");
    EXPECT_EQ(record.item, 2);
    EXPECT_EQ(
        ExamJudge::manual_result_text(record),
        "結果を修正しました\n\n深度: 15 mm (誤差: +5.0 mm) [合]\n角度: 51° (誤差: +6.0°) [否]");
}

TEST(ExamJudge, SummaryCountsPassesPerMeasure) {
    const ExamItem item{1, 10.0, 45.0};
    const std::vector<ExamResultRecord> results = {
        ExamJudge::judge(item, 10.0, 45.0, 5.0, 5.0, "S", JUDGED_AT),
        ExamJudge::judge(item, 30.0, 46.0, 5.0, 5.0, "S", JUDGED_AT),
        ExamJudge::judge(item, 11.0, 90.0, 5.0, 5.0, "S", JUDGED_AT),
    };
    // The second result fails on depth alone and the third on angle alone, so both counts are 2
    // although a single result passes in both measures.
    const ExamJudge::Summary summary = ExamJudge::summarize(results);
    EXPECT_EQ(summary.total, 3);
    EXPECT_EQ(summary.depth_passes, 2);
    EXPECT_EQ(summary.angle_passes, 2);
    EXPECT_EQ(ExamJudge::summary_counts_text(summary),
              "合格: 深度 2/3, 角度 2/3\u3000\uFF5C\u3000CSV出力ボタンで結果を保存できます");
    EXPECT_EQ(ExamJudge::summary_counts_text(ExamJudge::summarize({})),
              "合格: 深度 0/0, 角度 0/0\u3000\uFF5C\u3000CSV出力ボタンで結果を保存できます");

    EXPECT_EQ(ExamJudge::mark_colour("合"), "#4caf50");
    EXPECT_EQ(ExamJudge::mark_colour("否"), "#f44336");
}

}  // namespace
