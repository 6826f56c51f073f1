/*
 * Pins down the exact bytes that exporting exam results puts on disk, and the text and paths they
 * are built from. The two literal blocks spell out what the sample header and sample rows must
 * turn into, so a change to a sample value needs the same change in its block. Tests that write
 * work in a temporary folder of their own, and a successful append returns an empty optional while
 * a failed one returns its message. The last tests leave the disk alone and check quoting,
 * configuration values and the suggested file name.
 */
#include "exam_files/exam_results_file.h"

#include "support/file_bytes.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

namespace {

// The two tolerances differ, so swapping them anywhere on the way to the header would change the
// expected bytes.
ExamResultsFile::Header sample_header() { return {"前期", QDate(2025, 4, 2), "40", 5.0, 2.5}; }

std::vector<ExamResultRecord> sample_results() {
    ExamResultRecord first;
    first.timestamp = "2025-04-01 13:05:09";
    first.student_id = "S001";
    first.item = 1;
    first.target_depth = 10.0;
    first.target_angle = 90.0;
    first.measured_depth = 12.3;
    first.measured_angle = 90.0;
    first.depth_error = 2.3;
    // The minus matters: the expected rows contain -0.0, and a plain 0.0 here would print without
    // its sign.
    first.angle_error = -0.0;
    first.depth_pass = "合";
    first.angle_pass = "合";
    // The copy carries over the student, the angles and the angle verdict. Only the depth changes:
    // 17.0 - 10.5 = 6.5 lies beyond the tolerance of 5.0, hence 否, while the first row's 2.3 lies
    // within it.
    ExamResultRecord second = first;
    second.timestamp = "2025-04-01 13:06:10";
    second.item = 3;
    second.target_depth = 10.5;
    second.measured_depth = 17.0;
    second.depth_error = 6.5;
    second.depth_pass = "否";
    // None of the eleven columns shows this flag, so the CSV row reads the same with it set.
    second.manual_edit = true;
    return {first, second};
}

// The byte-order mark is kept out of this block because an empty existing file is expected to get
// the mark without the header.
const QByteArray HEADER_BLOCK =
    "# 試験情報\r\n"
    "試験名,前期\r\n"
    "実施日,2025-04-02\r\n"
    "鍼体長,40\r\n"
    "深さ許容誤差,5.0\r\n"
    "角度許容誤差,2.5\r\n"
    "\r\n"
    "# 結果\r\n"
    "評価時刻,学籍番号,項目,目標深度,目標角度,計測深度,計測角度,深度誤差,角度誤差,深度判定,"
    "角度判定\r\n";

// The last row ends in CR LF too, which lets the next export follow on directly without joining
// two rows.
const QByteArray RESULT_ROWS =
    "2025-04-01 13:05:09,S001,1,10.0,90.0,12.3,90.0,2.3,-0.0,合,合\r\n"
    "2025-04-01 13:06:10,S001,3,10.5,90.0,17.0,90.0,6.5,-0.0,否,合\r\n";

TEST(ExamResultsFile, NewFileGetsMarkHeaderAndRowsThenOnlyRowsAreAppended) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("S001.csv");

    EXPECT_EQ(ExamResultsFile::append(path, sample_header(), sample_results()), std::nullopt);
    EXPECT_EQ(read_bytes(path), UTF8_BOM + HEADER_BLOCK + RESULT_ROWS);
    // Guards the literal itself: six lines of exam data, one blank line, the results title and the
    // column names make nine.
    EXPECT_EQ(HEADER_BLOCK.count("\r\n"), 9);

    EXPECT_EQ(ExamResultsFile::append(path, sample_header(), sample_results()), std::nullopt);
    EXPECT_EQ(read_bytes(path), UTF8_BOM + HEADER_BLOCK + RESULT_ROWS + RESULT_ROWS);
}

// The sample export with its record: the same exam, exported on the header's day.
ExamRecord sample_record() {
    ExamRecord record;
    record.exam_name = "前期";
    record.needle_length = "40";
    record.tolerance_depth = 5.0;
    record.tolerance_angle = 2.5;
    // Starting a day before the export shows which date the header takes: dating it by the start
    // would give 2025-04-01 and fail the byte comparison.
    record.started_at = QDateTime(QDate(2025, 4, 1), QTime(13, 0, 0));
    record.exported_at = QDateTime(QDate(2025, 4, 2), QTime(9, 0, 0));
    record.item_order = {1, 3};
    record.estimator = "standard";
    record.student_id = "S001";
    record.items = sample_results();
    return record;
}

TEST(ExamResultsFile, WithItsRecordTheResultsFileKeepsItsBytesAndTheRecordGoesBeside) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("S001.csv");
    // The expected line comes from the record's own serialiser, so this test proves where and how
    // often the line is written, not that its JSON is right.
    const QByteArray line = sample_record().json_line("S001.csv");

    EXPECT_EQ(ExamResultsFile::append(path, sample_record()), std::nullopt);
    EXPECT_EQ(read_bytes(path), UTF8_BOM + HEADER_BLOCK + RESULT_ROWS);
    EXPECT_EQ(read_bytes(dir.filePath("S001.exam.jsonl")), line);

    EXPECT_EQ(ExamResultsFile::append(path, sample_record()), std::nullopt);
    EXPECT_EQ(read_bytes(path), UTF8_BOM + HEADER_BLOCK + RESULT_ROWS + RESULT_ROWS);
    EXPECT_EQ(read_bytes(dir.filePath("S001.exam.jsonl")), line + line);
    // Comparing the whole list also catches a stray visible file left by either export. QDir sorts
    // by name by default, so the order is stable.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList({"S001.csv", "S001.exam.jsonl"}));
}

