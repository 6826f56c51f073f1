// The exam record line: every field the report reads, read back as JSON, with the same rounded
// values as the results rows; the record file's name beside a results file; the timestamps.
#include "exam_files/exam_record.h"

#include "exam_files/exam_results_file.h"
#include "exam_files/number_format.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimeZone>
#include <vector>

namespace {

// A fixed offset of 9 hours in seconds, so the expected "+09:00" depends neither on the machine's
// zone nor on a time zone database.
const QTimeZone TOKYO(9 * 3600);

// Two items asked in the order 3, 1; item 1 corrected by hand.
ExamRecord two_item_record() {
    ExamConfig config;
    config.items = {{3, 15.0, 90.0}, {1, 10.5, 45.0}};
    // Apart from order, the settings stand under their Japanese keys, so the line must get its
    // name, needle length and tolerances through the lookup of alternative keys.
    config.settings = {{"試験名", "前期実技試験 第2回"},
                       {"鍼体長", "50"},
                       {"深さ許容誤差", "2"},
                       {"角度許容誤差", "5.5"},
                       {"order", "random"}};
    // for_exam takes over what the config says; the times, file name, estimator, student and
    // results are set here to fixed values, so the line can be compared exactly.
    ExamRecord record = ExamRecord::for_exam(config);
    record.started_at = QDateTime(QDate(2026, 7, 14), QTime(10, 20, 3), TOKYO);
    record.exported_at = QDateTime(QDate(2026, 7, 14), QTime(10, 32, 5), TOKYO);
    record.config_file = "exam_july.csv";
    record.estimator = "precise";
    record.student_id = "S001";

    // The results are filled in by hand and not by judge, so values, errors and marks have to be
    // kept in step here: 14.2 - 15.0 = -0.8, within the tolerance of 2.
    ExamResultRecord first;
    first.timestamp = "2026-07-14 10:24:11";
    first.student_id = record.student_id;
    first.item = 3;
    first.target_depth = 15.0;
    first.target_angle = 90.0;
    first.measured_depth = 14.2;
    first.measured_angle = 90.0;
    first.depth_error = -0.8;
    first.angle_error = -0.0;
    first.depth_pass = "合";
    first.angle_pass = "合";
    // Of the fields set above, only the student number is carried over; the others are assigned
    // again below.
    ExamResultRecord second = first;
    second.timestamp = "2026-07-14 10:26:40";
    second.item = 1;
    second.target_depth = 10.5;
    second.target_angle = 45.0;
    second.measured_depth = 13.0;
    second.measured_angle = 52.0;
    // 13.0 - 10.5 = 2.5 is beyond the depth tolerance of 2, and 52 - 45 = 7 is beyond 5.5, so both
    // marks are fails.
    second.depth_error = 2.5;
    second.angle_error = 7.0;
    second.depth_pass = "否";
    second.angle_pass = "否";
    // The first result leaves this without a value, which the line must show as "manual": false.
    second.manual_edit = true;
    record.items = {first, second};
    return record;
}

// EXPECT is used because ASSERT cannot stand in a function that returns a value. On a syntax error
// the document is null and object() gives an empty object, so the caller's checks fail without a
// crash.
QJsonObject parsed(const QByteArray& line) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.object();
}

