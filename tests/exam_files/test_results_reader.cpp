/*
 * Checks the reader of exam result CSV files from two sides: bytes handed straight to
 * ResultsReader::parse, and files on disk opened through ResultsReader::read. Small builders
 * produce header blocks and rows, and a table of cases pairs such bytes with the headers, rows and
 * skipped lines they must yield. The outcome is a variant, so the tests first assert which
 * alternative it holds and only then take it out. The later tests cover what may be opened at a
 * path, the limit on bytes read, and a round trip through ExamResultsFile::append, where doubles
 * must come back bit for bit.
 */
#include "exam_files/results_reader.h"

#include "exam_files/exam_results_file.h"

#include "support/file_bytes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QTemporaryDir>
#include <string>
#include <vector>

namespace {

// Eleven column names, in the same order as the fields that row() writes. The reader has to tell
// this line from a result row, and the report table test puts three more columns in front of it.
const QByteArray HEADS =
    "評価時刻,学籍番号,項目,目標深度,目標角度,計測深度,計測角度,深度誤差,角度誤差,深度判定,"
    "角度判定";

QByteArray header_block(const QByteArray& exam_name, const QByteArray& eol) {
    return "# 試験情報" + eol + "試験名," + exam_name + eol + "実施日,2025-04-02" + eol +
           "鍼体長,40" + eol + "深さ許容誤差,5.0" + eol + "角度許容誤差,2.5" + eol + eol +
           "# 結果" + eol + HEADS + eol;
}

// Keep item to a single digit: it also forms the minute, so item 2 gives 13:02:09 while 10 would
// give 13:010:09, which is no time. The student is inserted without escaping, which lets cases
// pass a stray or a complete pair of quotes. An empty eol makes a last row without a line end.
QByteArray row(const QByteArray& student, int item, const QByteArray& eol) {
    return "2025-04-01 13:0" + QByteArray::number(item) + ":09," + student + "," +
           QByteArray::number(item) + ",10.0,90.0,12.3,88.0,2.3,-2.0,合,否" + eol;
}

struct ExpectedRow {
    // Counted from 1, at the line where the row starts, even if a quoted field carries it on to
    // the next.
    int line;
    std::string student_id;
    int item;
    // Otherwise the position in exam_names of the block the row belongs to.
    int header;  // -1: no header block above the row
};

struct ReaderCase {
    const char* name;
    QByteArray bytes;
    std::vector<std::string> exam_names;
    std::vector<ExpectedRow> rows;
    // Starting lines of the records that were given up, in file order.
    std::vector<int> skipped_lines;
};

// GoogleTest finds this by argument type and prints the case name in its messages instead of a
// dump of the struct's bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

// Line numbers follow from the nine lines of a header block. A row after the first block is on 10;
// a second block then takes 11 to 19, so its row is on 20 and has header index 1. A line end
// inside quotes counts too: a row that starts on 10 and contains one ends on 11, and the next
// starts on 12. A header line lost to a stray quote still leaves a header, with an empty exam
// name. Input without content is a successful read with empty lists, not a failure.
std::vector<ReaderCase> reader_cases() {
    const QByteArray crlf = "\r\n";
    return {
        {"written_new_file_with_mark_and_crlf",
         UTF8_BOM + header_block("前期", crlf) + row("S001", 1, crlf) + row("S001", 2, crlf),
         {"前期"},
         {{10, "S001", 1, 0}, {11, "S001", 2, 0}},
         {}},
        {"no_mark_and_lf_only",
         header_block("前期", "\n") + row("S001", 1, "\n") + row("S002", 2, "\n"),
         {"前期"},
         {{10, "S001", 1, 0}, {11, "S002", 2, 0}},
         {}},
        {"lone_cr_line_ends_and_no_final_line_end",
         header_block("前期", "\r") + row("S001", 1, "\r") + row("S001", 2, ""),
         {"前期"},
         {{10, "S001", 1, 0}, {11, "S001", 2, 0}},
         {}},
        {"export_to_an_empty_file_has_rows_only",
         UTF8_BOM + row("S001", 1, crlf) + row("S001", 2, crlf),
         {},
         {{1, "S001", 1, -1}, {2, "S001", 2, -1}},
         {}},
        {"several_exports_appended_under_the_first_header",
         UTF8_BOM + header_block("前期", crlf) + row("S001", 1, crlf) + row("S001", 1, crlf) +
             row("S002", 3, crlf),
         {"前期"},
         {{10, "S001", 1, 0}, {11, "S001", 1, 0}, {12, "S002", 3, 0}},
         {}},
        {"rows_after_another_exams_header_belong_to_it",
         UTF8_BOM + header_block("前期", crlf) + row("S001", 1, crlf) + UTF8_BOM +
             header_block("後期", crlf) + row("S001", 2, crlf),
         {"前期", "後期"},
         {{10, "S001", 1, 0}, {20, "S001", 2, 1}},
         {}},
        {"quoted_fields_with_doubled_quotes_commas_and_line_ends",
         header_block("\"A,\"\"B\"\"\"", crlf) + row("\"=S\"\"1,\r\n2\"", 1, crlf) +
             row("S002", 2, crlf),
         {"A,\"B\""},
         {{10, "=S\"1,\r\n2", 1, 0}, {12, "S002", 2, 0}},
         {}},
        {"rows_that_do_not_read_are_skipped_by_line",
         UTF8_BOM + header_block("前期", crlf) + row("S001", 1, crlf) +
             "2025-04-01 13:05:09,S001,1,10.0,90.0,12.3,88.0,2.3,-2.0,合\r\n"       // 10 fields
             "2025-04-01 13:05:09,S001,1,10.0,90.0,12.3,88.0,2.3,-2.0,合,○\r\n"     // mark
             "2025-04-01 13:05:09,S001,1,10.0,90.0,abc,88.0,2.3,-2.0,合,合\r\n"     // number
             "2025-04-01 13:05:09,S001,1.5,10.0,90.0,12.3,88.0,2.3,-2.0,合,合\r\n"  // item
             "2025-02-30 13:05:09,S001,1,10.0,90.0,12.3,88.0,2.3,-2.0,合,合\r\n"    // date
             "2025-04-01 13:05:09,S001,1,10.0,90.0,12.3,88.0,2.3,-2.0,合,合,x\r\n" +
             row("S001", 2, crlf),
         {"前期"},
         {{10, "S001", 1, 0}, {17, "S001", 2, 0}},
         {11, 12, 13, 14, 15, 16}},
        // A stray quote loses its own row only: the reader goes on at the next line that starts
        // a row, and a quoted field that would take a result row in is no field.
        {"an_unclosed_quote_loses_only_its_row",
         UTF8_BOM + header_block("前期", crlf) + row("\"S001", 1, crlf) + row("S002", 2, crlf) +
             row("S003", 3, crlf),
         {"前期"},
         {{11, "S002", 2, 0}, {12, "S003", 3, 0}},
         {10}},
        {"two_stray_quotes_are_two_bad_rows_not_one_long_field",
         UTF8_BOM + row("\"S001", 1, crlf) + row("S002", 2, crlf) + row("\"S003", 3, crlf) +
             row("S004", 4, crlf),
         {},
         {{2, "S002", 2, -1}, {4, "S004", 4, -1}},
         {1, 3}},
        // The quote that would close it is taken as written inside its own field, as ever.
        {"a_stray_quote_closed_in_a_later_row",
         UTF8_BOM + row("\"S001", 1, "\n") + row("S002", 2, "\n") + row("S003\"", 3, "\n"),
         {},
         {{2, "S002", 2, -1}, {3, "S003\"", 3, -1}},
         {1}},
        {"a_stray_quote_in_the_header_block_keeps_the_rest_of_it",
         "# 試験情報\n試験名,\"前期\n実施日,2025-04-02\n\n# 結果\n" + HEADS + "\n" +
             row("S001", 1, "\n"),
         {""},
         {{7, "S001", 1, 0}},
         {2}},
        {"a_quoted_line_end_that_takes_no_row_in_still_reads",
         row("\"S\n2025-04-01\"", 1, "\n") + row("S002", 2, "\n"),
         {},
         {{1, "S\n2025-04-01", 1, -1}, {3, "S002", 2, -1}},
         {}},
        {"header_without_its_tolerance_rows",
         "# 試験情報\n試験名,小テスト\n" + row("S9", 4, "\n"),
         {"小テスト"},
         {{3, "S9", 4, 0}},
         {}},
        {"empty_file", QByteArray(), {}, {}, {}},
        {"mark_only", UTF8_BOM, {}, {}, {}},
    };
}

class ResultsReaderCases : public testing::TestWithParam<ReaderCase> {};

TEST_P(ResultsReaderCases, ReadsRowsHeadersAndSkippedLines) {
    const ReaderCase& c = GetParam();
    const auto read = ResultsReader::parse(c.bytes, "case.csv");
    // The message after the assertion is evaluated only when it fails, so taking the Failure out
    // there cannot throw on a successful read.
    ASSERT_TRUE(std::holds_alternative<ResultsReader::Contents>(read))
        << std::get<ResultsReader::Failure>(read).reason.toStdString();
    const auto& contents = std::get<ResultsReader::Contents>(read);

    // Collected into one vector so that a single comparison covers the number, the order and the
    // text of the names.
    std::vector<std::string> exam_names;
    for (const auto& header : contents.headers)
        exam_names.push_back(header.exam_name.toStdString());
    EXPECT_EQ(exam_names, c.exam_names);

    // Has to stop the test on a mismatch, because the loop indexes contents.rows by the expected
    // count.
    ASSERT_EQ(contents.rows.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        const auto& got = contents.rows[i];
        EXPECT_EQ(got.line, c.rows[i].line) << "row " << i;
        EXPECT_EQ(got.record.student_id.toStdString(), c.rows[i].student_id) << "row " << i;
        EXPECT_EQ(got.record.item, c.rows[i].item) << "row " << i;
        // A row with no header block above it has an empty optional, which becomes the -1 used in
        // the table.
        EXPECT_EQ(got.header.value_or(-1), c.rows[i].header) << "row " << i;
    }
    std::vector<int> skipped;
    for (const auto& s : contents.skipped) {
        skipped.push_back(s.line);
        // The wording is left open here; a skipped line just has to say something.
        EXPECT_FALSE(s.reason.isEmpty());
    }
    EXPECT_EQ(skipped, c.skipped_lines);
}

// The case name becomes part of the test name, so it must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ResultsReaderCases, testing::ValuesIn(reader_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResultsReader, EveryColumnOfARowAndEveryHeaderValue) {
    const auto read = ResultsReader::parse(
        UTF8_BOM + header_block("前期", "\r\n") +
            "2025-04-01 13:05:09,S001,3,10.5,45.0,17.0,44.9,6.5,-0.0,否,合\r\n",
        "a.csv");
    ASSERT_TRUE(std::holds_alternative<ResultsReader::Contents>(read));
    const auto& contents = std::get<ResultsReader::Contents>(read);
    ASSERT_EQ(contents.headers.size(), 1u);
    const auto& header = contents.headers[0];
    EXPECT_EQ(header.exam_name, "前期");
    EXPECT_EQ(header.exam_date, "2025-04-02");
    EXPECT_EQ(header.needle_length, "40");
    // Header values are compared as text: "5.0" keeps its decimal, which a number would not.
    EXPECT_EQ(header.tolerance_depth, "5.0");
    EXPECT_EQ(header.tolerance_angle, "2.5");
    ASSERT_EQ(contents.rows.size(), 1u);
    const ExamResultRecord& r = contents.rows[0].record;
    EXPECT_EQ(r.timestamp, "2025-04-01 13:05:09");
    EXPECT_EQ(r.student_id, "S001");
    EXPECT_EQ(r.item, 3);
    // Exact comparison is right for these doubles, since the text in the file and the literal here
    // round to the same value.
    EXPECT_EQ(r.target_depth, 10.5);
    EXPECT_EQ(r.target_angle, 45.0);
    EXPECT_EQ(r.measured_depth, 17.0);
    EXPECT_EQ(r.measured_angle, 44.9);
    EXPECT_EQ(r.depth_error, 6.5);
    // -0.0 equals 0.0, so the sign needs its own check. The value also shows that the column
    // itself is read: computing 44.9 - 45.0 would give about -0.1.
    EXPECT_TRUE(r.angle_error == 0.0 && std::signbit(r.angle_error));
    EXPECT_EQ(r.depth_pass, "否");
    EXPECT_EQ(r.angle_pass, "合");
    EXPECT_EQ(contents.path, "a.csv");
}

