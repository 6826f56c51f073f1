// The insertions the exam record keeps, as the report reads and compares them: each item's speed,
// time, angle drift and hesitations; who in a class inserts much slower or more hesitantly; the
// flat table's columns of them.
#include "motion_class.h"
#include "report/exam_record_reader.h"
#include "report/motion_summary.h"
#include "report/report_model.h"
#include "report/report_table.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using motion_class::files;
using motion_class::students;

ReportModel class_model(const std::vector<motion_class::Student>& members) {
    std::vector<ResultsReader::Contents> results;
    std::vector<ExamRecordReader::Contents> records;
    for (const motion_class::Student& student : members) {
        const auto [csv, record] = files(student);
        const QString name = QString::fromLatin1(student.id);
        results.push_back(std::get<ResultsReader::Contents>(
            ResultsReader::parse(csv, name + QStringLiteral(".csv"))));
        records.push_back(ExamRecordReader::parse(record, name + QStringLiteral(".exam.jsonl")));
    }
    return ReportModel::build(results, records);
}

TEST(MotionRecord, EachItemKeepsItsInsertionAndABadMotionIsDroppedAlone) {
    const ExamRecordReader::Contents s004 =
        ExamRecordReader::parse(files(students()[3]).second, "r");
    ASSERT_EQ(s004.items.size(), 6u);
    EXPECT_TRUE(s004.bad_motions.empty());
    const ExamRecordReader::Item& second = s004.items[1];
    ASSERT_TRUE(second.motion);
    ASSERT_TRUE(second.insertion);
    EXPECT_DOUBLE_EQ(second.insertion->mean_speed_mm_s, 10.0);
    EXPECT_DOUBLE_EQ(second.insertion->peak_speed_mm_s, 12.0);
    // From its start at 0.5 s to its first stop, a third of the way in.
    EXPECT_DOUBLE_EQ(second.insertion->time_s, 0.5);
    EXPECT_DOUBLE_EQ(second.insertion->angle_drift_deg, 1.25);
    EXPECT_EQ(second.insertion->hesitations, 2);

    // The standard estimator's exam has no motion, which is not an insertion of speed zero.
    const ExamRecordReader::Contents s005 =
        ExamRecordReader::parse(files(students()[4]).second, "r");
    ASSERT_EQ(s005.items.size(), 6u);
    EXPECT_TRUE(s005.items[0].insertion);
    EXPECT_FALSE(s005.items[3].motion);
    EXPECT_FALSE(s005.items[3].insertion);

    // Unknown keys are passed over (a trace with a text in it is read the slow way, to the same
    // result); a motion without an insertion was measured all the same; a bad motion costs only
    // itself, with the line it stands on.
    const QByteArray lines =
        R"({"record":"orvelin-exam","student_id":"S009","items":[)"
        R"({"item":1,"evaluated_at":"2026-05-12 10:01:00","motion":)" +
        motion_class::motion_json(6, 1).replace(R"("trace":{)",
                                                R"("later":{"x":1},"trace":{"unit":"mm",)") +
        R"(},{"item":2,"evaluated_at":"2026-05-12 10:02:00","motion":{"evaluation":{},)"
        R"("trace":{"t_s":[0,0.1],"depth_mm":[0,0]}}}]})"
        "\n"
        R"({"record":"orvelin-exam","student_id":"S009","items":[)"
        R"({"item":1,"evaluated_at":"2026-05-19 10:01:00","motion":5},)"
        R"({"item":2,"evaluated_at":"2026-05-19 10:02:00","motion":{"trace":{"t_s":[0,0.1],)"
        R"("depth_mm":[0]}}},)"
        R"({"item":3,"evaluated_at":"2026-05-19 10:03:00","motion":{"insertion":)"
        R"({"start_s":1,"end_s":2,"mean_speed_mm_s":"fast","peak_speed_mm_s":1,)"
        R"("angle_drift_deg":0},"trace":{"t_s":[],"depth_mm":[]}}}]})"
        "\n";
    const ExamRecordReader::Contents odd = ExamRecordReader::parse(lines, "r");
    EXPECT_TRUE(odd.skipped.empty());
    ASSERT_EQ(odd.exams.size(), 2u);
    ASSERT_EQ(odd.items.size(), 5u);
    EXPECT_DOUBLE_EQ(odd.items[0].insertion.value().mean_speed_mm_s, 6.0);
    EXPECT_EQ(odd.items[0].insertion.value().hesitations, 1);
    EXPECT_TRUE(odd.items[1].motion);
    EXPECT_FALSE(odd.items[1].insertion);
    ASSERT_EQ(odd.bad_motions.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(odd.bad_motions[k].line, 2);
        EXPECT_FALSE(odd.items[2 + k].motion);
        EXPECT_TRUE(odd.bad_motions[k].reason.contains(QStringLiteral("項目 %1").arg(k + 1)));
    }
}

