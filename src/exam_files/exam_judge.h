// ExamJudge holds the arithmetic of judging exam items: records from measured medians or from
// values entered by hand, pass marks on unrounded errors, and the summary counts and texts.
#pragma once

#include "exam_files/exam_config.h"
#include "exam_files/exam_result_record.h"

#include <QDateTime>
#include <QString>
#include <vector>

class ExamJudge {
  public:
    static inline const QString PASS_MARK = QStringLiteral("合");
    static inline const QString FAIL_MARK = QStringLiteral("否");
    static inline const QString PASS_COLOUR = QStringLiteral("#4caf50");
    static inline const QString FAIL_COLOUR = QStringLiteral("#f44336");

    struct Summary {
        int total = 0;
        int depth_passes = 0;
        int angle_passes = 0;
    };

    // An error passes when its absolute value is at most the tolerance.
    static bool passes(double error, double tolerance);
    static QString mark(bool passed);
    static QString mark_colour(const QString& mark);

    // "yyyy-MM-dd HH:mm:ss" in the given (local) time.
    static QString timestamp_text(const QDateTime& at);

    // The record of an item measured with the unrounded medians `depth` and `angle`.
    static ExamResultRecord judge(const ExamItem& item, double depth, double angle,
                                  double tolerance_depth, double tolerance_angle,
                                  const QString& student_id, const QDateTime& judged_at);

    // Replaces the measured values by whole numbers entered by hand and judges them afresh;
    // the timestamp, student, item and targets stay.
    static void apply_manual(ExamResultRecord& record, const ExamItem& item, int depth, int angle,
                             double tolerance_depth, double tolerance_angle);

    static Summary summarize(const std::vector<ExamResultRecord>& results);

    // "合格: 深度 a/n, 角度 b/n　｜　CSV出力ボタンで結果を保存できます"
    static QString summary_counts_text(const Summary& summary);

    // The four lines of the information box after a correction by hand.
    static QString manual_result_text(const ExamResultRecord& record);
};
