/*
 * Checks the parts of the report that can be tested without drawing a page: the figures gathered
 * from results files, the split into pages, the check for a usable screen and the choice of axis
 * ticks. The model tests feed CSV bytes through the reader and compare what `ReportModel` makes of
 * them with counts worked out by hand from the fixture. The plan tests skip the reader and use
 * models that have only sizes, since they check nothing but page and row counts. The display and
 * axis tests are tables of cases that need neither.
 */
#include "report/axis_ticks.h"
#include "report/display_check.h"
#include "report/report_model.h"
#include "report/report_plan.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cmath>
#include <vector>

namespace {

// A failed `EXPECT_TRUE` does not stop the test, so `std::get` then throws
// `std::bad_variant_access`, and a fixture that does not parse fails here instead of passing on
// empty contents.
ResultsReader::Contents parsed(const QByteArray& bytes, const QString& path) {
    auto read = ResultsReader::parse(bytes, path);
    EXPECT_TRUE(std::holds_alternative<ResultsReader::Contents>(read));
    return std::get<ResultsReader::Contents>(read);
}

// S001: two exams a month apart under one header, the second exported twice. S002: rows only,
// two exams on one day (two and a half hours apart), one item with other targets, a bad row.
std::vector<ResultsReader::Contents> fixture() {
    // The pass flags do not always follow from the header's tolerances: the second row has an
    // angle error of 5.0 against a tolerance of 3.0 and is still marked 合. The expected pass
    // counts rest on the flags as written, so judging the errors again would break them.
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
    // The last row stops after the measured angle, which makes it the bad one. The 11:00 row
    // stands second, so time order has to come from the model and not from the file.
    const QByteArray s002 =
        "\xEF\xBB\xBF"
        "2025-04-01 13:30:00,S002,1,10.0,90.0,11.0,91.0,1.0,1.0,合,合\r\n"
        "2025-04-01 11:00:00,S002,1,10.0,90.0,4.0,90.0,-6.0,0.0,否,合\r\n"
        "2025-04-01 13:31:00,S002,1,15.0,60.0,15.0,60.0,0.0,0.0,合,合\r\n"
        "2025-04-01 13:32:00,S002,1,15.0,60.0,15.0,60.0\r\n";
    // S002 goes in first on purpose: the tests expect S001 as the first student, which input order
    // alone would not give.
    return {parsed(s002, "b/S002.csv"), parsed(s001, "a/S001.csv")};
}

TEST(ReportModel, CountsStudentsExamsItemsDuplicatesAndSkippedRows) {
    const ReportModel model = ReportModel::build(fixture());
    EXPECT_EQ(model.file_count, 2);
    // Ten data rows go in: one is skipped and two are repeats, which leaves 4 for S001 and 3 for
    // S002. Repeats count in neither this figure nor the error lists below.
    EXPECT_EQ(model.row_count, 7);
    EXPECT_EQ(model.duplicate_count, 2);
    EXPECT_EQ(model.skipped_count, 1);
    // Two exams each: S001's lie a month apart, while S002's 11:00 row and the rows from 13:30 on
    // share a day and are parted by the gap alone. Rows a minute or two apart stay in one exam.
    EXPECT_EQ(model.exam_count, 4);
    // Only S001's file has a header block, so both tolerances come from it although it is read
    // second.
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
    // Item 1 appears twice because its targets differ, and rates are kept per number and targets
    // together. At 10 mm and 90° it has two rows from each student; S002's -6.0 is the one depth
    // failure and S001's 5.5 the one angle failure, hence 3 of 4 for both.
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
    // Depth and angle errors without their signs, oldest first. S001's file has six rows, but the
    // repeated May exam adds no points, so four remain.
    const std::vector<std::pair<double, double>> curve = {
        {2.0, 2.0}, {7.0, 5.0}, {0.5, 5.5}, {1.0, 0.0}};
    ASSERT_EQ(s001.entries.size(), curve.size());
    for (std::size_t i = 0; i < curve.size(); ++i) {
        EXPECT_EQ(std::abs(model.entry(s001, i).depth_error), curve[i].first) << i;
        EXPECT_EQ(std::abs(model.entry(s001, i).angle_error), curve[i].second) << i;
    }

    // S002's rows are out of time order in the file; the exam without a header has no name.
    const ReportModel::Student& s002 = model.students[1];
    ASSERT_EQ(s002.entries.size(), 3u);
    const ReportModel::Row& earliest = model.entry(s002, 0);
    EXPECT_EQ(model.record(earliest).timestamp, "2025-04-01 11:00:00");
    EXPECT_EQ(model.record(earliest).student_id, "S002");
    EXPECT_EQ(earliest.line, 2);
    // A row holds an index into `files`, not the path itself.
    EXPECT_EQ(model.files[static_cast<std::size_t>(earliest.file)], "b/S002.csv");
    ASSERT_EQ(s002.exams.size(), 2u);
    EXPECT_EQ(s002.exams[0].items, 1);
    EXPECT_EQ(s002.exams[1].items, 2);
    EXPECT_EQ(s002.exams[1].exam_name, "");
    EXPECT_EQ(model.entry(s002, 0).depth_error, -6.0);
}

// Rows are kept as numbers and flags; the record made from one has the file's texts again,
// down to the sign of a zero, and every row read stays, duplicates too, for the flat table.
TEST(ReportModel, KeepsEveryRowAndGivesItsRecordBackExactly) {
    // The rows sit at the edges of what must survive the round trip: the first and last years of
    // four digits, a negative zero, a huge depth and 5e-324, the smallest positive double. The
    // third repeats the second.
    const QByteArray file =
        "0001-01-01 00:00:00,S1,1,10.0,90.0,10.0,90.0,-0.0,0.0,合,否\r\n"
        "9999-12-31 23:59:59,S1,2,0.1,-7.25,1e300,90.0,-1.5,5e-324,否,合\r\n"
        "9999-12-31 23:59:59,S1,2,0.1,-7.25,1e300,90.0,-1.5,5e-324,否,合\r\n";
    const auto read = parsed(file, "x.csv");
    const ReportModel model = ReportModel::build({read});
    // `rows` holds repeats as well, unlike `row_count`, and the loop below relies on it keeping
    // the file's order.
    ASSERT_EQ(model.rows.size(), 3u);
    EXPECT_EQ(model.duplicate_count, 1);
    for (std::size_t i = 0; i < read.rows.size(); ++i) {
        SCOPED_TRACE(i);
        const ExamResultRecord want = read.rows[i].record;
        const ExamResultRecord got = model.record(model.rows[i]);
        EXPECT_EQ(got.timestamp, want.timestamp);
        EXPECT_EQ(got.student_id, want.student_id);
        EXPECT_EQ(got.item, want.item);
        for (auto [g, w] : {std::pair{got.target_depth, want.target_depth},
                            std::pair{got.target_angle, want.target_angle},
                            std::pair{got.measured_depth, want.measured_depth},
                            std::pair{got.depth_error, want.depth_error},
                            std::pair{got.angle_error, want.angle_error}}) {
            EXPECT_EQ(g, w);
            // -0.0 and 0.0 compare equal, so the check above would miss a lost sign.
            EXPECT_EQ(std::signbit(g), std::signbit(w));
        }
        EXPECT_EQ(got.depth_pass, want.depth_pass);
        EXPECT_EQ(got.angle_pass, want.angle_pass);
    }
}

// A file that does not read in the end leaves nothing in the model, not even its student.
TEST(ReportModel, ADroppedFileLeavesNoTrace) {
    // Calls per file go in a fixed order: `begin_file`, its rows, the skipped count, then either
    // `headers` or `drop_file`.
    ReportModel::Builder builder;
    for (const ResultsReader::Contents& file : fixture()) {
        builder.begin_file(file.path);
        for (const ResultsReader::Row& row : file.rows) {
            builder.row(ResultsReader::Row(row));
        }
        builder.skipped(static_cast<int>(file.skipped.size()));
        // S002 is dropped after its rows and its skipped row have been handed over, and it is the
        // first file, so the builder must undo what it has already taken in and then accept S001
        // as if nothing had come before.
        if (file.path.contains("S002")) {
            builder.drop_file();
        } else {
            builder.headers(std::vector<ResultsReader::Header>(file.headers));
        }
    }
    const ReportModel model = std::move(builder).finish();
    EXPECT_EQ(model.file_count, 1);
    EXPECT_EQ(model.skipped_count, 0);
    ASSERT_EQ(model.students.size(), 1u);
    EXPECT_EQ(model.students[0].student_id, "S001");
    // All six of S001's rows, the two repeats included.
    EXPECT_EQ(model.rows.size(), 6u);
    // The first row must lead to the right student even though another one was entered and removed
    // before it.
    EXPECT_EQ(model.record(model.rows[0]).student_id, "S001");
    EXPECT_EQ(model.tolerance_depth, 4.0);
}

TEST(ReportModel, HistogramBinsAreNiceSymmetricAndHoldEveryValue) {
    const ReportModel::Histogram h = ReportModel::histogram({-6.0, 0.5, 7.0, 7.0}, 5.0);
    // 16 bins of width 1 from -8 reach 8, so zero is a bin edge in the middle. -6.0 falls in bin
    // -6 + 8 = 2, 0.5 in bin 8 and both 7.0s in bin 15: a value on an edge belongs to the bin
    // above it.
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
    // 20 bins of 10 span 200, which is -100 to 100 around zero, and 95 lands in the last one.
    EXPECT_EQ(wide.counts.size(), 20u);
    EXPECT_EQ(wide.counts.back(), 1);
}

// Up to the limit every item is a point; beyond it the curve keeps each run's extremes in
// order, the highest and lowest of all among them.
TEST(ReportModel, ALongLearningCurveIsThinnedToItsHighsAndLows) {
    // The x values are positions counted from 1, not indexes.
    const QList<QPointF> short_curve = ReportModel::curve({3.0, 1.0, 2.0}, 4);
    EXPECT_EQ(short_curve, (QList<QPointF>{{1, 3.0}, {2, 1.0}, {3, 2.0}}));

    std::vector<double> values(10000);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // 7919 shares no factor with 1000, so the values jump about between 0.00 and 9.99 and
        // never leave that range. The two set below are therefore the only highest and lowest.
        values[i] = double((i * 7919) % 1000) / 100.0;
    }
    values[4321] = 99.0;
    values[8765] = -1.0;
    const QList<QPointF> thinned = ReportModel::curve(values, 100);
    EXPECT_LE(thinned.size(), 100);
    EXPECT_GE(thinned.size(), 50);
    EXPECT_TRUE(thinned.contains(QPointF(4322, 99.0)));
    EXPECT_TRUE(thinned.contains(QPointF(8766, -1.0)));
    for (qsizetype i = 1; i < thinned.size(); ++i) {
        // Strictly rising x means that no item is drawn twice, even where one value could be both
        // extremes of its run.
        EXPECT_LT(thinned[i - 1].x(), thinned[i].x());
        // Points are real values at their own positions, never averages; x - 1 turns the position
        // back into an index.
        EXPECT_EQ(thinned[i].y(), values[static_cast<std::size_t>(thinned[i].x()) - 1]);
    }
}

