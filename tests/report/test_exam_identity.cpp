// Which exam and tolerance each row of a class is shown with: from the exam record beside the
// results file, from the header block of the file's first export, or unknown with the tolerance
// its marks imply.
#include "report/exam_record_reader.h"
#include "report/report_model.h"
#include "report/report_table.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

namespace {

const QByteArray HEAD =
    "\xEF\xBB\xBF# 試験情報\r\n試験名,前期実技試験 第1回\r\n実施日,2026-04-14\r\n鍼体長,40\r\n"
    "深さ許容誤差,3.0\r\n角度許容誤差,5.0\r\n\r\n# 結果\r\n"
    "評価時刻,学籍番号,項目,目標深度,目標角度,計測深度,計測角度,深度誤差,角度誤差,深度判定,"
    "角度判定\r\n";

QByteArray row(const char* time, const char* student, int item, double depth_error,
               const char* depth_mark) {
    return QByteArray(time) + "," + student + "," + QByteArray::number(item) + ",15.0,90.0," +
           QByteArray::number(15.0 + depth_error, 'f', 1) + ",91.0," +
           QByteArray::number(depth_error, 'f', 1) + ",1.0," + depth_mark + ",合\r\n";
}

// S001 over a semester: the first exam at ±3 mm, a second at ±3 mm, a third after the depth
// tolerance was tightened to ±2 mm, and a retake half an hour after it. The file keeps only the
// first export's header block.
QByteArray semester_file() {
    return HEAD + row("2026-04-14 10:00:00", "S001", 1, 2.0, "合") +
           row("2026-04-14 10:01:00", "S001", 2, -2.8, "合") +
           row("2026-06-10 10:00:00", "S001", 1, 2.9, "合") +
           row("2026-06-10 10:01:00", "S001", 2, -3.5, "否") +
           row("2026-07-14 10:00:00", "S001", 1, 1.8, "合") +
           row("2026-07-14 10:01:00", "S001", 2, -2.5, "否") +
           row("2026-07-14 10:30:00", "S001", 1, 1.2, "合") +
           row("2026-07-14 10:31:00", "S001", 2, 2.1, "否");
}

QByteArray record_line(const char* name, const char* started, double tolerance_depth,
                       const std::vector<std::pair<const char*, int>>& items) {
    QByteArray line =
        QByteArray(R"({"record":"orvelin-exam","version":1,"exam_name":")") + name +
        R"(","started_at":")" + started + R"(","tolerance_depth_mm":)" +
        QByteArray::number(tolerance_depth) +
        R"(,"tolerance_angle_deg":5.0,"student_id":"S001","future":{"a":1},"items":[)";
    for (std::size_t i = 0; i < items.size(); ++i) {
        line += QByteArray(i ? "," : "") + R"({"item":)" + QByteArray::number(items[i].second) +
                R"(,"evaluated_at":")" + items[i].first + R"(","manual":false})";
    }
    return line + "]}\n";
}

QByteArray semester_record() {
    return record_line("前期実技試験 第1回", "2026-04-14T09:58:00+09:00", 3.0,
                       {{"2026-04-14 10:00:00", 1}, {"2026-04-14 10:01:00", 2}}) +
           record_line("前期実技試験 第2回", "2026-06-10T09:58:00+09:00", 3.0,
                       {{"2026-06-10 10:00:00", 1}, {"2026-06-10 10:01:00", 2}}) +
           "{\"record\":\"orvelin-exam\",\"items\":[\n" +
           record_line("前期実技試験 第3回", "2026-07-14T09:58:00+09:00", 2.0,
                       {{"2026-07-14 10:00:00", 1}, {"2026-07-14 10:01:00", 2}}) +
           record_line("第3回 再試験", "2026-07-14T10:29:00+09:00", 2.0,
                       {{"2026-07-14 10:30:00", 1}, {"2026-07-14 10:31:00", 2}});
}

ResultsReader::Contents parsed(const QByteArray& bytes, const QString& path) {
    return std::get<ResultsReader::Contents>(ResultsReader::parse(bytes, path));
}

TEST(ExamIdentity, TheRecordNamesEveryExamWithItsToleranceAndSkipsABadLine) {
    const ExamRecordReader::Contents record = ExamRecordReader::parse(semester_record(), "r");
    ASSERT_EQ(record.skipped.size(), 1u);
    EXPECT_EQ(record.skipped[0].line, 3);
    const ReportModel model = ReportModel::build({parsed(semester_file(), "S001.csv")}, {record});

    const std::vector<ReportModel::Exam>& exams = model.students.at(0).exams;
    const struct {
        const char* name;
        const char* date;
        double tolerance;
    } expected[] = {{"前期実技試験 第1回", "2026-04-14", 3.0},
                    {"前期実技試験 第2回", "2026-06-10", 3.0},
                    {"前期実技試験 第3回", "2026-07-14", 2.0},
                    {"第3回 再試験", "2026-07-14", 2.0}};
    ASSERT_EQ(exams.size(), 4u) << "the retake half an hour later is an exam of its own";
    for (std::size_t e = 0; e < exams.size(); ++e) {
        SCOPED_TRACE(e);
        const ReportModel::ExamInfo* info = model.info(exams[e]);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->source, ReportModel::ExamInfo::Source::RECORD);
        EXPECT_EQ(info->exam_name, expected[e].name);
        EXPECT_EQ(info->exam_date, expected[e].date);
        EXPECT_EQ(info->tolerance_depth, expected[e].tolerance);
        EXPECT_EQ(exams[e].items, 2);
    }
    EXPECT_EQ(model.contradiction_count, 0);
    EXPECT_EQ(model.unknown_rows, 0);
    EXPECT_EQ(model.depth_tolerance_rows, (std::map<double, int>{{2.0, 4}, {3.0, 4}}));

    // The flat table says the same per row, in columns after the result columns.
    const QStringList table = QString::fromUtf8(ReportTable::csv(model)).split("\r\n");
    EXPECT_TRUE(
        table[0].endsWith(",角度判定,試験情報の出所,深さ許容誤差,角度許容誤差,"
                          "深さ許容誤差（合否から）,角度許容誤差（合否から）,"
                          "刺入の平均速度 (mm/s),刺入の最大速度 (mm/s),刺入時間 (s),"
                          "刺入中の角度の変化 (°),刺入のためらい (回)"));
    EXPECT_TRUE(table[5].startsWith("S001.csv,前期実技試験 第3回,2026-07-14,2026-07-14 10:00:00,"));
    EXPECT_TRUE(table[5].endsWith(",合,合,記録,2.0,5.0,,,,,,,")) << table[5].toStdString();
}

