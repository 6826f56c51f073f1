/*
 * Ranks students by need and averages their errors, keeping nothing between calls. rank() treats
 * the last exam in a student's list as the latest, so the exams must be in time order. It turns
 * exams into rates with pass_rate(), fits a trend through the last few with slope(), sets the help
 * flags from the thresholds and then sorts. item_bias() works apart from this, over all of one
 * student's entries whichever exam they belong to.
 */
#include "report/triage.h"

#include <algorithm>
#include <map>
#include <tuple>

std::vector<Triage::ItemBias> Triage::item_bias(const ReportModel& model,
                                                const ReportModel::Student& student) {
    // The targets are compared exactly, so the same item with another target depth forms its own
    // group. The map's key order is also the order of the result.
    std::map<std::tuple<int, double, double>, ItemBias> sums;
    for (std::size_t i = 0; i < student.entries.size(); ++i) {
        const ReportModel::Row& row = model.entry(student, i);
        // The first row of a group creates a zeroed entry. Until the loop below divides them,
        // `depth` and `angle` hold sums.
        ItemBias& bias = sums[{row.item, row.target_depth, row.target_angle}];
        bias.item = row.item;
        bias.target_depth = row.target_depth;
        bias.target_angle = row.target_angle;
        ++bias.count;
        bias.depth += row.depth_error;
        bias.angle += row.angle_error;
    }
    std::vector<ItemBias> biases;
    for (auto& [key, bias] : sums) {
        // A group exists only once a row was counted, so `count` is at least 1. Signed errors
        // cancel: 1.0 and -0.4 average to 0.3.
        bias.depth /= bias.count;
        bias.angle /= bias.count;
        biases.push_back(bias);
    }
    return biases;
}

// An exam without items rates 0 instead of dividing by zero.
double Triage::pass_rate(const ReportModel::Exam& exam) {
    return exam.items > 0 ? 100.0 * exam.passes / exam.items : 0.0;
}

// For 50, 60, 80 and 90 the means are 1.5 and 70, the covariance sum is 30 + 5 + 5 + 30 = 70 and
// the variance sum 5, so the slope is 14 points per exam.
double Triage::slope(const std::vector<double>& rates) {
    const auto n = static_cast<double>(rates.size());
    if (rates.size() < 2) {
        return 0.0;
    }
    const double mean_x = (n - 1) / 2;
    double mean_y = 0;
    for (double r : rates) {
        mean_y += r / n;
    }
    double covariance = 0;
    double variance = 0;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        const double dx = double(i) - mean_x;
        covariance += dx * (rates[i] - mean_y);
        variance += dx * dx;
    }
    // Two or more distinct indices make `variance` at least 0.5, so the division is defined.
    return covariance / variance;
}

std::vector<Triage::Entry> Triage::rank(const ReportModel& model, const Thresholds& thresholds) {
    std::vector<Entry> entries;
    entries.reserve(model.students.size());
    for (std::size_t s = 0; s < model.students.size(); ++s) {
        const std::vector<ReportModel::Exam>& exams = model.students[s].exams;
        // Students without exams get no entry, so a position in the result is not a student index;
        // use `entry.student` for that.
        if (exams.empty()) {
            continue;
        }
        Entry entry;
        entry.student = static_cast<int>(s);
        const ReportModel::Exam& latest = exams.back();
        entry.latest_rate = pass_rate(latest);
        entry.latest_depth_bias = latest.items > 0 ? latest.depth_error_sum / latest.items : 0.0;
        if (exams.size() >= 2) {
            entry.previous_rate = pass_rate(exams[exams.size() - 2]);
            std::vector<double> rates;
            // Taking the smaller of the two sizes keeps the unsigned subtraction from wrapping: 6
            // exams start at index 2, 3 exams at 0.
            for (std::size_t e = exams.size() - std::min<std::size_t>(exams.size(), TREND_EXAMS);
                 e < exams.size(); ++e) {
                rates.push_back(pass_rate(exams[e]));
            }
            entry.slope = slope(rates);
            entry.trend = entry.slope > TREND_DEAD_BAND    ? Trend::IMPROVING
                          : entry.slope < -TREND_DEAD_BAND ? Trend::WORSE
                                                           : Trend::STEADY;
        }
        // The limits differ at equality. With the defaults a rate of exactly 60 is not below, but
        // a fall from 90 to 60 counts as dropped.
        entry.below = entry.latest_rate < thresholds.help_below;
        entry.dropped =
            entry.previous_rate && *entry.previous_rate - entry.latest_rate >= thresholds.help_drop;
        entry.needs_help = entry.below || entry.dropped;
        entries.push_back(entry);
    }
    const auto trend_order = [](Trend trend) {
        return trend == Trend::WORSE    ? 0
               : trend == Trend::STEADY ? 1
               : trend == Trend::NONE   ? 2
                                        : 3;
    };
    // The stable sort leaves full ties in the model's order of students.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.needs_help != b.needs_help) {
            return a.needs_help;
        }
        if (a.latest_rate != b.latest_rate) {
            return a.latest_rate < b.latest_rate;
        }
        return trend_order(a.trend) < trend_order(b.trend);
    });
    return entries;
}