// Content that is no results file has to be a Failure whose kind tells a known other file from an
// unknown one. The first case starts like a result row, but its lone \xe9 byte is not valid UTF-8.
// The last contains all of HEADS, yet three columns stand before it, so finding those names
// somewhere in a line is not enough to accept the file.
TEST(ResultsReader, FilesThatAreNoResultsFilesSayWhatTheyAre) {
    using Kind = ResultsReader::Kind;
    const struct {
        const char* name;
        QByteArray bytes;
        Kind kind;
    } cases[] = {
        {"latin-1 text", "2025-04-01 13:05:09,S\xe9,1\r\n", Kind::OTHER},
        {"some other table", "a,b,c\r\n1,2,3\r\n", Kind::OTHER},
        {"exam configuration", UTF8_BOM + "# 試験設定ファイル\r\n試験名,前期\r\n\r\n# 試験項目\r\n",
         Kind::EXAM_CONFIG},
        {"the report's own table", UTF8_BOM + "ファイル,試験名,実施日," + HEADS + "\r\n",
         Kind::REPORT_TABLE},
    };
    for (const auto& c : cases) {
        const auto read = ResultsReader::parse(c.bytes, "x.csv");
        ASSERT_TRUE(std::holds_alternative<ResultsReader::Failure>(read)) << c.name;
        EXPECT_EQ(std::get<ResultsReader::Failure>(read).kind, c.kind) << c.name;
    }
}