TEST(ExamResultsFile, ExistingFilesAreContinuedWithoutHeader) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // An empty file counts as existing: it receives the mark, but no header block.
    const QString empty = dir.filePath("empty.csv");
    ASSERT_TRUE(write_bytes(empty, ""));
    EXPECT_EQ(ExamResultsFile::append(empty, sample_header(), sample_results()), std::nullopt);
    EXPECT_EQ(read_bytes(empty), UTF8_BOM + RESULT_ROWS);

    // A file with content gets no mark inserted, and a header naming a different exam does not
    // stop the rows from being added.
    const QString other = dir.filePath("other.csv");
    const QByteArray other_exam = "# 試験情報\r\n試験名,別の試験\r\n";
    ASSERT_TRUE(write_bytes(other, other_exam));
    EXPECT_EQ(ExamResultsFile::append(other, sample_header(), sample_results()), std::nullopt);
    EXPECT_EQ(read_bytes(other), other_exam + RESULT_ROWS);
}

TEST(ExamResultsFile, QuotesNamesWithCommaOrQuote) {
    ExamResultsFile::Header header = sample_header();
    // A field holding a comma or quote is wrapped in quotes and its inner quotes are doubled, so
    // S,"1" becomes "S,""1""". The three closing quotes are one doubled quote plus the wrapper.
    header.exam_name = "前期, \"本試験\"";
    std::vector<ExamResultRecord> results = {sample_results().front()};
    results.front().student_id = "S,\"1\"";
    const QByteArray head = ExamResultsFile::header_block(header);
    EXPECT_TRUE(head.contains("試験名,\"前期, \"\"本試験\"\"\"\r\n")) << head.toStdString();
    EXPECT_EQ(ExamResultsFile::result_rows(results),
              "2025-04-01 13:05:09,\"S,\"\"1\"\"\",1,10.0,90.0,12.3,90.0,2.3,-0.0,合,合\r\n");
}

TEST(ExamResultsFile, FailureReportsTheSystemsErrorAndWritesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("S001.csv");
    ASSERT_TRUE(QDir(dir.path()).mkdir("S001.csv"));

    const std::vector<ExamResultRecord> results = sample_results();
    EXPECT_EQ(ExamResultsFile::append(folder, sample_header(), results),
              std::optional<QString>("通常のファイルではありません（フォルダ）: " + folder));
    // The refusal must leave the folder untouched and no lock file behind.
    EXPECT_TRUE(QDir(folder).isEmpty());
    EXPECT_FALSE(QFile::exists(ExamResultsFile::lock_path(folder)));
    EXPECT_EQ(results.size(), 2u);

    const auto missing_parent =
        ExamResultsFile::append(dir.filePath("no/S001.csv"), sample_header(), results);
    ASSERT_TRUE(missing_parent.has_value());
    EXPECT_EQ(*missing_parent, "No such file or directory");
    // A missing parent folder is reported, not created.
    EXPECT_FALSE(QFile::exists(dir.filePath("no")));
}

TEST(ExamResultsFile, HeaderFollowsTheConfiguration) {
    const QDate date(2025, 4, 2);
    const ExamResultsFile::Header defaults = ExamResultsFile::header_for(ExamConfig{}, date);
    EXPECT_EQ(defaults.exam_name, "実技試験");
    EXPECT_EQ(defaults.needle_length, "40");
    EXPECT_EQ(defaults.tolerance_depth, 5.0);
    EXPECT_EQ(defaults.tolerance_angle, 5.0);

    ExamConfig config;
    // Settings are found under Japanese or English keys. The needle length is given under both,
    // and the needle_length value must win. The tolerances are parsed and printed afresh, so 3
    // becomes 3.0 and 1e1 becomes 10.0.
    config.settings = {{"試験名", "前期"},
                       {"鍼体長", "60"},
                       {"needle_length", "50.0"},
                       {"深さ許容誤差", "3"},
                       {"tolerance_angle", "1e1"}};
    const QByteArray head =
        ExamResultsFile::header_block(ExamResultsFile::header_for(config, date));
    EXPECT_TRUE(head.contains("鍼体長,50.0\r\n深さ許容誤差,3.0\r\n角度許容誤差,10.0\r\n"))
        << head.toStdString();
}

TEST(ExamResultsFile, SuggestsTheStudentsFileBesideTheConfiguration) {
    // The folder of the configuration file decides; the third argument is used only when there is
    // no configuration path.
    EXPECT_EQ(ExamResultsFile::suggested_path("/exams/2025/config.csv", "S001", "/home/u"),
              "/exams/2025/S001.csv");
    EXPECT_EQ(ExamResultsFile::suggested_path("", "S001", "/home/u"), "/home/u/S001.csv");
}

}  // namespace