// A trace through (time, depth) corners, sampled at `fps` with the estimator's wobble.
ExamRecordReader::Trace trace_through(const std::vector<std::pair<double, double>>& corners,
                                      double fps) {
    ExamRecordReader::Trace trace;
    for (int frame = 0; frame / fps <= corners.back().first; ++frame) {
        const double t = frame / fps;
        std::size_t k = 1;
        while (k + 1 < corners.size() && corners[k].first < t) {
            ++k;
        }
        const auto [t0, d0] = corners[k - 1];
        const auto [t1, d1] = corners[k];
        const double depth = d0 + (d1 - d0) * std::clamp((t - t0) / (t1 - t0), 0.0, 1.0);
        trace.t_s.push_back(t);
        trace.depth_mm.push_back(depth + 0.03 * std::sin(frame * 2.1));
    }
    return trace;
}

TEST(MotionRecord, HesitationsAreStopsAndTurnsBackAfterWhichTheNeedleWentDeeper) {
    const struct {
        const char* name;
        std::vector<std::pair<double, double>> corners;
        double fps;
        int hesitations;
    } cases[] = {
        {"steady", {{0, 0}, {1, 0}, {2.5, 15}, {6, 15}}, 30, 0},
        {"steady at 5 fps", {{0, 0}, {1, 0}, {2.5, 15}, {6, 15}}, 5, 0},
        {"slowing down without stopping",
         {{0, 0}, {1, 0}, {1.5, 5}, {2.5, 7}, {3, 15}, {6, 15}},
         30,
         0},
        {"a stop of 0.6 s", {{0, 0}, {1, 0}, {1.5, 5}, {2.1, 5}, {3, 15}, {6, 15}}, 30, 1},
        {"a stop of 1.2 s at 5 fps",
         {{0, 0}, {1, 0}, {1.5, 5}, {2.7, 5}, {3.5, 15}, {6, 15}},
         5,
         1},
        {"a stop too short to count",
         {{0, 0}, {1, 0}, {1.5, 5}, {1.6, 5}, {2.6, 15}, {6, 15}},
         30,
         0},
        {"two stops",
         {{0, 0}, {1, 0}, {1.5, 5}, {2.1, 5}, {2.6, 10}, {3.2, 10}, {3.7, 15}, {6, 15}},
         30,
         2},
        {"a turn back, then deeper",
         {{0, 0}, {1, 0}, {1.5, 8}, {1.8, 6.8}, {2.5, 15}, {6, 15}},
         30,
         1},
        {"a wobble of 0.3 mm", {{0, 0}, {1, 0}, {1.5, 8}, {1.6, 7.7}, {2.5, 15}, {6, 15}}, 30, 0},
        {"pulled back at the end", {{0, 0}, {1, 0}, {2.5, 15}, {3, 15}, {3.5, 14}, {6, 14}}, 30, 0},
        {"a pause before it is 1 mm in",
         {{0, 0}, {1, 0}, {1.1, 0.5}, {2, 0.5}, {3.5, 15}, {6, 15}},
         30,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The insertion starts where the needle leaves the surface; the approach ends where the
        // evaluation starts, while the needle rests at its depth.
        EXPECT_EQ(ExamRecordReader::hesitations(trace_through(c.corners, c.fps), 1.0, 5.5),
                  c.hesitations);
    }
    // A single bad frame halfway in is no turn back.
    ExamRecordReader::Trace spiked = trace_through({{0, 0}, {1, 0}, {2.5, 15}, {6, 15}}, 30);
    spiked.depth_mm[52] -= 2;
    EXPECT_EQ(ExamRecordReader::hesitations(spiked, 1.0, 5.5), 0);
}

TEST(MotionSummary, ListsExactlyTheStudentsMuchSlowerOrMoreHesitantThanTheClass) {
    const ReportModel model = class_model(students());
    EXPECT_EQ(model.motion_rows, 27);
    EXPECT_EQ(model.insertion_rows, 27);
    const MotionSummary summary = MotionSummary::make(model, {});
    ASSERT_TRUE(summary.compared);
    // S006 has no record: not among the students compared.
    ASSERT_EQ(summary.students.size(), 5u);
    // Latest exams with insertions: S001 9, S002 11, S003 3.5, S004 9, S005 7 (its first exam:
    // the second has no motion).
    EXPECT_DOUBLE_EQ(summary.class_speed, 9.0);
    EXPECT_DOUBLE_EQ(summary.class_hesitations, 0.0);
    EXPECT_EQ(summary.students[4].exam, 0);
    EXPECT_DOUBLE_EQ(summary.students[4].speed, 7.0);
    const auto flagged = [&summary] {
        QStringList ids;
        for (int k : summary.flagged) {
            const MotionSummary::StudentMotion& s = summary.students[static_cast<std::size_t>(k)];
            ids << QStringLiteral("S00%1%2%3")
                       .arg(s.student + 1)
                       .arg(s.slow ? QStringLiteral(" slow") : QString(),
                            s.hesitant ? QStringLiteral(" hesitant") : QString());
        }
        return ids;
    };
    EXPECT_EQ(flagged(), (QStringList{"S003 slow", "S004 hesitant"}));
    EXPECT_DOUBLE_EQ(summary.students[3].hesitations, 2.0);

    const MotionSummary stricter = MotionSummary::make(model, {60, 30, 30, 3});
    EXPECT_TRUE(stricter.flagged.empty());

    // Per item the speeds of every insertion in every exam: item 2 is each student's quickest.
    ASSERT_EQ(summary.items.size(), 3u);
    EXPECT_EQ(summary.items[1].speeds.n, 9);
    EXPECT_DOUBLE_EQ(summary.items[1].speeds.low, 3 * 1.25);
    EXPECT_DOUBLE_EQ(summary.items[1].speeds.high, 11 * 1.25);

    // Two students are no class to compare with.
    const MotionSummary pair = MotionSummary::make(class_model({students()[0], students()[2]}), {});
    EXPECT_TRUE(pair.any);
    EXPECT_FALSE(pair.compared);
    EXPECT_TRUE(pair.flagged.empty());
}

TEST(MotionSummary, QuartilesAreLinearBetweenOrderStatistics) {
    const MotionSummary::Spread s = MotionSummary::spread({4, 1, 3, 2, 10});
    EXPECT_EQ(s.n, 5);
    EXPECT_DOUBLE_EQ(s.low, 1);
    EXPECT_DOUBLE_EQ(s.q1, 2);
    EXPECT_DOUBLE_EQ(s.median, 3);
    EXPECT_DOUBLE_EQ(s.q3, 4);
    EXPECT_DOUBLE_EQ(s.high, 10);
    EXPECT_DOUBLE_EQ(MotionSummary::spread({1, 2}).median, 1.5);
    EXPECT_DOUBLE_EQ(MotionSummary::spread({1, 2}).q1, 1.25);
}

TEST(MotionTable, TheInsertionsColumnsFollowEveryOtherColumnAndAreEmptyWithoutOne) {
    const ReportModel model = class_model(students());
    const QStringList table = QString::fromUtf8(ReportTable::csv(model)).split("\r\n");
    EXPECT_TRUE(table[0].endsWith(
        ",深さ許容誤差（合否から）,角度許容誤差（合否から）,刺入の平均速度 (mm/s),"
        "刺入の最大速度 (mm/s),刺入時間 (s),刺入中の角度の変化 (°),刺入のためらい (回)"));
    const auto row_of = [&table](const QString& student, const QString& day, int item) {
        for (const QString& line : table) {
            if (line.contains(
                    QStringLiteral("2026-05-%1 10:0%2:00,%3,").arg(day).arg(item).arg(student))) {
                return line;
            }
        }
        return QString();
    };
    // S004's quicker item, and the same columns as before it: the exam from its record.
    EXPECT_TRUE(row_of("S004", "19", 2).endsWith(",合,合,記録,3.0,5.0,,,11.25,13.5,0.444,1.25,2"))
        << row_of("S004", "19", 2).toStdString();
    // Judged with the standard estimator, and without a record: no insertion, not zero.
    EXPECT_TRUE(row_of("S005", "19", 1).endsWith(",合,合,記録,3.0,5.0,,,,,,,"));
    EXPECT_TRUE(row_of("S006", "12", 1).endsWith(",合,合,試験情報,3.0,5.0,,,,,,,"));
}

}  // namespace