// Builds a model in which only the lengths of the exam and entry lists mean anything. `rows` stays
// empty, so `entry()` and `record()` must not be used on it; it suits code that only counts.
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
    // The overview and the page of the class's charts.
    const ReportPlan empty = ReportPlan::make(ReportModel{});
    ASSERT_EQ(empty.pages.size(), 2u);
    EXPECT_TRUE(empty.pages[0].overview);
    EXPECT_TRUE(empty.pages[1].charts);

    // Room for 35 students under the overview's summary, then 45 a page, then the charts.
    const ReportPlan fitting = ReportPlan::make(model_of(std::vector(35, std::pair{1, 10})));
    // Each student with one exam and ten items takes a single page, so 35 pages follow the
    // overview and the charts.
    EXPECT_EQ(fitting.pages.size(), 2u + 35u);
    const ReportPlan sixty = ReportPlan::make(model_of(std::vector(60, std::pair{1, 10})));
    EXPECT_EQ(sixty.pages.size(), 3u + 60u);
    // The second overview page carries on at student 35 with the remaining 25. It continues a
    // table and does not start one, and it moves the charts to index 2 and the first student to
    // index 3.
    EXPECT_EQ(sixty.pages[1].blocks[0].first, 35);
    EXPECT_EQ(sixty.pages[1].blocks[0].count, 25);
    EXPECT_FALSE(sixty.pages[1].blocks[0].starts_table);
    EXPECT_TRUE(sixty.pages[2].charts);
    EXPECT_EQ(sixty.pages[3].student, 0);

    // A student with 40 items: 14 fit under the charts and the exam table, 26 follow.
    const ReportPlan long_one = ReportPlan::make(model_of({{1, 40}}));
    ASSERT_EQ(long_one.pages.size(), 4u);
    const ReportPlan::Page& first = long_one.pages[2];
    EXPECT_EQ(first.student, 0);
    EXPECT_FALSE(first.continued);
    ASSERT_EQ(first.blocks.size(), 2u);
    EXPECT_EQ(first.blocks[0].table, Table::EXAMS);
    EXPECT_EQ(first.blocks[1].table, Table::ITEMS);
    EXPECT_EQ(first.blocks[1].count, 14);
    const ReportPlan::Page& second = long_one.pages[3];
    EXPECT_TRUE(second.continued);
    EXPECT_EQ(second.student, 0);
    EXPECT_EQ(second.blocks[0].first, 14);
    EXPECT_EQ(second.blocks[0].count, 26);
}