TEST(ExamRecord, TheLineHoldsTheExamAndEveryItemAsTheResultsRowsDo) {
    const ExamRecord record = two_item_record();
    const QByteArray line = record.json_line("S001.csv");
    ASSERT_TRUE(line.endsWith('\n'));
    // Counts breaks inside the text too, so indented JSON would fail here.
    EXPECT_EQ(line.count('\n'), 1) << "one line";
    EXPECT_FALSE(line.startsWith("\xEF\xBB\xBF"));
    // The final line break is cut off first, as a reader that splits a file into lines would hold
    // the text.
    EXPECT_TRUE(ExamRecord::is_record_line(line.chopped(1)));

    const QJsonObject object = parsed(line);
    QStringList keys = {
        "record",      "version",       "exam_name",          "started_at",          "exported_at",
        "config_file", "needle_length", "tolerance_depth_mm", "tolerance_angle_deg", "order",
        "item_order",  "estimator",     "student_id",         "results_file",        "items"};
    // QJsonObject::keys returns its keys sorted, so the expected list is sorted as well. Comparing
    // whole lists catches an extra key as well as a missing one.
    keys.sort();
    EXPECT_EQ(object.keys(), keys);
    EXPECT_EQ(object["record"].toString(), "orvelin-exam");
    EXPECT_EQ(object["version"].toInt(), 1);
    EXPECT_EQ(object["exam_name"].toString(), "前期実技試験 第2回");
    EXPECT_EQ(object["started_at"].toString(), "2026-07-14T10:20:03+09:00");
    EXPECT_EQ(object["exported_at"].toString(), "2026-07-14T10:32:05+09:00");
    EXPECT_EQ(object["config_file"].toString(), "exam_july.csv");
    // The needle length is a JSON string, while the tolerances are numbers; toString on a number
    // would give an empty text and fail.
    EXPECT_EQ(object["needle_length"].toString(), "50");
    EXPECT_EQ(object["tolerance_depth_mm"].toDouble(), 2.0);
    EXPECT_EQ(object["tolerance_angle_deg"].toDouble(), 5.5);
    EXPECT_EQ(object["order"].toString(), "random");
    // The order of asking, 3 before 1, is kept and not sorted by number.
    EXPECT_EQ(object["item_order"].toArray(), (QJsonArray{3, 1}));
    EXPECT_EQ(object["estimator"].toString(), "precise");
    EXPECT_EQ(object["student_id"].toString(), "S001");
    EXPECT_EQ(object["results_file"].toString(), "S001.csv");

    // Each item against the fields of its results row, number columns read back as doubles.
    const QJsonArray items = object["items"].toArray();
    const QList<QByteArray> rows = ExamResultsFile::result_rows(record.items).split('\n');
    ASSERT_EQ(items.size(), 2);
    // The order follows columns 3 to 8 of a results row, as key k is compared with field 3 + k:
    // depth_error_mm, with k = 4, meets field 7. A new or moved column needs the same change here.
    const char* const number_keys[] = {"target_depth_mm",   "target_angle_deg",
                                       "measured_depth_mm", "measured_angle_deg",
                                       "depth_error_mm",    "angle_error_deg"};
    for (qsizetype i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject item = items[i].toObject();
        QStringList item_keys = {"item",
                                 "evaluated_at",
                                 "target_depth_mm",
                                 "target_angle_deg",
                                 "measured_depth_mm",
                                 "measured_angle_deg",
                                 "depth_error_mm",
                                 "angle_error_deg",
                                 "depth_pass",
                                 "angle_pass",
                                 "manual"};
        item_keys.sort();
        EXPECT_EQ(item.keys(), item_keys);
        // Splitting at '\n' can leave a carriage return at the end, which trimmed removes. The
        // plain split at commas holds as long as no field of these results contains a comma or a
        // quote.
        const QStringList fields = QString::fromUtf8(rows[i]).trimmed().split(u',');
        ASSERT_EQ(fields.size(), 11);
        EXPECT_EQ(item["evaluated_at"].toString(), fields[0]);
        EXPECT_EQ(item["item"].toInt(), fields[2].toInt());
        for (int k = 0; k < 6; ++k) {
            SCOPED_TRACE(number_keys[k]);
            const double json = item[QLatin1String(number_keys[k])].toDouble();
            const double csv = NumberFormat::read_real(fields[3 + k]).value();
            EXPECT_EQ(json, csv);  // a row's "-0.0" is a plain 0 in JSON
        }
        // The mark becomes a boolean in the line: 合 is true and 否 is false.
        EXPECT_EQ(item["depth_pass"].toBool(), fields[9] == "合");
        EXPECT_EQ(item["angle_pass"].toBool(), fields[10] == "合");
    }
    EXPECT_EQ(items[0].toObject()["item"].toInt(), 3);
    // toBool also gives false for an absent key; the key list compared in the loop is what proves
    // that the key is there.
    EXPECT_FALSE(items[0].toObject()["manual"].toBool());
    EXPECT_TRUE(items[1].toObject()["manual"].toBool());
    EXPECT_FALSE(items[1].toObject()["depth_pass"].toBool());
}

TEST(ExamRecord, AnExamInFileOrderWithDefaultsSaysSo) {
    ExamConfig config;
    config.items = {{1, 10.0, 90.0}, {2, 20.0, 60.0}};
    config.settings = {{"order", "Random"}};  // only exactly "random" shuffles
    // No time, student or result is set on this record, and its line must still be valid JSON.
    const QJsonObject object = parsed(ExamRecord::for_exam(config).json_line("a.csv"));
    // The line says "file" here, not the text of the setting, which was "Random".
    EXPECT_EQ(object["order"].toString(), "file");
    // The item order comes from the config, so it is filled even though no result has been added
    // and items is empty.
    EXPECT_EQ(object["item_order"].toArray(), (QJsonArray{1, 2}));
    EXPECT_EQ(object["exam_name"].toString(), "実技試験");
    EXPECT_EQ(object["needle_length"].toString(), "40");
    EXPECT_EQ(object["tolerance_depth_mm"].toDouble(), 5.0);
    EXPECT_EQ(object["items"].toArray(), QJsonArray());
}

TEST(ExamRecord, TimestampsAlwaysNameTheirOffset) {
    const QDate day(2026, 1, 5);
    const QTime time(7, 8, 9);
    EXPECT_EQ(ExamRecord::timestamp_text(QDateTime(day, time, TOKYO)), "2026-01-05T07:08:09+09:00");
    // UTC is written with a numeric offset as well, not as "Z".
    EXPECT_EQ(ExamRecord::timestamp_text(QDateTime(day, time, QTimeZone::utc())),
              "2026-01-05T07:08:09+00:00");
    // The minus sign covers hours and minutes together: -(10800 + 1800) = -12600 seconds, which is
    // written as -03:30.
    EXPECT_EQ(ExamRecord::timestamp_text(QDateTime(day, time, QTimeZone(-(3 * 3600 + 30 * 60)))),
              "2026-01-05T07:08:09-03:30");
    // The local offset differs between machines, so no fixed text is expected; reading the text
    // back must give the same moment.
    const QDateTime local(day, time);
    EXPECT_EQ(QDateTime::fromString(ExamRecord::timestamp_text(local), Qt::ISODate), local);
}

TEST(ExamRecord, TheRecordFileReplacesTheCsvEndingOrFollowsAnyOtherName) {
    // The ending is replaced only at the very end of the path and in whatever case it is written.
    // A ".csv" in a folder name or before ".bak" stays, and the new ending is then added to the
    // full name.
    const std::pair<const char*, const char*> cases[] = {
        {"S001.csv", "S001.exam.jsonl"},
        {"/data/class/S001.CSV", "/data/class/S001.exam.jsonl"},
        {"S001.Csv", "S001.exam.jsonl"},
        {"S001.txt", "S001.txt.exam.jsonl"},
        {"S001", "S001.exam.jsonl"},
        {"old.csv/S001.csv.bak", "old.csv/S001.csv.bak.exam.jsonl"},
    };
    for (const auto& [results, record] : cases) {
        EXPECT_EQ(ExamRecord::companion_path(results), record) << results;
    }
}

}  // namespace
