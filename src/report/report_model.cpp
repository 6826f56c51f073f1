#include "report/report_model.h"

#include "exam_files/number_format.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace {

const QString REPORT_PASS = QStringLiteral("合");

bool same_record(const ExamResultRecord& a, const ExamResultRecord& b) {
    const auto bits = [](double v) { return std::make_pair(v, std::signbit(v)); };
    return a.timestamp == b.timestamp && a.student_id == b.student_id && a.item == b.item &&
           bits(a.target_depth) == bits(b.target_depth) &&
           bits(a.target_angle) == bits(b.target_angle) &&
           bits(a.measured_depth) == bits(b.measured_depth) &&
           bits(a.measured_angle) == bits(b.measured_angle) &&
           bits(a.depth_error) == bits(b.depth_error) &&
           bits(a.angle_error) == bits(b.angle_error) && a.depth_pass == b.depth_pass &&
           a.angle_pass == b.angle_pass;
}

// The value most header blocks give, or `fallback` when none gives one that reads.
double most_common_tolerance(const std::vector<QString>& texts, double fallback) {
    std::map<double, int> counts;
    for (const QString& text : texts) {
        if (const auto value = NumberFormat::read_real(text)) {
            ++counts[*value];
        }
    }
    double best = fallback;
    int best_count = 0;
    for (const auto& [value, count] : counts) {
        if (count > best_count) {
            best = value;
            best_count = count;
        }
    }
    return best;
}

// The reader has checked the form "yyyy-MM-dd HH:mm:ss". Kept without a time zone (as UTC),
// so that no daylight-saving change moves a row; and read by hand, since QDateTime's parser
// takes longer than everything else the model does.
QDateTime time_of(const QString& timestamp) {
    const auto number = [&timestamp](int from, int length) {
        return QStringView(timestamp).mid(from, length).toInt();
    };
    return QDateTime(QDate(number(0, 4), number(5, 2), number(8, 2)),
                     QTime(number(11, 2), number(14, 2), number(17, 2)), Qt::UTC);
}

}  // namespace

ReportModel ReportModel::build(const std::vector<ResultsReader::Contents>& files) {
    ReportModel model;
    model.file_count = static_cast<int>(files.size());
    std::vector<QString> depth_tolerances;
    std::vector<QString> angle_tolerances;
    QHash<QString, std::size_t> student_index;
    for (const ResultsReader::Contents& file : files) {
        model.skipped_count += static_cast<int>(file.skipped.size());
        for (const ResultsReader::Row& row : file.rows) {
            Entry entry;
            entry.record = row.record;
            entry.time = time_of(row.record.timestamp);
            entry.file = file.path;
            entry.line = row.line;
            if (row.header) {
                const ResultsReader::Header& header = file.headers[*row.header];
                entry.exam_name = header.exam_name;
                entry.exam_date = header.exam_date;
                depth_tolerances.push_back(header.tolerance_depth);
                angle_tolerances.push_back(header.tolerance_angle);
            }
            auto found = student_index.constFind(row.record.student_id);
            if (found == student_index.constEnd()) {
                found = student_index.insert(row.record.student_id, model.students.size());
                model.students.push_back(Student{row.record.student_id, {}, {}, {}});
            }
            model.students[*found].entries.push_back(std::move(entry));
        }
    }
    model.tolerance_depth = most_common_tolerance(depth_tolerances, DEFAULT_TOLERANCE);
    model.tolerance_angle = most_common_tolerance(angle_tolerances, DEFAULT_TOLERANCE);

    std::sort(model.students.begin(), model.students.end(),
              [](const Student& a, const Student& b) { return a.student_id < b.student_id; });

    using ItemKey = std::tuple<int, double, double>;
    std::map<ItemKey, ItemRate> rates;
    for (Student& student : model.students) {
        std::stable_sort(student.entries.begin(), student.entries.end(),
                         [](const Entry& a, const Entry& b) { return a.time < b.time; });
        // Duplicates of an exported exam have the same evaluation time, so they sit together.
        std::vector<Entry> kept;
        kept.reserve(student.entries.size());
        for (Entry& entry : student.entries) {
            bool repeated = false;
            for (auto earlier = kept.rbegin();
                 earlier != kept.rend() && earlier->time == entry.time; ++earlier) {
                repeated = repeated || same_record(earlier->record, entry.record);
            }
            if (repeated) {
                ++model.duplicate_count;
            } else {
                kept.push_back(std::move(entry));
            }
        }
        student.entries = std::move(kept);

        for (const Entry& entry : student.entries) {
            const ExamResultRecord& r = entry.record;
            const bool depth_pass = r.depth_pass == REPORT_PASS;
            const bool angle_pass = r.angle_pass == REPORT_PASS;
            if (student.exams.empty() ||
                student.exams.back().end.secsTo(entry.time) > EXAM_GAP_MINUTES * 60) {
                student.exams.push_back(Exam{entry.time, entry.time, entry.exam_name, 0, 0, 0});
            }
            Exam& exam = student.exams.back();
            exam.end = entry.time;
            ++exam.items;
            exam.depth_passes += depth_pass ? 1 : 0;
            exam.angle_passes += angle_pass ? 1 : 0;
            student.curve.push_back(
                CurvePoint{entry.time, std::abs(r.depth_error), std::abs(r.angle_error)});

            ItemRate& rate = rates[ItemKey{r.item, r.target_depth, r.target_angle}];
            rate.item = r.item;
            rate.target_depth = r.target_depth;
            rate.target_angle = r.target_angle;
            ++rate.count;
            rate.depth_passes += depth_pass ? 1 : 0;
            rate.angle_passes += angle_pass ? 1 : 0;
            model.depth_errors.push_back(r.depth_error);
            model.angle_errors.push_back(r.angle_error);
        }
        model.row_count += static_cast<int>(student.entries.size());
        model.exam_count += static_cast<int>(student.exams.size());
    }
    for (auto& [key, rate] : rates) {
        model.item_rates.push_back(rate);
    }
    return model;
}

ReportModel::Histogram ReportModel::histogram(const std::vector<double>& values, double tolerance,
                                              int max_bins) {
    double reach = std::abs(tolerance);
    for (double v : values) {
        if (std::isfinite(v)) {
            reach = std::max(reach, std::abs(v));
        }
    }
    if (reach == 0.0) {
        reach = 1.0;
    }
    // Half the bins on either side of zero.
    const int half = std::max(1, max_bins / 2);
    const double raw = reach / half;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double width = 10.0 * power;
    for (double step : {0.5, 1.0, 2.0, 5.0, 10.0}) {
        if (step * power >= raw) {
            width = step * power;
            break;
        }
    }
    // The outermost bin holds the largest value even when it lies on the edge.
    int side = static_cast<int>(std::ceil(reach / width));
    if (side * width <= reach) {
        ++side;
    }
    side = std::min(side, half);
    Histogram histogram;
    histogram.bin_width = width;
    histogram.start = -side * width;
    histogram.counts.assign(static_cast<std::size_t>(2 * side), 0);
    for (double v : values) {
        if (!std::isfinite(v)) {
            continue;
        }
        auto bin = static_cast<long long>(std::floor((v - histogram.start) / width));
        bin = std::clamp<long long>(bin, 0, static_cast<long long>(histogram.counts.size()) - 1);
        ++histogram.counts[static_cast<std::size_t>(bin)];
    }
    return histogram;
}