TEST(ResultsReader, AFileThatCannotBeReadFailsWithTheSystemsReason) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto missing = ResultsReader::read(dir.filePath("missing.csv"));
    ASSERT_TRUE(std::holds_alternative<ResultsReader::Failure>(missing));
    EXPECT_FALSE(std::get<ResultsReader::Failure>(missing).reason.isEmpty());

    const QString path = dir.filePath("a.csv");
    // A row without a header block is enough for a readable file.
    const QByteArray bytes = UTF8_BOM + row("S001", 1, "\r\n");
    ASSERT_TRUE(write_bytes(path, bytes));
    const auto read = ResultsReader::read(path);
    ASSERT_TRUE(std::holds_alternative<ResultsReader::Contents>(read));
    EXPECT_EQ(std::get<ResultsReader::Contents>(read).rows.size(), 1u);
    // Reading must leave the file as it was, byte for byte.
    EXPECT_EQ(read_bytes(path), bytes);
}

// Whatever stands at the path, the reader neither blocks nor reads without end: only regular
// files are opened (links followed), and no more than the cap is read.
TEST(ResultsReader, ReadsOnlyRegularFilesOfBoundedSize) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto path = [&dir](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
    ASSERT_TRUE(write_bytes(path("a.csv"), UTF8_BOM + row("S001", 1, "\r\n")));
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here,
    // so a reader that opened it first would hang the test.
    ASSERT_EQ(mkfifo(QFile::encodeName(path("fifo.csv")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.csv"));
    ASSERT_TRUE(QFile::link("/dev/null", path("null.csv")));
    ASSERT_TRUE(QFile::link(path("a.csv"), path("link1.csv")));
    // Two links in a row, link2 to link1 to a.csv, so following just one would not reach the
    // regular file.
    ASSERT_TRUE(QFile::link(path("link1.csv"), path("link2.csv")));
    QFile huge(path("huge.csv"));
    // One byte over the limit. resize sets the length without the test having to write that much
    // data, and it runs only if the open succeeded.
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(ResultsReader::MAX_FILE_BYTES + 1));
    huge.close();

    const struct {
        QString path;
        const char* reason;  // empty: reads, with its one row
    } cases[] = {
        {path("fifo.csv"), "名前付きパイプ"}, {"/dev/zero", "デバイス"},
        {path("null.csv"), "デバイス"},       {path("folder.csv"), "フォルダ"},
        {path("huge.csv"), "64 MB"},          {path("link2.csv"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto read = ResultsReader::read(c.path);
        // An empty reason marks the case that must succeed; the others must fail with a reason
        // that contains the given words.
        if (*c.reason == '\0') {
            ASSERT_TRUE(std::holds_alternative<ResultsReader::Contents>(read));
            EXPECT_EQ(std::get<ResultsReader::Contents>(read).rows.size(), 1u);
        } else {
            ASSERT_TRUE(std::holds_alternative<ResultsReader::Failure>(read));
            const QString reason = std::get<ResultsReader::Failure>(read).reason;
            EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << reason.toStdString();
        }
    }
}

// A file that says it is small but goes on (a file of /proc, one being appended to) is cut off
// at the cap while it is read.
TEST(ResultsReader, StopsReadingAtTheCapWhateverTheSizeSaid) {
    // The smallest receiver for the read overload that hands rows over one by one instead of
    // collecting them: it counts rows and drops the rest.
    struct Rows : ResultsReader::Sink {
        void row(ResultsReader::Row&&) override { ++count; }
        void skipped(ResultsReader::SkippedRow&&) override {}
        void headers(std::vector<ResultsReader::Header>&&) override {}
        int count = 0;
    };
    Rows rows;
    // /proc/self/status has a size of 0 and a few hundred bytes of text.
    const auto failure = ResultsReader::read("/proc/self/status", rows, 64);
    // This overload returns an optional failure, so a value means that the read did not succeed.
    // The limit of 64 is far below the few hundred bytes the file delivers.
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(rows.count, 0);
}

// Derives the remaining fields so that a record agrees with itself: target 10.5, measured 17.0 and
// angle error -4.9 give a depth error of 6.5 and a measured angle of about 85.1. The target angle
// is fixed at 90 and the angle verdict at 合, whatever the error.
ExamResultRecord record_of(const QString& timestamp, const QString& student_id, int item,
                           double target_depth, double measured_depth, double angle_error,
                           const QString& depth_pass) {
    ExamResultRecord r;
    r.timestamp = timestamp;
    r.student_id = student_id;
    r.item = item;
    r.target_depth = target_depth;
    r.target_angle = 90.0;
    r.measured_depth = measured_depth;
    r.measured_angle = 90.0 + angle_error;
    r.depth_error = measured_depth - target_depth;
    // Stored as passed, not recomputed from the angles, because 90.0 + -0.0 - 90.0 would lose the
    // sign of the zero.
    r.angle_error = angle_error;
    r.depth_pass = depth_pass;
    r.angle_pass = QStringLiteral("合");
    return r;
}

void expect_same_record(const ExamResultRecord& got, const ExamResultRecord& want) {
    EXPECT_EQ(got.timestamp, want.timestamp);
    EXPECT_EQ(got.student_id, want.student_id);
    EXPECT_EQ(got.item, want.item);
    // Bit for bit: the writer's shortest form must read back as the very same double.
    for (auto [g, w] : {std::pair{got.target_depth, want.target_depth},
                        std::pair{got.target_angle, want.target_angle},
                        std::pair{got.measured_depth, want.measured_depth},
                        std::pair{got.measured_angle, want.measured_angle},
                        std::pair{got.depth_error, want.depth_error},
                        std::pair{got.angle_error, want.angle_error}}) {
        EXPECT_EQ(g, w);
        // The comparison above takes 0.0 and -0.0 as equal; this tells them apart.
        EXPECT_EQ(std::signbit(g), std::signbit(w));
    }
    EXPECT_EQ(got.depth_pass, want.depth_pass);
    EXPECT_EQ(got.angle_pass, want.angle_pass);
}

// Writer and reader have to agree on quoting, number format and header handling, so the data is
// picked to strain them: commas, quotes and a line end in text fields, a negative zero, and 0.1 +
// 0.2, which is 0.30000000000000004 and would not survive rounding to a few digits.
TEST(ResultsReader, ReadsBackWhatTheExamScreensWriterAppendedTwice) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("S001.csv");
    const ExamResultsFile::Header header{QStringLiteral("前期, \"本\"試験"), QDate(2025, 4, 2),
                                         QStringLiteral("40"), 5.0, 2.5};
    const std::vector<ExamResultRecord> first = {
        record_of("2025-04-01 13:05:09", "=S\"001,\n2", 1, 10.0, 12.3, -0.0, "合"),
        record_of("2025-04-01 13:06:10", "=S\"001,\n2", 2, 10.5, 17.0, -4.9, "否"),
        record_of("2025-04-01 13:07:11", "=S\"001,\n2", 3, 30.0, 0.1 + 0.2, 3.0, "否"),
    };
    const std::vector<ExamResultRecord> second = {
        record_of("2025-05-01 09:00:00", "S001", 1, 15.0, 14.0, 0.5, "合"),
    };
    // append returns something that tests false on success.
    ASSERT_FALSE(ExamResultsFile::append(path, header, first));
    ASSERT_FALSE(ExamResultsFile::append(path, header, second));
    const QByteArray before = read_bytes(path);

    const auto read = ResultsReader::read(path);
    ASSERT_TRUE(std::holds_alternative<ResultsReader::Contents>(read));
    const auto& contents = std::get<ResultsReader::Contents>(read);
    EXPECT_TRUE(contents.skipped.empty());
    // Both calls passed the same header, and the file must hold it once, with the rows of the
    // second call placed under it.
    ASSERT_EQ(contents.headers.size(), 1u);
    EXPECT_EQ(contents.headers[0].exam_name, header.exam_name);
    EXPECT_EQ(contents.headers[0].exam_date, "2025-04-02");
    EXPECT_EQ(contents.headers[0].tolerance_angle, "2.5");
    // Rows are expected in the order they were appended, the first batch before the second.
    std::vector<ExamResultRecord> all = first;
    all.insert(all.end(), second.begin(), second.end());
    ASSERT_EQ(contents.rows.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same_record(contents.rows[i].record, all[i]);
        EXPECT_EQ(contents.rows[i].header, 0);
    }
    EXPECT_EQ(read_bytes(path), before);
}

}  // namespace