// A student's pages stop at the cap with room for the note; a student just within it keeps
// every row and no note.
TEST(ReportPlan, AStudentsPagesStopAtTheCapAndSayHowManyRowsAreLeftOut) {
    const int cap = ReportPlan::MAX_STUDENT_PAGES;
    // 14 items under the charts and the exam table, as above, then 45 a page.
    const int fitting_items = 14 + 45 * (cap - 1);
    // An exact fit, far too many items, far too many exams, and one item too many. The last shows
    // that the cut starts right at the limit.
    for (const auto& [exams, items] : {std::pair{1, fitting_items}, std::pair{1, 1000000},
                                       std::pair{100000, 10}, std::pair{1, fitting_items + 1}}) {
        SCOPED_TRACE(testing::Message() << exams << " exams, " << items << " items");
        const ReportPlan plan = ReportPlan::make(model_of({{exams, items}}));
        int shown = 0;
        for (const ReportPlan::Page& page : plan.pages) {
            for (const ReportPlan::Block& block : page.blocks) {
                // Blocks on overview pages list students, so they are left out of the sum of exam
                // and item rows.
                shown += page.overview ? 0 : block.count;
            }
        }
        const ReportPlan::Page& last = plan.pages.back();
        if (items == fitting_items) {
            EXPECT_EQ(plan.pages.size(), 2u + cap);
            EXPECT_EQ(last.omitted_rows, 0);
            EXPECT_EQ(shown, exams + items);
            continue;
        }
        EXPECT_EQ(plan.pages.size(), 2u + cap);
        EXPECT_GT(last.omitted_rows, 0);
        // Each row is either shown or counted in the note; none may vanish unreported.
        EXPECT_EQ(shown + last.omitted_rows, exams + items);
        int used = 0;
        for (const ReportPlan::Block& block : last.blocks) {
            // A block takes one row besides its data, or two where it starts a table. The sum must
            // stay below `PAGE_ROWS`, not equal it, so that a row is free for the note.
            used += block.count + (block.starts_table ? 2 : 1);
        }
        EXPECT_LT(used, ReportPlan::PAGE_ROWS);
    }
}

}  // namespace

