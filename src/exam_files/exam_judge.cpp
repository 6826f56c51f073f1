/*
 * Judges a depth and angle against an exam item and turns the outcome into records, counts and
 * display texts. Both judge and apply_manual take value minus target, decide the marks on that
 * full-precision error and only then store it rounded. The mark is kept in the record as text, and
 * summarize, mark_colour and manual_result_text work from that text without judging again.
 */
#include "exam_files/exam_judge.h"

#include "exam_files/number_format.h"

#include <cmath>

// The limit itself passes: with tolerance 5, an error of -5.0 passes and 5.04 fails. A NaN error
// fails, because the comparison is false.
bool ExamJudge::passes(double error, double tolerance) { return std::abs(error) <= tolerance; }

QString ExamJudge::mark(bool passed) { return passed ? PASS_MARK : FAIL_MARK; }

// Any text other than PASS_MARK, an empty one included, gets the fail colour.
QString ExamJudge::mark_colour(const QString& mark) {
    return mark == PASS_MARK ? PASS_COLOUR : FAIL_COLOUR;
}

QString ExamJudge::timestamp_text(const QDateTime& at) {
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

ExamResultRecord ExamJudge::judge(const ExamItem& item, double depth, double angle,
                                  double tolerance_depth, double tolerance_angle,
                                  const QString& student_id, const QDateTime& judged_at) {
    const double depth_error = depth - item.depth;
    const double angle_error = angle - item.angle;
    ExamResultRecord record;
    record.timestamp = timestamp_text(judged_at);
    record.student_id = student_id;
    record.item = item.item;
    record.target_depth = item.depth;
    record.target_angle = item.angle;
    record.measured_depth = NumberFormat::round_one_decimal(depth);
    record.measured_angle = NumberFormat::round_one_decimal(angle);
    record.depth_error = NumberFormat::round_one_decimal(depth_error);
    record.angle_error = NumberFormat::round_one_decimal(angle_error);
    // Uses the local error, not record.depth_error: 45.04 against a target of 40 is stored as 5.0
    // yet fails a tolerance of 5.
    record.depth_pass = mark(passes(depth_error, tolerance_depth));
    record.angle_pass = mark(passes(angle_error, tolerance_angle));
    return record;
}

void ExamJudge::apply_manual(ExamResultRecord& record, const ExamItem& item, int depth, int angle,
                             double tolerance_depth, double tolerance_angle) {
    const double depth_error = depth - item.depth;
    const double angle_error = angle - item.angle;
    record.measured_depth = depth;
    record.measured_angle = angle;
    record.depth_error = NumberFormat::round_one_decimal(depth_error);
    record.angle_error = NumberFormat::round_one_decimal(angle_error);
    record.depth_pass = mark(passes(depth_error, tolerance_depth));
    record.angle_pass = mark(passes(angle_error, tolerance_angle));
    // judge leaves this unset, so the flag tells corrected records from measured ones.
    record.manual_edit = true;
}

ExamJudge::Summary ExamJudge::summarize(const std::vector<ExamResultRecord>& results) {
    Summary summary;
    summary.total = static_cast<int>(results.size());
    for (const ExamResultRecord& record : results) {
        // Depth and angle count separately, so an item that fails one can still add to the other.
        summary.depth_passes += record.depth_pass == PASS_MARK ? 1 : 0;
        summary.angle_passes += record.angle_pass == PASS_MARK ? 1 : 0;
    }
    return summary;
}

QString ExamJudge::summary_counts_text(const Summary& summary) {
    // The total fills both places marked %3 in one call.
    return QStringLiteral("合格: 深度 %1/%3, 角度 %2/%3　｜　CSV出力ボタンで結果を保存できます")
        .arg(summary.depth_passes)
        .arg(summary.angle_passes)
        .arg(summary.total);
}

QString ExamJudge::manual_result_text(const ExamResultRecord& record) {
    // Zero decimals suit the whole numbers apply_manual stores; a measured 40.6 would lose its
    // decimal here.
    const QString depth_line =
        QStringLiteral("深度: %1 mm (誤差: %2 mm) [%3]")
            .arg(NumberFormat::fixed(record.measured_depth, 0),
                 NumberFormat::signed_fixed(record.depth_error, 1), record.depth_pass);
    const QString angle_line =
        QStringLiteral("角度: %1° (誤差: %2°) [%3]")
            .arg(NumberFormat::fixed(record.measured_angle, 0),
                 NumberFormat::signed_fixed(record.angle_error, 1), record.angle_pass);
    return QStringLiteral("結果を修正しました\n\n") + depth_line + u'\n' + angle_line;
}
