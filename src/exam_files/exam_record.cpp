/*
 * Collects what is known about one exam run and writes it as a single JSON line, and also names
 * the record file and recognises its lines. for_exam fills in only what the configuration knows;
 * times, configuration file, estimator, student, items and motions must be set before json_line is
 * called. json_line builds one object per judged item and attaches the motion with the same index.
 * is_record_line looks for the same RECORD_KIND that json_line writes, so changing that value
 * would make existing record files unrecognised.
 */
#include "exam_files/exam_record.h"

#include "exam_files/results_format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>
#include <cstdlib>

namespace {

const QString CSV_SUFFIX = QStringLiteral(".csv");

// The pass marks become booleans by comparison with ResultsFormat::PASS_MARK, so any other text,
// even an empty one, is written as false. The student is not repeated here because json_line
// writes it once for the whole record.
QJsonObject item_object(const ExamResultRecord& result) {
    return QJsonObject{
        {QStringLiteral("item"), result.item},
        {QStringLiteral("evaluated_at"), result.timestamp},
        {QStringLiteral("target_depth_mm"), result.target_depth},
        {QStringLiteral("target_angle_deg"), result.target_angle},
        {QStringLiteral("measured_depth_mm"), result.measured_depth},
        {QStringLiteral("measured_angle_deg"), result.measured_angle},
        {QStringLiteral("depth_error_mm"), result.depth_error},
        {QStringLiteral("angle_error_deg"), result.angle_error},
        {QStringLiteral("depth_pass"), result.depth_pass == ResultsFormat::PASS_MARK},
        {QStringLiteral("angle_pass"), result.angle_pass == ResultsFormat::PASS_MARK},
        {QStringLiteral("manual"), result.manual_edit.value_or(false)},
    };
}

// Millimetres and degrees to a hundredth, seconds to a millisecond: finer than the measurement and
// a trace of a minute at 30 frames a second stays a few tens of kilobytes.
double rounded(double value, double step) { return std::round(value / step) * step; }

// The trace is stored as three parallel arrays: entry i of each comes from the same point, so they
// must stay equally long. A depth of 12.346 is 1234.6 steps of 0.01, rounds to 1235 steps and is
// written as 12.35. An empty trace still gives three empty arrays.
QJsonObject motion_object(const ItemMotion& motion) {
    QJsonArray t, depth, angle;
    for (const ItemMotion::Point& p : motion.trace) {
        t.append(rounded(p.t, 0.001));
        depth.append(rounded(p.depth_mm, 0.01));
        angle.append(rounded(p.angle_deg, 0.01));
    }
    QJsonObject object{
        {QStringLiteral("evaluation"),
         QJsonObject{{QStringLiteral("start_s"), rounded(motion.evaluation_start_s, 0.001)},
                     {QStringLiteral("end_s"), rounded(motion.evaluation_end_s, 0.001)}}},
        {QStringLiteral("trace"), QJsonObject{{QStringLiteral("t_s"), t},
                                              {QStringLiteral("depth_mm"), depth},
                                              {QStringLiteral("angle_deg"), angle}}},
    };
    // Without an insertion the key is left out altogether, so a reader must test for it rather
    // than expect zeros.
    if (const auto& in = motion.insertion) {
        object.insert(QStringLiteral("insertion"),
                      QJsonObject{
                          {QStringLiteral("start_s"), rounded(in->start_s, 0.001)},
                          {QStringLiteral("end_s"), rounded(in->end_s, 0.001)},
                          {QStringLiteral("mean_speed_mm_s"), rounded(in->mean_speed_mm_s, 0.01)},
                          {QStringLiteral("peak_speed_mm_s"), rounded(in->peak_speed_mm_s, 0.01)},
                          {QStringLiteral("angle_drift_deg"), rounded(in->angle_drift_deg, 0.01)},
                      });
    }
    return object;
}

}  // namespace