namespace {

// Qt's choice of platform and what each needs; a wrong answer either aborts the chooser or
// refuses a desktop that has a screen.
TEST(DisplayCheck, TellsWhetherQtsPlatformCanOpenAScreen) {
    // Variables and arguments both count: `-platform vnc` is enough with no variables set, and
    // offscreen needs no display. Asking for xcb rules out the Wayland display that is there,
    // while in a fallback list one platform that can open is enough.
    const struct {
        const char* name;
        QStringList environment;
        QStringList arguments;
        bool has_display;
    } cases[] = {
        {"nothing set", {}, {}, false},
        {"an X display", {"DISPLAY=:0"}, {}, true},
        {"a Wayland session", {"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-1"}, {}, true},
        {"a Wayland session that fell back to X",
         {"XDG_SESSION_TYPE=wayland", "DISPLAY=:1"},
         {},
         true},
        {"xcb asked for, no X display", {"QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=w"}, {}, false},
        {"offscreen asked for", {"QT_QPA_PLATFORM=offscreen"}, {}, true},
        {"a fallback list", {"QT_QPA_PLATFORM=wayland;xcb", "DISPLAY=:0"}, {}, true},
        {"a platform on the command line", {}, {"-platform", "vnc"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts empty, so the variables of the machine running the tests cannot change a result.
        QProcessEnvironment environment;
        for (const QString& pair : c.environment) {
            // Splits at the first equals sign only, so a value may contain others.
            environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
        }
        const std::optional<QString> why =
            DisplayCheck::why_no_display(environment, QStringList{"--choose"} + c.arguments);
        EXPECT_EQ(!why.has_value(), c.has_display);
        if (why) {
            EXPECT_FALSE(why->contains('\n'));
        }
    }
}

}  // namespace

namespace {

// Ranges as a plotting library fits them: steps of 1, 2 or 5 times a power of ten, no more than
// seven intervals, just around the data.
TEST(AxisTicks, FitsNiceRangesAroundTheData) {
    // The limit of seven intervals decides the step: 0 to 13 fits in seven steps of 2, but 14.2
    // would need eight, so the step becomes 5 and the top 15. When both ends are equal the range
    // is widened by 1 upwards, as 2 to 2 becomes 2 to 3.
    const struct {
        double minimum, maximum;
        double low, high, step;
    } cases[] = {
        {0, 13, 0, 14, 2},     {0, 14.2, 0, 15, 5},     {0, 100, 0, 100, 20},
        {0, 5, 0, 5, 1},       {0, 0.8, 0, 0.8, 0.2},   {-6.2, 7, -10, 10, 5},
        {0, 0, 0, 1, 0.2},     {2, 2, 2, 3, 0.2},       {-0.3, 0.25, -0.3, 0.3, 0.1},
        {0, 3.4, 0, 3.5, 0.5}, {0, 1234, 0, 1400, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minimum << " .. " << c.maximum);
        const AxisTicks ticks = AxisTicks::fit(c.minimum, c.maximum);
        // Multiples of a step such as 0.1 are not exact in binary, so the comparison allows for
        // rounding in the last places.
        EXPECT_DOUBLE_EQ(ticks.low, c.low);
        EXPECT_DOUBLE_EQ(ticks.high, c.high);
        EXPECT_DOUBLE_EQ(ticks.step, c.step);
        // Seven intervals have eight ticks, both ends included.
        EXPECT_LE(ticks.values().size(), 8u);
    }
}

TEST(AxisTicks, LabelsHaveTheStepsDecimalsAndNoNegativeZero) {
    const AxisTicks tenths = AxisTicks::fit(-0.3, 0.25);
    QStringList labels;
    for (double value : tenths.values()) {
        labels << tenths.label(value);
    }
    // The step of 0.1 gives every label one decimal, the whole number in the middle included, and
    // that tick must read 0.0 even if rounding leaves it slightly below zero.
    EXPECT_EQ(labels.join(' '), "-0.3 -0.2 -0.1 0.0 0.1 0.2 0.3");
    // With a step of 2 there are no decimals, and plain formatting of -0.0 would print a minus
    // sign.
    EXPECT_EQ(AxisTicks::fit(0, 13).label(-0.0), "0");
    EXPECT_EQ(AxisTicks::fit(0, 13).label(14), "14");
}

}  // namespace