// Without the record only the first export is named; later rows say they are unknown and show
// the tolerance their marks imply, the retake merged with the exam it followed.
TEST(ExamIdentity, WithoutTheRecordLaterExportsAreUnknownWithTheToleranceTheMarksImply) {
    const ReportModel model = ReportModel::build({parsed(semester_file(), "S001.csv")});
    const std::vector<ReportModel::Exam>& exams = model.students.at(0).exams;
    ASSERT_EQ(exams.size(), 3u);
    const ReportModel::ExamInfo* first = model.info(exams[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->source, ReportModel::ExamInfo::Source::HEADER);
    EXPECT_EQ(first->exam_name, "前期実技試験 第1回");
    EXPECT_EQ(first->tolerance_depth, 3.0);
    EXPECT_FALSE(exams[1].known());
    EXPECT_FALSE(exams[2].known());
    EXPECT_EQ(exams[1].exam_name, "");
    // 合 at 2.9 and 否 at 3.5 (errors rounded to one decimal): 2.85 <= tolerance < 3.55.
    EXPECT_EQ(ReportModel::bounds_text(exams[1].depth_bounds, "mm"), "2.85 mm 以上 3.55 mm 未満");
    // 合 at 1.8 and 1.2, 否 at 2.5 and 2.1: the ±2 mm of July, not the header's ±3 mm.
    EXPECT_EQ(ReportModel::bounds_text(exams[2].depth_bounds, "mm"), "1.75 mm 以上 2.15 mm 未満");
    // Angles all 合 at 1.0: only a lower bound.
    EXPECT_EQ(ReportModel::bounds_text(exams[2].angle_bounds, "°"), "0.95 ° 以上");
    EXPECT_EQ(model.unknown_rows, 6);
    EXPECT_EQ(model.contradiction_count, 0);

    const QStringList table = QString::fromUtf8(ReportTable::csv(model)).split("\r\n");
    EXPECT_TRUE(table[1].startsWith("S001.csv,前期実技試験 第1回,2026-04-14,"));
    EXPECT_TRUE(table[1].endsWith(",試験情報,3.0,5.0,,,,,,,")) << table[1].toStdString();
    EXPECT_TRUE(table[5].startsWith("S001.csv,,,2026-07-14 10:00:00,"));
    EXPECT_TRUE(table[5].endsWith(",不明,,,1.75 mm 以上 2.15 mm 未満,0.95 ° 以上,,,,,"))
        << table[5].toStdString();
}

// Marks that no rounding explains under the tolerance a row is shown with are named: a 否
// well inside it, a 合 outside it. Marks at the edge are rounding and pass quietly.
TEST(ExamIdentity, MarksThatContradictTheStatedToleranceAreNamed) {
    const QByteArray file = HEAD + row("2026-04-14 10:00:00", "S002", 1, -2.5, "否") +
                            row("2026-04-14 10:01:00", "S002", 2, 3.1, "合") +
                            row("2026-04-14 10:02:00", "S002", 3, 3.0, "合") +
                            row("2026-04-14 10:03:00", "S002", 4, 3.0, "否") +
                            row("2026-04-14 10:04:00", "S002", 5, 2.9, "否");
    const ReportModel model = ReportModel::build({parsed(file, "S002.csv")});
    ASSERT_EQ(model.contradiction_count, 3);
    EXPECT_EQ(model.contradiction_text(model.contradictions[0]),
              "S002 2026-04-14 10:00:00 項目 1: 深度 否（誤差 -2.5 mm）が許容誤差 ±3 mm の内側");
    EXPECT_EQ(model.contradiction_text(model.contradictions[1]),
              "S002 2026-04-14 10:01:00 項目 2: 深度 合（誤差 +3.1 mm）が許容誤差 ±3 mm の外側");
    EXPECT_EQ(model.rows[static_cast<std::size_t>(model.contradictions[2].row)].item, 5);
}

TEST(ExamIdentity, TheRecordSitsBesideTheResultsFileOrTheFileItsLinkNames) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    ASSERT_TRUE(QFile::link(dir.filePath("real/S001.csv"), dir.filePath("S001.csv")));
    const struct {
        QString results;
        QString record;
    } cases[] = {
        {dir.filePath("a/S001.csv"), dir.filePath("a/S001.exam.jsonl")},
        {dir.filePath("a/S001.CSV"), dir.filePath("a/S001.exam.jsonl")},
        {dir.filePath("a/S001.txt"), dir.filePath("a/S001.txt.exam.jsonl")},
        {dir.filePath("a/csv"), dir.filePath("a/csv.exam.jsonl")},
        {dir.filePath("S001.csv"), dir.filePath("real/S001.exam.jsonl")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExamRecordReader::record_path(c.results), c.record);
    }
    EXPECT_FALSE(ExamRecordReader::read_beside(dir.filePath("a/S001.csv")).exists);
}

}  // namespace