ExamRecord ExamRecord::for_exam(const ExamConfig& config) {
    ExamRecord record;
    record.exam_name = config.exam_name();
    record.needle_length = config.needle_length_text();
    record.tolerance_depth = config.tolerance_depth();
    record.tolerance_angle = config.tolerance_angle();
    record.random_order = config.random_order();
    // The numbers are copied in the order the items stand now. For a random exam the items must
    // therefore be shuffled before this call; a later shuffle would not reach the record.
    for (const ExamItem& item : config.items) {
        record.item_order.push_back(item.item);
    }
    return record;
}

// QJsonObject keeps its keys sorted, so the order in which they are listed below is not the order
// in the file, and readers must go by key.
QByteArray ExamRecord::json_line(const QString& results_file) const {
    QJsonArray order;
    for (const int item : item_order) {
        order.append(item);
    }
    QJsonArray judged;
    for (std::size_t i = 0; i < items.size(); ++i) {
        QJsonObject item = item_object(items[i]);
        // motions may be shorter than items or hold empty entries: with three items and one
        // motion, only the first item can get a "motion" key. The insert has to come before the
        // append below, which stores a copy of the item.
        if (i < motions.size() && motions[i]) {
            item.insert(QStringLiteral("motion"), motion_object(*motions[i]));
        }
        judged.append(item);
    }
    const QJsonObject object{
        {QStringLiteral("record"), RECORD_KIND},
        {QStringLiteral("version"), VERSION},
        {QStringLiteral("exam_name"), exam_name},
        {QStringLiteral("started_at"), timestamp_text(started_at)},
        {QStringLiteral("exported_at"), timestamp_text(exported_at)},
        {QStringLiteral("config_file"), config_file},
        {QStringLiteral("needle_length"), needle_length},
        {QStringLiteral("tolerance_depth_mm"), tolerance_depth},
        {QStringLiteral("tolerance_angle_deg"), tolerance_angle},
        {QStringLiteral("order"), random_order ? QStringLiteral("random") : QStringLiteral("file")},
        {QStringLiteral("item_order"), order},
        {QStringLiteral("estimator"), estimator},
        {QStringLiteral("student_id"), student_id},
        {QStringLiteral("results_file"), results_file},
        {QStringLiteral("items"), judged},
    };
    // Compact output has no line breaks of its own and escapes those inside strings, so a record
    // stays on one line whatever the exam name holds. The final line feed lets the next export
    // start on a fresh line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Only the end of the path changes, so the record stays in the same folder: "a.CSV" gives
// "a.exam.jsonl" and "a.txt" gives "a.txt.exam.jsonl".
QString ExamRecord::companion_path(const QString& results_path) {
    if (results_path.endsWith(CSV_SUFFIX, Qt::CaseInsensitive)) {
        return results_path.chopped(CSV_SUFFIX.size()) + SUFFIX;
    }
    return results_path + SUFFIX;
}

// A line cut short or empty fails to parse and is no record. A missing or non-text "record" value
// reads as an empty string and does not match. The version is left unchecked, so a file with
// records of another version can still be continued.
bool ExamRecord::is_record_line(const QByteArray& line) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    return error.error == QJsonParseError::NoError && document.isObject() &&
           document.object().value(QStringLiteral("record")).toString() == RECORD_KIND;
}

QString ExamRecord::timestamp_text(const QDateTime& at) {
    // An unset time is written as an empty string, so its key is still present in the record.
    if (!at.isValid()) {
        return QString();
    }
    // Qt's own ISO form writes "Z" for UTC; the record always names the offset, so that every
    // station's local time reads back the same way.
    const int offset_minutes = at.offsetFromUtc() / 60;
    // The sign is taken from offset_minutes and the digits from the absolute value, since dividing
    // a negative offset would put a minus into both parts. An offset of -210 minutes gives 210 /
    // 60 = 3 and 210 % 60 = 30, written "-03:30".
    const int minutes = std::abs(offset_minutes);
    return at.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
           QStringLiteral("%1%2:%3")
               .arg(offset_minutes < 0 ? QChar(u'-') : QChar(u'+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}
